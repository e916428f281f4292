// host/rom_select.h — which ROM file to run, whether it is the dump the
// title was made for, and the remembered path in "rom.cfg".
#pragma once

#include "console/types.h"

// One known dump. Any digest may be null or empty and then takes no part in
// comparisons; digest texts compare ignoring ASCII case.
struct RomDumpRecord {
  const char* label;
  const char* sha256;
  const char* sha1;
  const char* crc32;
  const char* note;
};

enum RomVerdict : i32 {
  kRomAccepted = 0,
  kRomWrongDump = 1,  // another known dump
  kRomUnknown = 2,
  kRomArchive = 3,
  kRomUnreadable = 4,
};

struct RomCheckResult {
  i32 verdict;
  const char* archive_kind;  // "ZIP", "7-Zip", "RAR", "gzip" or null
  i32 matched_index;         // into the known dumps, -1 none
  char sha256_hex[65];       // lower case
  char sha1_hex[41];         // lower case
  char crc32_hex[9];         // upper case
};

// What the default verify prompt checks a candidate against.
struct RomVerifyContext {
  const char* expected_sha256;  // null: every file is accepted
  const RomDumpRecord* dumps;
  i32 dump_count;
  const char* title;  // "This game" when null
  const char* hint;   // appended to long explanations
};

constexpr u32 kRomMessageSize = 1536;

i32 rom_identify(const u8* data, u64 size, const RomDumpRecord* dumps, i32 dump_count, const char* expected_sha256,
                 const char* title, const char* hint, RomCheckResult* result, char* message, u32 message_size);
i32 rom_verify_file(const char* path, const RomDumpRecord* dumps, i32 dump_count, const char* expected_sha256,
                    const char* title, const char* hint, RomCheckResult* result, char* message, u32 message_size);
bool rom_dump_matches(const RomDumpRecord* row, const char* sha256, const char* sha1, const char* crc32);
i32 rom_dump_find(const RomDumpRecord* rows, i32 count, const char* sha256);

bool rom_header_text(const u8* data, u64 size, bool short_form, char* out, u32 out_size);
bool rom_header_describe(const u8* data, u64 size, char* out, u32 out_size);
i32 rom_header_score(const u8* data, u64 size, u32 place);
u16 rom_checksum(const u8* data, u64 size);

bool rom_cfg_read(char* buffer, u32 size);
bool rom_cfg_write(const char* path);
// Writes the path to "rom.cfg" only when the whole file reads: a path that
// fails never replaces the one remembered.
bool rom_cfg_remember(const char* path);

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

void strbuf_appendf(char* buffer, u32 size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
