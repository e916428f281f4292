// host/config.cpp — the "config.ini" reader: file grammar, includes, and
// every section's keys.
#include "host/config.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/file_atomic.h"
#include "host/config_internal.h"
#include "host/util.h"
#include "services/crash_report.h"
#include "services/host_log.h"
#include "services/runahead.h"

Config g_config = {};
ConfigReaderState g_config_reader = {2, false, false, false, nullptr, {}, false, false, {}, 0, kConfigAllSections,
                                     nullptr, 0, 0, {}, {}};

namespace {

constexpr int kMaxIncludeDepth = 10;

// A message about the file being read without its line (counted as
// config_note's are).
void config_warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Why the last parse_file failed, for the message that names the file.
char g_read_failure[160];

void read_failed(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void read_failed(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vsnprintf(g_read_failure, sizeof g_read_failure, fmt, args);
  va_end(args);
}

enum Section {
  kSectionNone,  // before the first header
  kSectionInvalid,
  kSectionKeyMap,
  kSectionGraphics,
  kSectionSound,
  kSectionGeneral,
  kSectionFeatures,
  kSectionGamepadMap,
  kSectionNetplay,
  kSectionController,
  kSectionControllerSub,  // "[Controller.*]"
  kSectionVideo,          // "[Video]" and "[Emulation]"
  kSectionRewind,
  kSectionDiagnostics,
};

struct SectionName {
  const char* header;
  Section section;
};

const SectionName kSections[] = {
    {"[KeyMap]", kSectionKeyMap},         {"[Graphics]", kSectionGraphics},   {"[Sound]", kSectionSound},
    {"[General]", kSectionGeneral},       {"[Features]", kSectionFeatures},   {"[GamepadMap]", kSectionGamepadMap},
    {"[Netplay]", kSectionNetplay},       {"[Controller]", kSectionController}, {"[Video]", kSectionVideo},
    {"[Emulation]", kSectionVideo},       {"[Rewind]", kSectionRewind},       {"[Diagnostics]", kSectionDiagnostics},
};

// Every file text read stays alive for the process: Shader points into one.
struct KeptText {
  char* text;
  KeptText* next;
};
KeptText* g_kept_texts = nullptr;

void keep_text(char* text) {
  KeptText* k = static_cast<KeptText*>(malloc(sizeof(KeptText)));
  if (!k) host_fatal("malloc failed");
  k->text = text;
  k->next = g_kept_texts;
  g_kept_texts = k;
  g_config.kept_text = text;
}

Section section_of_header(const char* line) {
  for (const SectionName& s : kSections)
    if (util_str_iequal(line, s.header)) return s.section;
  if (util_str_iprefix(line, "[Controller.")) return kSectionControllerSub;
  return kSectionInvalid;
}

// Which section a name given to config_handle_key means ("Graphics" or
// "[Graphics]").
Section section_of_name(const char* name) {
  if (!name) return kSectionInvalid;
  if (name[0] == '[') return section_of_header(name);
  char header[96];
  snprintf(header, sizeof header, "[%s]", name);
  return section_of_header(header);
}

bool section_selected(Section s) {
  switch (g_config_reader.filter) {
    case kConfigKeyMapOnly: return s == kSectionKeyMap;
    case kConfigGamepadMapOnly: return s == kSectionGamepadMap;
    default: return true;
  }
}

// What a refused value leaves the key at, for the line's message; empty
// when the key itself was refused.
char g_kept[96];

// A value that does not parse: the line is refused and the key keeps what
// it had, its default unless an earlier line set it.
bool refuse_value(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool refuse_value(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vsnprintf(g_kept, sizeof g_kept, fmt, args);
  va_end(args);
  return false;
}

bool parse_bool_u8(const char* value, u8* out) {
  bool b;
  if (!util_parse_bool(value, &b)) return refuse_value("%d", *out);
  *out = b ? 1 : 0;
  return true;
}

// Decimal with an optional sign; trailing text is ignored. A value without
// a number ("loud") is no integer.
bool parse_int(const char* value, long long* out) {
  char* end = nullptr;
  *out = strtoll(value, &end, 10);
  return end != value;
}

// An integer key's line: false (keeping `current`) when the value has no
// number.
bool int_value(const char* value, long long current, long long* out) {
  if (parse_int(value, out)) return true;
  return refuse_value("%lld", current);
}

// A value the reader limits or replaces is named with the line, what it gave
// and what is used, as a value that does not parse is: the program runs with
// (and saves) what is used, not what the line says.
void note_used(const char* key, const char* value, const char* why, const char* used) {
  config_note("%s = %s %s; using %s\n", key, util_shown(value).text, why, used);
}

void note_used(const char* key, const char* value, const char* why, long long used) {
  char text[32];
  snprintf(text, sizeof text, "%lld", used);
  note_used(key, value, why, text);
}

void copy_text(char* dst, size_t size, const char* key, const char* value) {
  size_t n = strlen(value);
  const bool cut = n >= size;
  if (cut) n = utf8_complete_prefix(value, size - 1);
  memcpy(dst, value, n);
  dst[n] = 0;
  if (!cut) return;
  char why[48];
  snprintf(why, sizeof why, "is longer than %zu bytes", size - 1);
  char used[kUtilShownSize + 2];
  snprintf(used, sizeof used, "'%s'", util_shown(dst).text);
  note_used(key, value, why, used);
}

// Integers stored in narrow fields are range-checked before they are
// narrowed, so an out-of-range value means what start-up makes of it
// instead of wrapping into something else.
u8 limit_window_scale(const char* value, long long v) {
  if (v < 0) note_used("WindowScale", value, "is below 0", "0 (automatic)");
  if (v > kWindowScaleMax) note_used("WindowScale", value, "is more than 10", (long long)kWindowScaleMax);
  return config_window_scale_limited(v);
}

u8 limit_fullscreen(const char* value, long long v) {
  if (v >= 0 && v <= 2) return (u8)v;
  note_used("Fullscreen", value, "is not 0, 1 or 2", 0LL);
  return 0;
}

u16 limit_audio_freq(const char* value, long long v) {
  if (v >= 11025 && v <= 48000) return (u16)v;
  note_used("AudioFreq", value, "is outside 11025..48000 Hz", 44100LL);
  return 44100;
}

// The stream is always stereo; the value is kept for what it says.
u8 limit_audio_channels(const char* value, long long v) {
  if (v == 1 || v == 2) return (u8)v;
  note_used("AudioChannels", value, "is neither 1 nor 2", 2LL);
  return 2;
}

u16 limit_audio_samples(const char* value, long long v) {
  if (v >= 1 && v <= 32768 && (v & (v - 1)) == 0) return (u16)v;
  note_used("AudioSamples", value, "is not a power of two from 1 to 32768", 2048LL);
  return 2048;
}

i32 limit_volume(const char* value, long long v) {
  if (v >= 0 && v <= 100) return (i32)v;
  note_used("Volume", value, "is outside 0..100", v < 0 ? 0LL : 100LL);
  return v < 0 ? 0 : 100;
}

bool refuse_window_size() {
  if (!g_config.window_width || !g_config.window_height) return refuse_value("Auto");
  return refuse_value("%dx%d", g_config.window_width, g_config.window_height);
}

bool parse_window_size(const char* value) {
  if (util_str_iequal(value, "Auto")) {
    g_config.window_width = g_config.window_height = 0;
    return true;
  }
  char* end = nullptr;
  long width = strtol(value, &end, 10);
  if (end == value) return refuse_window_size();
  const char* p = end;
  while (*p == ' ' || *p == '\t') p++;
  if (*p != 'x') return refuse_window_size();
  p++;
  long height = strtol(p, &end, 10);
  if (end == p) return refuse_window_size();
  // Both numbers or neither: a later line replaces the whole size.
  if (width < 1 || height < 1) {
    config_note("Warning: WindowSize %s is not a window size; using Auto\n", util_shown(value).text);
    width = height = 0;
  }
  g_config.window_width = (i32)(width > kMaxWindowSide ? kMaxWindowSide : width);
  g_config.window_height = (i32)(height > kMaxWindowSide ? kMaxWindowSide : height);
  if (width > kMaxWindowSide || height > kMaxWindowSide) {
    char used[32], why[48];
    snprintf(used, sizeof used, "%dx%d", g_config.window_width, g_config.window_height);
    snprintf(why, sizeof why, "is larger than %dx%d", kMaxWindowSide, kMaxWindowSide);
    note_used("WindowSize", value, why, used);
  }
  return true;
}

bool parse_display_aspect(const char* value) {
  static const char* const names[4][6] = {
      {"4:3", "CRT", "0", "Classic", "Original", nullptr},
      {"16:9", "8:7", "SquarePixels", "1", "Hack", "Wide"},
      {"16:10", "SteamDeck", "2", "Deck", "8:5", nullptr},
      {"1:1", "SquareFrame", "3", "Stretch", "Estirado", "Full"},
  };
  for (int aspect = 0; aspect < 4; aspect++)
    for (const char* name : names[aspect])
      if (name && util_str_iequal(value, name)) {
        g_config.DisplayAspect = (u8)aspect;
        return true;
      }
  return refuse_value("%s", names[g_config.DisplayAspect < 4 ? g_config.DisplayAspect : 0][0]);
}

// Where the Renderer and OutputMethod lines that count stood ("file:line"),
// empty when no file gave them.
char g_renderer_at[kUtilShownSize + 16];
char g_output_method_at[kUtilShownSize + 16];

void remember_place(char* at) {
  if (g_config_reader.file)
    snprintf(at, sizeof g_renderer_at, "%s:%d", util_shown(g_config_reader.file).text, g_config_reader.line);
}

const char* output_method_name(u8 method) { return method == 2 ? "OpenGL" : method == 1 ? "SDL-Software" : "SDL"; }

bool parse_output_method(const char* value) {
  for (u8 method = 0; method < 3; method++)
    if (util_str_iequal(value, output_method_name(method))) {
      g_config.OutputMethod = method;
      return true;
    }
  return refuse_value("%s", output_method_name(g_config.OutputMethod));
}

// "<prefix><digit 1-8>": the player index 0-7, or -1 when the key is not
// exactly that.
int player_suffix(const char* key, const char* prefix) {
  const char* rest = util_str_iprefix(key, prefix);
  if (!rest || rest[0] < '1' || rest[0] > '8' || rest[1] != 0) return -1;
  return rest[0] - '1';
}

bool handle_graphics(const char* key, const char* value) {
  if (util_str_iequal(key, "FrameBlend")) return parse_bool_u8(value, &g_config.FrameBlend);
  if (util_str_iequal(key, "VSync")) return config_parse_vsync(value, &g_config.VSync);
  if (util_str_iequal(key, "Renderer")) {
    remember_place(g_renderer_at);
    copy_text(g_config.Renderer, sizeof g_config.Renderer, "Renderer", value);
    return true;
  }
  if (util_str_iequal(key, "WindowSize")) return parse_window_size(value);
  if (util_str_iequal(key, "NewRenderer")) return parse_bool_u8(value, &g_config.NewRenderer);
  if (util_str_iequal(key, "IgnoreAspectRatio")) return parse_bool_u8(value, &g_config.IgnoreAspectRatio);
  if (util_str_iequal(key, "NoSpriteLimits")) return parse_bool_u8(value, &g_config.NoSpriteLimits);
  if (util_str_iequal(key, "Widescreen")) return parse_bool_u8(value, &g_config.Widescreen);
  if (util_str_iequal(key, "LinearFiltering")) return parse_bool_u8(value, &g_config.LinearFiltering);
  if (util_str_iequal(key, "DisplayAspect")) return parse_display_aspect(value);
  long long v;
  if (util_str_iequal(key, "Fullscreen")) {
    if (!int_value(value, g_config.Fullscreen, &v)) return false;
    g_config.Fullscreen = limit_fullscreen(value, v);
    return true;
  }
  if (util_str_iequal(key, "WindowScale")) {
    if (!int_value(value, g_config.WindowScale, &v)) return false;
    g_config.WindowScale = limit_window_scale(value, v);
    return true;
  }
  if (util_str_iequal(key, "OutputMethod")) {
    if (!parse_output_method(value)) return false;
    remember_place(g_output_method_at);
    return true;
  }
  if (util_str_iequal(key, "Shader")) {
    g_config.Shader = *value ? value : nullptr;
    return true;
  }
  return false;
}

bool handle_sound(const char* key, const char* value) {
  long long v;
  if (util_str_iequal(key, "Volume")) {
    if (!int_value(value, g_config.Volume, &v)) return false;
    g_config.Volume = limit_volume(value, v);
    return true;
  }
  if (util_str_iequal(key, "EnableAudio")) return parse_bool_u8(value, &g_config.EnableAudio);
  if (util_str_iequal(key, "AudioFreq")) {
    if (!int_value(value, g_config.AudioFreq, &v)) return false;
    g_config.AudioFreq = limit_audio_freq(value, v);
    return true;
  }
  if (util_str_iequal(key, "AudioChannels")) {
    if (!int_value(value, g_config.AudioChannels, &v)) return false;
    g_config.AudioChannels = limit_audio_channels(value, v);
    return true;
  }
  if (util_str_iequal(key, "AudioSamples")) {
    if (!int_value(value, g_config.AudioSamples, &v)) return false;
    g_config.AudioSamples = limit_audio_samples(value, v);
    return true;
  }
  return false;
}

// The run-ahead range, whatever the file says: the toggle key counts up from
// the stored value, which must stay far from the top of an int.
i32 limit_run_ahead(const char* value, long long frames) {
  if (frames >= 0 && frames <= kRunaheadMaxFrames) return (i32)frames;
  const i32 used = frames < 0 ? 0 : kRunaheadMaxFrames;
  char why[32];
  snprintf(why, sizeof why, "is outside 0..%d", kRunaheadMaxFrames);
  note_used("RunAhead", value, why, (long long)used);
  return used;
}

bool run_ahead_value(const char* value) {
  long long v;
  if (!int_value(value, g_config.RunAhead, &v)) return false;
  g_config.RunAhead = limit_run_ahead(value, v);
  return true;
}

bool handle_general(const char* key, const char* value) {
  if (util_str_iequal(key, "RunAhead")) return run_ahead_value(value);
  if (util_str_iequal(key, "Autosave")) {
    long long v;
    if (!int_value(value, g_config.Autosave, &v)) return false;
    g_config.Autosave = v != 0;
    return true;
  }
  if (util_str_iequal(key, "DisplayPerfInTitle")) return parse_bool_u8(value, &g_config.DisplayPerfInTitle);
  if (util_str_iequal(key, "DisableFrameDelay")) return parse_bool_u8(value, &g_config.DisableFrameDelay);
  if (util_str_iequal(key, "EnableSnes9xOracle")) return parse_bool_u8(value, &g_config.EnableSnes9xOracle);
  if (util_str_iequal(key, "SkipLauncher")) return parse_bool_u8(value, &g_config.SkipLauncher);
  return false;
}

bool handle_gamepad_map(const char* key, const char* value) {
  int player = player_suffix(key, "EnableGamepad");
  if (player >= 0) return parse_bool_u8(value, &g_config.EnableGamepad[player]);
  if (util_str_iequal(key, "GamepadDeadzone")) {
    long long v;
    if (!int_value(value, g_config.GamepadDeadzone, &v)) return false;
    // 10000 was the former default (30%); it now means the new one (10%).
    if (v == 10000) {
      v = 3277;
      g_config_reader.deadzone_migrated = true;
    }
    g_config.GamepadDeadzone = (i32)v;
    return true;
  }
  int row = config_find_row(key);
  if (row < 0) return false;
  config_parse_pad_row(row, value);
  return true;
}

bool handle_controller(const char* key, const char* value) {
  if (util_str_iequal(key, "RewindGesture")) {
    copy_text(g_config.RewindGesture, sizeof g_config.RewindGesture, "RewindGesture", value);
    return true;
  }
  if (util_str_iequal(key, "LauncherGesture")) {
    copy_text(g_config.LauncherGesture, sizeof g_config.LauncherGesture, "LauncherGesture", value);
    return true;
  }
  int player = player_suffix(key, "SourceP");
  if (player >= 0) {
    long long v;
    if (!parse_int(value, &v) || v < 0 || v > 2) return refuse_value("%d", g_config.SourceP[player]);
    g_config.SourceP[player] = (i32)v;
    g_config_reader.source_given[player] = true;
  }
  return true;  // other keys of this section are accepted and ignored
}

bool handle_video(const char* key, const char* value) {
  if (util_str_iequal(key, "FrameBlend")) return parse_bool_u8(value, &g_config.FrameBlend);
  if (util_str_iequal(key, "Vsync")) return config_parse_vsync(value, &g_config.VSync);
  if (util_str_iequal(key, "Renderer")) {
    remember_place(g_renderer_at);
    copy_text(g_config.Renderer, sizeof g_config.Renderer, "Renderer", value);
    return true;
  }
  if (util_str_iequal(key, "LinearFilter")) return parse_bool_u8(value, &g_config.LinearFiltering);
  if (util_str_iequal(key, "RunAhead")) return run_ahead_value(value);
  return true;
}

bool handle_rewind(const char* key, const char* value) {
  if (util_str_iequal(key, "Enabled")) return parse_bool_u8(value, &g_config.rewind_enabled);
  long long v;
  if (util_str_iequal(key, "Depth")) {
    if (!int_value(value, g_config.rewind_depth, &v)) return false;
    g_config.rewind_depth = (i32)v;
    return true;
  }
  if (util_str_iequal(key, "Interval")) {
    if (!int_value(value, g_config.rewind_interval, &v)) return false;
    g_config.rewind_interval = (i32)v;
    return true;
  }
  return true;
}

bool handle_diagnostics(const char* key, const char* value) {
  bool flag;
  if (util_str_iequal(key, "ExposeCoverageMod")) {
    if (!util_parse_bool(value, &flag)) return refuse_value("%d", g_config.ExposeCoverageMod);
    g_config.ExposeCoverageMod = flag ? 1 : 0;
    return true;
  }
  if (util_str_iequal(key, "CoverageCapture")) {
    // -1 (not set) is written as nothing: the key is left to the command line.
    if (!util_parse_bool(value, &flag))
      return g_config.CoverageCapture < 0 ? refuse_value("it unset") : refuse_value("%d", g_config.CoverageCapture);
    g_config.CoverageCapture = flag ? 1 : 0;
    return true;
  }
  return false;
}

bool handle_key_in(Section section, const char* key, const char* value) {
  switch (section) {
    case kSectionKeyMap: {
      int row = config_find_row(key);
      if (row < 0) return false;
      g_config_reader.row_given[row] = true;
      config_parse_keys(value, kConfigCommandRows[row].first, kConfigCommandRows[row].count);
      return true;
    }
    case kSectionGraphics: return handle_graphics(key, value);
    case kSectionSound: return handle_sound(key, value);
    case kSectionGeneral: return handle_general(key, value);
    case kSectionFeatures: return false;
    case kSectionGamepadMap: return handle_gamepad_map(key, value);
    case kSectionNetplay:
      if (!util_str_iequal(key, "PlayerName")) return false;
      copy_text(g_config.PlayerName, sizeof g_config.PlayerName, "PlayerName", value);
      return true;
    case kSectionController: return handle_controller(key, value);
    case kSectionControllerSub: return true;
    case kSectionVideo: return handle_video(key, value);
    case kSectionRewind: return handle_rewind(key, value);
    case kSectionDiagnostics: return handle_diagnostics(key, value);
    default: return false;
  }
}

// The launcher's pad re-read keeps these lines of the first read.
bool skipped_by_filter(Section section, const char* key) {
  if (!section_selected(section)) return true;
  if (g_config_reader.filter == kConfigGamepadMapOnly)
    return util_str_iequal(key, "EnableGamepad1") || util_str_iequal(key, "EnableGamepad2") ||
           util_str_iequal(key, "GamepadDeadzone");
  return false;
}

bool parse_file(const char* path, int depth);
bool parse_text(const char* path, char* text, u64 length, int depth);

// The files one top-level read has opened, by device and inode: an include of
// any of them again is refused, so a file that includes itself (or a circle
// of files) cannot loop, and a file named by many includes is read once.
struct FileId {
  dev_t device;
  ino_t inode;
  bool open;  // being read: an include of it closes a loop
};
constexpr int kMaxFilesPerRead = 256;
FileId g_files_read[kMaxFilesPerRead];
int g_files_read_count = 0;

// Reads a file once per top-level read; false, with the reason in
// g_read_failure, when it cannot be read or is refused.
bool read_once(const char* path, int depth) {
  struct stat st;
  int index = -1;
  if (stat(path, &st) == 0) {  // else the read itself fails and says why
    for (int i = 0; i < g_files_read_count; i++) {
      const FileId& f = g_files_read[i];
      if (f.device != st.st_dev || f.inode != st.st_ino) continue;
      read_failed("%s", f.open ? "the includes make a loop: it is being read already" : "it was read already");
      return false;
    }
    if (g_files_read_count == kMaxFilesPerRead) {
      read_failed("one start reads at most %d files", kMaxFilesPerRead);
      return false;
    }
    index = g_files_read_count++;
    g_files_read[index] = {st.st_dev, st.st_ino, true};
  }
  const bool read = parse_file(path, depth);
  if (index >= 0) g_files_read[index].open = false;
  return read;
}

void read_include(const char* including_path, char* spec, int depth) {
  char* cursor = spec;
  const char* name = util_next_token(&cursor);
  char* path = name[0] == '/' ? strdup(name) : util_sibling_path(including_path, name);
  if (!path) host_fatal("malloc failed");
  bool read = false;
  if (depth >= kMaxIncludeDepth)
    read_failed("includes nest at most %d deep", kMaxIncludeDepth);
  else
    read = read_once(path, depth + 1);
  if (!read) config_warn("Warning: Unable to read %s: %s\n", util_shown(path).text, g_read_failure);
  free(path);
}

Config make_defaults() {
  Config c = {};
  c.EnableAudio = 1;
  c.VSync = 1;
  c.rewind_enabled = 1;
  c.CoverageCapture = -1;
  // A file that leaves these out gets the reader's own values (window scale
  // 0, the per-pixel renderer, the sprite limit, the S-DSP's own rate), not
  // what the generated file writes for them.
  c.AudioFreq = 32040;
  c.Volume = 100;
  c.AudioChannels = 2;
  c.AudioSamples = 2048;
  static const u8 gamepads[8] = {1, 1, 0, 0, 0, 0, 0, 0};
  memcpy(c.EnableGamepad, gamepads, sizeof gamepads);
  c.SourceP[0] = 1;
  c.GamepadDeadzone = 3277;
  c.DisplayAspect = 0;
  c.SkipLauncher = 0;
  c.rewind_depth = 60;
  c.rewind_interval = 6;
  c.EnableSnes9xOracle = 1;
  return c;
}

// A Renderer name other than "auto" picks the output whatever OutputMethod
// says (start-up selects by it and sets OutputMethod to match); when a file
// gave both and they disagree, one line says which one decides.
void note_renderer_choice() {
  const char* name = g_config.Renderer;
  if (!g_renderer_at[0] || !g_output_method_at[0] || !name[0] || util_str_iequal(name, "auto")) return;
  const u8 named = util_str_iequal(name, "opengl") ? 2 : util_str_iequal(name, "software") ? 1 : 0;
  if (named == g_config.OutputMethod) return;
  fprintf(stderr,
          "%s: Renderer = %s decides the output, not OutputMethod = %s (%s): a Renderer other than auto names the "
          "output; set Renderer = auto to let OutputMethod choose\n",
          g_renderer_at, util_shown(name).text, output_method_name(g_config.OutputMethod), g_output_method_at);
}

// Without a file to read (a --config file that is not there, a config.ini
// that could not be made or read) the start is the one the generated file
// gives, its settings and its keys: the text it is generated from is read
// in its place.
void read_generated_text() {
  const char* text = config_default_text();
  const size_t length = strlen(text);
  char* copy = static_cast<char*>(malloc(length + 1));
  if (!copy) host_fatal("malloc failed");
  memcpy(copy, text, length + 1);
  parse_text("built-in config.ini", copy, length, 0);
}

void set_reader_defaults() {
  g_config = config_defaults();
  memset(g_config_reader.source_given, 0, sizeof g_config_reader.source_given);
  g_config_reader.volume_keys_migrated = false;
  g_config_reader.deadzone_migrated = false;
}

// "config.local.ini" in the working directory changes only the keys it gives.
// None at all is the usual case; one that stands but cannot be read is said
// as config.ini's is (the launcher's re-reads would only say it again).
void read_local() {
  const char* local = "config.local.ini";
  struct stat st;
  if (lstat(local, &st) != 0 && errno == ENOENT) return;
  if (!config_parse_ini(local, 0) && g_config_reader.filter == kConfigAllSections)
    fprintf(stderr, "Warning: Unable to read config file %s: %s\n", local, g_read_failure);
}

// The launcher's re-reads: a file that is not there gives the generated
// file's bindings, as it did at the start.
void read_with_local(const char* path) {
  if (!config_parse_ini(path, 0)) read_generated_text();
  read_local();
}

// The header a section is named by in messages.
const char* section_header(Section s) {
  for (const SectionName& n : kSections)
    if (n.section == s) return n.header;
  return "[Controller.*]";
}

// The key lines of one file by section and key name (folded), each with the
// line it first stood on: one look-up per line, however many keys a file has.
using SeenKeys = std::unordered_map<std::string, int>;

std::string seen_key(Section section, const char* key) {
  std::string k(1, (char)('A' + section));
  for (const char* p = key; *p; p++) k += (*p >= 'A' && *p <= 'Z') ? (char)(*p + 32) : *p;
  return k;
}

// Says when a key already stood in this section of the file, and which line
// counts: the lines are applied in order, so the later value replaces the
// earlier one, while a binding row's lines add their keys up.
void note_repeated_key(SeenKeys* seen, Section section, const char* key, int line) {
  if (section == kSectionControllerSub) return;  // every key there is ignored
  auto [at, first] = seen->emplace(seen_key(section, key), line);
  if (first) return;
  const bool row = section == kSectionKeyMap || (section == kSectionGamepadMap && config_find_row(key) >= 0);
  config_note("%s given again in %s (first on line %d); %s\n", util_shown(key).text, section_header(section), at->second,
              row ? "the keys of both lines are bound" : "this later line's value is used");
}

// The bytes one top-level read (a file and its includes) has taken in so
// far: each file is bounded, and so are all of them together, since every
// text read stays in memory for the process.
u64 g_bytes_read = 0;

// The whole text of a settings file, or null with the reason in
// g_read_failure. The size is measured on the opened file and checked
// before anything is read: what is larger than a settings file can be, or
// than what is left of the read's total, is refused instead of read.
char* read_settings_text(const char* path, u64* length) {
  const u64 left = kConfigMaxTotalSize - g_bytes_read;
  errno = 0;
  char* text = util_read_text_file(path, length, left < kConfigMaxFileSize ? left : kConfigMaxFileSize);
  if (text) {
    g_bytes_read += *length;
    return text;
  }
  if (errno != EFBIG)
    read_failed("%s", util_read_failure(path, errno));
  else if (*length > kConfigMaxFileSize)
    read_failed("it is %llu bytes, more than a settings file can be (at most %llu)", (unsigned long long)*length,
                (unsigned long long)kConfigMaxFileSize);
  else
    read_failed("with its %llu bytes the settings files read at once would pass %llu bytes together",
                (unsigned long long)*length, (unsigned long long)kConfigMaxTotalSize);
  return nullptr;
}

// Makes the text one of lines that end at a newline: a carriage return not
// followed by one (as old editors end lines) becomes one. A NUL byte would
// end the text there, so it becomes a space; the lines that held one are
// returned in order (from 1) to be reported and skipped.
std::vector<int> settle_line_ends(char* text, u64 length) {
  std::vector<int> nul_lines;
  int line = 1;
  for (u64 i = 0; i < length; i++) {
    if (text[i] == '\r' && (i + 1 == length || text[i + 1] != '\n')) text[i] = '\n';
    if (text[i] == '\n') {
      line++;
    } else if (text[i] == 0) {
      text[i] = ' ';
      if (nul_lines.empty() || nul_lines.back() != line) nul_lines.push_back(line);
    }
  }
  return nul_lines;
}

bool parse_file(const char* path, int depth) {
  u64 length = 0;
  char* text = read_settings_text(path, &length);
  if (!text) return false;
  return parse_text(path, text, length, depth);
}

// Applies a whole settings text read from path (kept for the process).
bool parse_text(const char* path, char* text, u64 length, int depth) {
  keep_text(text);
  const std::vector<int> nul_lines = settle_line_ends(text, length);
  size_t next_nul = 0;

  // An include reads its own file; the includer's place and its count of
  // messages come back after it.
  const char* outer_file = g_config_reader.file;
  const int outer_line = g_config_reader.line;
  const u32 outer_messages = g_config_reader.messages;
  g_config_reader.messages = 0;
  SeenKeys seen;
  Section section = kSectionNone;
  int line_no = 0;
  char* cursor = text;
  while (char* line = util_next_line(&cursor)) {
    line_no++;
    g_config_reader.file = path;
    g_config_reader.line = line_no;
    if (next_nul < nul_lines.size() && nul_lines[next_nul] == line_no) {
      next_nul++;
      config_note("NUL byte in the line (a damaged file?); the line is ignored\n");
      continue;
    }
    if (!*line) continue;
    if (line[0] == '[') {
      section = section_of_header(line);
      if (section == kSectionInvalid) config_note("Invalid .ini section %s; its lines are ignored\n", util_shown(line).text);
      continue;
    }
    if (const char* include = util_skip_prefix(line, "!include ")) {
      read_include(path, const_cast<char*>(include), depth);
      continue;
    }
    if (section == kSectionInvalid) continue;
    if (section == kSectionNone) {
      config_note("Expecting [section]\n");
      continue;
    }
    char* value = util_split_key_value(line);
    if (!value) {
      config_note("Expecting 'key=value'\n");
      continue;
    }
    if (skipped_by_filter(section, line)) continue;
    const bool report = g_config_reader.filter == kConfigAllSections;
    if (report) note_repeated_key(&seen, section, line, line_no);
    g_kept[0] = 0;
    if (handle_key_in(section, line, value) || !report) continue;
    if (g_kept[0])
      config_note("Can't parse %s = %s; keeping %s\n", util_shown(line).text, util_shown(value).text, g_kept);
    else
      config_note("Unknown key '%s' in %s; the line is ignored\n", util_shown(line).text, section_header(section));
  }
  util_messages_not_shown("", path, g_config_reader.messages);
  g_config_reader.file = outer_file;
  g_config_reader.line = outer_line;
  g_config_reader.messages = outer_messages;
  return true;
}

}  // namespace

namespace {

void vnote(bool place, const char* fmt, va_list args) {
  if (g_config_reader.filter != kConfigAllSections) return;
  // A file's first messages are printed and the rest counted: a damaged or
  // generated file must not bury the start in warnings.
  if (g_config_reader.file && !util_message_shown(&g_config_reader.messages)) return;
  if (place && g_config_reader.file)
    fprintf(stderr, "%s:%d: ", util_shown(g_config_reader.file).text, g_config_reader.line);
  vfprintf(stderr, fmt, args);
}

void config_warn(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vnote(false, fmt, args);
  va_end(args);
}

}  // namespace

void config_note(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  vnote(true, fmt, args);
  va_end(args);
}

int config_window_scale_in_use(int value) {
  if (value <= kWindowScaleAuto) return kWindowScaleStart;
  return value > kWindowScaleMax ? kWindowScaleMax : value;
}

int config_window_scale_in_use(const Config& c) { return config_window_scale_in_use(c.WindowScale); }

u8 config_window_scale_limited(long long value) {
  return value < kWindowScaleAuto ? kWindowScaleAuto : value > kWindowScaleMax ? kWindowScaleMax : (u8)value;
}

void config_release_texts() {
  while (KeptText* k = g_kept_texts) {
    g_kept_texts = k->next;
    free(k->text);
    free(k);
  }
  g_config.kept_text = nullptr;
  g_config.Shader = nullptr;
}

bool config_parse_vsync(const char* value, u8* out) {
  if (util_str_iequal(value, "adaptive") || strcmp(value, "2") == 0) {
    *out = 2;
    return true;
  }
  return parse_bool_u8(value, out);
}

bool config_handle_key(const char* section, const char* key, const char* value) {
  return handle_key_in(section_of_name(section), key, value ? value : "");
}

bool config_parse_ini(const char* path, int depth) {
  // Each top-level read starts a fresh record of the files it opened.
  if (depth == 0) {
    g_files_read_count = 0;
    g_bytes_read = 0;
  }
  if (!path) {
    read_failed("no file was named");
    return false;
  }
  return read_once(path, depth);
}

const Config& config_defaults() {
  static const Config defaults = make_defaults();
  return defaults;
}

const char* config_renderer_place() { return g_renderer_at; }

void config_parse(const char* path) {
  set_reader_defaults();
  g_renderer_at[0] = g_output_method_at[0] = 0;
  config_clear_key_bindings();
  config_clear_pad_bindings();
  g_config_reader.filter = kConfigAllSections;
  const char* file = path ? path : "config.ini";
  if (!config_parse_ini(file, 0)) {
    fprintf(stderr, "Warning: Unable to read config file %s: %s\n", util_shown(file).text, g_read_failure);
    read_generated_text();
  }
  read_local();
  note_renderer_choice();
  config_default_key_bindings();
  config_default_pad_bindings();
}

void config_load_keymap(const char* path) {
  config_clear_key_bindings();
  g_config_reader.filter = kConfigKeyMapOnly;
  read_with_local(path ? path : "config.ini");
  g_config_reader.filter = kConfigAllSections;
  config_default_key_bindings();
}

void config_load_gamepad_map(const char* path) {
  config_clear_pad_bindings();
  g_config_reader.filter = kConfigGamepadMapOnly;
  read_with_local(path ? path : "config.ini");
  g_config_reader.filter = kConfigAllSections;
  config_default_pad_bindings();
}

void config_set_player_count(int n) { g_config_reader.player_count = n < 2 ? 2 : n > 8 ? 8 : n; }
void config_use_alternate_layout() { g_config_reader.alternate_layout = true; }
void config_bind_open_launcher() { g_config_reader.open_launcher_default = true; }
void config_enable_rewind_keys() { g_config_reader.rewind_keys = true; }
bool config_rewind_keys_enabled() { return g_config_reader.rewind_keys; }
void config_set_default_text(const char* text) { g_config_reader.default_text = text; }

bool config_source_given(int player) {
  return player >= 0 && player < 8 && g_config_reader.source_given[player];
}
bool config_volume_keys_migrated() { return g_config_reader.volume_keys_migrated; }
bool config_deadzone_migrated() { return g_config_reader.deadzone_migrated; }
