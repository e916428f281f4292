// console/msu1.cpp — the MSU-1 device: registers, the data port, track
// streaming and the mix into host blocks.
#include "console/msu1.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <strings.h>
#include <sys/types.h>
#include <vector>

#include "console/audio_pull.h"
#include "base/env.h"
#include "base/file_open.h"
#include "console/snes.h"

// Serves an eight-register sound and data device from files on the host and adds its playing track
// to the emulator's audio blocks. Start-up settles a base name from the environment or the ROM
// path, and file names are built from that base. Register writes select and start a track or seek
// in the data file; register reads return status, data bytes or the identifier. The mixer then
// pulls track frames, resamples them to the output rate and adds them to the block. All of it
// works on this one record, so register access takes the emulation lock that the mixer's caller
// already holds.
Msu1State g_msu1;

namespace {

// Six characters for registers 2 to 7, so register minus 2 stays a valid index.
constexpr const char kIdentifier[] = "S-MSU1";
constexpr u32 kMaxPrefixes = 16;

// Set when VANTOR_MSU1 or the ROM path did not fit the base: every name made
// from it counts as missing rather than naming some other file.
bool g_base_truncated;

inline i16 clamp16(i32 v) { return static_cast<i16>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

inline u32 read_u32le(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}

bool ascii_ieq(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

bool ends_with_nocase(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, suffix) == 0;
}

// Must run before clear_registers, which overwrites both handles without closing them.
void close_files() {
  Msu1State* m = &g_msu1;
  if (m->track) fclose(m->track);
  if (m->data) fclose(m->data);
  m->track = nullptr;
  m->data = nullptr;
}

// Everything but the mixer state goes back to its start value.
void clear_registers() {
  Msu1State* m = &g_msu1;
  m->enabled = 0;
  m->automatic = 0;
  m->base_known = 0;
  std::memset(m->base, 0, sizeof(m->base));
  m->track = nullptr;
  m->loop_point = 0;
  m->header_size = 0;
  m->playing = 0;
  m->repeat = 0;
  m->track_error = 0;
  m->volume = 0;
  m->track_low = 0;
  m->data = nullptr;
  m->data_tried = 0;
  std::memset(m->seek, 0, sizeof(m->seek));
  g_base_truncated = false;
}

// Cuts a text of 1024 bytes or more to 1023 plus the terminator and raises the flag that makes
// pack_file_name refuse it.
void set_base(const char* text, size_t length) {
  Msu1State* m = &g_msu1;
  g_base_truncated = length >= sizeof(m->base);
  if (g_base_truncated) length = sizeof(m->base) - 1;
  std::memcpy(m->base, text, length);
  m->base[length] = 0;
}

// A pack made on a system whose names ignore case may name its files
// "A-1.PCM" or "game.MSU": when the exact name is missing, a file in the same
// folder whose name differs only in the letter case of the extension is
// taken (the first in name order).
FILE* open_pack_file(const char* path, size_t extension_length) {
  if (FILE* f = file_open_read(path)) return f;
  const char* slash = std::strrchr(path, '/');
  // A path without a slash is searched in the current folder; a file directly under the root keeps
  // "/" as its folder.
  const std::string folder = slash ? std::string(path, slash == path ? 1 : static_cast<size_t>(slash - path)) : ".";
  const std::string leaf = slash ? slash + 1 : path;
  if (leaf.size() <= extension_length) return nullptr;
  const size_t stem = leaf.size() - extension_length;
  std::vector<std::string> matches;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The stem must match exactly and only the extension ignores case, so "A-1.PCM" is accepted
    // for "A-1.pcm" but "a-1.pcm" is not.
    if (name.size() == leaf.size() && name.compare(0, stem, leaf, 0, stem) == 0 &&
        strcasecmp(name.c_str() + stem, leaf.c_str() + stem) == 0) {
      matches.push_back(name);
    }
  }
  if (matches.empty()) return nullptr;
  std::sort(matches.begin(), matches.end());
  return file_open_read((folder + "/" + matches.front()).c_str());
}

// The full name of a pack file into path; false when it does not fit (a cut
// name must never be opened).
bool pack_file_name(char* path, size_t capacity, const char* suffix_format, u32 number) {
  if (g_base_truncated) return false;
  char suffix[32];
  std::snprintf(suffix, sizeof(suffix), suffix_format, number);
  const int n = std::snprintf(path, capacity, "%s%s", g_msu1.base, suffix);
  // snprintf returns the length without the terminator, so a 1019-byte base plus ".msu" (1023)
  // fits in 1024 and a 1020-byte base does not.
  return n >= 0 && static_cast<size_t>(n) < capacity;
}

void open_data_file() {
  Msu1State* m = &g_msu1;
  if (m->data_tried) return;
  // Set before the attempt, so a missing file costs one folder search per initialisation and not
  // one for each read of the data port.
  m->data_tried = 1;
  char path[kMsu1BaseSize];
  if (pack_file_name(path, sizeof(path), ".msu", 0)) m->data = open_pack_file(path, 4);
}

void seek_data() {
  Msu1State* m = &g_msu1;
  open_data_file();
  if (!m->data) return;
  // The four seek bytes are a little-endian byte offset: 00 01 00 00 moves to byte 256.
  fseeko(m->data, static_cast<off_t>(read_u32le(m->seek)), SEEK_SET);
}

FILE* open_track_file(u16 track) {
  Msu1State* m = &g_msu1;
  char path[kMsu1BaseSize];
  // A provider replaces the naming rule entirely: its refusal counts as a missing track, and its
  // path gets no search for other letter cases.
  if (m->track_provider) {
    if (!m->track_provider(m->track_provider_ctx, m->base, track, path, sizeof(path))) return nullptr;
    return file_open_read(path);
  }
  if (!pack_file_name(path, sizeof(path), "-%u.pcm", track)) return nullptr;
  return open_pack_file(path, 4);
}

// Leaves the new track stopped at its first frame; a later write to register 7 has to start it. On
// failure the error flag stays up until another track is selected.
void select_track(u16 track) {
  Msu1State* m = &g_msu1;
  if (m->track) fclose(m->track);
  m->track = nullptr;
  m->playing = 0;
  m->track_error = 0;
  // Position and carried frames belong to the previous track; left in place, its last frames would
  // be heard at the start of the new one.
  m->position = 0;
  m->carried = 0;
  m->track = open_track_file(track);
  if (!m->track) {
    m->track_error = 1;
    return;
  }
  u8 header[8];
  if (fread(header, 1, sizeof(header), m->track) == sizeof(header) && std::memcmp(header, "MSU1", 4) == 0) {
    m->header_size = 8;
    m->loop_point = read_u32le(header + 4);
  } else {
    m->header_size = 0;
    m->loop_point = 0;
    // Without the header the eight bytes just read are sound, so reading starts over from byte 0.
    fseeko(m->track, 0, SEEK_SET);
  }
}

// Reads up to count frames into dst; returns the frames read.
u32 read_frames(i16* dst, u32 count) {
  u8* bytes = reinterpret_cast<u8*>(dst);
  // Items of four bytes make fread count whole stereo frames; a partial frame at the end of the
  // file is not counted.
  const u32 got = static_cast<u32>(fread(bytes, 4, count, g_msu1.track));
  // The file is little-endian whatever the host is.
  for (u32 i = 0; i < got * 2; i++) {
    // Converting in place works because sample i is written over the same two bytes it was read
    // from: 34 12 becomes 0x1234.
    dst[i] = static_cast<i16>(static_cast<u16>(bytes[2 * i] | bytes[2 * i + 1] << 8));
  }
  return got;
}

// Fills frames [from, n) of the block buffer from the track, looping once per
// block when repeat is on; what cannot be read ends playback and stays silent.
void fill_from_track(u32 from, u32 n) {
  Msu1State* m = &g_msu1;
  u32 have = from + read_frames(m->frames + 2 * from, n - from);
  if (have < n && m->repeat) {
    // The loop point counts frames after the header: frame 100 in a file with a header lies at 8 +
    // 100 * 4 = byte 408.
    const u64 loop_offset = static_cast<u64>(m->header_size) + static_cast<u64>(m->loop_point) * 4;
    if (fseeko(m->track, static_cast<off_t>(loop_offset), SEEK_SET) == 0) {
      have += read_frames(m->frames + 2 * have, n - have);
    }
  }
  // Also reached when the looped part is shorter than what the block still needs. The frames read
  // so far are still mixed; only later blocks are skipped.
  if (have < n) {
    m->playing = 0;
    std::memset(m->frames + 2 * have, 0, static_cast<size_t>(n - have) * 2 * sizeof(i16));
  }
}

// The buffer only grows. When realloc fails, the old buffer and its capacity remain valid and the
// caller leaves the block as it was.
bool grow_buffer(u32 n) {
  Msu1State* m = &g_msu1;
  if (n <= m->frames_capacity) return true;
  void* grown = std::realloc(m->frames, static_cast<size_t>(n) * 2 * sizeof(i16));
  if (!grown) return false;
  m->frames = static_cast<i16*>(grown);
  m->frames_capacity = n;
  return true;
}

}  // namespace

