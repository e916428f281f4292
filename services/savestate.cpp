// services/savestate.cpp — save-state image writers and loader.
//
// A load is checked before anything changes: the header, the title's checks
// and a dry run that walks every block of the image over a scratch copy of the
// console. Only then is the live console loaded, under the emulation lock.
#include "services/savestate.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/apu.h"
#include "console/audio_pull.h"
#include "console/audio_stats.h"
#include "base/byte_order.h"
#include "console/cart.h"
#include "console/dma.h"
#include "console/dsp.h"
#include "base/file_atomic.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "base/state_io.h"
#include "runtime/frame_runner.h"
#include "runtime/runtime.h"
#include "services/rsguard.h"

namespace {

bool g_runahead_mode = false;

constexpr u8 kMagicPlain[4] = {'S', 'L', 'T', 'R'};
constexpr u8 kMagicDsp1[4] = {'S', 'L', 'P', '1'};
constexpr u8 kPpuHeader[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};  // "PPU0", 0x10460

char g_load_failure[256];

// Every refusal of a load says why; the callers name the file.
bool refuse(const char* why) {
  snprintf(g_load_failure, sizeof g_load_failure, "%s", why);
  return false;
}

// The refusal a state routine or the title gave, else the loader's own words.
bool refuse_with_refusal(const char* otherwise) {
  const char* why = state_refusal();
  return refuse(why ? why : otherwise);
}

const GameInfo* info() { return g_game_info; }

bool save_load_allowed() {
  const GameInfo* gi = info();
  return !gi || !gi->allow_save_load || gi->allow_save_load();
}

const char* integrity_identity() {
  const GameInfo* gi = info();
  return gi && gi->integrity_identity ? gi->integrity_identity() : nullptr;
}

const u8* magic_for_cartridge() {
  return g_snes && g_snes->cart && g_snes->cart->dsp1 ? kMagicDsp1 : kMagicPlain;
}

// The console's blocks and the title's extra block, under the emulation lock.
void write_console(StateHandler* sh) {
  host_audio_lock();
  snes_set_state_version(kStateVersion);
  snes_handle_state(g_snes, sh);
  if (info() && info()->write_extra_state) info()->write_extra_state(sh);
  host_audio_unlock();
}

bool peek_ppu_header(StateHandler* sh, u64 ahead) {
  u8 found[8];
  return sh->peek(sh, ahead, found, sizeof found) && memcmp(found, kPpuHeader, sizeof found) == 0;
}

// Walks the image over a scratch console whose register block and DMA unit
// are copies; the other units are the live ones, whose state routines only
// move the position when the handler skips. Called under the emulation lock.
bool dry_run(const u8* image, u64 length, u32 version) {
  Snes scratch = *g_snes;
  SnesCpuRegs regs = *g_snes->cpu_regs;
  Dma dma = *g_snes->dma;
  scratch.cpu_regs = &regs;
  scratch.dma = &dma;

  // The walk follows the image's own version from its first block: the
  // audio unit's layout depends on it too.
  const u32 remembered = snes_state_version();
  snes_set_state_version(version);
  StateHandler sh = state_skip_handler(image, length);
  sh.position = kStateHeaderSize;
  snes_cpu_regs_handle_state(&regs, &sh);
  apu_handle_state(scratch.apu, &sh);
  bool old_dma = version <= 7 && !sh.error && length - sh.position >= kDmaStateSizeOld + 8 &&
                 peek_ppu_header(&sh, kDmaStateSizeOld);
  bool ok = true;
  if (old_dma) {
    sh.position += kDmaStateSizeOld;
  } else {
    dma_handle_state(&dma, &sh);
    ok = !sh.error;
  }
  if (ok) ok = peek_ppu_header(&sh, 0);
  if (!ok) {
    const bool cut = sh.error || sh.position > length || length - sh.position < sizeof kPpuHeader;
    refuse(cut ? "it is cut short" : "it is damaged: the picture unit's block is not where it belongs");
  } else {
    sh.position = kStateHeaderSize;
    snes_handle_state(&scratch, &sh);
    ok = !sh.error;
    if (!ok) refuse_with_refusal("it is cut short");
  }
  // The title's block is walked too, so a block it refuses leaves the live
  // console as it was; its routine changes nothing while the handler skips.
  const GameInfo* gi = info();
  if (ok && gi && gi->read_extra_state && sh.position < length) {
    gi->read_extra_state(&sh, version);
    ok = !sh.error;
    if (!ok) refuse_with_refusal("the game's own block in it is cut short or damaged");
  }
  snes_set_state_version(remembered);
  return ok;
}

}  // namespace

void savestate_set_runahead_mode(bool on) { g_runahead_mode = on; }
bool savestate_runahead_mode() { return g_runahead_mode; }

u64 savestate_save_memory(u8* buffer, u64 capacity) {
  if (!g_snes || !save_load_allowed()) return 0;
  const char* identity = integrity_identity();
  if (identity && !rsguard_identity_valid(identity)) return 0;
  u64 start = identity ? kRsguardHeaderSize : 0;
  // Only a real buffer must hold the container header; measuring needs none.
  if (buffer && capacity < start) return 0;

  StateHandler sh = state_mem_handler(buffer, capacity, true);
  sh.peek = nullptr;
  sh.position = start;
  u8 header[kStateHeaderSize];
  memcpy(header, magic_for_cartridge(), 4);
  header[4] = u8(kStateVersion);
  header[5] = header[6] = header[7] = 0;
  sh.transfer(&sh, header, sizeof header);
  write_console(&sh);
  if (sh.error) return 0;
  if (identity) return rsguard_wrap(buffer, capacity, sh.position - start, identity);
  return sh.position;
}

