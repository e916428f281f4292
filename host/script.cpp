// host/script.cpp — reading a script file into entries and stepping them one
// frame at a time.
#include "host/script.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/apu_sched.h"
#include "base/env.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/host_services.h"
#include "host/input.h"
#include "host/main_loop.h"
#include "host/present.h"
#include "host/util.h"
#include "runtime/runtime.h"
#include "services/host_log.h"
#include "services/slot.h"
#include "services/state_dump.h"

namespace {

constexpr int kFirstEntries = 64;
constexpr int kFirstPokes = 8;
constexpr int kMaxTokens = 8;
constexpr u32 kPlayerBits = 0xFFF;
constexpr int kButtonNameMax = 31;

struct ForcedPoke {
  u32 address;
  const u8* data;
  i32 length;
};

struct Runner {
  ScriptEntry* entries;
  int count, capacity;
  int cursor;
  bool waiting;   // counting down the entry's delay, else acting
  i32 countdown;  // delay frames left, then repeat frames left
  bool quit, timed_out;
  u32 players;
  ForcedPoke* pokes;
  int poke_count, poke_capacity;
};
Runner g_run;
i32 g_pending_delay;
int g_line_number;            // the line being read; 0 outside script_load
char g_end_reason[kScriptLineMax + 64];  // why a refused line ended the run

// "line 3: " while a file is read, so every message points at its line.
const char* where() {
  static char text[24];
  if (g_line_number <= 0) return "";
  snprintf(text, sizeof text, "line %d: ", g_line_number);
  return text;
}

// ---- The desktop's operations -------------------------------------------------------
int desktop_load_slot(int slot, char* why, u32 why_size) {
  const bool loaded = savestate_slot_do(kSlotOpLoad, slot);
  host_after_state_load();
  if (loaded) return 0;
  const char* failure = savestate_slot_load_failure();
  if (failure[0]) {
    snprintf(why, why_size, "%s", failure);
  } else {
    char label[32];
    savestate_slot_label(slot, label, sizeof label);
    snprintf(why, why_size, "nothing is saved in %s", label);
  }
  return -1;
}

int desktop_dump(const char* name, u32 frame, char* why, u32 why_size) {
  const char* dir = env_text("VANTOR_DUMP_DIR");
  const DesktopDescriptor* d = g_host_descriptor;
  i32 width = d && d->widescreen_capable ? g_present_geometry.width : 256;
  return state_dump(dir ? dir : "", name, g_picture_buffer, 4 * width, g_host_widescreen_margin,
                    g_present_geometry.height, frame, why, why_size);
}

bool desktop_toggle_renderer() {
  input_handle_command(kCmdToggleRenderer, true);
  return (g_host_render_flags & 1u) != 0;
}

void desktop_set_turbo(bool on) { g_host_loop.turbo = on; }
u32 desktop_frame() { return g_frame_counter; }

const ScriptHostOps kDesktopOps = {desktop_load_slot, host_console_reset,   desktop_dump,
                                   desktop_toggle_renderer, desktop_set_turbo, desktop_frame};
ScriptHostOps g_ops = kDesktopOps;

u32 frame_number() { return g_ops.frame ? g_ops.frame() : 0; }

// ---- Reading --------------------------------------------------------------------------
// A whole word of hex digits (at most eight).
bool parse_hex(const char* text, u32* out) {
  size_t n = text ? strlen(text) : 0;
  if (n == 0 || n > 8) return false;
  u32 v = 0;
  for (size_t i = 0; i < n; i++) {
    if (!isxdigit((unsigned char)text[i])) return false;
    v = v << 4 | (u32)(isdigit((unsigned char)text[i]) ? text[i] - '0' : (tolower((unsigned char)text[i]) - 'a' + 10));
  }
  *out = v;
  return true;
}

// A decimal number as the script's number field takes it: leading digits
// count, anything else gives the fallback.
i32 parse_number(const char* text, i32 fallback) {
  if (!text) return fallback;
  errno = 0;
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v > 0x7FFFFFFF || v < -0x7FFFFFFF) return fallback;
  return (i32)v;
}

