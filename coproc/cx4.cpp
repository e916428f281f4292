// coproc/cx4.cpp — the CX4 attachment: data ROM, CPU window, clock, reset
// and the saved block.
#include "coproc/cx4.h"

#include <cmath>
#include <initializer_list>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_open.h"
#include "base/state_io.h"

namespace {

// Set once and not cleared again here, so the sync guard message prints at most once per process,
// however many chips trip it.
bool g_sync_guard_reported = false;

constexpr u32 kMask24 = 0xFFFFFF;
// Loading a state clamps the saved budget to this on both sides. A damaged value can then neither
// keep the catch-up loop running for ages nor leave the chip deep in debt.
constexpr i64 kBudgetBound = 2000000;  // a tenth of a second of CX4 cycles

// The last register, gpr[15], starts at 44 + 15 * 4 = 104 and ends at 108, so four bytes of this
// row are spare. The control row is filled to its end by the bus address at 80-83.
constexpr u32 kRegisterRow = 112;
constexpr u32 kControlRow = 84;

// The row is cleared first so that the gaps between fields hold zero and equal chips give equal
// bytes. Offsets are part of the saved layout and must match unpack_registers.
void pack_registers(const Cx4* c, u8* r) {
  memset(r, 0, kRegisterRow);
  block_put<u16>(r, 0, c->pb);
  r[2] = c->pc;
  r[3] = c->n;
  r[4] = c->z;
  r[5] = c->c;
  r[6] = c->v;
  r[7] = c->i;
  block_put<u32>(r, 8, c->a);
  block_put<u16>(r, 12, c->p);
  block_put<u64>(r, 16, c->mul);
  block_put<u32>(r, 24, c->mdr);
  block_put<u32>(r, 28, c->rom_reg);
  block_put<u32>(r, 32, c->ram_reg);
  block_put<u32>(r, 36, c->mar);
  block_put<u32>(r, 40, c->dpr);
  for (u32 i = 0; i < 16; i++) block_put<u32>(r, 44 + i * 4, c->gpr[i]);
}

// Each value is cut back to the width the rest of the code keeps: 15 bits for pb and p, 24 for the
// data registers, 48 for mul. A damaged block cannot bring in wider values.
void unpack_registers(Cx4* c, const u8* r) {
  c->pb = block_get<u16>(r, 0) & 0x7FFF;
  c->pc = r[2];
  c->n = r[3] & 1;
  c->z = r[4] & 1;
  c->c = r[5] & 1;
  c->v = r[6] & 1;
  c->i = r[7] & 1;
  c->a = block_get<u32>(r, 8) & kMask24;
  c->p = block_get<u16>(r, 12) & 0x7FFF;
  c->mul = block_get<u64>(r, 16) & 0xFFFFFFFFFFFFull;
  c->mdr = block_get<u32>(r, 24) & kMask24;
  c->rom_reg = block_get<u32>(r, 28) & kMask24;
  c->ram_reg = block_get<u32>(r, 32) & kMask24;
  c->mar = block_get<u32>(r, 36) & kMask24;
  c->dpr = block_get<u32>(r, 40) & kMask24;
  for (u32 i = 0; i < 16; i++) c->gpr[i] = block_get<u32>(r, 44 + i * 4) & kMask24;
}

void pack_control(const Cx4* c, u8* r) {
  memset(r, 0, kControlRow);
  r[0] = c->lock;
  r[1] = c->halt;
  r[2] = c->irq_mask;
  r[3] = c->rom_flag;
  memcpy(r + 4, c->vectors, 32);
  r[36] = c->rom_wait;
  r[37] = c->ram_wait;
  r[38] = c->suspend;
  r[39] = c->suspend_duration;
  r[40] = c->cache_load_pending;
  r[41] = c->cache_page;
  r[42] = c->cache_lock[0];
  r[43] = c->cache_lock[1];
  block_put<u32>(r, 44, c->cache_address[0]);
  block_put<u32>(r, 48, c->cache_address[1]);
  block_put<u32>(r, 52, c->cache_base);
  block_put<u16>(r, 56, c->cache_pb);
  r[58] = c->cache_pc;
  r[60] = c->dma_active;
  block_put<u32>(r, 64, c->dma_source);
  block_put<u32>(r, 68, c->dma_target);
  block_put<u16>(r, 72, c->dma_length);
  r[76] = c->bus_pending;
  r[77] = c->bus_reading;
  r[78] = c->bus_writing;
  r[79] = c->bus_wait;
  block_put<u32>(r, 80, c->bus_address);
}

// Flags to 0/1, fields to their widths, waits to 0-7: a damaged block
// cannot index past the two cache pages.
void unpack_control(Cx4* c, const u8* r) {
  c->lock = r[0] & 1;
  c->halt = r[1] & 1;
  c->irq_mask = r[2] & 1;
  c->rom_flag = r[3] & 1;
  memcpy(c->vectors, r + 4, 32);
  c->rom_wait = r[36] & 7;
  c->ram_wait = r[37] & 7;
  c->suspend = r[38] & 1;
  c->suspend_duration = r[39];
  c->cache_load_pending = r[40] & 1;
  c->cache_page = r[41] & 1;
  c->cache_lock[0] = r[42] & 1;
  c->cache_lock[1] = r[43] & 1;
  c->cache_address[0] = block_get<u32>(r, 44) & kMask24;
  c->cache_address[1] = block_get<u32>(r, 48) & kMask24;
  c->cache_base = block_get<u32>(r, 52) & kMask24;
  c->cache_pb = block_get<u16>(r, 56) & 0x7FFF;
  c->cache_pc = r[58];
  c->dma_active = r[60] & 1;
  c->dma_source = block_get<u32>(r, 64) & kMask24;
  c->dma_target = block_get<u32>(r, 68) & kMask24;
  c->dma_length = block_get<u16>(r, 72);
  c->bus_pending = r[76] & 1;
  c->bus_reading = r[77] & 1;
  c->bus_writing = r[78] & 1;
  c->bus_wait = r[79] > 8 ? 8 : r[79];  // a ROM or RAM wait + 1
  c->bus_address = block_get<u32>(r, 80) & kMask24;
}

// Bit 7 is busy, bit 6 is busy or not halted, bit 1 is the i flag and bit 0 is suspend. With i and
// suspend clear, a halted chip with a DMA active gives 0xC0, a running one with nothing pending
// 0x40, and a halted idle one 0.
u8 status_byte(Cx4* c) {
  const bool busy = cx4_is_busy(c);
  return static_cast<u8>((busy ? 0x80 : 0) | ((busy || !c->halt) ? 0x40 : 0) | c->i << 1 | (c->suspend & 1));
}

// Replaces one byte of a 24-bit field, with index 0 the lowest; callers pass 0 to 2. Writing 0xAB
// at index 1 of 0x123456 gives 0x12AB56.
void set_byte24(u32* field, u32 index, u8 value) {
  const u32 shift = index * 8;
  *field = ((*field & ~(0xFFu << shift)) | static_cast<u32>(value) << shift) & kMask24;
}

}  // namespace

