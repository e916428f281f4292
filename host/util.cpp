// host/util.cpp — small text and file helpers.
#include "host/util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_atomic.h"
#include "services/crash_report.h"
#include "services/host_log.h"

namespace {

// Some editors start a UTF-8 text with this mark; it is not part of the text.
const char kUtf8Bom[3] = {(char)0xEF, (char)0xBB, (char)0xBF};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
char fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

char* skip_blanks(char* p) {
  while (is_blank(*p)) p++;
  return p;
}

}  // namespace

// Appends n bytes, growing the storage when they do not fit. Pointers into buf->data taken earlier
// may dangle afterwards, because realloc can move the block.
void util_buf_append(UtilBuf* buf, const void* bytes, u64 n) {
  if (buf->length + n > buf->capacity) {
    // Growing by half keeps repeated small appends cheap, and the 8 gets an empty buffer started.
    // Appending 3 bytes to an empty buffer allocates 8; one byte more than those 8 allocates 8 + 4
    // + 8 = 20.
    u64 grown = buf->capacity + buf->capacity / 2 + 8;
    u64 need = buf->length + n;
    u64 capacity = need > grown ? need : grown;
    u8* data = static_cast<u8*>(realloc(buf->data, capacity));
    if (!data) host_fatal("memory allocation failed");
    buf->data = data;
    buf->capacity = capacity;
  }
  // With n of 0 both pointers may be null, which memcpy does not allow.
  if (n) memcpy(buf->data + buf->length, bytes, n);
  buf->length += n;
}

void util_buf_free(void* slot) {
  void** p = static_cast<void**>(slot);
  free(*p);
  *p = nullptr;
}

// Returns blank and comment-only lines as empty strings, so null alone means the end. A '#' starts
// a comment wherever it stands, even inside quotes. "  a = 1 # x" comes back as "a = 1".
char* util_next_line(char** cursor) {
  char* line = *cursor;
  if (!line) return nullptr;
  char* end = strchr(line, '\n');
  if (end) {
    *end = 0;
    *cursor = end + 1;
  } else {
    *cursor = nullptr;
  }
  char* comment = strchr(line, '#');
  if (comment) *comment = 0;
  size_t len = strlen(line);
  while (len && (is_blank(line[len - 1]) || line[len - 1] == '\r' || line[len - 1] == '\n')) len--;
  line[len] = 0;
  return skip_blanks(line);
}

// Blanks are dropped before a field but kept after it. "a, b" split at ',' gives "a" and "b", and
// a trailing separator gives one last empty field.
char* util_next_field(char** cursor, char separator) {
  char* field = *cursor;
  if (!field) return nullptr;
  field = skip_blanks(field);
  char* sep = strchr(field, separator);
  if (sep) {
    *sep = 0;
    *cursor = sep + 1;
  } else {
    *cursor = nullptr;
  }
  return field;
}

// Unlike the line and field splitters this does not return null: at the end of the text the token
// is empty and the cursor rests on the NUL. The cursor must not be null on entry. Quotes let a
// token hold blanks or be empty; there is no escape for a quote inside.
char* util_next_token(char** cursor) {
  char* p = skip_blanks(*cursor);
  char* token;
  if (*p == '"') {
    token = ++p;
    char* close = strchr(p, '"');
    if (close) {
      *close = 0;
      p = close + 1;
    } else {
      p += strlen(p);
    }
  } else {
    token = p;
    while (*p && !is_blank(*p)) p++;
    if (*p) *p++ = 0;
  }
  *cursor = skip_blanks(p);
  return token;
}

// Leaves the key in line and returns the value. Only the first '=' splits, so "a = b=c" gives "a"
// and "b=c". A line without '=' is left unchanged.
char* util_split_key_value(char* line) {
  char* eq = strchr(line, '=');
  if (!eq) return nullptr;
  char* key_end = eq;
  while (key_end > line && is_blank(key_end[-1])) key_end--;
  *key_end = 0;
  *eq = 0;
  return skip_blanks(eq + 1);
}

// Leaves *value alone when the word is not recognised, so a caller's default survives.
bool util_parse_bool(const char* text, bool* value) {
  static const char* const yes[] = {"1", "true", "yes", "on"};
  static const char* const no[] = {"0", "false", "no", "off"};
  for (const char* word : yes)
    if (util_str_iequal(text, word)) return *value = true, true;
  for (const char* word : no)
    if (util_str_iequal(text, word)) return *value = false, true;
  return false;
}

char* util_read_stream(FILE* f, u64* length, u64 max_length) {
  long size = -1;
  // Cleared so that an older error is not taken for the reason of this failure.
  errno = 0;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size < 0 || fseek(f, 0, SEEK_SET) != 0) {
    if (!errno) errno = EIO;
    return nullptr;
  }
  if ((u64)size > max_length) {
    if (length) *length = (u64)size;
    errno = EFBIG;
    return nullptr;
  }
  char* data = static_cast<char*>(malloc((size_t)size + 1));
  if (!data) host_fatal("malloc failed");
  errno = 0;
  // A file that shrank since it was measured, or a read the device failed.
  if (size && fread(data, 1, (size_t)size, f) != (size_t)size) {
    // Saved first because free may change errno.
    int error = errno ? errno : EIO;
    free(data);
    errno = error;
    return nullptr;
  }
  data[size] = 0;
  if (length) *length = (u64)size;
  return data;
}

