// host/host_services.cpp — host options, the ROM search and identity, and
// the steps after a state load or a console reset.
#include "host/host_services.h"

#include <cstdio>
#include <initializer_list>
#include <cstdlib>
#include <cstring>

#include "base/file_atomic.h"
#include "host/cmdline.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/frame_blend.h"
#include "host/main_loop.h"
#include "host/platform.h"
#include "host/present.h"
#include "host/rom_select.h"
#include "runtime/frame_runner.h"
#include "services/host_log.h"

namespace {

// A variable set to the empty string counts as unset, so host_env_get moves on to the descriptor's
// prefix. The pointer leads into the environment itself: the caller does not free it.
const char* nonempty_env(const char* name) {
  const char* v = getenv(name);
  return v && *v ? v : nullptr;
}

bool readable(const char* path) { return file_readable(path); }

// The -1 for a non-digit is what all_hex tests for. Code that shifts the result into a number must
// have run all_hex first.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Null text and a wrong length both fail, so after a true result the caller may index all n digits
// without further checks.
bool all_hex(const char* text, size_t n) {
  if (!text || strlen(text) != n) return false;
  for (size_t i = 0; i < n; i++)
    if (hex_value(text[i]) < 0) return false;
  return true;
}

// Tried in this order, relative to the working directory. The name is appended directly, so each
// non-empty prefix has to end in a slash.
const char* const kRomFolders[] = {
    "", "../", "../../", "roms para recompilar/", "../roms para recompilar/", "../../roms para recompilar/",
};

// A file the search takes: one the console would load. One there that it
// would refuse (a text file named like the ROM) is passed over with its
// reason, as the dialog passes it over, instead of ending every start.
bool usable_candidate(const char* path) {
  // Missing files are passed over silently; only a file that is there but refused gets a message.
  if (!readable(path)) return false;
  char reason[256];
  if (rom_file_usable(path, reason, sizeof reason)) return true;
  fprintf(stderr, "[Launcher] Skipping '%s' found by the ROM search: %s\n", path, reason);
  return false;
}

// The first folder prefix under which name is a usable ROM, as a full path.
bool find_in_folders(const char* name, char* out, u32 size) {
  for (const char* prefix : kRomFolders) {
    char path[1100];
    // A path cut short could name a different file, so a prefix that makes it too long is skipped.
    if ((size_t)snprintf(path, sizeof path, "%s%s", prefix, name) >= sizeof path) continue;
    if (!usable_candidate(path)) continue;
    // Without a full path the relative one is kept; if that does not fit either, the search goes
    // on, so true means out holds a whole path.
    if (!platform_full_path(path, out, size) && (u32)snprintf(out, size, "%s", path) >= size) continue;
    return true;
  }
  return false;
}

// Digest texts equal when only the letters A-F differ in case.
bool digest_equal(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; a++, b++) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'F') x = (char)(x + 32);
    if (y >= 'A' && y <= 'F') y = (char)(y + 32);
    if (x != y) return false;
  }
  // Equal only when both texts end together: a digest that is merely the start of the other does
  // not match.
  return *a == *b;
}

// The read flag, not the value, says whether the variable was looked up, so an absent option (-1)
// is remembered too.
struct CachedOption {
  const char* name;
  bool read;
  i64 value;
};
CachedOption g_cached[] = {
    {"VOLUME_DEMO", false, -1},
    {"OVERLAY_SELFTEST", false, -1},
    {"OVERLAY_SELFTEST_LOADAT", false, -1},
    {"INGAME_LAUNCHER_SELFTEST", false, -1},
};

}  // namespace

FrameBlender* g_host_frame_blender = nullptr;

// Text after the number is ignored ("12abc" gives 12), and a literal "-1" looks the same as an
// absent option.
i64 host_env_frame_number(const char* text) {
  if (!text || !*text) return -1;
  char* end = nullptr;
  long long n = strtoll(text, &end, 0);
  return end && end != text ? (i64)n : -1;
}

i64 host_env_cached(const char* name) {
  for (CachedOption& o : g_cached) {
    if (strcmp(o.name, name) != 0) continue;
    if (!o.read) {
      o.value = host_env_frame_number(host_env_get(name));
      o.read = true;
    }
    return o.value;
  }
  return host_env_frame_number(host_env_get(name));
}

// Clears just the flags; each old value stays until the next host_env_cached call replaces it.
void host_env_forget_cached() {
  for (CachedOption& o : g_cached) o.read = false;
}

const char* host_env_get(const char* name) {
  if (!name) return nullptr;
  char key[96];
  // A key that does not fit is not looked up, since its shortened form could name another
  // variable.
  if ((size_t)snprintf(key, sizeof key, "VANTOR_%s", name) < sizeof key)
    if (const char* v = nonempty_env(key)) return v;
  const char* prefix = g_host_descriptor ? g_host_descriptor->env_prefix : nullptr;
  if (prefix && *prefix && (size_t)snprintf(key, sizeof key, "%s_%s", prefix, name) < sizeof key)
    return nonempty_env(key);
  return nullptr;
}

