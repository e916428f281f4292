// runtime/frame_runner.cpp — one emulated frame per call.
//
// Around the title's frame function: the input filter, the pad words, the
// multitap set-up, the frame's APU accounting, the developer trace files, the
// frame-boundary APU synchronisation and the per-frame hooks.
#include "runtime/frame_runner.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "console/apu.h"
#include "console/apu_sched.h"
#include "console/audio_pull.h"
#include "console/audio_stats.h"
#include "console/dma.h"
#include "console/dsp.h"
#include "base/env.h"
#include "base/file_open.h"
#include "console/input.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "mods/mod_entry.h"
#include "runtime/coverage.h"
#include "runtime/runtime.h"

namespace {

constexpr u32 kApuCyclesPerFrame = 17088;

// Raised at each runtime_reset and by runtime_note_discontinuity; runtime_set_state_load_count
// overwrites it outright, so it can also go down.
u64 g_discontinuities;
bool g_multitap_configured;
FrameDumpCallback g_frame_dump;
AudioPlayer* g_audio_player;

// ---- Trace files --------------------------------------------------------------
struct ByteTrace {
  const char* variable;
  i8 state;  // -1 not yet read, 0 off, 1 on
  FILE* file;
  u32 frames;
  bool started;
  // The bytes as last traced, allocated on the first traced frame and kept from then on.
  u8* copy;
  // Bytes compared per frame; the buffer handed to trace_bytes must hold at least this many.
  u32 size;
};

// 8192 bytes cover only the start of work RAM, the part the low mirror shows at $0000-$1FFF.
ByteTrace g_wram_trace = {"VANTOR_WRAM_TRACE_FILE", -1, nullptr, 0, false, nullptr, 8192};
ByteTrace g_apuram_trace = {"VANTOR_APURAM_TRACE_FILE", -1, nullptr, 0, false, nullptr, 65536};
ByteTrace g_dspreg_trace = {"VANTOR_DSPREG_TRACE_FILE", -1, nullptr, 0, false, nullptr, 128};

struct DspOutTrace {
  i8 state;
  FILE* file;
  bool started;
  // A running count, reduced modulo kDspRingFrames only when the ring is indexed.
  u32 last_write;
} g_dspout = {-1, nullptr, false, 0};

// Opens the trace file on first use; a file that cannot be opened turns the
// trace off for good, without a message.
FILE* trace_file(i8* state, FILE** file, const char* variable, const char* mode) {
  if (*state < 0) {
    const char* path = env_text(variable);
    *state = 0;
    if (path) {
      *file = mode[0] == 'a' ? file_open_append(path) : file_open_write(path);
      *state = *file ? 1 : 0;
    }
  }
  return *state == 1 ? *file : nullptr;
}

// The first traced frame writes a line for every byte with old given as 0x00; later frames write
// only bytes that differ from the copy. A byte going from 0x12 to 0x34 gives one line, and none in
// the next frame if it stays 0x34.
void trace_bytes(ByteTrace* t, const u8* bytes) {
  FILE* f = trace_file(&t->state, &t->file, t->variable, "a");
  if (!f) return;
  if (!t->copy) {
    t->copy = (u8*)calloc(1, t->size);
    if (!t->copy) {
      t->state = 0;
      return;
    }
  }
  // The trace's own count, starting at 1, not g_frame_counter.
  u32 frame = ++t->frames;
  if (!t->started) {
    for (u32 k = 0; k < t->size; ++k)
      fprintf(f, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x00\",\"val\":\"0x%02x\"}\n", frame, k,
              bytes[k]);
    memcpy(t->copy, bytes, t->size);
    t->started = true;
  } else {
    for (u32 k = 0; k < t->size; ++k) {
      if (bytes[k] == t->copy[k]) continue;
      fprintf(f, "{\"f\":%u,\"adr\":\"0x%05x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n", frame, k,
              t->copy[k], bytes[k]);
      t->copy[k] = bytes[k];
    }
  }
  if (frame % 30 == 0) fflush(f);
}

// The first call only notes where the ring stands, so output starts with the following frame. If
// last_write is 100 and the ring now stands at 634, 534 stereo frames or 2136 bytes are appended.
void trace_dsp_output(Dsp* dsp) {
  FILE* f = trace_file(&g_dspout.state, &g_dspout.file, "VANTOR_DSPOUT", "wb");
  if (!f) return;
  u32 now = dsp->st.ring_write;
  if (g_dspout.started) {
    for (u32 count = g_dspout.last_write; count != now; ++count) {
      const i16* frame = dsp->st.ring[count % kDspRingFrames];
      // Split by hand so the file is little-endian on any host: a sample of -2 is 0xFFFE and is
      // written as FE FF.
      u8 bytes[4] = {(u8)frame[0], (u8)((u16)frame[0] >> 8), (u8)frame[1], (u8)((u16)frame[1] >> 8)};
      fwrite(bytes, 1, 4, f);
    }
  }
  g_dspout.started = true;
  g_dspout.last_write = now;
}

// Testing for nonzero lets the unread state -1 through, so the first call reads each variable; a
// trace found off then costs one comparison per frame. Work RAM is traced even without a console.
void write_traces() {
  if (g_wram_trace.state != 0) trace_bytes(&g_wram_trace, g_wram);
  Apu* apu = g_snes ? g_snes->apu : nullptr;
  if (!apu) return;
  if (g_apuram_trace.state != 0) trace_bytes(&g_apuram_trace, apu->ram);
  Dsp* dsp = apu->dsp;
  if (!dsp) return;
  if (g_dspreg_trace.state != 0) trace_bytes(&g_dspreg_trace, dsp->st.regs);
  if (g_dspout.state != 0) trace_dsp_output(dsp);
}

// ---- Multitap -------------------------------------------------------------------
void configure_multitap() {
  const char* v = env_text("SNES_MULTITAP");
  if (!v) return;
  bool port1, port2;
  if (!strcmp(v, "off") || !strcmp(v, "none") || !strcmp(v, "0")) {
    port1 = port2 = false;
  } else if (!strcmp(v, "port1") || !strcmp(v, "1")) {
    port1 = true;
    port2 = false;
  } else if (!strcmp(v, "port2") || !strcmp(v, "2")) {
    port1 = false;
    port2 = true;
  } else if (!strcmp(v, "both") || !strcmp(v, "8")) {
    port1 = port2 = true;
  } else {
    fprintf(stderr,
            "SNES_MULTITAP=%s not understood (expected port1, port2, both, or off) — ignoring\n", v);
    // Returning before either setter leaves both ports as they were.
    return;
  }
  input_set_multitap(0, port1);
  input_set_multitap(1, port2);
  fprintf(stderr, "vantor: multitap port1=%d port2=%d (%d seats)\n", input_port_has_multitap(0) ? 1 : 0,
          input_port_has_multitap(1) ? 1 : 0, input_pad_count());
}

// Pad 2 sits twelve bits up: input 0x003005 gives pad 1 the word 0x005 and pad 2 the word 0x003.
void feed_pads(u32 input) {
  u16 pad1 = (u16)(input & kPadButtonMask);
  u16 pad2 = (u16)((input >> 12) & kPadButtonMask);
  if (g_snes) {
    g_snes->pad1 = pad1;
    g_snes->pad2 = pad2;
  }
  input_set_pad(0, pad1);
  input_set_pad(1, pad2);
}

// ---- Frames per second --------------------------------------------------------------
void count_fps() {
  if (!env_on(kSwFps)) return;
  static u32 frames;
  static time_t last_second;
  time_t now = time(nullptr);
  ++frames;
  // The first call only starts the clock, as that second is already partly over.
  if (last_second == 0) {
    last_second = now;
    frames = 0;
  } else if (now != last_second) {
    fprintf(stderr, "[fps] %d fps (frame=%d)\n", (int)frames, (int)g_frame_counter);
    frames = 0;
    last_second = now;
  }
}

}  // namespace

