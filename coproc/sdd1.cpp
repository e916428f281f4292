// coproc/sdd1.cpp — the S-DD1 attachment: registers, the memory-mapping
// controller, DMA arming and the decompressed streams that DMA and the CPU
// read.
//
// The chip has no clock: a stream is decompressed whole when its first byte
// is asked for.
#include "coproc/sdd1.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env.h"
#include "coproc/sdd1_decode.h"
#include "base/state_io.h"

// Serves S-DD1 streams to DMA and to CPU reads, each through its own set of eight channels. A
// channel takes part only while its bit is set in both $4800 and $4801. Its first byte decodes the
// stream into a heap buffer, reading ROM through the four mapping registers as they stand at that
// moment; later bytes come from the buffer. Handing out the last byte clears the channel's $4801
// bit, so another stream needs that register written again. DMA channels must also be armed after
// they are enabled.
static constexpr u32 kUnmapped = 0xFFFFFFFFu;

namespace {

// Per-process line budgets of the traces.
struct Sdd1Traces {
  u32 decomp, cpu_read, cpu_decomp, write, ch_write, mmc_read;
};
Sdd1Traces g_traces;
// Makes stream buffers fail to allocate so the failure paths can be exercised; creating the chip
// itself is not affected.
bool g_fail_allocations = false;

u8* stream_alloc(u32 length) { return g_fail_allocations ? nullptr : static_cast<u8*>(malloc(length)); }

bool mmc_map_trace_on() { return env_on(kSwMmcMap); }

// Adapter for the decoder's source callback. It uses the untraced read, so decoding doesn't use up
// the trace budget.
u8 mmc_source(void* ctx, u32 address24) { return sdd1_mmc_read_byte(static_cast<Sdd1*>(ctx), address24); }

void print_first16(const u8* buffer, u32 length) {
  for (u32 i = 0; i < length && i < 16; i++) fprintf(stderr, "%02X ", buffer[i]);
  fprintf(stderr, "\n");
}

// Decompresses length bytes (65536 for 0x10000) of the stream at address;
// returns the decoder's final address.
u32 decompress_into(Sdd1* sdd1, u32 address, u8* buffer, u32 length) {
  Sdd1Decoder decoder;
  decoder.output_length = static_cast<u16>(length);  // 65536 wraps to 0
  sdd1_decoder_init(&decoder, mmc_source, sdd1, address);
  sdd1_decompress(&decoder, buffer);
  return decoder.address;
}

}  // namespace

void sdd1_fail_allocations(bool on) { g_fail_allocations = on; }

// Besides freeing the buffers, this resets the channels' addresses and sizes, so the DMA register
// writes must be seen again before a CPU read can match its stream.
static void release_buffers(Sdd1* sdd1) {
  for (int i = 0; i < 8; i++) {
    free(sdd1->dma[i].buffer);
    free(sdd1->cpu[i].buffer);
    sdd1->dma[i] = Sdd1DmaChannel{};
    sdd1->cpu[i] = Sdd1CpuChannel{};
  }
}

// The ROM is borrowed and not freed with the chip. All mapping registers start at 0, which shows
// the first MiB in all four areas until sdd1_reset puts them in order.
Sdd1* sdd1_new(u8* rom, u32 rom_size, u8* sram, u32 sram_size) {
  (void)sram;
  (void)sram_size;
  Sdd1* sdd1 = static_cast<Sdd1*>(calloc(1, sizeof(Sdd1)));
  if (!sdd1) return nullptr;
  sdd1->rom = rom;
  sdd1->rom_size = rom_size;
  return sdd1;
}

void sdd1_free(Sdd1* sdd1) {
  if (!sdd1) return;
  release_buffers(sdd1);
  free(sdd1);
}

void sdd1_reset(Sdd1* sdd1) {
  if (!sdd1) return;
  sdd1->r4800 = 0;
  sdd1->r4801 = 0;
  for (u8 i = 0; i < 4; i++) sdd1->r4804_7[i] = i;  // the first four MiB in order
  release_buffers(sdd1);
}

