// lumenkit/lmk_ini.cpp — shared paths, text routines and ini_set_key.
#include "lumenkit/lmk_ini.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lumenkit/lmk_files.h"

// Keeps the two configured paths and supplies the text and INI routines built on lmk_files. Files
// are loaded whole, split into lines, changed in memory and written back whole through
// lmk_publish. ini_set_key follows that path from end to end, using the section and key matchers
// on the line list. The two paths are plain global buffers, where an empty first byte selects the
// default name.
char lmk_config_path[kLmkPathCapacity];
char lmk_binds_path[kLmkPathCapacity];

const char* lmk_config_file() { return lmk_config_path[0] ? lmk_config_path : "config.ini"; }

const char* lmk_binds_file(const char* default_name) { return lmk_binds_path[0] ? lmk_binds_path : default_name; }

// The text may itself hold NUL bytes, so out_count, not strlen, gives the true size. An empty file
// gives a buffer with a count of 0, not null.
char* lmk_read_text_file(const char* path, u64* out_count) {
  if (out_count) *out_count = 0;
  std::string data;
  if (lmk_load_file(path, kLmkTextFileMax, &data) != LmkLoad::ok) return nullptr;
  char* buffer = (char*)malloc(data.size() + 1);
  if (!buffer) return nullptr;
  memcpy(buffer, data.data(), data.size());
  buffer[data.size()] = 0;
  if (out_count) *out_count = data.size();
  return buffer;
}

