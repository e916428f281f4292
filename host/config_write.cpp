// host/config_write.cpp — the configuration writer: owned rows merged into
// the existing text, then published in one step.
//
// The reader applies lines in order and the last one wins, so every active
// line of an owned key is rewritten (in each section of that name and in
// the [Video]/[Emulation] alias sections): what is saved is what the next
// start reads back. A commented-out key line only takes the row when its
// section has no active line for the key; other comments stay comments.
#include "host/config_write.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_atomic.h"
#include "host/config.h"
#include "host/config_internal.h"
#include "services/host_log.h"

namespace {

constexpr int kRowCount = 38;
constexpr int kValueSize = 600;        // 599 characters and the NUL
constexpr int kSectionNameSize = 64;   // 63 characters and the NUL
constexpr u64 kLongLine = 2047;        // longer lines are carried over whole

struct Row {
  const char* section;
  const char* key;
  char value[kValueSize];
  bool done;
};

struct Rows {
  Row row[kRowCount];
  int count;
};

// Keys the reader also takes from [Video] and [Emulation], with the row
// they set.
struct Alias {
  const char* key;
  const char* section;
  const char* owned_key;
};
const Alias kAliases[] = {
    {"FrameBlend", "Graphics", "FrameBlend"}, {"Vsync", "Graphics", "VSync"},
    {"Renderer", "Graphics", "Renderer"},     {"LinearFilter", "Graphics", "LinearFiltering"},
    {"RunAhead", "General", "RunAhead"},
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
char fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c + 32) : c; }

// ---- Rows ---------------------------------------------------------------------------

Row* find_row(Rows* rows, const char* section, const char* key) {
  for (int i = 0; i < rows->count; i++) {
    Row& r = rows->row[i];
    if (util_str_iequal(r.section, section) && util_str_iequal(r.key, key)) return &r;
  }
  return nullptr;
}

void add_row(Rows* rows, const char* section, const char* key) {
  Row& r = rows->row[rows->count++];
  r.section = section;
  r.key = key;
  r.value[0] = 0;
  r.done = false;
}

void set_row(Rows* rows, const char* section, const char* key, const char* value) {
  Row* r = find_row(rows, section, key);
  if (!r) host_fatal("WriteConfigFile: no kvs row for the requested key");
  snprintf(r->value, sizeof r->value, "%s", value);
}

void set_row_int(Rows* rows, const char* section, const char* key, long long value) {
  char text[32];
  snprintf(text, sizeof text, "%lld", value);
  set_row(rows, section, key, text);
}

// A row this configuration does not write: its lines stay as they are.
void skip_row(Rows* rows, const char* section, const char* key) {
  Row* r = find_row(rows, section, key);
  if (!r) host_fatal("WriteConfigFile: no kvs row for the requested key");
  r->done = true;
}

const char* const kGamepadKeys[8] = {"EnableGamepad1", "EnableGamepad2", "EnableGamepad3", "EnableGamepad4",
                                     "EnableGamepad5", "EnableGamepad6", "EnableGamepad7", "EnableGamepad8"};
const char* const kSourceKeys[8] = {"SourceP1", "SourceP2", "SourceP3", "SourceP4",
                                    "SourceP5", "SourceP6", "SourceP7", "SourceP8"};

void declare_rows(Rows* rows) {
  rows->count = 0;
  static const char* const first[][2] = {
      {"Graphics", "WindowScale"},    {"Graphics", "Fullscreen"},     {"Graphics", "DisplayAspect"},
      {"Graphics", "OutputMethod"},   {"Graphics", "LinearFiltering"}, {"Graphics", "Shader"},
      {"Graphics", "Widescreen"},     {"Sound", "EnableAudio"},       {"Sound", "AudioFreq"},
      {"GamepadMap", "EnableGamepad1"}, {"GamepadMap", "EnableGamepad2"}, {"General", "SkipLauncher"},
      {"GamepadMap", "GamepadDeadzone"}, {"Netplay", "PlayerName"},   {"Graphics", "FrameBlend"},
      {"Graphics", "VSync"},          {"Graphics", "Renderer"},       {"General", "RunAhead"},
      {"Sound", "Volume"},            {"Controller", "SourceP1"},     {"Controller", "SourceP2"},
  };
  for (const auto& r : first) add_row(rows, r[0], r[1]);
  for (int p = 2; p < 8; p++) {
    add_row(rows, "GamepadMap", kGamepadKeys[p]);
    add_row(rows, "Controller", kSourceKeys[p]);
  }
  add_row(rows, "Rewind", "Enabled");
  add_row(rows, "Rewind", "Depth");
  add_row(rows, "Rewind", "Interval");
  add_row(rows, "KeyMap", "VolumeUp");
  add_row(rows, "KeyMap", "VolumeDown");
}