// A pair is cleared only when both its bits are set: 0x130 (Up, Down and A) becomes 0x100, while
// 0x110 stays. Bits 16-19 are pad 2's directions, bits 4-7 moved up by twelve.
u32 runtime_clean_input(u32 input) {
  static const u32 kOpposites[] = {1u << 4 | 1u << 5, 1u << 6 | 1u << 7, 1u << 16 | 1u << 17,
                                   1u << 18 | 1u << 19};
  for (u32 pair : kOpposites)
    if ((input & pair) == pair) input &= ~pair;
  return input;
}

u8 runtime_run_frame(u32 input) {
  const GameInfo* info = g_game_info;
  // The filter sees the raw word, bits 24-31 included, and may rewrite it. When it returns false
  // nothing runs: no guest frame, no counter step, no hooks.
  if (info && info->input_filter && !info->input_filter(&input)) return 0;
  // Cleaned after the filter, so opposites the filter itself adds are cancelled too.
  input = runtime_clean_input(input);
  if (!g_multitap_configured) {
    // Set first, so the variable is looked at once, whatever its value.
    g_multitap_configured = true;
    configure_multitap();
  }
  feed_pads(input);
  apu_frame_open();
  recomp_stack_reset();
  if (info && info->run_frame) info->run_frame();
  // The dump comes before the counter moves, so it carries the number of the frame just run.
  if (g_frame_dump) g_frame_dump(g_frame_counter, g_wram);
  write_traces();
  ++g_frame_counter;
  coverage_tick();
  // In audio-clock mode the sync also moves the APU base the next frame maps
  // guest time from, so speculative frames run it too (their output stays
  // silenced); otherwise the sound CPU would answer them late.
  if (!g_speculative_frame || audio_clock_mode_enabled()) apu_frame_sync();
  if (!g_speculative_frame) snes_mod_runtime_frame_tick_c();
  count_fps();
  if (info && info->after_frame) info->after_frame();
  return 0;
}