// The ROM and SRAM pointers are stored, not copied, so both buffers must outlive the chip. The
// data ROM table is still all zero on return, until cx4_load_firmware or cx4_synthesize_data_rom
// fills it.
Cx4* cx4_new(u8* rom, u32 rom_size, u8* sram, u32 sram_size) {
  Cx4* c = static_cast<Cx4*>(calloc(1, sizeof(Cx4)));
  if (!c) return nullptr;
  c->rom = rom;
  c->rom_size = rom_size;
  c->ram = sram;
  c->ram_size = sram_size;
  c->map_mode = 0;
  cx4_reset(c);
  return c;
}

void cx4_synthesize_data_rom(Cx4* c) {
  if (!c) return;
  // The reciprocal of zero has no value, so entry 0 holds the largest 24-bit number. The others
  // are truncated quotients: entry 2 is 0x400000.
  c->data_rom[0] = kMask24;
  for (u32 i = 1; i < 256; i++) c->data_rom[i] = (0x800000u / i) & kMask24;
  for (u64 j = 0; j < 256; j++) {
    const u64 square = j << 40;
    // The entry is the square root of j scaled by 2^20, so j = 4 gives 0x200000. sqrtl differs in
    // precision between platforms; the two loops after it move the guess to the exact integer
    // floor, which makes the result the same everywhere.
    u64 root = static_cast<u64>(sqrtl(static_cast<long double>(square)));
    while (root * root > square) root--;
    while ((root + 1) * (root + 1) <= square) root++;
    c->data_rom[256 + j] = static_cast<u32>(root) & kMask24;
  }
  for (u32 k = 0; k < 128; k++) {
    // The angle is k * pi / 256, so k = 64 is pi/4 and k = 127 stays just short of pi/2. That
    // keeps the tangent finite and the sine below 1, so both fit in 24 bits.
    const double angle = (k * 3.141592653589793) * 0.00390625;
    c->data_rom[512 + k] = static_cast<u32>(static_cast<i64>(floor(sin(angle) * 16777216.0))) & kMask24;
    c->data_rom[640 + k] =
        static_cast<u32>(static_cast<i64>(floor(asin(k * 0.0078125) * 5340353.715440872))) & kMask24;
    // tan(pi/4) in doubles can come out just under 1, and floor would then give 0xFFFF, so the
    // exact value is written for k = 64.
    c->data_rom[768 + k] =
        k == 64 ? 0x10000u : static_cast<u32>(static_cast<i64>(floor(tan(angle) * 65536.0))) & kMask24;
    // At k = 0 the cosine is 1 and scales to 0x1000000, which the 24-bit mask would turn into 0.
    // It is held at 0xFFFFFF instead.
    const double cosine = floor(cos(angle) * 16777216.0);
    c->data_rom[896 + k] = cosine > 16777215.0 ? kMask24 : static_cast<u32>(static_cast<i64>(cosine)) & kMask24;
  }
  c->data_rom_ready = 1;
}