// An even number of hex digits as bytes; null for anything else.
u8* parse_bytes(const char* text, i32* length) {
  size_t n = text ? strlen(text) : 0;
  if (n == 0 || n > (size_t)kScriptHexMax || n % 2) return nullptr;
  for (size_t i = 0; i < n; i++)
    if (!isxdigit((unsigned char)text[i])) return nullptr;
  u8* bytes = (u8*)malloc(n / 2);
  if (!bytes) return nullptr;
  for (size_t i = 0; i < n / 2; i++) {
    char pair[3] = {text[2 * i], text[2 * i + 1], 0};
    bytes[i] = (u8)strtoul(pair, nullptr, 16);
  }
  *length = (i32)(n / 2);
  return bytes;
}

ScriptEntry* new_entry(u32 kind, i32 repeat) {
  Runner& r = g_run;
  if (r.count == r.capacity) {
    int capacity = r.capacity ? r.capacity * 2 : kFirstEntries;
    auto* grown = (ScriptEntry*)realloc(r.entries, (size_t)capacity * sizeof(ScriptEntry));
    if (!grown) host_fatal("realloc failure");
    r.entries = grown;
    r.capacity = capacity;
  }
  ScriptEntry* e = &r.entries[r.count++];
  *e = {};
  e->kind = kind;
  e->repeat = repeat;
  e->delay = g_pending_delay;
  e->width = 1;
  g_pending_delay = 0;
  return e;
}

// A line the run cannot go on without: said with its number, and the run
// ends at its first frame with that refusal as the reason.
void refuse_and_stop(const char* expected, const char* line) {
  fprintf(stderr, "script: %sexpected %s: %s\n", where(), expected, line);
  if (!g_run.quit)
    snprintf(g_end_reason, sizeof g_end_reason, "script refused line %d (expected %s)", g_line_number, expected);
  g_run.quit = g_run.timed_out = true;
}

void read_until(char** t, int n, const char* line) {
  const bool wide = strcmp(t[0], "until16") == 0;
  u32 address = 0, value = 0;
  const u32 width = wide ? 2 : 1;
  const bool equal = n >= 4 && strcmp(t[2], "==") == 0;
  const bool not_equal = n >= 4 && strcmp(t[2], "!=") == 0;
  if (n < 4 || !parse_hex(t[1], &address) || address > kScriptWramEnd - width || !(equal || not_equal) ||
      !parse_hex(t[3], &value) || value > 0xFFFF) {
    fprintf(stderr, "script: %sbad %s line: %s\n", where(), t[0], line);
    return;
  }
  ScriptEntry* e = new_entry(kScriptUntil, 1);
  e->address = address;
  e->width = (u8)width;
  e->not_equal = not_equal ? 1 : 0;
  e->value = (u16)value;
  e->timeout = parse_number(n >= 5 ? t[4] : nullptr, kScriptUntilTimeout);
}

// poke, pokefor and forcepoke: data that cannot be written is dropped
// without a word.
void read_poke(char** t, int n, u32 kind, i32 repeat) {
  u32 address = 0;
  i32 length = 0;
  if (n < 3 || !parse_hex(t[1], &address)) return;
  u8* data = parse_bytes(t[2], &length);
  if (!data) return;
  if ((u64)address + (u64)length > kScriptWramEnd) {
    free(data);
    return;
  }
  ScriptEntry* e = new_entry(kind, repeat);
  e->address = address;
  e->data = data;
  e->length = length;
}