// One path serves both saving and loading, so the order of the fields is the saved format.
// CPU-read channels are not stored.
void sdd1_handle_state(Sdd1* sdd1, StateHandler* sh) {
  if (!sdd1 || !sh) return;
  state_field(sh, &sdd1->r4800);
  state_field(sh, &sdd1->r4801);
  for (int i = 0; i < 4; i++) state_field(sh, &sdd1->r4804_7[i]);
  for (int i = 0; i < 8; i++) {
    Sdd1DmaChannel* ch = &sdd1->dma[i];
    state_field(sh, &ch->armed);
    state_field(sh, &ch->source);
    state_field(sh, &ch->current);
    state_field(sh, &ch->remaining);
    state_field(sh, &ch->decoded);
  }
  // What follows is only for a load that really took place; a save must not drop the live buffers.
  if (!state_loading(sh) || state_skipping(sh) || sh->error) return;
  // Loaded values get the same limits that register writes and arming would have given them.
  for (int i = 0; i < 4; i++) sdd1->r4804_7[i] &= 0x8F;
  for (int i = 0; i < 8; i++) {
    Sdd1DmaChannel* ch = &sdd1->dma[i];
    ch->armed &= 1;
    ch->source &= 0xFFFFFF;
    ch->current &= 0xFFFFFF;
    // Bounds the buffer length that the next decode will ask for.
    if (ch->remaining > 0x10000) ch->remaining = 0x10000;
    // Buffers are not saved: an armed channel decodes its stream afresh from
    // its source on its next byte.
    ch->decoded = 0;
    ch->current = ch->source;
    free(ch->buffer);
    ch->buffer = nullptr;
    ch->length = 0;
    ch->position = 0;
    Sdd1CpuChannel* cpu = &sdd1->cpu[i];
    free(cpu->buffer);
    cpu->buffer = nullptr;
    cpu->length = 0;
    cpu->position = 0;
    cpu->active = 0;
  }
  // The CPU-read channels follow the loaded $4801 as its write would; the
  // cartridge refeeds the register mirror from the loaded DMA unit.
  sdd1_write_reg(sdd1, 0x4801, sdd1->r4801);
}

u8 sdd1_read_reg(Sdd1* sdd1, u16 offset) {
  // Only the low four bits select a register, and those with bit 3 set are not decoded.
  if (!sdd1 || (offset & 8)) return 0;
  switch (offset & 15) {
    case 0: return sdd1->r4800;
    case 1: return sdd1->r4801;
    case 4: case 5: case 6: case 7: return sdd1->r4804_7[(offset & 15) - 4];
    default: return 0;
  }
}

void sdd1_write_reg(Sdd1* sdd1, u16 offset, u8 value) {
  if (!sdd1 || (offset & 8)) return;
  if ((offset & 15) <= 1 && sdd1_debug_enabled() && thin_first_n(&g_traces.write, 30))
    fprintf(stderr, "[SDD1_WRITE] $480%d=$%02X (raw=$%04X)\n", offset & 15, value, offset);
  switch (offset & 15) {
    case 0: sdd1->r4800 = value; break;
    case 1:
      sdd1->r4801 = value;
      for (int i = 0; i < 8; i++) {
        Sdd1CpuChannel* ch = &sdd1->cpu[i];
        // Only a $4801 write updates the active flags; a change to $4800 shows up in them at the
        // next one. A channel that stays enabled keeps its buffer and position, so writing the
        // same value doesn't restart a stream.
        if ((sdd1->r4800 & sdd1->r4801) >> i & 1) {
          ch->active = 1;
        } else if (ch->active) {
          // Turning a channel off discards the unread rest, so enabling it again decodes from the
          // start.
          free(ch->buffer);
          ch->buffer = nullptr;
          ch->length = 0;
          ch->position = 0;
          ch->active = 0;
        }
      }
      break;
    // The low four bits choose a MiB of ROM; bit 7 is the mirroring switch used by
    // sdd1_lorom_offset.
    case 4: case 5: case 6: case 7: sdd1->r4804_7[(offset & 15) - 4] = value & 0x8F; break;
    default: break;
  }
}