void msu1_init_from_env() {
  Msu1State* m = &g_msu1;
  close_files();
  clear_registers();
  m->volume = 255;
  const char* value = env_text("VANTOR_MSU1");
  if (!value) return;
  m->enabled = 1;
  if (ascii_ieq(value, "1") || ascii_ieq(value, "on") || ascii_ieq(value, "auto") || ascii_ieq(value, "true")) {
    // No base yet, so the device stays inactive until msu1_set_rom_path supplies one.
    m->automatic = 1;
  } else {
    set_base(value, std::strlen(value));
    m->base_known = 1;
  }
  std::printf("[MSU-1] enabled: base='%s'\n", m->base_known ? m->base : "(awaiting ROM path)");
  std::fflush(stdout);
  // The mod system hands over the pack's folder, not its base name.
  if (m->base_known) msu1_autodetect_pack();
}

void msu1_set_rom_path(const char* path) {
  Msu1State* m = &g_msu1;
  // Only the first usable path counts: once the base is known, later calls change nothing.
  if (!m->enabled || !m->automatic || m->base_known || !path || !*path) return;
  size_t length = std::strlen(path);
  const char* dot = std::strrchr(path, '.');
  const char* separator = nullptr;
  for (const char* c = path; *c; c++) {
    if (*c == '/' || *c == '\\') separator = c;
  }
  // A dot inside a folder name is no extension: "/roms/game.sfc" becomes "/roms/game", while
  // "/packs.v2/game" stays whole.
  if (dot && (!separator || dot > separator)) length = static_cast<size_t>(dot - path);
  set_base(path, length);
  m->base_known = 1;
  msu1_autodetect_pack();
}

