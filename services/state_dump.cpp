// services/state_dump.cpp — the one-shot machine dump.
#include "services/state_dump.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/apu.h"
#include "console/audio_stats.h"
#include "base/byte_order.h"
#include "console/cart.h"
#include "console/cpu_io.h"
#include "console/dma.h"
#include "base/file_open.h"
#include "console/ppu.h"
#include "console/snes.h"
#include "coproc/gsu.h"
#include "runtime/runtime.h"

namespace {

// Writes one moment of the console as a group of files that share a folder and a base name and
// differ by suffix: raw memories, the picture, register values and event logs. state_dump runs the
// writers in turn, and they open files through open_member and finish them through close_member.
// Both report into the shared g_outcome, so a writer need not return its failure for the dump to
// fail. state_dump clears g_outcome at its start and reads it at its end, so two dumps must not
// overlap. Writers called on their own add to whatever the last dump left there.
constexpr size_t kNameSize = 1024;  // a member path holds at most 1023 characters
constexpr i32 kPpuWriteRecords = 65536;      // a 786432-byte buffer
// A size in bytes for malloc; the query takes a count of events, so dump_dma_events divides it
// back to 4096.
constexpr size_t kDmaEventBytes = 4096 * sizeof(AudioDmaEvent);
constexpr i32 kGsuEntries = 4096;
constexpr const char* kEvictedSuffix = "\t(ring evicted part of this frame)";

// Without a folder the name stays relative, with no leading slash that would point at the root:
// "out", "x", ".wram.bin" give "out/x.wram.bin", and a null or empty dir gives "x.wram.bin". A
// null base counts as empty, since building a std::string from null is undefined.
std::string file_name(const char* dir, const char* base, const char* suffix) {
  const bool has_dir = dir && *dir;
  return std::string(has_dir ? dir : "") + (has_dir ? "/" : "") + (base ? base : "") + suffix;
}

// What went wrong in the dump being written: the members that failed and
// the first of them with its reason.
struct Outcome {
  int failed = 0;
  std::string first;
  std::string reason;
};
// Lives across calls because the writers have no other way to hand a failure up to state_dump.
Outcome g_outcome;

void note_failure(const std::string& name, const char* reason) {
  Outcome& o = g_outcome;
  // The count rises on each call, but name and reason are taken only while it was still 0, so the
  // first failure is the one reported.
  if (o.failed++ == 0) {
    o.first = name;
    o.reason = reason;
  }
}

// One member being written.
struct Member {
  // Null when the open failed or the member is already closed; the name stays usable for messages
  // either way.
  FILE* f = nullptr;
  std::string name;
};

// Opens a member as file_open_write does (never through a link, never
// waiting on a FIFO); a failure is said on standard error and counted. A
// name too long to keep whole is refused, never cut: the cut one would be
// another file's ("x.wram.b" for "x.wram.bin").
Member open_member(const char* dir, const char* base, const char* suffix) {
  Member m;
  m.name = file_name(dir, base, suffix);
  // The limit leaves room for a terminating zero: 1023 characters pass, 1024 are refused.
  if (m.name.size() >= kNameSize) {
    const char* reason = "its path in the dump folder is longer than 1023 characters";
    fprintf(stderr, "state_dump: cannot open '%s': %s\n", m.name.c_str(), reason);
    // The member alone names it in the result, which a script prints.
    note_failure(std::string(base ? base : "") + suffix, reason);
    return m;
  }
  m.f = file_open_write(m.name.c_str());
  if (!m.f) {
    // Taken before the fprintf below, which may itself change errno.
    const char* reason = file_write_failure(errno);
    fprintf(stderr, "state_dump: cannot open '%s': %s\n", m.name.c_str(), reason);
    note_failure(m.name, reason);
  }
  return m;
}

// Closes a member; one that could not be written whole is said, counted and
// removed (only while its name still stands for the very file written), so
// that no cut file passes for a dump.
bool close_member(Member& m, bool ok = true) {
  // A member that never opened was already counted by open_member; returning here keeps it from
  // being counted twice.
  if (!m.f) return false;
  if (!ok && !ferror(m.f)) errno = EIO;  // a short write the stream did not flag
  const bool written = file_close_written(m.f, ok, m.name.c_str());
  // Cleared whatever the outcome, so a second close_member on the same member returns early
  // instead of touching a closed stream.
  m.f = nullptr;
  if (written) return true;
  const char* reason = strerror(errno ? errno : EIO);
  fprintf(stderr, "state_dump: cannot write '%s': %s\n", m.name.c_str(), reason);
  note_failure(m.name, reason);
  return false;
}

// One counted file: false when it could not be opened or written whole.
bool write_counted(const char* dir, const char* base, const char* suffix, const void* data, size_t length) {
  Member m = open_member(dir, base, suffix);
  if (!m.f) return false;
  // The write happens while the arguments are evaluated, before the close. A length of 0 compares
  // equal and leaves an empty file that counts as written.
  return close_member(m, fwrite(data, 1, length, m.f) == length);
}

// Splits each word low byte first by shifting, so the file is the same on a host of either byte
// order: 0x1234 becomes 34 12.
std::vector<u8> word_bytes(const u16* words, size_t count) {
  std::vector<u8> bytes(count * 2);
  for (size_t i = 0; i < count; i++) {
    bytes[2 * i] = u8(words[i]);
    bytes[2 * i + 1] = u8(words[i] >> 8);
  }
  return bytes;
}

// A 24-bit bitmap, rows bottom to top, each padded to a multiple of 4 bytes.
std::vector<u8> bitmap_24(const u8* first, i32 pitch, i32 width, i32 height) {
  // Rounds up to a multiple of 4: 256 columns take 768 bytes as they are, 258 columns take 774 and
  // are padded to 776.
  const size_t row_size = ((size_t)width * 3 + 3) & ~(size_t)3;
  const size_t image = row_size * (size_t)height;
  // 54 is the 14-byte file header plus the 40-byte info header. The zero fill matters: the header
  // fields not set below, among them compression (0, meaning none), and the padding at each row's
  // end rely on it.
  std::vector<u8> out(54 + image, 0);
  u8* h = out.data();
  h[0] = 'B';
  h[1] = 'M';
  write_le32(h + 2, (u32)(54 + image));
  write_le32(h + 10, 54);
  write_le32(h + 14, 40);
  write_le32(h + 18, (u32)width);
  // A positive height tells readers that the rows run bottom to top, which the loop below must
  // match.
  write_le32(h + 22, (u32)height);
  write_le16(h + 26, 1);
  write_le16(h + 28, 24);
  write_le32(h + 34, (u32)image);
  for (i32 y = 0; y < height; y++) {
    // Row 0 of the file takes the picture's last row: with height 224, y = 0 reads source row 223.
    const u8* src = first + (size_t)(height - 1 - y) * (size_t)pitch;
    u8* row = h + 54 + (size_t)y * row_size;
    // Source pixels are 4 bytes, blue, green, red and one unused; the first three are already in
    // bitmap order, so only the fourth is dropped.
    for (i32 x = 0; x < width; x++) memcpy(row + 3 * x, src + 4 * x, 3);
  }
  return out;
}

const char* write_source_name(u8 source) {
  static const char* const kNames[] = {"cpu", "dma", "hdma", "replay"};
  // The bound must equal the number of names above; a new source needs both changed, or it prints
  // as "?".
  return source < 4 ? kNames[source] : "?";
}

void dump_ppu_writes(const char* dir, const char* base, u32 frame) {
  PpuWriteRecord* records = static_cast<PpuWriteRecord*>(malloc(sizeof(PpuWriteRecord) * kPpuWriteRecords));
  if (!records) return;
  i32 lost = 0;
  i32 n = ppu_write_history_query(frame, records, kPpuWriteRecords, &lost);
  Member m = open_member(dir, base, ".ppuw.tsv");
  if (FILE* f = m.f) {
    // The suffix begins with a tab, so a header for a frame with lost records gains one more
    // column while the rows keep five.
    fprintf(f, "# frame\tline\taddr\tvalue\tsource%s\n", lost ? kEvictedSuffix : "");
    for (i32 i = 0; i < n; i++) {
      const PpuWriteRecord& r = records[i];
      fprintf(f, "%u\t%d\t%04X\t%02X\t%s\n", r.frame, r.render_line, r.reg, r.value, write_source_name(r.source));
    }
    close_member(m);
  }
  free(records);
}

void dump_dma_events(const char* dir, const char* base, u32 frame) {
  AudioDmaEvent* events = static_cast<AudioDmaEvent*>(malloc(kDmaEventBytes));
  if (!events) return;
  u32 count = 0;
  audio_dma_events_query(frame, events, kDmaEventBytes / sizeof(AudioDmaEvent), &count);
  Member m = open_member(dir, base, ".dma.tsv");
  if (FILE* f = m.f) {
    fprintf(f, "# frame\tline\tphase\tchannel\tdir\tsource\tbreg\tdest\tsize%s\n", "");
    for (u32 i = 0; i < count; i++) {
      const AudioDmaEvent& e = events[i];
      // Bit 0 of flags picks the phase and bit 1 the direction, so flags 3 prints "raster" and
      // "B2A". The literal 21 completes the B-bus address: register 0x40 prints as 2140.
      fprintf(f, "%d\t%d\t%s\t%u\t%s\t%02X:%04X\t21%02X\t%04X\t%u\n", e.frame, e.line,
              (e.flags & 1) ? "raster" : "cpu", e.channel, (e.flags & 2) ? "B2A" : "A2B", e.a_bank, e.a_address,
              e.b_register, e.dest, e.size);
    }
    close_member(m);
  }
  free(events);
}

void dump_gsu_log(const char* dir, const char* base) {
  std::vector<GsuRunLogEntry> entries(kGsuEntries);
  i32 n = gsu_copy_run_log(entries.data(), kGsuEntries);
  Member m = open_member(dir, base, ".gsu.tsv");
  FILE* f = m.f;
  if (!f) return;
  fprintf(f, "# start_master\tstop_master\tclocks\tpc24\n");
  for (i32 i = 0; i < n; i++) {
    const GsuRunLogEntry& e = entries[i];
    // A stop of 0 is printed as -1 clocks rather than as a huge wrapped difference; a run from
    // 1000 to 1600 prints 600.
    long long clocks = e.stop_master ? (long long)(e.stop_master - e.start_master) : -1;
    fprintf(f, "%llu\t%llu\t%lld\t%06X\n", (unsigned long long)e.start_master, (unsigned long long)e.stop_master,
            clocks, e.pc24 & 0xFFFFFF);
  }
  close_member(m);
}

// The port event trace from its oldest event still held.
void dump_apu_events(const char* dir, const char* base) {
  // Sized to the whole ring, the same limit the copy is given, so the copy has room for every
  // event it may return.
  std::vector<AudioEvent> events(kAudioEventRing);
  const u32 n = audio_events_copy(0, kAudioEventRing, events.data(), nullptr, nullptr);
  Member m = open_member(dir, base, ".apu.tsv");
  FILE* f = m.f;
  if (!f) return;
  fprintf(f, "# frame\tscanline\thclock\tevent\tport\tvalue\tsample\n");
  for (u32 i = 0; i < n; i++) {
    const AudioEvent& e = events[i];
    fprintf(f, "%u\t%u\t%u\t%s\t%u\t%02X\t%llu\n", e.frame, (unsigned)(u16)e.scanline, (unsigned)e.hpos,
            audio_event_name(e.code), (unsigned)e.port, (unsigned)e.value, (unsigned long long)e.sample);
  }
  close_member(m);
}

}  // namespace