// Reads one line, without its line feed, by length: *length is the whole
// line's (its text is cut to fit the buffer) and *nul tells a NUL byte in
// it. False at the end of the file.
bool read_script_line(FILE* f, char* out, size_t size, size_t* length, bool* nul) {
  size_t n = 0;
  bool any = false;
  *nul = false;
  int c;
  while ((c = getc(f)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (c == 0) *nul = true;
    if (n + 1 < size) out[n] = (char)c;
    n++;
  }
  out[n + 1 < size ? n : size - 1] = 0;
  *length = n;
  return any;
}

void read_line(char* line) {
  if (char* hash = strchr(line, '#')) *hash = 0;
  size_t n = strlen(line);
  while (n && isspace((unsigned char)line[n - 1])) line[--n] = 0;
  char* start = line;
  while (isspace((unsigned char)*start)) start++;
  if (!*start) return;
  // The line as written, for the messages (tokenising cuts it up).
  char text[kScriptLineMax + 3];
  size_t length = strlen(start) < sizeof text ? strlen(start) : sizeof text - 1;
  memcpy(text, start, length);
  text[length] = 0;

  char* t[kMaxTokens] = {};
  int count = 0;
  for (char* tok = strtok(start, " \t"); tok && count < kMaxTokens; tok = strtok(nullptr, " \t")) t[count++] = tok;
  const char* cmd = t[0];
  const char* arg = count > 1 ? t[1] : nullptr;

  if (strcmp(cmd, "wait") == 0) {
    const i64 total = (i64)g_pending_delay + parse_number(arg, 0);
    if (total > INT32_MAX || total < -INT32_MAX) fprintf(stderr, "script: %swait total out of range: %s\n", where(), text);
    else g_pending_delay = (i32)total;
  } else if (strcmp(cmd, "press") == 0) {
    u32 buttons = script_parse_buttons(arg ? arg : "");
    i32 frames = parse_number(count > 2 ? t[2] : nullptr, 1);
    new_entry(buttons & kScriptButtonBits, frames);
    if (buttons & kPlayerBits) g_run.players |= 1;
    if (buttons & kPlayerBits << 12) g_run.players |= 2;
  } else if (strcmp(cmd, "turbo") == 0) {
    if (arg && (strcmp(arg, "on") == 0 || strcmp(arg, "off") == 0))
      new_entry(kScriptSwitch + (strcmp(arg, "on") == 0 ? 1 : 0), 1);
    else
      refuse_and_stop("'turbo on' or 'turbo off'", text);
  } else if (strcmp(cmd, "renderer") == 0) {
    if (arg && strcmp(arg, "toggle") == 0) new_entry(kScriptSwitch, 1)->command = kCmdToggleRenderer;
    else refuse_and_stop("'renderer toggle'", text);
  } else if (strcmp(cmd, "loadstate") == 0) {
    // Only a whole slot number that the entry's low four bits hold: any
    // other text would quietly load some other slot.
    char* end = nullptr;
    const long slot = arg && isdigit((unsigned char)arg[0]) ? strtol(arg, &end, 10) : -1;
    if (slot < 0 || slot > 15 || *end) fprintf(stderr, "script: %sbad loadstate line: %s\n", where(), text);
    else new_entry(kScriptLoadState + (u32)slot, 1);
  } else if (strcmp(cmd, "reset") == 0) {
    new_entry(kScriptReset, 1);
  } else if (strcmp(cmd, "forcepoke") == 0) {
    read_poke(t, count, kScriptForcePoke, 1);
  } else if (strcmp(cmd, "poke") == 0) {
    read_poke(t, count, kScriptPoke, 1);
  } else if (strcmp(cmd, "pokefor") == 0) {
    i32 frames = parse_number(count > 3 ? t[3] : nullptr, 1);
    read_poke(t, count, kScriptPoke, frames < 1 ? 1 : frames);
  } else if (strcmp(cmd, "until") == 0 || strcmp(cmd, "until16") == 0) {
    read_until(t, count, text);
  } else if (strcmp(cmd, "dump") == 0) {
    // The name is one file-name stem inside the dump folder.
    if (!arg || strchr(arg, '/') || strchr(arg, '\\') || strstr(arg, "..")) {
      fprintf(stderr, "script: %sbad dump name: %s\n", where(), text);
    } else {
      ScriptEntry* e = new_entry(kScriptDump, 1);
      e->dump_name = strdup(arg);
    }
  } else if (strcmp(cmd, "quit") == 0) {
    new_entry(kScriptQuit, 1);
  } else {
    fprintf(stderr, "script: %sunknown command '%s'\n", where(), cmd);
  }
}

// ---- Stepping ---------------------------------------------------------------------------
bool immediate(u32 kind) {
  if (kind & (kScriptLoadState | kScriptPoke | kScriptForcePoke | kScriptReset)) return false;
  return (kind & (kScriptUntil | kScriptDump | kScriptQuit | kScriptSwitch)) != 0;
}

// The next entry: its delay starts.
void advance() {
  Runner& r = g_run;
  r.cursor++;
  r.waiting = true;
  r.countdown = r.cursor < r.count ? r.entries[r.cursor].delay : 0;
}

u16 read_value(const ScriptEntry& e) {
  u16 v = g_wram[e.address];
  if (e.width == 2) v = (u16)(v | g_wram[e.address + 1] << 8);
  return v;
}

// An immediate entry; false while an until is still waiting.
bool act_immediate(ScriptEntry& e) {
  Runner& r = g_run;
  if (e.kind & kScriptUntil) {
    bool holds = (read_value(e) == e.value) != (e.not_equal != 0);
    if (holds) {
      fprintf(stderr, "script f=%u until %05X ok after %d frames\n", frame_number(), e.address, e.waited);
      return true;
    }
    if (++e.waited <= e.timeout) return false;
    fprintf(stderr, "script f=%u until %05X timed out after %d frames\n", frame_number(), e.address, e.timeout);
    r.quit = r.timed_out = true;
    return true;
  }
  if (e.kind & kScriptDump) {
    u32 frame = frame_number();
    char why[1200] = "";
    // A dump that did not write every file is said to have failed, with the
    // reason; the run goes on.
    if (!g_ops.dump || g_ops.dump(e.dump_name, frame, why, sizeof why) == 0)
      fprintf(stderr, "script f=%u dump %s ok\n", frame, e.dump_name);
    else
      fprintf(stderr, "script f=%u dump %s failed: %s\n", frame, e.dump_name, why[0] ? why : "unknown reason");
    return true;
  }
  if (e.kind & kScriptQuit) {
    fprintf(stderr, "script f=%u quit\n", frame_number());
    r.quit = true;
    return true;
  }
  if (e.command == kCmdToggleRenderer) {
    bool line_renderer = g_ops.toggle_renderer && g_ops.toggle_renderer();
    fprintf(stderr, "script f=%u renderer=%s\n", frame_number(), line_renderer ? "new" : "reference");
    return true;
  }
  bool on = (e.kind & 1u) != 0;
  if (g_ops.set_turbo) g_ops.set_turbo(on);
  fprintf(stderr, "script f=%u turbo %s\n", frame_number(), on ? "on" : "off");
  return true;
}

void add_forced_poke(const ScriptEntry& e) {
  Runner& r = g_run;
  if (r.poke_count == r.poke_capacity) {
    int capacity = r.poke_capacity ? r.poke_capacity * 2 : kFirstPokes;
    auto* grown = (ForcedPoke*)realloc(r.pokes, (size_t)capacity * sizeof(ForcedPoke));
    if (!grown) host_fatal("realloc failure");
    r.pokes = grown;
    r.poke_capacity = capacity;
  }
  r.pokes[r.poke_count++] = {e.address, e.data, e.length};
}

// One frame of an entry that acts over frames; its buttons for a press.
u32 act(const ScriptEntry& e) {
  if (e.kind & kScriptLoadState) {
    // A slot that did not load is said with its reason; the run goes on.
    if (g_ops.load_slot) {
      char why[256] = "";
      const int slot = (int)(e.kind & 15);
      if (g_ops.load_slot(slot, why, sizeof why) == 0)
        fprintf(stderr, "script f=%u loadstate %d ok\n", frame_number(), slot);
      else
        fprintf(stderr, "script f=%u loadstate %d failed: %s\n", frame_number(), slot, why[0] ? why : "unknown reason");
    }
  } else if (e.kind & kScriptReset) {
    if (g_ops.reset) g_ops.reset();
  } else if (e.kind & kScriptPoke) {
    if (e.data && (u64)e.address + (u64)e.length <= kScriptWramEnd) memcpy(g_wram + e.address, e.data, (size_t)e.length);
  } else if (e.kind & kScriptForcePoke) {
    add_forced_poke(e);
  } else {
    return e.kind & kScriptButtonBits;
  }
  return 0;
}

}  // namespace