// Compares against the table already in the chip, so synthesis has to run first. A result of 1
// means a full-sized file was read, whether it matched or replaced the table; 0 leaves the table
// as it was.
int cx4_check_data_rom_file(Cx4* c, const char* path) {
  if (!c || !path) return 0;
  FILE* f = file_open_read(path);
  if (!f) return 0;
  u8 bytes[kCx4DataRomFileSize];
  const size_t got = fread(bytes, 1, sizeof bytes, f);
  fclose(f);
  if (got < sizeof bytes) {
    fprintf(stderr, "[cx4] %s is %u bytes, expected 3072 \xE2\x80\x94 ignoring\n", path, static_cast<unsigned>(got));
    return 0;
  }
  u32 file_rom[1024];
  u32 differences = 0, first = 0;
  for (u32 i = 0; i < 1024; i++) {
    // Entries are three bytes, lowest first: 56 34 12 in hex becomes 0x123456.
    file_rom[i] = bytes[i * 3] | bytes[i * 3 + 1] << 8 | bytes[i * 3 + 2] << 16;
    // The count goes up only on a mismatch, and first is taken while the old count is still 0. If
    // entries 5 and 9 differ, the result is differences = 2 and first = 5.
    if (file_rom[i] != c->data_rom[i] && differences++ == 0) first = i;
  }
  if (!differences) {
    fprintf(stderr, "[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
    return 1;
  }
  fprintf(stderr,
          "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] %u of 1024 synthesized entries differ from %s (first at %u:\n"
          "[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n[cx4] This means the closed-form model "
          "is wrong on this platform's\n[cx4] libm \xE2\x80\x94 please report it; see tests/test_cx4_datarom.\n\n",
          differences, path, first, c->data_rom[first], file_rom[first]);
  memcpy(c->data_rom, file_rom, sizeof file_rom);
  return 1;
}

// Synthesis comes first because it is both the fallback and the reference for the file check. Then
// the environment path, the fixed names and the ROM's own folder are tried, and the first complete
// file ends the search. Only a null chip gives 0.
int cx4_load_firmware(Cx4* c, const char* rom_path) {
  if (!c) return 0;
  cx4_synthesize_data_rom(c);
  const char* from_env = getenv("VANTOR_CX4_ROM");
  if (from_env && *from_env && cx4_check_data_rom_file(c, from_env)) return 1;
  for (const char* name : {"cx4.rom", "cx4.data.rom", "firmware/cx4.rom"})
    if (cx4_check_data_rom_file(c, name)) return 1;
  if (rom_path && *rom_path && strlen(rom_path) < 1008) {
    const char* slash = nullptr;
    for (const char* p = rom_path; *p; p++)
      if (*p == '/' || *p == '\\') slash = p;
    char path[1100];
    // The precision keeps the folder with its separator: "roms/game.sfc" gives "roms/cx4.rom".
    // Without a separator it is 0 and the plain name remains. The length limit above leaves room
    // in the buffer for the added name.
    snprintf(path, sizeof path, "%.*s%s", slash ? static_cast<int>(slash - rom_path + 1) : 0, rom_path, "cx4.rom");
    if (cx4_check_data_rom_file(c, path)) return 1;
  }
  fprintf(stderr,
          "[cx4] data ROM synthesized from closed forms (no cx4.rom present to cross-check against; none is "
          "required)\n");
  return 1;
}

// Clears the working state but keeps the ROM and SRAM pointers and the data ROM table, so no
// firmware reload is needed after a reset. The chip comes up halted.
void cx4_reset(Cx4* c) {
  if (!c) return;
  memset(c->cache, 0, sizeof c->cache);
  memset(c->data_ram, 0, sizeof c->data_ram);
  c->pb = 0;
  c->pc = 0;
  c->n = c->z = c->c = c->v = c->i = 0;
  c->a = 0;
  c->p = 0;
  c->mul = 0;
  c->mdr = c->rom_reg = c->ram_reg = c->mar = c->dpr = 0;
  memset(c->gpr, 0, sizeof c->gpr);
  c->lock = c->irq_mask = 0;
  memset(c->vectors, 0, sizeof c->vectors);
  c->suspend = c->suspend_duration = 0;
  c->cache_load_pending = c->cache_page = 0;
  c->cache_lock[0] = c->cache_lock[1] = 0;
  c->cache_address[0] = c->cache_address[1] = 0;
  c->cache_base = 0;
  c->cache_pb = 0;
  c->cache_pc = 0;
  c->dma_active = 0;
  c->dma_source = c->dma_target = 0;
  c->dma_length = 0;
  c->bus_pending = c->bus_reading = c->bus_writing = c->bus_wait = 0;
  c->bus_address = 0;
  memset(c->call_stack, 0, sizeof c->call_stack);
  c->budget = 0;
  c->remainder = 0;
  c->last_master = 0;
  // With last_master at 0, the next catch-up would otherwise count all master time so far as owed.
  // This flag makes it only record the time.
  c->rebase = 1;
  c->halt = 1;
  c->rom_flag = 1;
  c->rom_wait = c->ram_wait = 3;
  c->irq_line = 0;
}

// A pending bus access counts as busy only while its wait is above zero.
bool cx4_is_busy(Cx4* c) {
  return c && (c->cache_load_pending || c->dma_active || (c->bus_pending && c->bus_wait > 0));
}

int cx4_irq_line(Cx4* c) { return c ? c->irq_line : 0; }

// Turns elapsed master time into CX4 cycles and steps the chip until they are spent. The busy flag
// makes a nested call during cx4_step return before it touches the clock. If time has not
// advanced, the new time is recorded and nothing is earned.
void cx4_catch_up(Cx4* c, u64 master_time) {
  if (!c || c->busy) return;
  const u64 last = c->last_master;
  c->last_master = master_time;
  if (c->rebase) {
    c->rebase = 0;
    return;
  }
  if (master_time <= last) return;
  // The division remainder carries over, so rounding never accumulates however finely calls are
  // spaced. If the CX4 and master rates were 2 and 3, three calls one tick apart would give 0, 1
  // and 1 cycles, with remainders 2, 1 and 0.
  const u64 t = (master_time - last) * kCx4ClockHz + c->remainder;
  c->budget += static_cast<i64>(t / kCx4MasterHz);
  c->remainder = static_cast<u32>(t % kCx4MasterHz);
  if (c->budget < 1) return;
  if (!cx4_is_busy(c) && c->halt && !c->lock && !c->suspend) {
    c->budget = 0;  // a halted, idle chip keeps no time
    return;
  }
  c->busy = 1;
  // Steps that each use a cycle or more need no more than budget rounds; the extra 4096 allows for
  // some that use none. Past that, the budget is dropped so the emulator cannot hang here.
  i64 steps = c->budget + 4096;
  while (c->budget >= 1) {
    if (steps-- <= 0) {
      if (!g_sync_guard_reported) {
        g_sync_guard_reported = true;
        fprintf(stderr, "[cx4] sync guard tripped \xE2\x80\x94 DSP is not converging\n");
      }
      c->budget = 0;
      break;
    }
    cx4_step(c);
  }
  c->busy = 0;
}

u8 cx4_reg_read(Cx4* c, u16 offset) {
  if (!c) return 0;
  const u32 r = 0x7C00u | (offset & 0x3FF);
  // Sixteen registers of three bytes fill 0x30 addresses, seen at 0x7F80 and again at 0x7FC0.
  // Address 0x7F84 has index 4, which is byte 1 of gpr[1].
  if (r >= 0x7F80 && r <= 0x7FEF && (r & 0x3F) < 0x30) {
    const u32 index = r & 0x3F;
    return static_cast<u8>(c->gpr[index / 3] >> ((index % 3) * 8));
  }
  if (r >= 0x7F60 && r <= 0x7F7F) return c->vectors[r & 0x1F];
  switch (r) {
    case 0x7F40: case 0x7F41: case 0x7F42: return static_cast<u8>(c->dma_source >> ((r - 0x7F40) * 8));
    case 0x7F43: return static_cast<u8>(c->dma_length);
    case 0x7F44: return static_cast<u8>(c->dma_length >> 8);
    case 0x7F45: case 0x7F46: case 0x7F47: return static_cast<u8>(c->dma_target >> ((r - 0x7F45) * 8));
    case 0x7F48: return c->cache_page;
    case 0x7F49: case 0x7F4A: case 0x7F4B: return static_cast<u8>(c->cache_base >> ((r - 0x7F49) * 8));
    case 0x7F4C: return static_cast<u8>(c->cache_lock[1] << 1 | c->cache_lock[0]);
    case 0x7F4D: return static_cast<u8>(c->cache_pb);
    case 0x7F4E: return static_cast<u8>(c->cache_pb >> 8);
    case 0x7F4F: return c->cache_pc;
    case 0x7F50: return static_cast<u8>(c->rom_wait << 4 | c->ram_wait);
    case 0x7F51: return c->irq_mask;
    case 0x7F52: return c->rom_flag;
    case 0x7F58: case 0x7F5A: return 0;
    default:
      if (r >= 0x7F53 && r <= 0x7F5F) return status_byte(c);
      return 0;
  }
}

void cx4_reg_write(Cx4* c, u16 offset, u8 v) {
  if (!c) return;
  const u32 r = 0x7C00u | (offset & 0x3FF);
  if (r >= 0x7F80 && r <= 0x7FEF && (r & 0x3F) < 0x30) {
    const u32 index = r & 0x3F;
    set_byte24(&c->gpr[index / 3], index % 3, v);
    return;
  }
  if (r >= 0x7F60 && r <= 0x7F7F) {
    c->vectors[r & 0x1F] = v;
    return;
  }
  // The address chooses the duration and the written value is ignored: 0x7F55 stores 0, 0x7F56
  // stores 32 and 0x7F5C stores 224, which still fits the byte.
  if (r >= 0x7F55 && r <= 0x7F5C) {
    c->suspend = 1;
    c->suspend_duration = static_cast<u8>(32 * (r - 0x7F55));
    return;
  }
  switch (r) {
    case 0x7F40: case 0x7F41: case 0x7F42: set_byte24(&c->dma_source, r - 0x7F40, v); break;
    case 0x7F43: c->dma_length = static_cast<u16>((c->dma_length & 0xFF00) | v); break;
    case 0x7F44: c->dma_length = static_cast<u16>((c->dma_length & 0x00FF) | v << 8); break;
    case 0x7F45: case 0x7F46: set_byte24(&c->dma_target, r - 0x7F45, v); break;
    case 0x7F47:
      // Writing the top target byte is what starts the DMA, so source, length and the lower target
      // bytes have to be set before it. On a running chip only the field changes.
      set_byte24(&c->dma_target, 2, v);
      if (c->halt) c->dma_active = 1;
      break;
    case 0x7F48:
      c->cache_page = v & 1;
      if (c->halt) c->cache_load_pending = 1;
      break;
    case 0x7F49: case 0x7F4A: case 0x7F4B: set_byte24(&c->cache_base, r - 0x7F49, v); break;
    case 0x7F4C:
      c->cache_lock[0] = v & 1;
      c->cache_lock[1] = (v >> 1) & 1;
      break;
    case 0x7F4D: c->cache_pb = static_cast<u16>((c->cache_pb & 0x7F00) | v); break;
    case 0x7F4E: c->cache_pb = static_cast<u16>(((c->cache_pb & 0x00FF) | v << 8) & 0x7FFF); break;
    case 0x7F4F:
      // This write starts a halted chip at cache_pb:v, so the page must be written first. While
      // the chip runs, the value is only stored.
      c->cache_pc = v;
      if (c->halt) {
        c->pb = c->cache_pb;
        c->pc = v;
        c->halt = 0;
      }
      break;
    case 0x7F50:
      c->ram_wait = v & 7;
      c->rom_wait = (v >> 4) & 7;
      break;
    case 0x7F51:
      c->irq_mask = v & 1;
      // Setting the mask also drops an interrupt already raised; clearing it later does not bring
      // that interrupt back.
      if (c->irq_mask) {
        c->i = 0;
        c->irq_line = 0;
      }
      break;
    case 0x7F52: c->rom_flag = v & 1; break;
    case 0x7F53:
      // Also ends the DMA that locked the chip: left active, the next step
      // would lock it again for good.
      c->lock = 0;
      c->halt = 1;
      c->dma_active = 0;
      break;
    case 0x7F5D: c->suspend = 0; break;
    case 0x7F5E: c->i = 0; break;
    default: break;
  }
}

u8 cx4_read(Cx4* c, u16 offset) {
  if (!c) return 0;
  // In each 4 KB of the window, 0x000-0xBFF is data RAM and 0xC00-0xFFF is registers.
  if ((offset & 0xC00) != 0xC00) return c->data_ram[offset & 0xFFF];
  return cx4_reg_read(c, static_cast<u16>(offset & 0x3FF));
}

void cx4_write(Cx4* c, u16 offset, u8 value) {
  if (!c) return;
  if ((offset & 0xC00) != 0xC00)
    c->data_ram[offset & 0xFFF] = value;
  else
    cx4_reg_write(c, static_cast<u16>(offset & 0x3FF), value);
}

// The low six bits land on 0x7F40-0x7F7F, so an offset ending in 0xEA reads 0x7F6A, which is
// vectors[10].
u8 cx4_read_vector(Cx4* c, u16 offset) { return cx4_reg_read(c, static_cast<u16>(0x340 + (offset & 0x3F))); }

// Gives direct access to data RAM, ignoring the bank byte. Null is returned for register addresses
// and anything outside 0x6000-0x7FFF, so callers must check for it.
u8* cx4_data_ram_pointer(Cx4* c, u32 address24) {
  if (!c) return nullptr;
  const u32 a = address24 & 0xFFFF;
  if (a < 0x6000 || a > 0x7FFF || (a & 0xC00) == 0xC00 || (a & 0xFFF) >= kCx4DataRamSize) return nullptr;
  return &c->data_ram[a & 0xFFF];
}

// Saving and loading share one path through local copies, and the chip is changed only after a
// real load with no error. The order and sizes of the transfers are the saved format.
void cx4_handle_state(Cx4* c, StateHandler* sh) {
  if (!c || !sh) return;
  const bool real_load = state_loading(sh) && !state_skipping(sh);
  u8 registers[kRegisterRow], control[kControlRow];
  pack_registers(c, registers);
  pack_control(c, control);
  u16 cache[2][256];
  u8 ram[kCx4DataRamSize];
  memcpy(cache, c->cache, sizeof cache);
  memcpy(ram, c->data_ram, sizeof ram);
  u32 stack[8];
  memcpy(stack, c->call_stack, sizeof stack);
  u8 irq_line = c->irq_line;
  i64 budget = c->budget;
  u32 remainder = c->remainder;
  sh->transfer(sh, cache, sizeof cache);
  sh->transfer(sh, ram, sizeof ram);
  sh->transfer(sh, registers, sizeof registers);
  sh->transfer(sh, control, sizeof control);
  sh->transfer(sh, stack, sizeof stack);
  sh->transfer(sh, &irq_line, sizeof irq_line);
  sh->transfer(sh, &budget, sizeof budget);
  sh->transfer(sh, &remainder, sizeof remainder);
  if (!real_load || sh->error) return;
  memcpy(c->cache, cache, sizeof cache);
  memcpy(c->data_ram, ram, sizeof ram);
  unpack_registers(c, registers);
  unpack_control(c, control);
  // 23 bits are the width of a 15-bit page plus an 8-bit pc.
  for (u32 i = 0; i < 8; i++) c->call_stack[i] = stack[i] & 0x7FFFFF;
  c->irq_line = irq_line & 1;
  c->budget = budget < -kBudgetBound ? -kBudgetBound : budget > kBudgetBound ? kBudgetBound : budget;
  // Catch-up leaves the remainder below kCx4MasterHz, and the modulo restores that range for any
  // loaded value.
  c->remainder = remainder % kCx4MasterHz;
  // The block holds no master time, so the next catch-up must take a new starting point instead of
  // measuring from the time before the load.
  c->rebase = 1;
}