// The image is made in memory and published after the emulation lock is
// released, through a temporary file, so slow disks never stall the sound and
// a failed write never destroys the slot's previous state.
namespace {
const char* g_save_failure = "";
}  // namespace

const char* savestate_save_failure() { return g_save_failure; }

bool savestate_save_file(const char* path) {
  g_save_failure = "";
  if (!save_load_allowed()) {
    g_save_failure = "the game allows no state to be saved now";
    return false;
  }
  bool quiet = integrity_identity() != nullptr;  // the container path reports nothing
  u64 size = savestate_save_memory(nullptr, 0);
  u8* image = size ? static_cast<u8*>(malloc(size)) : nullptr;
  u64 written = image ? savestate_save_memory(image, size) : 0;
  const bool made = written == size && written != 0;
  FilePublish result = FilePublish::write_failed;
  errno = 0;
  if (made) result = file_publish(path, image, written, false);
  const int error = errno;
  const bool allocated = image != nullptr || size == 0;
  free(image);
  if (result == FilePublish::ok) return true;
  // The reason: a folder or a FIFO at the name, a folder that is missing
  // or not writable, a full disk.
  const char* why = !made ? (allocated ? "the state could not be made" : "there is not enough memory for it")
                          : file_write_failure(error);
  g_save_failure = why;
  if (!quiet) {
    if (result == FilePublish::open_failed)
      printf("Failed fopen for save: %s: %s\n", path, why);
    else
      printf("Save write error: %s: %s\n", path, why);
  }
  return false;
}

bool savestate_load_memory(const u8* data, u64 length) {
  state_set_refusal(nullptr);
  g_load_failure[0] = 0;
  if (!g_snes) return refuse("no game is running");
  if (!data) return refuse("it holds nothing");
  if (length > kStateMaxImage) return refuse("it is larger than a save state can be (16 MiB)");
  if (!save_load_allowed()) return refuse("the game allows no state to be loaded now");
  const u8* image = nullptr;
  u64 image_length = 0;
  const char* identity = integrity_identity();
  if (!rsguard_unwrap(data, length, identity, &image, &image_length))
    return refuse(identity ? "its integrity check failed: it is damaged or belongs to another game"
                           : "it is sealed for another game");
  if (!image || image_length < kStateHeaderSize) {
    if (image_length > 0 && memcmp(image, magic_for_cartridge(), image_length < 4 ? image_length : 4) == 0)
      return refuse("it is cut short");
    return refuse("it is not a save state");
  }
  if (memcmp(image, magic_for_cartridge(), 4) != 0) {
    const u8* other = magic_for_cartridge() == kMagicDsp1 ? kMagicPlain : kMagicDsp1;
    if (memcmp(image, other, 4) == 0)
      return refuse(other == kMagicDsp1 ? "it was saved with a DSP-1 cartridge, which this one is not"
                                        : "it was saved without the DSP-1 chip this cartridge has");
    return refuse("it is not a save state");
  }
  char why[128];
  u32 version = read_le32(image + 4);
  if (version < kStateOldestVersion || version > kStateVersion) {
    snprintf(why, sizeof why, "its format version %u is not one this program reads (%u to %u)", version,
             kStateOldestVersion, kStateVersion);
    return refuse(why);
  }
  const GameInfo* gi = info();
  if (gi && version < gi->min_state_version) {
    snprintf(why, sizeof why, "its format version %u is older than the game accepts (%u)", version,
             gi->min_state_version);
    return refuse(why);
  }

  // The image is walked whole before the title's check, so an image cut
  // short is refused as such, not for what the cut took away.
  host_audio_lock();
  u32 remembered = snes_state_version();
  bool ok = dry_run(image, image_length, version);
  if (ok && gi && gi->validate_state && !gi->validate_state(image, image_length))
    ok = refuse_with_refusal("the game refused it");
  if (!ok) {
    snes_set_state_version(remembered);
    host_audio_unlock();
    return false;
  }
  bool keep_audio = g_runahead_mode;
  static u8 ring[kDspRingBlockSize];
  if (keep_audio) dsp_save_ring(g_snes->apu->dsp, ring);

  StateHandler sh = state_mem_handler(const_cast<u8*>(image), image_length, false);
  sh.position = kStateHeaderSize;
  snes_set_state_version(version);
  snes_handle_state(g_snes, &sh);
  if (version >= 5 && gi && gi->read_extra_state && sh.position < image_length && !sh.error)
    gi->read_extra_state(&sh, version);

  if (keep_audio)
    dsp_restore_ring(g_snes->apu->dsp, ring);
  else if (!sh.error)
    audio_resampler_reprime();
  host_audio_unlock();
  // The dry run walked every block the real load reads, so this is only a
  // title block that reads differently than it walks; the console is then
  // partly loaded.
  if (sh.error) return refuse_with_refusal("the game's own block in it could not be read");

  g_snes->master = g_cpu.master_cycles;
  if (!keep_audio) sfx_clear_voices();
  ppu_reset_sprite_cache(g_snes->ppu);
  // The register log's frame-start snapshot belongs to the replaced frame:
  // restart it as a reset does, so the next frame snapshots the loaded
  // registers instead of replaying the old ones over them.
  ppu_log_reset();
  if (gi && gi->after_load) gi->after_load(version);
  runtime_note_discontinuity();
  return true;
}

bool savestate_load_file(const char* path) {
  g_load_failure[0] = 0;
  if (!save_load_allowed()) return refuse("the game allows no state to be loaded now");
  u64 length = 0;
  const char* why = nullptr;
  u8* data = file_read_whole(path, kStateMaxImage, &length, &why);
  if (!data) return refuse(why ? why : "it could not be read");
  bool loaded = savestate_load_memory(data, length);
  free(data);
  return loaded;
}

const char* savestate_load_failure() { return g_load_failure; }