i64 host_env_decimal(const char* name, i64 fallback) {
  const char* v = host_env_get(name);
  if (!v) return fallback;
  char* end = nullptr;
  // Base 10, unlike host_env_frame_number: "010" is 10 here, and "0x10" is 0 because parsing stops
  // at the x.
  long long n = strtoll(v, &end, 10);
  return end && end != v ? (i64)n : fallback;
}

bool host_find_rom(char* out, u32 size) {
  if (!out || size == 0) return false;
  out[0] = 0;
  const char* name = g_host_descriptor ? g_host_descriptor->rom_file_name : nullptr;
  if (name && *name) {
    char candidates[4][512];
    int count = 0;
    snprintf(candidates[count++], sizeof candidates[0], "%s", name);
    const char* dot = strrchr(name, '.');
    const char* slash = strrchr(name, '/');
    // A dot before the last slash belongs to a folder: "my.roms/game" has no extension to replace
    // and is tried only as given.
    if (dot && (!slash || dot > slash)) {
      int stem = (int)(dot - name);
      for (const char* ext : {".smc", ".sfc", ".SMC"})
        snprintf(candidates[count++], sizeof candidates[0], "%.*s%s", stem, name, ext);
    }
    // Each name goes through every place before the next one, so the name as given in a far folder
    // beats another extension beside the executable.
    for (int i = 0; i < count; i++) {
      char beside[1100];
      if (exe_relative_path(candidates[i], beside, sizeof beside) && usable_candidate(beside) &&
          (u32)snprintf(out, size, "%s", beside) < size)
        return true;
      if (find_in_folders(candidates[i], out, size)) return true;
    }
  }
  for (const char* fallback : {"rom.sfc", "rom.smc", "../rom.sfc", "../rom.smc"}) {
    if (!usable_candidate(fallback)) continue;
    if (!platform_full_path(fallback, out, size)) snprintf(out, size, "%s", fallback);
    return true;
  }
  // An attempt above may have left a shortened path in out.
  out[0] = 0;
  return false;
}

bool host_parse_rom_identity(u8 sha256[32], u32* crc32) {
  const DesktopDescriptor* d = g_host_descriptor;
  // Both texts are checked before anything is written, so a failure leaves the outputs untouched.
  if (!d || !all_hex(d->rom_sha256, 64) || !all_hex(d->rom_crc32, 8)) return false;
  // The high digit comes first: "3F" becomes 3 << 4 | 15 = 63.
  for (int i = 0; i < 32; i++)
    sha256[i] = (u8)(hex_value(d->rom_sha256[2 * i]) << 4 | hex_value(d->rom_sha256[2 * i + 1]));
  u32 value = 0;
  for (int i = 0; i < 8; i++) value = value << 4 | (u32)hex_value(d->rom_crc32[i]);
  *crc32 = value;
  return true;
}

// Frames kept for blending come from before the jump; without both resets the first new picture
// could be mixed with them.
void host_after_state_load() {
  if (g_host_descriptor && g_host_descriptor->reset) g_host_descriptor->reset();
  frame_blend_reset(g_host_frame_blender);
  host_present_reset_blend();
  g_host_loop.resync_request = true;
}

// Switching blending off keeps the blender allocated for the next time it is on;
// host_frame_blend_shutdown frees it.
void host_frame_blend_apply() {
  if (g_config.FrameBlend && !g_host_frame_blender) {
    g_host_frame_blender = frame_blend_new();
    if (!g_host_frame_blender) {
      fprintf(stderr, "[video] frame blending unavailable (out of memory)\n");
      // Clearing the setting also keeps the "blending on" line below from being logged.
      g_config.FrameBlend = 0;
    }
  }
  frame_blend_reset(g_host_frame_blender);
  host_present_reset_blend();
  if (g_config.FrameBlend) host_log("frame blending on ([Graphics] FrameBlend)");
}

void host_frame_blend_shutdown() {
  frame_blend_free(g_host_frame_blender);
  // With the pointer null, a later host_frame_blend_apply can create a new blender.
  g_host_frame_blender = nullptr;
}

bool host_mkdir(const char* path) { return platform_mkdir(path); }

void host_console_reset() {
  host_log("console reset");
  // The machine is reset first, so the descriptor's hook in host_after_state_load runs on the new
  // state.
  runtime_reset(1);
  host_after_state_load();
}

bool host_rom_variant_matches(const RomDumpRecord* row) {
  const DesktopDescriptor* d = g_host_descriptor;
  if (!row || !d) return false;
  // A 64-character SHA-256 decides alone: on a mismatch the SHA-1 list is not consulted.
  if (d->rom_sha256 && strlen(d->rom_sha256) == 64) return digest_equal(row->sha256, d->rom_sha256);
  if (!d->accepted_sha1) return false;
  for (i32 i = 0; i < d->accepted_sha1_count; i++)
    if (digest_equal(row->sha1, d->accepted_sha1[i])) return true;
  return false;
}

i32 launcher_identify_rom_cb(void*, const u8* bytes, u64 size, char* out, u32 out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = 0;
  if (rom_header_describe(bytes, size, out, out_size)) return 1;
  // Drops whatever a failed description may have left in out.
  out[0] = 0;
  return 0;
}