// Returns false, with the output untouched, when no enabled channel's source equals the address.
// If several match, the lowest channel wins.
bool sdd1_cpu_read_decompress(Sdd1* sdd1, u32 address24, u8* out) {
  if (!sdd1) return false;
  const u8 enabled = sdd1->r4800 & sdd1->r4801;
  if (sdd1_debug_enabled() && thin_first_n(&g_traces.cpu_read, 20))
    fprintf(stderr, "[SDD1_CPU_READ] addr=%06X en=$%02X r4800=$%02X r4801=$%02X\n", address24, enabled, sdd1->r4800,
            sdd1->r4801);
  for (int i = 0; i < 8; i++) {
    Sdd1CpuChannel* ch = &sdd1->cpu[i];
    // The match is on the stream's start address, which doesn't move: the whole stream is read
    // from that one address while the position advances.
    if (!(enabled >> i & 1) || ch->address != address24) continue;
    if (!ch->buffer) {
      const u32 length = ch->size ? ch->size : 0x10000u;
      u8* buffer = stream_alloc(length);
      // The channel stays enabled after a failed allocation, so the next read at this address
      // tries again.
      if (!buffer) return false;
      decompress_into(sdd1, address24, buffer, length);
      ch->buffer = buffer;
      ch->length = length;
      ch->position = 0;
      if (sdd1_debug_enabled() && thin_first_n(&g_traces.cpu_decomp, 10)) {
        fprintf(stderr, "[SDD1_CPU_DECOMP] ch%d addr=%06X size=%u first16: ", i, address24, length);
        print_first16(buffer, length);
      }
    }
    if (ch->position < ch->length) {
      *out = ch->buffer[ch->position++];
      // Ending the stream on its last byte, not on the read after it, means the next read of this
      // address no longer matches this channel.
      if (ch->position >= ch->length) {
        free(ch->buffer);
        ch->buffer = nullptr;
        ch->length = 0;
        ch->position = 0;
        sdd1->r4801 = static_cast<u8>(sdd1->r4801 & ~(1u << i));
        ch->active = 0;
      }
      return true;
    }
  }
  return false;
}

static u32 mmc_offset(const Sdd1* sdd1, u32 address24) {
  // Address bits 20 and 21 pick the register. With 5 in $4805, $D23456 uses register 1 and maps to
  // 0x523456.
  u32 reg = sdd1->r4804_7[(address24 >> 20) & 3];
  return (reg & 0xF) << 20 | (address24 & 0xFFFFF);
}

u32 sdd1_mmc_offset(Sdd1* sdd1, u32 address24) { return mmc_offset(sdd1, address24); }

u8 sdd1_mmc_read_byte(Sdd1* sdd1, u32 address24) {
  const u32 offset = mmc_offset(sdd1, address24);
  // Addresses beyond the ROM read as 0, for the decoder as well.
  return sdd1->rom && offset < sdd1->rom_size ? sdd1->rom[offset] : 0;
}

u8 sdd1_mmc_read(Sdd1* sdd1, u32 address24) {
  if (!sdd1) return 0;
  const u8 value = sdd1_mmc_read_byte(sdd1, address24);
  if (sdd1_debug_enabled() && thin_first_n(&g_traces.mmc_read, 50)) {
    const u32 offset = mmc_offset(sdd1, address24);
    fprintf(stderr,
            "[SDD1_MMC_READ] addr24=%06X -> linear_off=%06X rom_size=%u byte=%02X (r4804=%02X r4805=%02X "
            "r4806=%02X r4807=%02X)\n",
            address24, offset, sdd1->rom_size, offset < sdd1->rom_size && sdd1->rom ? value : 0xFF,
            sdd1->r4804_7[0], sdd1->r4804_7[1], sdd1->r4804_7[2], sdd1->r4804_7[3]);
  }
  return value;
}

// Gives the ROM offset instead of the byte, and kUnmapped where there is no ROM behind the
// address.
u32 sdd1_mmc_rom_offset(Sdd1* sdd1, u32 address24) {
  if (!sdd1 || !sdd1->rom) return kUnmapped;
  u32 offset = mmc_offset(sdd1, address24);
  if (mmc_map_trace_on()) {
    const u32 page = address24 & 0xFFF000;
    if (page == 0xC20000 || page == 0xC2D000 || page == 0xCA6000)
      fprintf(stderr, "[MMC_MAP] addr24=%06X off=%06X p4=%02X p5=%02X p6=%02X p7=%02X\n", address24, offset,
              sdd1->r4804_7[0], sdd1->r4804_7[1], sdd1->r4804_7[2], sdd1->r4804_7[3]);
  }
  return offset < sdd1->rom_size ? offset : kUnmapped;
}

// Maps the 32 KiB upper halves of banks $00-$3F and $80-$BF. Bank $A1 at $9000 is block 0x21,
// offset 0x109000; with bit 7 of $4807 set it becomes block 1, offset 0x9000.
u32 sdd1_lorom_offset(Sdd1* sdd1, u8 bank, u16 offset) {
  if (!sdd1 || !sdd1->rom || offset < 0x8000 || (bank & 0x40)) return kUnmapped;
  u32 block = bank & 0x7F;
  // Each bank range has its own switch: $4805 for $20-$3F, and $4807 for $A0-$BF below.
  if (bank >= 0x20 && bank <= 0x3F && (sdd1->r4804_7[1] & 0x80)) block = bank & 0x1F;
  if (bank >= 0xA0 && bank <= 0xBF && (sdd1->r4804_7[3] & 0x80)) block = bank & 0x1F;
  u32 rom_offset = block << 15 | (offset & 0x7FFF);
  return rom_offset < sdd1->rom_size ? rom_offset : kUnmapped;
}

