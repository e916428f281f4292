// coproc/dsp1.cpp — the DSP-1 attachment: firmware search, CPU ports, clock
// and the saved block.
//
// The chip runs the user's own firmware image; without one it exists,
// answers its ports from zeroed registers and never executes. The
// high-level command path (dsp1_hle.cpp) stands in for the firmware only
// while its mode is set, which nothing in the program does.
#include "coproc/dsp1.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env.h"
#include "base/file_open.h"
#include "base/state_io.h"

namespace {

// Connects the DSP-1 to the console: it unpacks an 8192-byte image into program and data ROM,
// turns elapsed master time into processor steps, and passes words to and from the CPU through a
// byte-wide port. Port and processor meet in dr and rqm, where a completed transfer clears rqm.
// Time is held as whole owed cycles plus a remainder, and rebase makes the next dsp1_catch_up
// adopt the given time as its starting point.
bool g_sync_guard_reported = false;

// With last_master at zero, rebase is what stops the next catch-up from charging the whole elapsed
// time to the chip.
void clear_clock(Dsp1* d) {
  d->owed = 0;
  d->remainder = 0;
  d->last_master = 0;
  d->rebase = 1;
}

// Size of a regular file, or -1 (folders and the like are not candidates).
long long regular_file_size(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<long long>(st.st_size);
}

// Restarts the cycle count that timing_report prints. With tracing off, neither the stage nor the
// mark moves.
void stage_mark(Dsp1* d) {
  if (!dsp1_timing_trace_enabled()) return;
  d->trace_stage++;
  d->executed_at_transfer = d->executed;
}

void timing_report(Dsp1* d) {
  const unsigned long long cycles = d->executed - d->executed_at_transfer;
  fprintf(stderr, "[dsp1-timing] command=%02x stage=%u dsp_cycles=%llu\n", d->trace_command, d->trace_stage, cycles);
  u8 params = 0, results = 0;
  // The second line appears only once the command and its parameters are in. The command byte
  // itself is stage 1, so command 0x00 with 2 parameter words reports at stage 3.
  if (!dsp1_hle_command_shape(d->trace_command, &params, &results) || d->trace_stage != params + 1u) return;
  fprintf(stderr, "[dsp1-compute] command=%02x input=", d->trace_command);
  for (u32 i = 0; i < d->trace_word_count; i++) fprintf(stderr, i ? ",%04x" : "%04x", d->trace_words[i]);
  fprintf(stderr, " dsp_cycles=%llu\n", cycles);
}

constexpr u32 kRegisterBlock = 76;

void pack_registers(const Dsp1* d, u8* r) {
  // Bytes 39 and 75 hold no field; clearing them keeps stack garbage out of the saved block.
  memset(r, 0, kRegisterBlock);
  for (u32 i = 0; i < 16; i++) block_put<u16>(r, i * 2, d->stack[i]);
  block_put<u16>(r, 32, d->pc);
  block_put<u16>(r, 34, d->rp);
  block_put<u16>(r, 36, d->dp);
  r[38] = d->sp;
  const u16 words[11] = {d->si, d->so, static_cast<u16>(d->k), static_cast<u16>(d->l), d->m, d->n,
                         d->a,  d->b,  d->tr, d->trb, d->dr};
  for (u32 i = 0; i < 11; i++) block_put<u16>(r, 40 + i * 2, words[i]);
  // The position in this list is the saved offset, so it must match the pointer list in
  // unpack_registers entry for entry.
  const u8 bits[13] = {d->p0, d->p1,  d->ei,   d->sic,  d->soc, d->drc, d->dma,
                       d->drs, d->usf0, d->usf1, d->rqm, d->siak, d->soak};
  memcpy(r + 62, bits, sizeof bits);
}

// Every field is brought to its width so a damaged block cannot index past
// the ROMs, the data RAM or the stack.
void unpack_registers(Dsp1* d, const u8* r) {
  for (u32 i = 0; i < 16; i++) d->stack[i] = block_get<u16>(r, i * 2);
  // The masks match the table sizes: 2048 program words, 1024 data words, 256 RAM words and 16
  // stack entries. A saved pc of 0x0801 becomes 1.
  d->pc = block_get<u16>(r, 32) & 0x7FF;
  d->rp = block_get<u16>(r, 34) & 0x3FF;
  d->dp = block_get<u16>(r, 36) & 0xFF;
  d->sp = r[38] & 15;
  d->si = block_get<u16>(r, 40);
  d->so = block_get<u16>(r, 42);
  d->k = static_cast<i16>(block_get<u16>(r, 44));
  d->l = static_cast<i16>(block_get<u16>(r, 46));
  d->m = block_get<u16>(r, 48);
  d->n = block_get<u16>(r, 50);
  d->a = block_get<u16>(r, 52);
  d->b = block_get<u16>(r, 54);
  d->tr = block_get<u16>(r, 56);
  d->trb = block_get<u16>(r, 58);
  d->dr = block_get<u16>(r, 60);
  u8* bits[13] = {&d->p0, &d->p1,  &d->ei,   &d->sic,  &d->soc, &d->drc, &d->dma,
                  &d->drs, &d->usf0, &d->usf1, &d->rqm, &d->siak, &d->soak};
  for (u32 i = 0; i < 13; i++) *bits[i] = r[62 + i] & 1;
}

void mask_flags(Dsp1Flags* f) {
  u8* fields[6] = {&f->ov0, &f->ov1, &f->z, &f->c, &f->s0, &f->s1};
  for (u8* p : fields) *p &= 1;
}

}  // namespace

