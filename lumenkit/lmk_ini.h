// lumenkit/lmk_ini.h — the library's two file paths and the small text and
// INI routines every binding module shares: whole-file reads, line lists,
// trimming, paths beside another file and the line-keeping key setter.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/types.h"
#include "lumenkit/lmk_files.h"

constexpr int kLmkPathCapacity = 1024;

// Set by the launcher entry that owns the library; empty means the default.
extern char lmk_config_path[kLmkPathCapacity];  // "config.ini"
extern char lmk_binds_path[kLmkPathCapacity];   // each caller's default name

// The config path, or "config.ini" when unset.
const char* lmk_config_file();
// The binds path, or default_name when unset.
const char* lmk_binds_file(const char* default_name);

// The whole file (a regular file of at most kLmkTextFileMax bytes) in a new
// NUL-terminated buffer that the caller frees with free(); null and a count
// of 0 when it cannot be read.
char* lmk_read_text_file(const char* path, u64* out_count);
// Pointer past leading blanks and tabs; trailing tabs, line feeds, carriage
// returns and spaces are cut in place.
char* lmk_trim_blanks(char* text);
// The next line of f that holds something, read into buffer (a longer line
// comes in pieces, as fgets gives them) and cut of white space at both ends;
// blank lines and comments ("#" or ";" first) are skipped. Null at the end.
char* lmk_ini_next_line(FILE* f, char* buffer, int capacity);
// 1 when the span has the length of word and matches it ignoring ASCII case.
int lmk_span_equals_nocase(const char* text, u64 length, const char* word);
// out = the folder of base (through its last separator) + name, cut to
// capacity - 1; name alone without a separator or base; "" for an empty name.
void path_beside(const char* base, const char* name, char* out, u64 capacity);
// Sets "key = value" in one section, keeping every other line as it was.
// Returns whether the file was written; a file that exists but cannot be
// read is left alone.
bool ini_set_key(const char* path, const char* section, const char* key, const char* value);

// Helpers of the binding modules.
// Copies text (null counts as "") cut to capacity - 1.
void lmk_copy_text(char* out, u64 capacity, const char* text);
// Removes control characters in place, so that a name or identifier from a
// device or typed by the user stays on one line of a file.
void lmk_strip_controls(char* text);
std::string lmk_without_controls(const char* text);
// The file split at line feeds, a carriage return before each removed; a
// last piece after the final line feed counts only when not empty. False
// (and no lines) when the file cannot be read.
bool lmk_read_lines(const char* path, std::vector<std::string>* lines);
// The same, telling a missing file from one that cannot be read.
LmkLoad lmk_load_lines(const char* path, std::vector<std::string>* lines);
// Replaces the file with each line followed by a line feed, whole or not at
// all; false when it cannot be written.
bool lmk_write_lines(const char* path, const std::vector<std::string>& lines);
// A copy of text without white space at either end.
std::string lmk_trimmed(const char* text);
// Pointer past leading blanks and tabs.
const char* lmk_skip_blanks(const char* text);
// Whether line (after blanks and tabs) is key, optional blanks or tabs, "=";
// case-insensitive when nocase.
bool lmk_line_has_key(const char* line, const char* key, bool nocase);
// Lower-cases text in place.
void lmk_lower(char* text);
bool lmk_file_exists(const char* path);