void runtime_reset(u32 flags) {
  // The audio thread reads the output ring that the console reset clears, so
  // the whole reset runs under the emulation lock.
  host_audio_lock();
  ++g_discontinuities;
  audio_timing_reset();
  if (g_snes) {
    snes_reset(g_snes, true);
    // Set after the console reset so the console's clock agrees with the CPU's, which goes on
    // counting.
    g_snes->master = g_cpu.master_cycles;
    snes_cpu_regs_runtime_init();
    ppu_reset(g_snes->ppu);
  }
  if (!(flags & 1) && g_sram && g_sram_size > 0) memset(g_sram, 0, (size_t)g_sram_size);
  audio_resampler_reset();
  runtime_audio_player_reset(g_audio_player, -1.0);
  host_audio_unlock();
  const GameInfo* info = g_game_info;
  // The title's hooks run after the lock is released, once console, battery RAM and audio are all
  // reset.
  if (info && info->reset_notify) info->reset_notify();
  if (info && info->after_reset) info->after_reset();
}

void runtime_set_pad(int port, u16 word) {
  if (port < 0 || port >= kInputPadSlots) return;
  // Any port's word is placed in pad 1's bits, so the same cleaning serves all ports.
  u32 shifted = (u32)word;
  u16 clean = (u16)(runtime_clean_input(shifted) & kPadButtonMask);
  input_set_pad(port, clean);
  if (!g_snes) return;
  if (port == 0) g_snes->pad1 = clean;
  if (port == 1) g_snes->pad2 = clean;
}

// With a sound unit present, the flag and the DSP's suppression change together under the
// emulation lock, so no other holder of the lock sees one without the other.
void runtime_set_speculative(u8 on) {
  if (g_snes && g_snes->apu) {
    host_audio_lock();
    g_speculative_frame = on;
    if (g_snes->apu->dsp) dsp_set_output_suppressed(g_snes->apu->dsp, on != 0);
    host_audio_unlock();
    return;
  }
  g_speculative_frame = on;
}

u64 runtime_state_load_count() { return g_discontinuities; }
void runtime_note_discontinuity() { ++g_discontinuities; }
void runtime_set_state_load_count(u64 count) { g_discontinuities = count; }
int input_seat_count() { return input_pad_count(); }

void runtime_set_frame_dump_callback(FrameDumpCallback fn) { g_frame_dump = fn; }

// Only the pointer is kept: the player must outlive its use here, or be replaced by null first,
// since every console reset calls through it.
void runtime_set_audio_player(AudioPlayer* player) { g_audio_player = player; }

void runtime_audio_player_reset(AudioPlayer* player, f64 position) {
  if (player && player->ops && player->ops->reset) player->ops->reset(player, position);
}
