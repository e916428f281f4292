// services/crash_report.cpp — environment members of the crash report, the
// report copy and the crash drill.
#include "services/crash_report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <SDL3/SDL.h>

#include "base/file_atomic.h"
#include "base/file_open.h"
#include "services/crash_platform.h"
#include "services/crash_terminal.h"
#include "services/host_log.h"

namespace {

bool is_continuation(u8 c) { return (c & 0xC0) == 0x80; }

// The range the byte after a lead byte must fall in: it rules out overlong
// forms, UTF-16 surrogates and code points above U+10FFFF.
struct Utf8Lead {
  u8 length;  // 0: the byte begins no character
  u8 second_low, second_high;
};

Utf8Lead utf8_lead(u8 lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

constexpr size_t kUtf8Cut = (size_t)-1;

// Bytes of the well-formed multi-byte character at text; 0 when the byte at
// text begins none; kUtf8Cut when the text ends inside one that was
// well-formed so far.
size_t utf8_character(const char* text) {
  const Utf8Lead lead = utf8_lead((u8)text[0]);
  for (size_t i = 1; i < lead.length; i++) {
    const u8 c = (u8)text[i];
    if (c == 0) return kUtf8Cut;
    const bool fits = i == 1 ? c >= lead.second_low && c <= lead.second_high : is_continuation(c);
    if (!fits) return 0;
  }
  return lead.length;
}

// Bytes in the UTF-8 sequence that begins with lead, 1 for anything that is
// not a multi-byte lead byte.
size_t utf8_sequence_length(u8 lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

const char* driver_or_none(const char* name) { return name && *name ? name : "(none)"; }

}  // namespace

size_t utf8_complete_prefix(const char* text, size_t len) {
  // Walk back over at most three continuation bytes to the lead byte.
  size_t back = 0;
  while (back < 3 && back < len && is_continuation((u8)text[len - 1 - back])) back++;
  if (back == len) return len;
  size_t lead_at = len - 1 - back;
  size_t need = utf8_sequence_length((u8)text[lead_at]);
  if (need > 1 && back + 1 < need) return lead_at;
  return len;
}

size_t crash_json_escape(char* out, size_t limit, const char* text) {
  if (!out || limit == 0) return 0;
  size_t o = 0;
  const char* p = text ? text : "";
  while (*p && o + 6 < limit) {
    u8 c = (u8)*p;
    if (c == '\\' || c == '"') {
      out[o++] = '\\';
      out[o++] = (char)c;
      p++;
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out[o++] = '\\';
      out[o++] = c == '\n' ? 'n' : c == '\r' ? 'r' : 't';
      p++;
    } else if (c < 32) {
      o += (size_t)snprintf(out + o, limit - o, "\\u%04x", c);
      p++;
    } else if (c < 0x80) {
      out[o++] = (char)c;
      p++;
    } else {
      const size_t n = utf8_character(p);
      if (n == kUtf8Cut) break;  // the text was cut inside this character
      if (n == 0) {
        // A byte that begins no character (a name in a legacy 8-bit
        // encoding, a damaged string): written as the code point of the
        // same number, so the report stays valid and Latin-1 text reads
        // as it was meant.
        o += (size_t)snprintf(out + o, limit - o, "\\u%04x", c);
        p++;
      } else {
        memcpy(out + o, p, n);
        o += n;
        p += n;
      }
    }
  }
  out[o] = 0;
  return o;
}

void crash_print_build(FILE* f) {
  char game[128], version[128];
  crash_json_escape(game, sizeof game, host_report_game());
  crash_json_escape(version, sizeof version, host_report_version());
  fprintf(f, "  \"build\": {\"game\": \"%s\", \"version\": \"%s\", \"pe_timestamp\": %u},\n", game, version,
          crash_platform_exe_timestamp());
}

void crash_print_os(FILE* f) {
  CrashOsInfo os;
  crash_platform_os_info(&os);
  char brand[128];
  crash_json_escape(brand, sizeof brand, os.cpu_brand);
  fprintf(f,
          "  \"os\": {\"platform\": \"%s\", \"version\": \"%lu.%lu.%lu\", \"arch\": %u, \"cpus\": %lu, "
          "\"cpu_brand\": \"%s\", \"ram_total_mb\": %llu, \"ram_avail_mb\": %llu},\n",
          crash_platform_name(), os.major, os.minor, os.build, os.arch, os.cpus, brand,
          (unsigned long long)os.ram_total_mb, (unsigned long long)os.ram_avail_mb);
}

void crash_print_sdl(FILE* f) {
  int linked = SDL_GetVersion();
  char video[64], audio[64];
  crash_json_escape(video, sizeof video, driver_or_none(SDL_GetCurrentVideoDriver()));
  crash_json_escape(audio, sizeof audio, driver_or_none(SDL_GetCurrentAudioDriver()));
  fprintf(f,
          "  \"sdl\": {\"compiled\": \"%u.%u.%u\", \"linked\": \"%u.%u.%u\", \"video_driver\": \"%s\", "
          "\"audio_driver\": \"%s\"},\n",
          SDL_MAJOR_VERSION, SDL_MINOR_VERSION, SDL_MICRO_VERSION, linked / 1000000, linked / 1000 % 1000,
          linked % 1000, video, audio);
}

void crash_print_modules(FILE* f) {
  static CrashModule modules[kCrashMaxModules];  // static: this may run on a faulting stack
  int count = crash_platform_modules(modules, kCrashMaxModules);
  if (count < 0) {
    fputs("  \"modules\": [],\n", f);
    return;
  }
  fputs("  \"modules\": [", f);
  char path[1024];
  for (int i = 0; i < count; i++) {
    crash_json_escape(path, sizeof path, modules[i].path);
    fprintf(f, "%s\n    {\"base\": %llu, \"size\": %lu, \"path\": \"%s\"}", i ? "," : "",
            (unsigned long long)modules[i].base, (unsigned long)modules[i].size, path);
  }
  fputs("\n  ],\n", f);
}

void crash_print_breadcrumbs(FILE* f) {
  host_log_lock();
  u32 written = host_log_write_index();
  u32 shown = written < kBreadcrumbCount ? written : kBreadcrumbCount;
  fprintf(f, "  \"breadcrumbs\": {\"write_idx\": %u, \"events\": [", written);
  char msg[384];
  for (u32 i = 0; i < shown; i++) {
    const Breadcrumb* b = host_log_breadcrumb(written - shown + i);
    crash_json_escape(msg, sizeof msg, b->message);
    fprintf(f, "%s\n    {\"t_ms\": %u, \"msg\": \"%s\"}", i ? "," : "", b->t_ms, msg);
  }
  fputs("\n  ]},\n", f);
  if (const char* fatal = host_fatal_text()) {
    char text[1024];
    crash_json_escape(text, sizeof text, fatal);
    fprintf(f, "  \"fatal\": \"%s\",\n", text);
  }
  host_log_unlock();
}

void crash_print_environment(FILE* f) {
  crash_print_build(f);
  crash_print_os(f);
  crash_print_sdl(f);
  crash_print_modules(f);
  crash_print_breadcrumbs(f);
}

void crash_print_disabled_probes(FILE* f) {
  fputs("  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n", f);
  fputs("  \"wram_probes\": {\"disabled\":true},\n", f);
  fputs("  \"dma_events\": {\"disabled\":true,\"events\":[]},\n", f);
}

void crash_print_cannot_write(const char* path, int error) {
  CrashLine line = {};
  crash_line_add(&line, "[post_mortem] cannot write ");
  crash_line_add(&line, path);
  crash_line_add(&line, ": ");
  crash_line_add(&line, file_write_failure(error));
  crash_line_add(&line, "\n");
  crash_terminal_print(&line);
}

const char* crash_report_copy_name() {
  static char name[1100];
  char stamp[32];
  crash_platform_utc_stamp(stamp, sizeof stamp);
  snprintf(name, sizeof name, "%s/crash_report_%s.json", ".", stamp);
  return name;
}

const char* crash_preserve_report(FILE* report) {
  if (!report || fflush(report) != 0) return nullptr;
  const char* name = crash_report_copy_name();
  // Never through a link or into a FIFO at the name: this runs while the
  // program ends, where waiting would hang it.
  FILE* out = file_open_write(name);
  if (!out) {
    crash_print_cannot_write(name, errno);
    return nullptr;
  }
  // Read by offset, so the report's own stream stays where it is. Any failed
  // read or write leaves no copy behind: a partial copy must not pass for
  // the report.
  const int in = fileno(report);
  bool ok = true;
  char chunk[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(in, chunk, sizeof chunk, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (fwrite(chunk, 1, (size_t)n, out) != (size_t)n) {
      ok = false;
      break;
    }
    at += n;
  }
  return file_close_written(out, ok, name) ? name : nullptr;
}

namespace {

// The access violation that the crash handler is meant to report. The
// store goes through a volatile pointer to a volatile word, so no build may
// drop it as undefined behaviour, and the sanitizers' null check is off here
// so that the sanitizer build faults as the release build does.
__attribute__((no_sanitize("null"), noinline)) void drill_fault() {
  volatile u32* volatile target = nullptr;
  *target = 0xDEAD;
}

}  // namespace

void crash_test_tick() {
  static bool read = false;
  static char mode[64];
  static u32 calls = 0;
  if (!read) {
    read = true;
    const char* v = getenv("VANTOR_CRASH_TEST");
    snprintf(mode, sizeof mode, "%s", v ? v : "");
  }
  if (!mode[0]) return;
  if (++calls < 120) return;
  host_log("VANTOR_CRASH_TEST firing (mode=%s)", mode);
  if (strcmp(mode, "die") == 0) host_fatal("VANTOR_CRASH_TEST=die drill");
  drill_fault();
}