// Mirrors the source address and size that the program gives the DMA unit, one byte at a time, for
// CPU reads to match against. The channel comes from address bits 4 to 6: $4325 sets the low size
// byte of channel 2. Values are kept even while the channel is disabled.
void sdd1_write_dma_reg(Sdd1* sdd1, u16 address, u8 value) {
  if (!sdd1 || address < 0x4300 || address > 0x437F) return;
  Sdd1CpuChannel* ch = &sdd1->cpu[(address >> 4) & 7];
  if ((address & 15) >= 2 && (address & 15) <= 6 && sdd1_debug_enabled() && thin_first_n(&g_traces.ch_write, 30))
    fprintf(stderr, "[SDD1_CH_WRITE] ch%d $%04X=$%02X\n", (address >> 4) & 7, address, value);
  switch (address & 15) {
    case 2: ch->address = (ch->address & 0xFFFF00) | value; break;
    case 3: ch->address = (ch->address & 0xFF00FF) | static_cast<u32>(value) << 8; break;
    case 4: ch->address = (ch->address & 0x00FFFF) | static_cast<u32>(value) << 16; break;
    case 5: ch->size = static_cast<u16>((ch->size & 0xFF00) | value); break;
    case 6: ch->size = static_cast<u16>((ch->size & 0x00FF) | value << 8); break;
    default: break;
  }
}

void sdd1_arm_channel(Sdd1* sdd1, int channel, u32 source24, u16 size) {
  if (!sdd1 || channel < 0 || channel > 7 || !sdd1->rom || !sdd1->rom_size) return;
  // A channel that isn't enabled is left untouched, so its DMA is not treated as a stream.
  if (!((sdd1->r4800 & sdd1->r4801) >> channel & 1)) return;
  Sdd1DmaChannel* ch = &sdd1->dma[channel];
  // Anything left from an earlier stream is dropped, since the new source needs its own decode.
  free(ch->buffer);
  ch->buffer = nullptr;
  ch->length = 0;
  ch->position = 0;
  ch->armed = 1;
  ch->source = source24 & 0xFFFFFF;
  ch->current = ch->source;
  // A size of 0 stands for 65536 bytes, which is why the remaining count is wider than 16 bits.
  ch->remaining = size ? size : 0x10000u;
  ch->decoded = 0;
}

bool sdd1_channel_armed(Sdd1* sdd1, int channel) {
  if (!sdd1 || channel < 0 || channel > 7) return false;
  return sdd1->dma[channel].armed && sdd1->dma[channel].remaining > 0;
}

// The buffer is not freed here; it stays until the channel is armed or decoded again, a state is
// loaded or the buffers are released.
static void disarm(Sdd1* sdd1, int channel) {
  sdd1->dma[channel].armed = 0;
  sdd1->r4801 = static_cast<u8>(sdd1->r4801 & ~(1u << channel));
}

u8 sdd1_dma_read_byte(Sdd1* sdd1, int channel, u8 a_bank, u8 b_address) {
  (void)a_bank;
  (void)b_address;
  // This also covers a null chip and a bad channel number, so the channel can be indexed below.
  if (!sdd1_channel_armed(sdd1, channel)) return 0;
  Sdd1DmaChannel* ch = &sdd1->dma[channel];
  if (!ch->decoded) {
    const u32 length = ch->remaining < 0x10000u ? ch->remaining : 0x10000u;
    u8* buffer = stream_alloc(length);
    if (!buffer) {
      // Disarming makes the rest of the transfer read as 0 without trying the allocation again for
      // each byte.
      disarm(sdd1, channel);
      return 0;
    }
    // The source field keeps the start of the stream, while current moves to where the decoder
    // stopped.
    ch->current = decompress_into(sdd1, ch->current, buffer, length);
    free(ch->buffer);
    ch->buffer = buffer;
    ch->length = length;
    ch->position = 0;
    ch->decoded = 1;
    if (sdd1_debug_enabled() && thin_first_n(&g_traces.decomp, 10)) {
      fprintf(stderr, "[SDD1_DECOMP] ch%d src=%06X size=%u decomp=%u first16: ", channel, ch->source, ch->remaining,
              length);
      print_first16(buffer, length);
    }
  }
  u8 value = 0;
  if (ch->position < ch->length) value = ch->buffer[ch->position++];
  // The value is fetched before the count runs out, so the last byte is still delivered as the
  // channel disarms.
  if (--ch->remaining == 0) disarm(sdd1, channel);
  return value;
}
