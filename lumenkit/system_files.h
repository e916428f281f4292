// lumenkit/system_files.h — the files a console needs besides the game:
// BIOS choice and check, disc identification and the launch gate, the
// selection files (rom.cfg, disc.cfg, bios.cfg), memory cards, controller
// paks, the battery save's backup and import, and the password record.
#pragma once

#include "lumenkit/launcher.h"

void lmk_bios_refresh(LmkLauncher* l);
void lmk_bios_select(LmkLauncher* l, const char* path);
void lmk_set_bios_path(LmkLauncher* l, const char* path);
bool lmk_bios_unsatisfied(const LmkLauncher* l);
bool lmk_bios_attention(const LmkLauncher* l);
bool lmk_can_launch(const LmkLauncher* l);
int lmk_discs_present(const LmkLauncher* l);
void lmk_request_fmv_optimize(LmkLauncher* l);

void lmk_disc_identify(LmkLauncher* l);
void lmk_commit_selection(LmkLauncher* l);
// Writes "value\n" as the file's only content, or removes the file for an
// empty value; folder null or empty means the working directory.
void lmk_write_cfg_line(const char* folder, const char* name, const char* value);
// 1 when the executable's folder was written into buffer.
int lmk_exe_dir(char* buffer, u64 capacity);
// Where lmk_exe_dir takes the executable's path from: the host's, once it
// attaches (none before: lmk_exe_dir answers 0); tests point it elsewhere.
extern bool (*lmk_exe_path_source)(char* buffer, u32 size);

void lmk_memcard_set_path(LmkLauncher* l, int slot, const char* path);
void lmk_memcard_set_text(LmkLauncher* l, int slot, const char* path);
void lmk_memcard_inspect(LmkLauncher* l, int slot);
u16 lmk_memcard_blocks(const LmkLauncher* l, int slot);

void lmk_pak_set_path(LmkLauncher* l, int port, const char* path);
void lmk_pak_set_extra_path(LmkLauncher* l, int port, const char* path);
void lmk_pak_clear(LmkLauncher* l, int port);
void lmk_pak_toggle(LmkLauncher* l, int port);
bool lmk_pak_state(const LmkLauncher* l, int port);
void lmk_pak_inspect(LmkLauncher* l, int port);

// Both keep the save as it was when its backup cannot be made.
bool lmk_backup_and_remove(LmkLauncher* l);
bool lmk_replace_with_backup(LmkLauncher* l, const char* source);
// Copies through "<destination>.tmp"; true only when every byte arrived.
bool lmk_copy_file(const char* source, const char* destination);

void lmk_password_store(LmkLauncher* l, const char* text);
void lmk_password_load(LmkLauncher* l);