char* util_read_file(const char* path, u64* length, u64 max_length) {
  FILE* f = file_open_read(path);
  if (!f) return nullptr;
  char* data = util_read_stream(f, length, max_length);
  // fclose may change errno as well, and callers read it after a null return.
  int error = errno;
  fclose(f);
  errno = error;
  return data;
}

const char* util_read_failure(const char* path, int error) {
  struct stat st;
  // What the path is now takes precedence over the error passed in.
  if (path && stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  }
  return strerror(error ? error : EIO);
}

char* util_read_text_file(const char* path, u64* length, u64 max_length) {
  u64 n = 0;
  char* text = util_read_file(path, &n, max_length);
  // The size of a refused file is passed on; after other failures *length is not written.
  if (!text && errno == EFBIG && length) *length = n;
  if (text && n >= 3 && memcmp(text, kUtf8Bom, 3) == 0) {
    // The + 1 moves the closing NUL along with the text.
    memmove(text, text + 3, (size_t)(n - 3 + 1));
    n -= 3;
  }
  if (text && length) *length = n;
  return text;
}

FILE* util_open_text_file(const char* path) {
  FILE* f = file_open_read(path);
  if (!f) return nullptr;
  char head[3];
  // A file shorter than 3 bytes ends here too; rewind also clears its end-of-file mark.
  if (fread(head, 1, 3, f) != 3 || memcmp(head, kUtf8Bom, 3) != 0) rewind(f);
  return f;
}

char* util_sibling_path(const char* path, const char* name) {
  const char* slash = strrchr(path, '/');
  const char* backslash = strrchr(path, '\\');
  // Takes whichever separator comes last. With neither, slash stays null, the directory part is
  // empty and the result is just name.
  if (!slash || (backslash && backslash > slash)) slash = backslash;
  size_t dir_len = slash ? (size_t)(slash - path + 1) : 0;
  size_t name_len = strlen(name);
  char* out = static_cast<char*>(malloc(dir_len + name_len + 1));
  if (!out) host_fatal("malloc failed");
  memcpy(out, path, dir_len);
  memcpy(out + dir_len, name, name_len + 1);
  return out;
}

const char* util_skip_prefix(const char* text, const char* prefix) {
  size_t n = strlen(prefix);
  return strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

const char* util_str_iprefix(const char* text, const char* prefix) {
  // If text ends first, its NUL differs from the prefix character and the loop returns null.
  for (; *prefix; text++, prefix++)
    if (fold(*text) != fold(*prefix)) return nullptr;
  return text;
}

bool util_str_iequal(const char* a, const char* b) {
  for (; *a && *b; a++, b++)
    if (fold(*a) != fold(*b)) return false;
  // Equal only if both ended together; otherwise one is a mere prefix of the other.
  return *a == *b;
}

void util_replace_string(char** slot, const char* text) {
  // Copied before the old string is freed, so text may point into *slot itself.
  char* copy = text ? strdup(text) : nullptr;
  if (text && !copy) host_fatal("malloc failed");
  free(*slot);
  *slot = copy;
}

namespace {

// Writes text into out (of size bytes) as a message shows it.
void show_into(char* out, size_t size, const char* text) {
  // Because n never exceeds room, the 4 bytes of "..." and its NUL fit at any cut. The size must
  // therefore be more than 4.
  const size_t room = size - 4;  // "..." and the NUL
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; p++) {
    char piece[8];
    int len = 1;
    if (*p < 0x20 || *p == 0x7f) {
      len = snprintf(piece, sizeof piece, "\\x%02x", *p);
    } else if (*p == 0xc2 && p[1] >= 0x80 && p[1] <= 0x9f) {
      len = snprintf(piece, sizeof piece, "\\u%04x", p[1]);
      p++;
    } else {
      piece[0] = (char)*p;
    }
    if (n + (size_t)len > room) {
      // Other bytes are copied one at a time, so the cut may fall inside a multi-byte character;
      // the length is brought back to a whole one.
      n = utf8_complete_prefix(out, n);
      memcpy(out + n, "...", 4);
      return;
    }
    memcpy(out + n, piece, (size_t)len);
    n += (size_t)len;
  }
  out[n] = 0;
}

}  // namespace

UtilShown util_shown(const char* text) {
  UtilShown out;
  show_into(out.text, sizeof out.text, text);
  return out;
}

UtilShownPath util_shown_path(const char* path) {
  UtilShownPath out;
  show_into(out.text, sizeof out.text, path);
  return out;
}

// Adds no newline, so fmt must carry its own. The caller keeps notes->line current; the count
// rises even when nothing is printed.
void util_file_note(UtilFileNotes* notes, const char* fmt, ...) {
  if (!util_message_shown(&notes->count)) return;
  fprintf(stderr, "%s%s:%d: ", notes->prefix, util_shown(notes->path).text, notes->line);
  va_list args;
  va_start(args, fmt);
  vfprintf(stderr, fmt, args);
  va_end(args);
}

void util_messages_not_shown(const char* prefix, const char* path, u32 count) {
  if (count > kUtilMessagesPerFile)
    fprintf(stderr, "%s%s: %u more messages about this file not shown\n", prefix, util_shown(path).text,
            count - kUtilMessagesPerFile);
}