const char* aspect_text(int aspect) {
  static const char* const names[4] = {"4:3", "16:9", "16:10", "1:1"};
  return aspect >= 0 && aspect < 4 ? names[aspect] : names[0];
}

void fill_rows(Rows* rows) {
  const Config& c = g_config;
  declare_rows(rows);
  // Written as read (0 stays automatic), so that a write never changes the
  // size the next start opens at.
  set_row_int(rows, "Graphics", "WindowScale", config_window_scale_limited(c.WindowScale));
  set_row_int(rows, "Graphics", "Fullscreen", c.Fullscreen);
  set_row(rows, "Graphics", "DisplayAspect", aspect_text(c.DisplayAspect));
  set_row(rows, "Graphics", "OutputMethod",
          c.OutputMethod == 2 ? "OpenGL" : c.OutputMethod == 1 ? "SDL-Software" : "SDL");
  set_row_int(rows, "Graphics", "LinearFiltering", c.LinearFiltering ? 1 : 0);
  set_row(rows, "Graphics", "Shader", c.Shader ? c.Shader : "");
  set_row_int(rows, "Graphics", "Widescreen", c.Widescreen ? 1 : 0);
  set_row_int(rows, "Sound", "EnableAudio", c.EnableAudio ? 1 : 0);
  set_row_int(rows, "Sound", "AudioFreq", c.AudioFreq);
  set_row(rows, "GamepadMap", "EnableGamepad1", c.EnableGamepad[0] ? "true" : "false");
  set_row(rows, "GamepadMap", "EnableGamepad2", c.EnableGamepad[1] ? "true" : "false");
  set_row_int(rows, "General", "SkipLauncher", c.SkipLauncher ? 1 : 0);
  set_row_int(rows, "GamepadMap", "GamepadDeadzone", c.GamepadDeadzone);
  set_row(rows, "Netplay", "PlayerName", c.PlayerName);
  set_row_int(rows, "Graphics", "FrameBlend", c.FrameBlend ? 1 : 0);
  set_row(rows, "Graphics", "VSync", c.VSync == 2 ? "adaptive" : c.VSync ? "1" : "0");
  set_row(rows, "Graphics", "Renderer", c.Renderer[0] ? c.Renderer : "auto");
  set_row_int(rows, "General", "RunAhead", c.RunAhead);
  set_row_int(rows, "Sound", "Volume", c.Volume);
  set_row_int(rows, "Controller", "SourceP1", c.SourceP[0]);
  set_row_int(rows, "Controller", "SourceP2", c.SourceP[1]);
  for (int p = 2; p < 8; p++) {
    if (p < g_config_reader.player_count) {
      set_row(rows, "GamepadMap", kGamepadKeys[p], c.EnableGamepad[p] ? "true" : "false");
      set_row_int(rows, "Controller", kSourceKeys[p], c.SourceP[p]);
    } else {
      skip_row(rows, "GamepadMap", kGamepadKeys[p]);
      skip_row(rows, "Controller", kSourceKeys[p]);
    }
  }
  if (config_rewind_keys_enabled()) {
    set_row_int(rows, "Rewind", "Enabled", c.rewind_enabled ? 1 : 0);
    set_row_int(rows, "Rewind", "Depth", c.rewind_depth);
    set_row_int(rows, "Rewind", "Interval", c.rewind_interval);
  } else {
    skip_row(rows, "Rewind", "Enabled");
    skip_row(rows, "Rewind", "Depth");
    skip_row(rows, "Rewind", "Interval");
  }
  if (config_volume_keys_migrated()) {
    set_row(rows, "KeyMap", "VolumeUp", "Keypad +");
    set_row(rows, "KeyMap", "VolumeDown", "Keypad -");
  } else {
    skip_row(rows, "KeyMap", "VolumeUp");
    skip_row(rows, "KeyMap", "VolumeDown");
  }
}

// ---- Output -------------------------------------------------------------------------

// Doubling growth; running out of memory ends the program.
void out_append(UtilBuf* out, const void* bytes, u64 n) {
  if (out->length + n > out->capacity) {
    u64 capacity = out->capacity ? out->capacity : 4096;
    while (capacity < out->length + n) capacity *= 2;
    u8* data = static_cast<u8*>(realloc(out->data, capacity));
    if (!data) host_fatal("realloc failure");
    out->data = data;
    out->capacity = capacity;
  }
  if (n) memcpy(out->data + out->length, bytes, n);
  out->length += n;
}