bool dsp1_timing_trace_enabled() { return env_on(kSwDsp1TimingTrace); }

// Gives the number of words a command takes and returns. Either pointer may be null; an unlisted
// command returns false and writes neither.
bool dsp1_hle_command_shape(u8 command, u8* params, u8* results) {
  u8 p, r;
  switch (command) {
    case 0x00:
    case 0x20: p = 2; r = 1; break;
    case 0x02: p = 7; r = 4; break;
    case 0x04:
    case 0x10: p = 2; r = 2; break;
    case 0x06: p = 3; r = 3; break;
    case 0x08:
    case 0x0C: p = 3; r = 2; break;
    case 0x0A: p = 1; r = 4; break;
    case 0x18: p = 4; r = 1; break;
    case 0x28: p = 3; r = 1; break;
    case 0x80: p = 0; r = 0; break;
    default: return false;
  }
  if (params) *params = p;
  if (results) *results = r;
  return true;
}

Dsp1* dsp1_new() {
  Dsp1* d = static_cast<Dsp1*>(calloc(1, sizeof(Dsp1)));
  if (d) d->rebase = 1;
  return d;
}

// Returns whether the bytes were reversed, so false covers both the normal order and a null
// argument. The image must hold at least 8192 bytes, as no length is passed.
bool dsp1_set_firmware(Dsp1* d, const u8* image) {
  if (!d || !image) return false;
  // The first word decides the byte order for the whole image. Bytes 00 C0 97 match in the normal
  // order, 97 C0 00 in the reversed one. Failing both, the order whose top two bits are set wins,
  // normal first; if neither fits, normal is used.
  const u32 le = image[0] | image[1] << 8 | image[2] << 16;
  const u32 be = image[0] << 16 | image[1] << 8 | image[2];
  bool reversed;
  if (le == 0x97C000)
    reversed = false;
  else if (be == 0x97C000)
    reversed = true;
  else if ((le >> 22) == 3)
    reversed = false;
  else
    reversed = (be >> 22) == 3;
  for (u32 i = 0; i < 2048; i++) {
    const u8* w = image + i * 3;
    d->program_rom[i] = reversed ? (w[0] << 16 | w[1] << 8 | w[2]) : (w[0] | w[1] << 8 | w[2] << 16);
  }
  for (u32 i = 0; i < 1024; i++) {
    // The data words follow the 2048 program words of 3 bytes each, hence offset 6144.
    const u8* w = image + 6144 + i * 2;
    d->data_rom[i] = static_cast<u16>(reversed ? (w[0] << 8 | w[1]) : (w[0] | w[1] << 8));
  }
  d->firmware_present = 1;
  dsp1_reset(d);
  return reversed;
}

int dsp1_read_firmware_file(Dsp1* d, const char* path) {
  if (!d || !path) return 0;
  FILE* f = file_open_read(path);
  if (!f) return 0;
  static u8 image[kDsp1FirmwareSize];
  const size_t got = fread(image, 1, sizeof image, f);
  u8 extra;
  // Trying for one more byte tells an exact file from a longer one without relying on the reported
  // file size.
  const bool longer = got == sizeof image && fread(&extra, 1, 1, f) == 1;
  fclose(f);
  if (got < sizeof image || longer) {
    // A longer file is reported by its real size, not by how far we read.
    long long size = longer ? regular_file_size(path) : static_cast<long long>(got);
    // If the size lookup failed or disagrees with what was read, the message falls back to the
    // bytes seen, 8193 for a longer file.
    if (size < static_cast<long long>(got)) size = static_cast<long long>(got) + (longer ? 1 : 0);
    fprintf(stderr, "[dsp1] %s is %lld bytes, expected 8192 - ignoring\n", path, size);
    return 0;
  }
  const bool reversed = dsp1_set_firmware(d, image);
  fprintf(stderr, "[dsp1] loaded %s (%s firmware byte order)\n", path, reversed ? "reversed" : "ares");
  return 1;
}

