// host/rom_select.h — which ROM file to run, the prompt that checks it
// against the dump the title was made for, and the remembered path in
// "rom.cfg".
#pragma once

#include "base/types.h"
#include "runtime/rom_identify.h"

// What the default verify prompt checks a candidate against.
struct RomVerifyContext {
  const char* expected_sha256;  // null: every file is accepted
  const RomDumpRecord* dumps;
  i32 dump_count;
  const char* title;  // "This game" when null
  const char* hint;   // appended to long explanations
};

// "rom.cfg" beside the executable, or in the working directory when the
// executable's folder is unknown.
void rom_cfg_path(char* out, u32 size);
bool rom_cfg_read(char* buffer, u32 size);
// Refuses, saying so on standard error, a path the file cannot give back
// whole: one with a line break, or one too long for the reader.
bool rom_cfg_write(const char* path);
// Publishes the ROM path and a newline as the file cfg_path, whole or not at
// all (the previous file stays when anything fails, and the failure is said
// on standard error); a link or a FIFO at the name is replaced, never
// written through.
bool rom_cfg_publish(const char* cfg_path, const char* rom_path);
// Writes the path to "rom.cfg" only for a file the console would take
// (rom_file_usable): a path that fails never replaces the one remembered.
bool rom_cfg_remember(const char* path);
// Whether the file at path is one the console's ROM loader would take:
// there, a regular file, of a ROM's size (judged before anything is read)
// and with a header the loader accepts. On refusal *reason (when given)
// says why in words a user can act on.
bool rom_file_usable(const char* path, char* reason, u32 reason_size);
// Tells the user that a chosen file is refused and why: on standard error,
// and in a message box for a file that exists (when boxes are allowed).
void rom_tell_unusable(const char* path, const char* reason);

struct SDL_Window;
// A dialog filter: its label and the extensions it shows ("sfc;smc", "*").
struct RomDialogFilter {
  const char* name;
  const char* pattern;
};
// One open-file dialog over the owner window (may be null), starting at
// initial (may be null); blocks until the user answers. False when cancelled,
// when no dialog can be shown, or when the path does not fit.
bool rom_dialog_pick(SDL_Window* owner, const char* title, const RomDialogFilter* filters, int filter_count,
                     const char* initial, char* buffer, u32 size);

// The same modal dialog for any of its three kinds.
enum class HostDialogKind { open_file, save_file, open_folder };
enum : int {
  kHostDialogChosen = 1,
  kHostDialogCancelled = 0,
  kHostDialogUnavailable = -1,  // no dialog could be shown
  kHostDialogTooLong = 2,       // an answer came that does not fit the buffer
};
int host_dialog_run(HostDialogKind kind, SDL_Window* owner, const char* title, const RomDialogFilter* filters,
                    int filter_count, const char* initial, char* buffer, u32 size);

// The platform's open-file dialog; blocks until the user answers. False
// when cancelled or when no dialog can be shown.
bool rom_open_dialog(char* buffer, u32 size);
bool file_exists(const char* path);

// Asked for each candidate; forced is set for a ROM named on the command
// line. True accepts the candidate.
typedef bool (*RomVerifyFn)(const char* path, bool forced, void* user);
bool rom_select(int argc, char** argv, char* buffer, u32 size, RomVerifyFn verify, void* user);
bool launcher_select_rom(int argc, char** argv, char* buffer, u32 size, const RomVerifyContext* context);
bool rom_verify_prompt(const char* path, bool forced, void* context);