// Replaces the base only when a pack is found; in every other case the base stays as it was, even
// if it names a folder.
void msu1_autodetect_pack() {
  Msu1State* m = &g_msu1;
  if (g_base_truncated) return;
  std::string folder = m->base;
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return;

  // Name order makes "the first found" the same on every system.
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());

  std::string prefixes[kMaxPrefixes];
  int counts[kMaxPrefixes] = {};
  u32 used = 0;
  for (const std::string& name : names) {
    // Seven characters is the shortest possible track name, as in "a-1.pcm".
    if (name.size() < 7 || !ends_with_nocase(name, ".pcm")) continue;
    const std::string stem = name.substr(0, name.size() - 4);
    size_t digits = stem.size();
    while (digits > 0 && stem[digits - 1] >= '0' && stem[digits - 1] <= '9') digits--;
    // Skips names with no number, nothing before the number, or no dash in front of it. For
    // "game-12" the digits start at 5, the dash is at 4 and the prefix is "game".
    if (digits == stem.size() || digits == 0 || stem[digits - 1] != '-') continue;
    const std::string prefix = stem.substr(0, digits - 1);
    u32 k = 0;
    while (k < used && prefixes[k] != prefix) k++;
    if (k == used) {
      // With the table full, new prefixes are ignored, but tracks of those already listed still
      // count.
      if (used == kMaxPrefixes) continue;
      prefixes[used++] = prefix;
    }
    counts[k]++;
  }
  if (used == 0) return;
  u32 best = 0;
  for (u32 k = 1; k < used; k++) {
    // Strictly greater, so on a tie the prefix met first in name order wins.
    if (counts[k] > counts[best]) best = k;
  }
  const std::string base = folder + "/" + prefixes[best];
  if (base.size() >= sizeof(m->base)) return;
  set_base(base.c_str(), base.size());
  std::printf("[MSU-1] pack base auto-detected: %s (%d tracks)\n", m->base, counts[best]);
  std::fflush(stdout);
}

bool msu1_check_pack() {
  if (!msu1_is_active()) return true;
  // A folder whose tracks were not found is still the base: the data file
  // it would name ("<folder>.msu") means nothing to the user.
  std::error_code ec;
  if (!g_base_truncated && std::filesystem::is_directory(g_msu1.base, ec)) {
    std::printf("[MSU-1] no pack found in the folder '%s': it looks there for numbered tracks 'NAME-1.pcm', "
                "'NAME-2.pcm' ... with the data file 'NAME.msu' beside them; the game runs without MSU-1 data and "
                "music\n",
                g_msu1.base);
    std::fflush(stdout);
    return false;
  }
  char path[kMsu1BaseSize];
  if (!pack_file_name(path, sizeof(path), ".msu", 0)) {
    std::printf("[MSU-1] the pack's name is too long: '%s'\n", g_msu1.base);
    std::fflush(stdout);
    return false;
  }
  // Cleared so that an older error is not reported; if the attempt leaves it at zero, the message
  // says the file does not exist.
  errno = 0;
  FILE* f = open_pack_file(path, 4);
  if (f) {
    std::fclose(f);
    return true;
  }
  const int error = errno ? errno : ENOENT;
  std::printf("[MSU-1] pack file missing: '%s' (%s); the game runs without MSU-1 data and music\n", path,
              std::strerror(error));
  std::fflush(stdout);
  return false;
}

bool msu1_is_active() { return g_msu1.enabled && g_msu1.base_known; }