// Tries the environment path, then the current folder, then firmware/, then the folder of the ROM,
// and stops at the first file of the right size. A candidate that is missing or has the wrong size
// just passes the search on.
int dsp1_load_firmware(Dsp1* d, const char* rom_path) {
  if (!d) return 0;
  fprintf(stderr, "[dsp1] implementation=%s (build-fixed)\n", "LLE");
  d->firmware_present = 0;
  d->high_level_mode = 0;
  static const char* const kNames[] = {"dsp1b.rom", "dsp1.rom", "dsp1.bin"};
  const char* from_env = getenv("VANTOR_DSP1_ROM");
  if (from_env && *from_env && dsp1_read_firmware_file(d, from_env)) return 1;
  for (const char* name : kNames)
    if (dsp1_read_firmware_file(d, name)) return 1;
  char path[1100];
  for (const char* name : kNames) {
    snprintf(path, sizeof path, "firmware/%s", name);
    if (dsp1_read_firmware_file(d, path)) return 1;
  }
  // The length limit leaves room in path for the file name after the folder.
  if (rom_path && *rom_path && strlen(rom_path) < 1004) {
    const char* slash = nullptr;
    for (const char* p = rom_path; *p; p++)
      if (*p == '/' || *p == '\\') slash = p;
    // Keeps the slash in the prefix: roms/game.sfc gives roms/dsp1b.rom. Both slash kinds count,
    // and without one the prefix is empty.
    const int folder = slash ? static_cast<int>(slash - rom_path + 1) : 0;
    for (const char* name : kNames) {
      snprintf(path, sizeof path, "%.*s%s", folder, rom_path, name);
      if (dsp1_read_firmware_file(d, path)) return 1;
    }
  }
  // A successful load resets inside dsp1_set_firmware, so the failing path has to do it here.
  dsp1_reset(d);
  fprintf(stderr,
          "[dsp1] LLE build requires an 8192-byte DSP-1 firmware image. Set VANTOR_DSP1_ROM or place "
          "dsp1b.rom/dsp1.rom nearby. DSP-1 will not execute without firmware.\n");
  return 0;
}

void dsp1_reset(Dsp1* d) {
  if (!d) return;
  dsp1_clear_processor(d);
  clear_clock(d);
  memset(&d->hle, 0, sizeof d->hle);
  if (d->high_level_mode) dsp1_hle_reset(d);
}

void dsp1_catch_up(Dsp1* d, u64 master_time) {
  // While a run is in progress a nested call returns at once and leaves last_master alone, so its
  // time is counted by a later call.
  if (!d || d->busy) return;
  const u64 last = d->last_master;
  // Moved before the checks below, so a time that went backwards becomes the new mark and later
  // calls count from there.
  d->last_master = master_time;
  if (d->rebase) {
    d->rebase = 0;
    return;
  }
  if (master_time <= last) return;
  // The remainder carries the fraction over, so no time is lost to rounding across calls. Were the
  // rates 2 and 5, 4 master ticks would give 8: 1 cycle owed and 3 carried.
  const u64 t = (master_time - last) * kDsp1ClockHz + d->remainder;
  d->owed += static_cast<i64>(t / kDsp1MasterHz);
  d->remainder = static_cast<u32>(t % kDsp1MasterHz);
  if (d->owed < 1) return;
  if (d->high_level_mode) {
    dsp1_hle_elapse(d, static_cast<u64>(d->owed));
    d->owed = 0;
    return;
  }
  d->busy = 1;
  const bool trace = dsp1_timing_trace_enabled();
  // Each pass pays off one cycle, so the loop normally ends after owed passes. The spare 4096
  // bound it if owed grows during the steps; then the rest of the debt is dropped.
  i64 passes = d->owed + 4096;
  for (;;) {
    if (passes-- <= 0) {
      if (!g_sync_guard_reported) {
        g_sync_guard_reported = true;
        fprintf(stderr, "[dsp1] sync guard tripped; DSP is not converging\n");
      }
      d->owed = 0;
      break;
    }
    if (!d->firmware_present) {
      if (d->missing_firmware_reports++ == 0)
        fprintf(stderr,
                "[dsp1] firmware missing; DSP-1 will not execute. Set VANTOR_DSP1_ROM or place dsp1b.rom/dsp1.rom "
                "nearby.\n");
      // The debt is dropped, so time without firmware does not pile up and run later.
      d->owed = 0;
      break;
    }
    const u8 rqm_before = d->rqm;
    dsp1_step(d);
    // rqm going from 0 to 1 means the program is ready for the next transfer, which ends the
    // interval being timed.
    if (trace && !rqm_before && d->rqm) timing_report(d);
    if (--d->owed < 1) break;
  }
  d->busy = 0;
}