void out_text(UtilBuf* out, const char* text) { out_append(out, text, strlen(text)); }

void out_key_line(UtilBuf* out, const char* key, const char* value) {
  out_text(out, key);
  out_text(out, " = ");
  out_text(out, value);
  out_text(out, "\n");
}

void emit_pending(Rows* rows, const char* section, UtilBuf* out) {
  for (int i = 0; i < rows->count; i++) {
    Row& r = rows->row[i];
    if (r.done || !util_str_iequal(r.section, section)) continue;
    out_key_line(out, r.key, r.value);
    r.done = true;
  }
}

// ---- Lines --------------------------------------------------------------------------

struct Line {
  const char* text;  // without its line end
  u64 length;
};

// The next line of text from *pos; false at the end. A line ends at a
// newline, a carriage return and a newline, or a carriage return alone, as
// the reader ends it.
bool next_line(const char* text, u64 length, u64* pos, Line* line) {
  if (*pos >= length) return false;
  const char* start = text + *pos;
  const u64 rest = length - *pos;
  u64 n = 0;
  while (n < rest && start[n] != '\n' && start[n] != '\r') n++;
  u64 end = n;
  if (end < rest && start[end] == '\r') end++;
  if (end < rest && start[end] == '\n') end++;
  *pos += end;
  line->text = start;
  line->length = n;
  return true;
}

u64 skip_blanks(const Line& line, u64 i) {
  while (i < line.length && is_blank(line.text[i])) i++;
  return i;
}

// Whether the line is "key = ..." (active) or "# key = ..." (commented),
// the key compared without case.
enum KeyMatch { kNoMatch, kActive, kCommented };

KeyMatch match_key(const Line& line, const char* key) {
  u64 i = skip_blanks(line, 0);
  bool commented = false;
  if (i < line.length && line.text[i] == '#') {
    commented = true;
    i = skip_blanks(line, i + 1);
  }
  u64 key_len = strlen(key);
  if (line.length - i < key_len) return kNoMatch;
  for (u64 k = 0; k < key_len; k++)
    if (fold(line.text[i + k]) != fold(key[k])) return kNoMatch;
  i = skip_blanks(line, i + key_len);
  if (i >= line.length || line.text[i] != '=') return kNoMatch;
  return commented ? kCommented : kActive;
}

// A header line: its section name, or an empty name when the reader would
// not take it as a section header (text after the "]"), so that nothing in
// it is owned.
bool header_name(const Line& line, char name[kSectionNameSize]) {
  u64 i = skip_blanks(line, 0);
  if (i >= line.length || line.text[i] != '[') return false;
  u64 start = i + 1, end = start;
  while (end < line.length && line.text[end] != ']') end++;
  u64 after = end < line.length ? skip_blanks(line, end + 1) : line.length;
  bool clean = after == line.length || line.text[after] == '#';
  u64 n = end - start;
  if (!clean) n = 0;
  if (n > kSectionNameSize - 1) n = kSectionNameSize - 1;
  memcpy(name, line.text + start, n);
  name[n] = 0;
  return true;
}

bool is_sound(const char* section) { return util_str_iequal(section, "Sound"); }
bool is_alias_section(const char* section) {
  return util_str_iequal(section, "Video") || util_str_iequal(section, "Emulation");
}

// Marks, for each row of this section, whether the section (the lines up to
// the next header) holds an active line for it.
void scan_section(const Rows* rows, const char* section, const char* text, u64 length, u64 pos,
                  bool active[kRowCount]) {
  memset(active, 0, sizeof(bool) * kRowCount);
  if (!section[0]) return;
  Line line;
  char name[kSectionNameSize];
  while (next_line(text, length, &pos, &line)) {
    if (line.length > kLongLine) continue;
    if (header_name(line, name)) return;
    for (int i = 0; i < rows->count; i++) {
      const Row& r = rows->row[i];
      if (util_str_iequal(r.section, section) && match_key(line, r.key) == kActive) active[i] = true;
    }
  }
}

}  // namespace