const ScriptHostOps* script_desktop_ops() { return &kDesktopOps; }
void script_set_host_ops(const ScriptHostOps* ops) { g_ops = ops ? *ops : kDesktopOps; }

u32 script_parse_buttons(const char* text) {
  if (!text) return 0;
  if (!strpbrk(text, "+,|")) {
    u32 shift = 0;
    if (strncmp(text, "p1:", 3) == 0) {
      text += 3;
    } else if (strncmp(text, "p2:", 3) == 0) {
      text += 3;
      shift = 12;
    }
    static const char* const kNames[12] = {"b", "y", "select", "start", "up", "down",
                                           "left", "right", "a", "x", "l", "r"};
    for (u32 bit = 0; bit < 12; bit++)
      if (strcmp(text, kNames[bit]) == 0) return 1u << (bit + shift);
    fprintf(stderr, "script: %sunknown button '%s'\n", where(), text);
    return 0;
  }
  u32 mask = 0;
  const char* part = text;
  for (;;) {
    size_t n = strcspn(part, "+,|");
    bool last = part[n] == 0;
    if (last && n == 0 && part != text) break;  // a separator at the very end
    if (n == 0 || n > (size_t)kButtonNameMax) return 0;
    char name[kButtonNameMax + 1];
    memcpy(name, part, n);
    name[n] = 0;
    mask |= script_parse_buttons(name);
    if (last) break;
    part += n + 1;
  }
  return mask;
}

