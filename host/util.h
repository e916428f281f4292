// host/util.h — small text and file helpers shared by the configuration
// reader and writer, the shader-preset reader and start-up.
//
// The splitters work in place: they write NUL bytes into a mutable text and
// move a cursor (set to null once the text is exhausted). None allocates.
#pragma once

#include <cstdio>

#include "base/types.h"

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
// be read whole, with errno telling why (see util_read_failure). A file of
// more than max_length bytes, measured on the opened file, is refused
// before anything is read, with errno EFBIG and its size in *length.
char* util_read_file(const char* path, u64* length, u64 max_length = ~u64(0));
// The same from the start of an open stream to its end, as fseek and ftell
// measure it; no byte past that is read, and fewer bytes is a failed read
// (errno EIO when the system gave no reason).
char* util_read_stream(FILE* f, u64* length, u64 max_length = ~u64(0));
// Why path could not be read, in words for the player: "it is a folder",
// "it is not a regular file", or the system's text for error.
const char* util_read_failure(const char* path, int error);
// The same for a text: a leading UTF-8 byte-order mark is dropped.
char* util_read_text_file(const char* path, u64* length, u64 max_length = ~u64(0));
// Opens a regular file to read it as text, past a leading UTF-8 byte-order
// mark; null as util_read_file.
FILE* util_open_text_file(const char* path);
// The directory part of path (up to its last '/' or '\') followed by name.
char* util_sibling_path(const char* path, const char* name);

const char* util_skip_prefix(const char* text, const char* prefix);
const char* util_str_iprefix(const char* text, const char* prefix);
bool util_str_iequal(const char* a, const char* b);
void util_replace_string(char** slot, const char* text);

// Messages about one file's lines: the first kUtilMessagesPerFile are
// printed and the rest counted, so a damaged or generated file cannot bury
// the start in warnings. util_message_shown counts one and tells whether it
// is printed; after the file, util_messages_not_shown says
// "<prefix><path>: N more messages about this file not shown" when some
// were not.
constexpr u32 kUtilMessagesPerFile = 20;
inline bool util_message_shown(u32* count) { return ++*count <= kUtilMessagesPerFile; }
void util_messages_not_shown(const char* prefix, const char* path, u32 count);

// A reader's messages about the line it is at, "<prefix><path>:<line>: "
// first (the path escaped), counted as above.
struct UtilFileNotes {
  const char* prefix;
  const char* path;
  int line;
  u32 count;
};
void util_file_note(UtilFileNotes* notes, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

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
// The same for a path, with room for any path the program keeps (1024
// bytes, every one of them escaped) before it is cut.
constexpr u32 kUtilShownPathSize = 4 * 1024 + 4;
struct UtilShownPath {
  char text[kUtilShownPathSize];
};
UtilShownPath util_shown_path(const char* path);
