// host/config_write.h — writing the settings the program changes back into
// "config.ini" while keeping everything else the user wrote.
//
// Only the lines of the keys the writer owns are rewritten; comments, other
// keys, other sections and blank lines stay where they are. Owned keys the
// file lacks are added to their sections, and the retired [Sound] keys
// Msu1Enabled and Msu1Dir are dropped.
#pragma once

#include "base/types.h"
#include "host/util.h"

// Merges the owned rows (from g_config) into a configuration text. The text
// need not end with a newline; lines ending in a carriage return, with or
// without a newline, are written with a newline. out is appended to; the
// caller frees out->data.
void config_write_merge(const char* text, u64 length, UtilBuf* out);

// Rewrites the file (null: "config.ini") in one step: a crash, a kill or a
// full disk leaves the old text or the new one, never a part. A symbolic link
// is written through to its target and the file keeps its permission bits.
// Failures print "Warning: unable to write config file %s".
void WriteConfigFile(const char* path);

// One key the caller owns and its value.
struct ConfigRow {
  const char* section;
  const char* key;
  const char* value;
};

// Merges the caller's rows (at most 38) into the file (null or empty:
// "config.ini") as WriteConfigFile merges its own: only those keys' lines
// change. Silent; false when the file was left as it was.
bool config_write_rows(const char* path, const ConfigRow* rows, int count);

// Publishes a whole configuration text as WriteConfigFile does, silently;
// false when the file was left as it was.
bool config_publish_file(const char* path, const void* data, u64 length);