// Chooses between the wide picture and its middle 256 columns. A row of 4-byte pixels holds both
// margins when pitch reaches 1024 + 8 * margin: margin 8 needs 1088 bytes and gives 272 columns
// from column 0. At pitch 1080 the same margin gives 256 columns from column 8. The 64-bit
// arithmetic keeps a large margin from overflowing the test.
StateDumpGeometry state_dump_geometry(i32 pitch, i32 margin) {
  if (margin >= 1 && (i64)pitch >= 1024 + 8 * (i64)margin) return {256 + 2 * margin, 0};
  return {256, margin};
}

FILE* state_dump_open(const char* dir, const char* base, const char* suffix) {
  // Only the stream is handed out, so the caller must close it. A failed open gives null and is
  // still counted in g_outcome; later write errors are not, as close_member never sees this
  // stream.
  return open_member(dir, base, suffix).f;
}

int state_dump_framebuffer(const char* dir, const char* base, const u32* pixels, i32 pitch, i32 margin, i32 height) {
  // Having no picture is not a failure: no file is made and nothing is counted.
  if (!pixels || height <= 0) return 0;
  const StateDumpGeometry g = state_dump_geometry(pitch, margin);
  // The 256 columns from the margin must lie inside each row, or the copy
  // would read into the next row and past the buffer's end.
  if (g.first_column < 0 || (i64)pitch < ((i64)g.first_column + g.width) * 4) {
    note_failure(file_name(dir, base, ".fb.bgrx"), "the picture's rows are narrower than its columns");
    return -1;
  }
  const u8* first = reinterpret_cast<const u8*>(pixels) + (size_t)g.first_column * 4;
  const size_t row_bytes = (size_t)g.width * 4;
  std::vector<u8> rows(row_bytes * (size_t)height);
  // Drops whatever lies beyond the chosen columns, so the raw file has no gaps: 256 columns take
  // exactly 1024 bytes a row whatever the pitch.
  for (i32 y = 0; y < height; y++) memcpy(&rows[(size_t)y * row_bytes], first + (size_t)y * (size_t)pitch, row_bytes);
  int result = 0;
  if (!write_counted(dir, base, ".fb.bgrx", rows.data(), rows.size())) result = -1;
  // Built from the source picture, not from the packed rows, hence the original pitch. It is tried
  // even if the raw file failed, so one bad member does not cost the other.
  std::vector<u8> bmp = bitmap_24(first, pitch, g.width, height);
  if (!write_counted(dir, base, ".fb.bmp", bmp.data(), bmp.size())) result = -1;
  return result;
}