void script_unload() {
  Runner& r = g_run;
  for (int i = 0; i < r.count; i++) {
    free(r.entries[i].data);
    free(const_cast<char*>(r.entries[i].dump_name));
  }
  free(r.entries);
  free(r.pokes);
  r = {};
  g_pending_delay = 0;
  g_end_reason[0] = 0;
}

bool script_load(const char* path) {
  script_unload();
  errno = 0;
  FILE* f = path ? util_open_text_file(path) : nullptr;
  if (!f) {
    const int error = errno;
    fprintf(stderr, "script: cannot open '%s': %s\n", path ? path : "", util_read_failure(path, error));
    return false;
  }
  // Room for the longest valid line with a carriage return.
  char line[kScriptLineMax + 3];
  int number = 0;
  size_t length = 0;
  bool nul = false;
  while (read_script_line(f, line, sizeof line, &length, &nul)) {
    number++;
    // Refused whole: no part of the line is read as a line of its own. The
    // carriage return of a CR LF ending is not one of its characters.
    const bool cr = length > 0 && length < sizeof line && line[length - 1] == '\r';
    if (length - (cr ? 1 : 0) > (size_t)kScriptLineMax) {
      fprintf(stderr, "script: line %d is longer than %d characters; skipped\n", number, kScriptLineMax);
      continue;
    }
    if (nul) {
      fprintf(stderr, "script: line %d holds a NUL byte; skipped\n", number);
      continue;
    }
    g_line_number = number;
    read_line(line);
    g_line_number = 0;
  }
  fclose(f);
  Runner& r = g_run;
  if (r.count > 0) {
    fprintf(stderr, "script: loaded %d entries from '%s'\n", r.count, path);
    r.cursor = 0;
    r.waiting = true;
    r.countdown = r.entries[0].delay;
  }
  return true;
}

u32 script_step() {
  script_apply_forced_pokes();
  Runner& r = g_run;
  if (r.count == 0 || r.quit) return 0;
  while (r.cursor < r.count) {
    ScriptEntry& e = r.entries[r.cursor];
    if (r.waiting) {
      if (r.countdown > 0) {
        r.countdown--;
        return 0;
      }
      r.waiting = false;
      r.countdown = e.repeat;
    }
    if (!immediate(e.kind)) break;
    if (!act_immediate(e)) return 0;
    advance();
    if (r.quit) return 0;
  }
  if (r.cursor >= r.count) return 0;
  // A count that ran out (or never was positive) moves on.
  if (r.countdown <= 0) {
    advance();
    return 0;
  }
  r.countdown--;
  return act(r.entries[r.cursor]);
}

void script_apply_forced_pokes() {
  const Runner& r = g_run;
  for (int i = 0; i < r.poke_count; i++) {
    const ForcedPoke& p = r.pokes[i];
    if (p.data && p.length > 0 && (u64)p.address + (u64)p.length <= kScriptWramEnd)
      memcpy(g_wram + p.address, p.data, (size_t)p.length);
  }
}

bool script_loaded() { return g_run.count > 0; }
bool script_has_quit() { return g_run.quit; }
bool script_timed_out() { return g_run.timed_out; }
const char* script_end_reason() {
  if (!g_run.quit) return nullptr;
  if (g_end_reason[0]) return g_end_reason;
  return g_run.timed_out ? "script until timed out" : "script quit";
}
u32 script_players() { return g_run.players; }
int script_entry_count() { return g_run.count; }
const ScriptEntry* script_entry(int index) {
  return index >= 0 && index < g_run.count ? &g_run.entries[index] : nullptr;
}
