// host/config_internal.h — reader state shared by the configuration files
// (reader, bindings and default text).
#pragma once

#include "base/types.h"
#include "host/config.h"

// Which sections a read applies; the launcher's re-reads take one only.
enum ConfigFilter : u8 { kConfigAllSections = 0, kConfigKeyMapOnly = 1, kConfigGamepadMapOnly = 2 };

struct ConfigReaderState {
  int player_count;  // 2..8, players that get default pad bindings
  bool alternate_layout;
  bool open_launcher_default;
  bool rewind_keys;
  const char* default_text;  // the descriptor's own text, or null
  bool source_given[8];
  bool volume_keys_migrated;
  bool deadzone_migrated;
  bool row_given[30];
  u32 pad_players_given;  // bit per player whose [GamepadMap] Controls row was read
  ConfigFilter filter;
  // The file and line being read (file null outside a file): messages about
  // a line name them.
  const char* file;
  int line;
  u32 messages;  // about the file being read, printed or not
  // Commands of a given row whose field named no key (or button): they keep
  // their default binding.
  bool key_default_wanted[kConfigCommandCount];
  bool pad_default_wanted[kConfigCommandCount];
};

extern ConfigReaderState g_config_reader;

// Binding tables.
void config_clear_key_bindings();
void config_clear_pad_bindings();
// Frees every file text the reader kept and clears what points into them
// (Shader): for tools that parse many configurations in one process.
void config_release_texts();
void config_default_key_bindings();
// [GamepadMap] command row: binds the value's fields to the row's commands.
void config_parse_pad_row(int row, const char* value);
// A message about the line being read, on standard error: "file:line: "
// first while a file is read; nothing during the launcher's re-reads, which
// would only repeat what the first read said.
void config_note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Index into kConfigCommandRows of a row name (ASCII case-insensitive), -1 none.
int config_find_row(const char* name);