void state_dump_regs_json(const char* dir, const char* base, u32 frame) {
  Member m = open_member(dir, base, ".regs.json");
  FILE* f = m.f;
  if (!f) return;
  const Ppu* ppu = g_snes ? g_snes->ppu : nullptr;
  if (ppu) {
    const PpuRegs& r = ppu->regs;
    fprintf(f, "{\n  \"frame\": %u,\n", frame);
    fprintf(f, "  \"inidisp\": %u, \"obsel\": %u, \"bgmode\": %u, \"mosaic\": %u,\n", r.inidisp, r.obsel, r.bgmode,
            r.mosaic);
    fprintf(f, "  \"bgsc\": [%u, %u, %u, %u], \"bg_tile_adr\": %u,\n", r.bgsc[0], r.bgsc[1], r.bgsc[2], r.bgsc[3],
            r.bg_tile_adr);
    fprintf(f, "  \"hscroll\": [%u, %u, %u, %u], \"vscroll\": [%u, %u, %u, %u],\n", r.hscroll[0], r.hscroll[1],
            r.hscroll[2], r.hscroll[3], r.vscroll[0], r.vscroll[1], r.vscroll[2], r.vscroll[3]);
    fprintf(f, "  \"m7sel\": %u, \"setini\": %u, \"m7matrix\": [%d, %d, %d, %d, %d, %d, %d, %d],\n", r.m7sel,
            r.setini, r.m7matrix[0], r.m7matrix[1], r.m7matrix[2], r.m7matrix[3], r.m7matrix[4], r.m7matrix[5],
            r.m7matrix[6], r.m7matrix[7]);
    fprintf(f, "  \"fixed_color\": %u, \"windowsel\": %u, \"wbgobjlog\": %u,\n", r.fixed_color, r.windowsel,
            r.wbgobjlog);
    fprintf(f, "  \"window\": [%u, %u, %u, %u],\n", r.window[0], r.window[1], r.window[2], r.window[3]);
    fprintf(f, "  \"tm\": %u, \"ts\": %u, \"tmw\": %u, \"tsw\": %u,\n", r.tm, r.ts, r.tmw, r.tsw);
    fprintf(f, "  \"cgwsel\": %u, \"cgadsub\": %u,\n", r.cgwsel, r.cgadsub);
    fprintf(f, "  \"hdmaen_last\": %u,\n  \"dma\": [\n", snes_last_hdmaen());
    const Dma* dma = g_snes->dma;
    for (int ch = 0; ch < 8; ch++) {
      // Without a DMA unit a zeroed channel stands in, so the array keeps its eight entries for
      // readers that index it.
      DmaChannel c = dma ? dma->channels[ch] : DmaChannel{};
      fprintf(f,
              "    {\"ch\": %d, \"mode\": %u, \"indirect\": %d, \"fromB\": %d, \"bAdr\": %u, \"aBank\": %u, \"aAdr\": "
              "%u, \"indBank\": %u, \"size\": %u, \"hdmaActive\": %d}%s\n",
              ch, c.mode, c.indirect, c.from_b, c.b_address, c.a_bank, c.a_address, c.indirect_bank, c.size,
              c.hdma_active, ch < 7 ? "," : "");
    }
    fprintf(f, "  ]\n}\n");
  }
  close_member(m);
}