namespace {

// Merges rows into the text: the lines of the rows' keys are rewritten, the
// keys the text lacks are added to their sections, everything else stays.
void merge_rows(Rows* rows, const char* text, u64 length, UtilBuf* out) {
  // Rows of players, rewind keys and volume keys this configuration does not
  // write: their lines are left exactly as they are.
  bool unwritten[kRowCount];
  for (int i = 0; i < rows->count; i++) unwritten[i] = rows->row[i].done;

  char section[kSectionNameSize] = "";
  bool active[kRowCount] = {};
  u64 pos = 0;
  Line line;
  while (next_line(text, length, &pos, &line)) {
    char name[kSectionNameSize];
    bool long_line = line.length > kLongLine;
    if (!long_line && header_name(line, name)) {
      if (section[0]) emit_pending(rows, section, out);
      memcpy(section, name, sizeof section);
      scan_section(rows, section, text, length, pos, active);
      out_append(out, line.text, line.length);
      out_text(out, "\n");
      continue;
    }
    bool handled = false;
    if (!long_line && section[0]) {
      if (is_sound(section) &&
          (match_key(line, "Msu1Enabled") != kNoMatch || match_key(line, "Msu1Dir") != kNoMatch)) {
        continue;  // retired keys
      }
      if (is_alias_section(section)) {
        for (const Alias& a : kAliases) {
          if (match_key(line, a.key) != kActive) continue;
          const Row* owned = find_row(rows, a.section, a.owned_key);
          if (!owned) break;  // a key these rows do not set
          out_key_line(out, a.key, owned->value);
          handled = true;
          break;
        }
      } else {
        for (int i = 0; i < rows->count && !handled; i++) {
          Row& r = rows->row[i];
          if (unwritten[i] || !util_str_iequal(r.section, section)) continue;
          KeyMatch m = match_key(line, r.key);
          // Every active line takes the row; a commented one only when the
          // section has no active line and the row is not written yet.
          if (m == kActive || (m == kCommented && !active[i] && !r.done)) {
            out_key_line(out, r.key, r.value);
            r.done = true;
            handled = true;
          }
        }
      }
    }
    if (!handled) {
      out_append(out, line.text, line.length);
      out_text(out, "\n");
    }
  }
  if (section[0]) emit_pending(rows, section, out);
  for (int i = 0; i < rows->count; i++) {
    if (rows->row[i].done) continue;
    out_text(out, "\n[");
    out_text(out, rows->row[i].section);
    out_text(out, "]\n");
    emit_pending(rows, rows->row[i].section, out);
  }
}

// A file that file_read_whole could not return may still be replaced when
// it is missing or empty.
bool replaceable_unread(const char* path) {
  FILE* f = file_open_read(path);
  if (!f) return errno == ENOENT;
  long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
  fclose(f);
  return size == 0;
}

// Merges the rows into the file and publishes it; false when the file was
// left as it was.
bool merge_into_file(const char* file, Rows* rows) {
  u64 length = 0;
  u8* old_text = file_read_whole(file, kConfigMaxFileSize, &length);
  const char* text = reinterpret_cast<const char*>(old_text);
  if (!old_text) {
    length = 0;
    // Rewriting a file that is there but could not be read would keep only
    // the rows this writer owns and lose everything else the user had.
    if (!replaceable_unread(file)) return false;
    // A file that is not there is created as the generated one, which the
    // start read in its place, with this run's rows in it: the next start
    // is then the one this run had, keys and all.
    struct stat st;
    if (lstat(file, &st) != 0 && errno == ENOENT) {
      text = config_default_text();
      length = strlen(text);
    }
  }
  UtilBuf out = {};
  merge_rows(rows, text, length, &out);
  free(old_text);
  bool ok = config_publish_file(file, out.data, out.length);
  free(out.data);
  return ok;
}

}  // namespace

void config_write_merge(const char* text, u64 length, UtilBuf* out) {
  Rows rows;
  fill_rows(&rows);
  merge_rows(&rows, text, length, out);
}

void WriteConfigFile(const char* path) {
  const char* file = path ? path : "config.ini";
  Rows rows;
  fill_rows(&rows);
  if (!merge_into_file(file, &rows)) fprintf(stderr, "Warning: unable to write config file %s\n", file);
}

bool config_write_rows(const char* path, const ConfigRow* rows, int count) {
  const char* file = path && *path ? path : "config.ini";
  Rows owned;
  owned.count = 0;
  for (int i = 0; i < count && i < kRowCount; i++) {
    add_row(&owned, rows[i].section, rows[i].key);
    snprintf(owned.row[owned.count - 1].value, kValueSize, "%s", rows[i].value ? rows[i].value : "");
  }
  return merge_into_file(file, &owned);
}

bool config_publish_file(const char* path, const void* data, u64 length) {
  // Through a symbolic link the target is replaced, not the link.
  const std::string named = file_publish_target(path);
  const char* target = named.c_str();
  struct stat st;
  bool had_mode = stat(target, &st) == 0;
  if (file_publish(target, data ? data : "", length, false) != FilePublish::ok) return false;
  if (had_mode) chmod(target, st.st_mode & 07777);
  return true;
}