// The result may point into the middle of text, so a caller that allocated the buffer must free
// the original pointer.
char* lmk_trim_blanks(char* text) {
  if (!text) return text;
  while (*text == ' ' || *text == '\t') text++;
  size_t n = strlen(text);
  while (n > 0 && (text[n - 1] == '\t' || text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) n--;
  text[n] = 0;
  return text;
}

char* lmk_ini_next_line(FILE* f, char* buffer, int capacity) {
  while (fgets(buffer, capacity, f)) {
    size_t n = strlen(buffer);
    while (n > 0 && isspace((unsigned char)buffer[n - 1])) n--;
    buffer[n] = 0;
    char* line = buffer;
    while (isspace((unsigned char)*line)) line++;
    if (*line && *line != '#' && *line != ';') return line;
  }
  return nullptr;
}

std::string lmk_trimmed(const char* text) {
  while (isspace((unsigned char)*text)) text++;
  std::string out(text);
  while (!out.empty() && isspace((unsigned char)out.back())) out.pop_back();
  return out;
}

// The span needs no NUL of its own: the length is compared first, so "Map]" with length 3 matches
// "map".
int lmk_span_equals_nocase(const char* text, u64 length, const char* word) {
  if (!text || !word || strlen(word) != length) return 0;
  for (u64 i = 0; i < length; i++)
    if (tolower((unsigned char)text[i]) != tolower((unsigned char)word[i])) return 0;
  return 1;
}

void path_beside(const char* base, const char* name, char* out, u64 capacity) {
  if (!out || capacity == 0) return;
  // out is emptied before base and name are read, so it must not share memory with either.
  out[0] = 0;
  if (!name || !*name) return;
  const char* slash = base ? strrchr(base, '/') : nullptr;
  const char* backslash = base ? strrchr(base, '\\') : nullptr;
  // The later of the two separators counts, so base "a/b\c.ini" with name "x.ini" gives
  // "a/b\x.ini".
  const char* last = slash > backslash ? slash : backslash;
  std::string text = last ? std::string(base, (size_t)(last - base) + 1) + name : std::string(name);
  lmk_copy_text(out, capacity, text.c_str());
}

void lmk_copy_text(char* out, u64 capacity, const char* text) {
  if (!out || capacity == 0) return;
  if (!text) text = "";
  size_t n = strnlen(text, capacity - 1);
  memcpy(out, text, n);
  out[n] = 0;
}

// Writing never overtakes reading, because to moves only when a character is kept; that is why one
// buffer is enough.
void lmk_strip_controls(char* text) {
  if (!text) return;
  char* to = text;
  for (const char* from = text; *from; from++)
    if ((unsigned char)*from >= 0x20 && *from != 0x7F) *to++ = *from;
  *to = 0;
}

std::string lmk_without_controls(const char* text) {
  std::string out;
  for (; text && *text; text++)
    if ((unsigned char)*text >= 0x20 && *text != 0x7F) out += *text;
  return out;
}

// "a", CR, LF, "b" gives the lines "a" and "b"; a lone LF gives one empty line. A failed load
// leaves data empty, so no lines come out and only the result tells that from an empty file.
LmkLoad lmk_load_lines(const char* path, std::vector<std::string>* lines) {
  lines->clear();
  std::string data;
  LmkLoad result = lmk_load_file(path, kLmkTextFileMax, &data);
  size_t start = 0;
  for (size_t i = 0; i < data.size(); i++) {
    if (data[i] != '\n') continue;
    size_t end = i;
    if (end > start && data[end - 1] == '\r') end--;
    lines->emplace_back(data, start, end - start);
    start = i + 1;
  }
  if (start < data.size()) lines->emplace_back(data, start, data.size() - start);
  return result;
}

bool lmk_read_lines(const char* path, std::vector<std::string>* lines) {
  return lmk_load_lines(path, lines) == LmkLoad::ok;
}

// Each line ends in a bare line feed, so carriage returns removed by lmk_load_lines do not come
// back, and a last line that had no line feed gains one.
bool lmk_write_lines(const char* path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return lmk_publish(path, text);
}

const char* lmk_skip_blanks(const char* text) {
  while (*text == ' ' || *text == '\t') text++;
  return text;
}

bool lmk_line_has_key(const char* line, const char* key, bool nocase) {
  const char* p = lmk_skip_blanks(line);
  size_t n = strlen(key);
  if (n == 0) return false;
  if (nocase ? strncasecmp(p, key, n) != 0 : strncmp(p, key, n) != 0) return false;
  // The "=" must follow at once or after blanks, so key "Up" matches "Up = 1" but not "UpLeft =
  // 1".
  return *lmk_skip_blanks(p + n) == '=';
}

void lmk_lower(char* text) {
  for (; text && *text; text++) *text = (char)tolower((unsigned char)*text);
}

// Anything that stat finds counts, a folder included.
bool lmk_file_exists(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0;
}

namespace {

bool is_blank_line(const std::string& line) { return *lmk_skip_blanks(line.c_str()) == 0; }

// The section a line opens (text after "[" up to "]" or the line end), or
// false when the line is no section line.
bool section_name(const std::string& line, std::string* name) {
  const char* p = lmk_skip_blanks(line.c_str());
  if (*p != '[') return false;
  p++;
  const char* end = strchr(p, ']');
  *name = end ? std::string(p, (size_t)(end - p)) : std::string(p);
  return true;
}

}  // namespace

bool ini_set_key(const char* path, const char* section, const char* key, const char* value) {
  if (!path || !*path || !section || !key || !*key) return false;
  std::vector<std::string> lines;
  // Only a missing file is started afresh; one that cannot be read is left
  // as it is.
  if (lmk_load_lines(path, &lines) == LmkLoad::failed) return false;
  std::string clean_key = lmk_without_controls(key);
  // Control characters are removed from key, value and section, so a line feed in a value cannot
  // start a second line in the file. A null value gives "key = " with nothing after it.
  std::string line = clean_key + " = " + lmk_without_controls(value);
  if (line.size() > 767) line.resize(767);
  std::string clean_section = lmk_without_controls(section);

  // begin stays at lines.size() until the section is found; end is the next section line or the
  // end of the file. For "[A]", "x = 1", "", "[B]" and section A, begin is 0 and end is 3. The
  // first section of that name is used.
  size_t begin = lines.size(), end = lines.size();
  std::string name;
  for (size_t i = 0; i < lines.size(); i++) {
    if (!section_name(lines[i], &name)) continue;
    if (begin == lines.size()) {
      if (lmk_span_equals_nocase(name.c_str(), name.size(), clean_section.c_str())) begin = i;
    } else {
      end = i;
      break;
    }
  }
  if (begin == lines.size()) {
    // One blank line sets the new section apart, unless the file is empty or already ends in an
    // empty line.
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back("[" + clean_section + "]");
    lines.push_back(line);
    return lmk_write_lines(path, lines);
  }
  // target equal to end means no line has been found yet; both loops stop at their first match, so
  // a later duplicate of the key stays as it was.
  size_t target = end;
  for (size_t i = begin + 1; i < end && target == end; i++) {
    const char* p = lmk_skip_blanks(lines[i].c_str());
    if (*p != '#' && lmk_line_has_key(p, clean_key.c_str(), true)) target = i;
  }
  // Only when no live line has the key is a commented one, such as "#x = 1", replaced by the new
  // setting. Searching in this order keeps a comment above a live line from being taken instead.
  for (size_t i = begin + 1; i < end && target == end; i++) {
    const char* p = lmk_skip_blanks(lines[i].c_str());
    if (*p == '#' && lmk_line_has_key(p + 1, clean_key.c_str(), true)) target = i;
  }
  if (target != end) {
    lines[target] = line;
  } else {
    // The new line goes after the last line of the section that is not blank, so blank lines
    // before the next section stay there. In the example above, a new key y gets after = 1 and is
    // inserted at index 2, before the empty line. A section without content takes it right below
    // its heading.
    size_t after = begin;
    for (size_t i = begin + 1; i < end; i++)
      if (!is_blank_line(lines[i])) after = i;
    lines.insert(lines.begin() + (long)after + 1, line);
  }
  return lmk_write_lines(path, lines);
}
