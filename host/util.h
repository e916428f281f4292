// host/util.h — small text and file helpers shared by the configuration
// reader and writer, the shader-preset reader and start-up.
//
// The splitters work in place: they write NUL bytes into a mutable text and
// move a cursor (set to null once the text is exhausted). None allocates.
#pragma once

#include <cstdio>

#include "console/types.h"

struct UtilBuf {
  u8* data;      // null while empty
  u64 length;
  u64 capacity;
};

void util_buf_append(UtilBuf* buf, const void* bytes, u64 n);
void util_buf_free(void* slot);  // slot: address of any pointer; frees it and nulls it

char* util_next_line(char** cursor);
char* util_next_field(char** cursor, char separator);
char* util_next_token(char** cursor);
char* util_split_key_value(char* line);

bool util_parse_bool(const char* text, bool* value);

// The whole file plus a NUL byte; null when it cannot be opened, is not a
// regular file (a FIFO, a device or a folder is never waited on) or cannot
// be read whole, with errno telling why (see util_read_failure).
char* util_read_file(const char* path, u64* length);
// The same from the start of an open stream to its end, as fseek and ftell
// measure it; fewer bytes than that is a failed read (errno EIO when the
// system gave no reason).
char* util_read_stream(FILE* f, u64* length);
// Why path could not be read, in words for the player: "it is a folder",
// "it is not a regular file", or the system's text for error.
const char* util_read_failure(const char* path, int error);
// The same for a text: a leading UTF-8 byte-order mark is dropped.
char* util_read_text_file(const char* path, u64* length);
// Opens a regular file to read it as text, past a leading UTF-8 byte-order
// mark; null as util_read_file.
FILE* util_open_text_file(const char* path);
// The directory part of path (up to its last '/' or '\') followed by name.
char* util_sibling_path(const char* path, const char* name);

const char* util_skip_prefix(const char* text, const char* prefix);
const char* util_str_iprefix(const char* text, const char* prefix);
bool util_str_iequal(const char* a, const char* b);
void util_replace_string(char** slot, const char* text);

// A text from a file as a message shows it: control bytes, and the UTF-8
// forms of the C1 controls, become "\xNN" and "\u00NN", so a line cannot
// clear the terminal or retitle it through a warning; a longer text is cut
// with "...". The record lives to the end of the full expression, so
// several can stand in one printf.
constexpr u32 kUtilShownSize = 256;
struct UtilShown {
  char text[kUtilShownSize];
};
UtilShown util_shown(const char* text);