int state_dump(const char* dir, const char* base, const u32* pixels, i32 pitch, i32 margin, i32 height, u32 frame,
               char* why, size_t why_size) {
  // Must come before the first member, or failures from an earlier dump would make this one fail.
  g_outcome = {};
  if (why && why_size) why[0] = 0;
  // The result can be ignored, as here and below, because each failure it returns is already in
  // g_outcome.
  state_dump_framebuffer(dir, base, pixels, pitch, margin, height);
  write_counted(dir, base, ".wram.bin", g_wram, kWramSize);

  const Snes* snes = g_snes;
  const Ppu* ppu = snes ? snes->ppu : nullptr;
  if (ppu) {
    std::vector<u8> vram = word_bytes(ppu->mem.vram, 0x8000);
    write_counted(dir, base, ".vram.bin", vram.data(), vram.size());
    std::vector<u8> cgram = word_bytes(ppu->mem.cgram, 256);
    write_counted(dir, base, ".cgram.bin", cgram.data(), cgram.size());
    std::vector<u8> oam = word_bytes(ppu->mem.oam, 256);
    // The 256 words give 512 bytes and the high table follows them, 544 in all.
    oam.insert(oam.end(), ppu->mem.oam_high, ppu->mem.oam_high + 32);
    write_counted(dir, base, ".oam.bin", oam.data(), oam.size());
  }
  const Cart* cart = snes ? snes->cart : nullptr;
  if (cart && cart->sram && cart->sram_size > 0) write_counted(dir, base, ".sram.bin", cart->sram, cart->sram_size);
  if (snes && snes->apu) write_counted(dir, base, ".apu_ram.bin", snes->apu->ram, kApuRamSize);

  state_dump_regs_json(dir, base, frame);
  dump_ppu_writes(dir, base, frame);
  dump_dma_events(dir, base, frame);
  if (cart && cart->gsu) dump_gsu_log(dir, base);
  dump_apu_events(dir, base);

  Member info = open_member(dir, base, ".info.json");
  if (FILE* f = info.f) {
    // The same calculation as the picture writer's, so fb_width agrees with the row length of the
    // raw file.
    const StateDumpGeometry g = state_dump_geometry(pitch, margin);
    fprintf(f,
            "{\"frame\": %u, \"fb_width\": %d, \"fb_height\": %d, \"pixel_format\": \"BGRX8888\", \"source\": "
            "\"vantor\", \"layer_mask\": %u, \"sram_size\": %u, \"master_clock\": %llu, \"vpos\": %u, \"hpos\": %u}\n",
            frame, g.width, pixels ? height : 0, ppu_layer_mask(), cart ? cart->sram_size : 0,
            (unsigned long long)g_cpu.master_cycles, snes ? snes->line : 0, snes ? snes->dot : 0);
    close_member(info);
  }
  // Every member counts: a dump with any file missing or cut is no dump to
  // compare against.
  const Outcome& o = g_outcome;
  // Read only after the info member is closed, so that its own failure counts too.
  if (!o.failed) return 0;
  if (why && why_size) {
    // The tail counts the failures after the first: three failed members read "and 2 more files".
    if (o.failed == 1) snprintf(why, why_size, "cannot write '%s': %s", o.first.c_str(), o.reason.c_str());
    else
      snprintf(why, why_size, "cannot write '%s': %s (and %d more files)", o.first.c_str(), o.reason.c_str(),
               o.failed - 1);
  }
  return -1;
}