u8 dsp1_read(Dsp1* d, int selector) {
  if (!d) return 0;
  if (d->high_level_mode) return dsp1_hle_read(d, selector);
  // An odd selector reads the high byte of the status word and changes no transfer state.
  if (selector & 1) return static_cast<u8>(dsp1_status_word(d) >> 8);
  // With drc set, one byte is a whole transfer. Otherwise drs tracks the half: the low byte goes
  // first and leaves rqm set, and the high byte completes the word and clears it.
  if (d->drc) {
    d->rqm = 0;
    return static_cast<u8>(d->dr);
  }
  if (!d->drs) {
    d->drs = 1;
    return static_cast<u8>(d->dr);
  }
  d->drs = 0;
  d->rqm = 0;
  stage_mark(d);
  return static_cast<u8>(d->dr >> 8);
}

void dsp1_write(Dsp1* d, int selector, u8 value) {
  if (!d) return;
  if (d->high_level_mode) {
    dsp1_hle_write(d, selector, value);
    return;
  }
  if (selector & 1) return;
  if (d->drc) {
    // Only a byte sent while rqm is set starts a new trace record. The test must come before rqm
    // is cleared below.
    if (d->rqm) {
      d->trace_command = value;
      d->trace_stage = 0;
      d->trace_word_count = 0;
    }
    d->dr = static_cast<u16>((d->dr & 0xFF00) | value);
    d->rqm = 0;
    stage_mark(d);
    return;
  }
  if (!d->drs) {
    d->dr = static_cast<u16>((d->dr & 0xFF00) | value);
    d->drs = 1;
    return;
  }
  // The high byte completes the word: writing 0x34 and then 0x12 leaves dr at 0x1234.
  d->dr = static_cast<u16>((d->dr & 0x00FF) | value << 8);
  d->drs = 0;
  d->rqm = 0;
  // Seven slots are enough for the longest parameter list in dsp1_hle_command_shape; further words
  // are not recorded.
  if (dsp1_timing_trace_enabled() && d->trace_word_count < 7) d->trace_words[d->trace_word_count++] = d->dr;
  stage_mark(d);
}

void dsp1_handle_state(Dsp1* d, StateHandler* sh) {
  if (!d || !sh) return;
  // Transfers go through local copies in every mode, and their order is the saved layout. The chip
  // is changed only by a real load that ended without an error, so a failed one leaves it as it
  // was.
  const bool real_load = state_loading(sh) && !state_skipping(sh);
  u8 registers[kRegisterBlock];
  pack_registers(d, registers);
  u8 hle[kDsp1HleStateSize];
  dsp1_hle_pack(&d->hle, hle);
  Dsp1Flags fa = d->fa, fb = d->fb;
  i64 owed = d->owed;
  u32 remainder = d->remainder;
  u16 ram[256];
  memcpy(ram, d->data_ram, sizeof ram);
  sh->transfer(sh, ram, sizeof ram);
  sh->transfer(sh, registers, sizeof registers);
  sh->transfer(sh, &fa, sizeof fa);
  sh->transfer(sh, &fb, sizeof fb);
  sh->transfer(sh, &owed, sizeof owed);
  sh->transfer(sh, &remainder, sizeof remainder);
  sh->transfer(sh, hle, sizeof hle);
  if (!real_load || sh->error) return;
  memcpy(d->data_ram, ram, sizeof ram);
  unpack_registers(d, registers);
  mask_flags(&fa);
  mask_flags(&fb);
  d->fa = fa;
  d->fb = fb;
  // Limits the debt so a damaged block cannot cause a huge run at the next catch-up: -5 becomes 0
  // and 100000 becomes 65536.
  d->owed = owed < 0 ? 0 : owed > 65536 ? 65536 : owed;
  d->remainder = remainder % kDsp1MasterHz;
  dsp1_hle_unpack(&d->hle, hle);
  // last_master is not saved, so the next catch-up has to take a new starting time.
  d->rebase = 1;
}