u8 msu1_read(u16 address) {
  if (!msu1_is_active()) return 0;
  Msu1State* m = &g_msu1;
  host_audio_lock();
  u8 value = 0;
  const u8 reg = address & 7;
  if (reg == 0) {
    // Bit 0 is constantly set, bit 3 is the track error, bit 4 playing and bit 5 repeat: a
    // playing, repeating track reads 1 + 16 + 32 = 0x31.
    value = static_cast<u8>(1 | m->track_error << 3 | m->playing << 4 | m->repeat << 5);
  } else if (reg == 1) {
    open_data_file();
    if (m->data) {
      // Each read moves the file on by one byte; past the end, or with no data file, the port
      // returns 0.
      const int c = fgetc(m->data);
      value = c == EOF ? 0 : static_cast<u8>(c);
    }
  } else {
    value = static_cast<u8>(kIdentifier[reg - 2]);
  }
  host_audio_unlock();
  return value;
}

void msu1_write(u16 address, u8 value) {
  if (!msu1_is_active()) return;
  Msu1State* m = &g_msu1;
  host_audio_lock();
  switch (address & 7) {
    case 0:
    case 1:
    case 2:
      m->seek[address & 7] = value;
      break;
    case 3:
      m->seek[3] = value;
      // Only the write of the highest byte performs the seek, so the three lower bytes have to be
      // written first.
      seek_data();
      break;
    case 4:
      m->track_low = value;
      break;
    case 5:
      // The high byte triggers the selection with the latched low byte: 0x2C and then 0x01 select
      // track 300.
      select_track(static_cast<u16>(value << 8 | m->track_low));
      break;
    case 6:
      m->volume = value;
      break;
    case 7:
      m->repeat = (value >> 1) & 1;
      // Play is refused without an open track. Clearing the bit only pauses: file position,
      // carried frames and fraction remain, so setting it again resumes there.
      m->playing = (value & 1) && m->track && !m->track_error;
      break;
  }
  host_audio_unlock();
}

void msu1_mix(i16* out, u32 frames) {
  Msu1State* m = &g_msu1;
  if (!out || frames == 0 || !m->enabled || !m->base_known || !m->playing || !m->track) return;
  const f64 rate = audio_output_rate();
  // Track frames per output frame: 44100 / 48000 = 0.91875. A rate below 1 falls back to a step of
  // exactly 1.
  const f64 s = static_cast<f64>(kMsu1TrackRate) / (rate < 1 ? static_cast<f64>(kMsu1TrackRate) : rate);
  const f64 p = m->position;
  // One frame beyond the last position for interpolation, plus one to turn an index into a count:
  // 512 output frames at 0.91875 from position 0 end at 469.48, so n is 471.
  const u32 n = static_cast<u32>(std::floor((frames - 1) * s + p)) + 2;
  if (!grow_buffer(n)) return;

  const u32 carried = m->carried < n ? m->carried : n;
  // Frames read but not used up by the previous block come first, since the file has already moved
  // past them.
  std::memcpy(m->frames, m->carry, static_cast<size_t>(carried) * 2 * sizeof(i16));
  fill_from_track(carried, n);

  const i16* src = m->frames;
  // At volume 0 only the mixing is skipped; the track has been read and still advances, so it
  // keeps its time while muted.
  if (m->volume > 0) {
    const i32 volume = m->volume;
    for (u32 i = 0; i < frames; i++) {
      const f64 x = i * s + p;
      const u32 g = static_cast<u32>(x);
      const f64 f = x - g;
      const u32 ia = g < n - 1 ? g : n - 1;
      const u32 ib = g + 1 < n - 1 ? g + 1 : n - 1;
      for (int ch = 0; ch < 2; ch++) {
        const i32 a = src[2 * ia + ch];
        const i32 b = src[2 * ib + ch];
        // Linear interpolation between neighbouring frames: a = 100, b = 200 and f = 0.25 give
        // 125.
        const i32 sample = static_cast<i32>(a + (b - a) * f);
        out[2 * i + ch] = clamp16(out[2 * i + ch] + volume * sample / 255);
      }
    }
  }

  const f64 end = frames * s + p;
  const f64 whole = std::floor(end);
  // In the example above the end is 470.4: 470 frames are consumed, one is carried and the next
  // block starts at 0.4. If the step passes the end of the buffer, the excess stays in position.
  const u32 consumed = whole < n ? static_cast<u32>(whole) : n;
  u32 carry = n - consumed;
  // Keeps the copy within the fixed carry array.
  if (carry > kMsu1CarryFrames) carry = kMsu1CarryFrames;
  std::memcpy(m->carry, src + 2 * consumed, static_cast<size_t>(carry) * 2 * sizeof(i16));
  m->carried = carry;
  m->position = end - consumed;
}
