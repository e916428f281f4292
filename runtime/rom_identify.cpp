// runtime/rom_identify.cpp — ROM identification against the known dumps and
// header descriptions.
#include "runtime/rom_identify.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "base/file_open.h"
#include "console/rom_loader.h"
#include "runtime/digest.h"

namespace {

// Decides whether a ROM image is the wanted dump and words the answer for the user. The file is
// read whole, a copier header is skipped, and the digests of the rest are compared with the known
// dumps and the expected SHA-256. Only a mismatch leads on to the archive test and the header
// description, which serve the message and not the acceptance. A null title selects the short
// wording throughout. The internal header is found by scoring its possible places, and this table
// is indexed by its region byte.
const char* const kRegionNames[] = {
    "Japan",  "North America", "Europe", "Sweden",    "Finland",     "Denmark",       "France",
    "Netherlands", "Spain",    "Germany", "Italy",    "China",       "Indonesia",     "South Korea",
    "International", "Canada", "Brazil", "Australia",
};

bool present(const char* text) { return text && *text; }

bool digest_equal(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

// The upper range takes in the half-width katakana of JIS X 0201, which Japanese titles use.
bool printable_title_byte(u8 c) { return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xDF); }

// Archive signatures, each tested only when the file holds all its bytes.
const char* archive_kind(const u8* d, u64 n) {
  // The three endings are a local file header, the end record of an empty archive, and a spanned
  // archive.
  if (n >= 4 && d[0] == 'P' && d[1] == 'K' &&
      ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
    return "ZIP";
  static const u8 seven_zip[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  if (n >= 6 && memcmp(d, seven_zip, 6) == 0) return "7-Zip";
  // These six bytes are common to the RAR 4 and RAR 5 signatures, which differ only after them.
  static const u8 rar[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};
  if (n >= 6 && memcmp(d, rar, 6) == 0) return "RAR";
  if (n >= 2 && d[0] == 0x1F && d[1] == 0x8B) return "gzip";
  return nullptr;
}

// The best-scoring header place, or -1 when none scores above 5.
i64 best_header_place(const u8* data, u64 size) {
  static const u32 places[] = {0x7FC0, 0xFFC0, 0x40FFC0, 0x407FC0};
  i32 best = -1;
  i64 where = -1;
  for (u32 place : places) {
    i32 score = rom_header_score(data, size, place);
    // Strictly greater, so on a tie the earlier place in the list wins.
    if (score > best) {
      best = score;
      where = place;
    }
  }
  // Without a matching checksum pair the score reaches at most 2 + 2 + 1 = 5, so a header is
  // accepted only with one. The pair alone gives 4 and needs further support.
  return best > 5 ? where : -1;
}

// On success the caller frees *data. An empty file succeeds with null and 0, which rom_identify
// then reports as empty; on failure both outputs stay null and 0.
bool read_whole_file(const char* path, u8** data, u64* size) {
  *data = nullptr;
  *size = 0;
  FILE* f = file_open_read(path);
  if (!f) return false;
  bool ok = fseek(f, 0, SEEK_END) == 0;
  long length = ok ? ftell(f) : -1;
  ok = length >= 0 && fseek(f, 0, SEEK_SET) == 0;
  u8* bytes = nullptr;
  if (ok && length > 0) {
    bytes = static_cast<u8*>(malloc((size_t)length));
    ok = bytes && fread(bytes, 1, (size_t)length, f) == (size_t)length;
  }
  fclose(f);
  if (!ok) {
    free(bytes);
    return false;
  }
  *data = bytes;
  *size = (u64)length;
  return true;
}

}  // namespace

i32 strbuf_appendf(char* buffer, u32 size, const char* fmt, ...) {
  if (!buffer || size == 0) return 0;
  const size_t used = strnlen(buffer, size);
  // Also catches a buffer without a terminator, where used equals size. With size 8 and "abcde"
  // inside, two more characters fit before the terminator.
  if (used + 1 >= size) return (i32)used;
  va_list args;
  va_start(args, fmt);
  const int formatted = vsnprintf(buffer + used, size - used, fmt, args);
  va_end(args);
  return formatted;
}

// Each digest the row carries must agree, and a null argument fails against a digest that is
// present. A row with only a CRC-32 is decided by that alone; a row with no digests matches
// nothing.
bool rom_dump_matches(const RomDumpRecord* row, const char* sha256, const char* sha1, const char* crc32) {
  if (!row) return false;
  bool any = false;
  if (present(row->sha256)) {
    if (!digest_equal(row->sha256, sha256)) return false;
    any = true;
  }
  if (present(row->sha1)) {
    if (!digest_equal(row->sha1, sha1)) return false;
    any = true;
  }
  if (present(row->crc32)) {
    if (!digest_equal(row->crc32, crc32)) return false;
    any = true;
  }
  return any;
}

// Looks at SHA-256 only, so rows known just by SHA-1 or CRC-32 are not found. The first match
// wins.
i32 rom_dump_find(const RomDumpRecord* rows, i32 count, const char* sha256) {
  if (!rows || !sha256) return -1;
  for (i32 i = 0; i < count; i++)
    if (digest_equal(rows[i].sha256, sha256)) return i;
  return -1;
}

i32 rom_header_score(const u8* data, u64 size, u32 place) {
  // The reads below go up to offset 0x3D; widening place to 64 bits keeps the sum from wrapping.
  if (!data || size < (u64)place + 64) return -1;
  const u8* h = data + place;
  // The header stores the checksum at 0x1E and its complement at 0x1C, so 0x1234 pairs with
  // 0xEDCB.
  bool checksum_pair = (u16)(read_le16(h + 0x1E) ^ read_le16(h + 0x1C)) == 0xFFFF;
  i32 score = checksum_pair ? 4 : 0;
  u8 map_mode = h[0x15];
  u8 nibble = map_mode & 0x0F;
  bool hirom_place = (place & 0xFFFF) == 0xFFC0;
  bool suits = hirom_place ? (nibble == 1 || nibble == 5) : (nibble == 0 || nibble == 2 || nibble == 3);
  // A map mode that suits the place raises the base score from 4 to 6, or from 0 to 2; it replaces
  // the base and does not add to it.
  if (map_mode >= 0x20 && map_mode <= 0x3F && suits) score = checksum_pair ? 6 : 2;
  int printable = 0;
  for (int i = 0; i < 21; i++) printable += printable_title_byte(h[i]);
  if (printable >= 19) score += 2;
  // The emulation-mode reset vector; a plausible one points into the upper half of the bank, where
  // ROM is mapped.
  if (read_le16(h + 0x3C) >= 0x8000) score += 1;
  return score;
}

// Sums the largest power-of-two part once, then repeats the remainder until it fills an equal
// part. For 3 MiB, the first 2 MiB count once and the last 1 MiB twice. The sum wraps at 16 bits.
u16 rom_checksum(const u8* data, u64 size) {
  if (!data || size == 0) return 0;
  u64 p = 1;
  while (p * 2 <= size) p *= 2;
  u16 sum = 0;
  for (u64 i = 0; i < p; i++) sum = (u16)(sum + data[i]);
  if (size > p) {
    u64 rest = size - p;
    for (u64 i = 0; i < p; i++) sum = (u16)(sum + data[p + i % rest]);
  }
  return sum;
}

bool rom_header_text(const u8* data, u64 size, bool short_form, char* out, u32 out_size) {
  // Cleared first, so a false return leaves an empty string.
  if (out && out_size) out[0] = 0;
  i64 place = data ? best_header_place(data, size) : -1;
  if (place < 0 || !out || out_size == 0) return false;
  const u8* h = data + place;
  char title[22];
  for (int i = 0; i < 21; i++) {
    u8 c = h[i];
    // Quotes would break the quoted title in the message, and katakana bytes, though they score as
    // printable, are not ASCII; both become spaces. A title made only of such bytes is trimmed to
    // nothing.
    title[i] = (c < 0x20 || c > 0x7E || c == '"') ? ' ' : (char)c;
  }
  int n = 21;
  while (n && title[n - 1] == ' ') n--;
  title[n] = 0;
  unsigned version = h[0x1B];
  u8 region_byte = h[0x19];
  // Region bytes past the table give null, and the region is left out of the text.
  const char* region = region_byte < sizeof kRegionNames / sizeof kRegionNames[0] ? kRegionNames[region_byte] : nullptr;
  u16 checksum = read_le16(h + 0x1E);
  // The sum runs over the whole image, so a copier header must already have been skipped.
  bool good = (u16)(checksum ^ read_le16(h + 0x1C)) == 0xFFFF && checksum == rom_checksum(data, size);
  if (short_form) {
    snprintf(out, out_size, "header \"%s\" v1.%u", title, version);
    if (region) strbuf_appendf(out, out_size, ", %s", region);
    if (!good) strbuf_appendf(out, out_size, ", checksum mismatch");
  } else {
    snprintf(out, out_size, "Its header reads \"%s\" v1.%u", title, version);
    if (region) strbuf_appendf(out, out_size, " (%s)", region);
    strbuf_appendf(out, out_size, "%s",
                   good ? "." : ", but its checksum no longer matches, so it has been patched or is a bad dump.");
  }
  return true;
}

bool rom_header_describe(const u8* data, u64 size, char* out, u32 out_size) {
  return rom_header_text(data, size, false, out, out_size);
}

i32 rom_identify(const u8* data, u64 size, const RomDumpRecord* dumps, i32 dump_count, const char* expected_sha256,
                 const char* title, const char* hint, RomCheckResult* result, char* message, u32 message_size) {
  RomCheckResult local;
  RomCheckResult* r = result ? result : &local;
  memset(r, 0, sizeof *r);
  // The cleared value 0 would name the first dump.
  r->matched_index = -1;
  if (message && message_size) message[0] = 0;
  bool has_message = message && message_size;

  if (!data || size == 0) {
    r->verdict = kRomUnreadable;
    if (has_message)
      snprintf(message, message_size, "%s", title ? "This file is empty." : "Cannot read this file (it is empty).");
    return r->verdict;
  }

  // A copier header leaves the size 512 past a multiple of 1024.
  const u8* image = data;
  u64 image_size = size;
  // For example, a file of 524800 bytes is treated as an image of 524288.
  if (size % 1024 == 512) {
    image += 512;
    image_size -= 512;
  }

  u8 sha256[32], sha1[20];
  sha256_digest(image, image_size, sha256);
  sha1_digest(image, image_size, sha1);
  digest_to_hex(sha256, 32, r->sha256_hex);
  digest_to_hex(sha1, 20, r->sha1_hex);
  snprintf(r->crc32_hex, sizeof r->crc32_hex, "%08X", crc32_digest(image, image_size));

  for (i32 i = 0; dumps && i < dump_count; i++) {
    if (!rom_dump_matches(&dumps[i], r->sha256_hex, r->sha1_hex, r->crc32_hex)) continue;
    // The first matching row is kept unless a later one carries the expected digest: if rows 0 and
    // 3 both match and row 3 is the expected dump, the index ends as 3.
    if (r->matched_index < 0 || digest_equal(dumps[i].sha256, expected_sha256)) r->matched_index = i;
  }

  // With no expected digest, whatever was read is accepted, archives included. The message stays
  // empty on acceptance.
  if (!present(expected_sha256) || digest_equal(r->sha256_hex, expected_sha256)) {
    r->verdict = kRomAccepted;
    return r->verdict;
  }

  if (r->matched_index < 0) {
    // Tests the file from its first byte, not the image: an archive whose size happens to be 512
    // past a multiple of 1024 would otherwise lose its signature.
    if (const char* kind = archive_kind(data, size)) {
      r->verdict = kRomArchive;
      r->archive_kind = kind;
      if (has_message) {
        if (title)
          snprintf(message, message_size,
                   "This is a %s archive, not a ROM. Extract it first, then select the .sfc or .smc file that was "
                   "inside.",
                   kind);
        else
          snprintf(message, message_size, "This is a %s archive: extract the ROM from it first.", kind);
      }
      return r->verdict;
    }
  }

  r->verdict = r->matched_index < 0 ? kRomUnknown : kRomWrongDump;
  if (!has_message) return r->verdict;

  i32 wanted_row = rom_dump_find(dumps, dump_count, expected_sha256);
  const char* wanted_label =
      wanted_row >= 0 && present(dumps[wanted_row].label) ? dumps[wanted_row].label : "the original ROM";
  char wanted[256];
  snprintf(wanted, sizeof wanted, "%s (SHA-256 %s)", wanted_label, expected_sha256);

  char header[256];
  bool short_form = title == nullptr;
  bool has_header = rom_header_text(image, image_size, short_form, header, sizeof header);

  if (r->verdict == kRomUnknown) {
    if (short_form) {
      snprintf(message, message_size, "Not a known dump");
      if (has_header) strbuf_appendf(message, message_size, " (%s)", header);
      strbuf_appendf(message, message_size, ". Select %s.", wanted);
    } else {
      // Appending works here because the message was emptied at the start.
      if (has_header) strbuf_appendf(message, message_size, "%s ", header);
      strbuf_appendf(message, message_size,
                     "This file does not match any known dump (its SHA-256 is %s). It may be another revision or "
                     "region, a hack, a translation or a bad dump. %s needs %s.",
                     r->sha256_hex, title, wanted);
    }
  } else {
    const RomDumpRecord* row = &dumps[r->matched_index];
    const char* label = present(row->label) ? row->label : "a different ROM";
    if (short_form) {
      snprintf(message, message_size, "Wrong ROM: this is %s. Select %s.", label, wanted);
    } else {
      snprintf(message, message_size, "This is %s. %s needs %s.", label, title, wanted);
      if (present(row->note)) strbuf_appendf(message, message_size, " %s", row->note);
    }
  }
  // Reached only for unknown and wrong dumps; the archive message returns earlier without the
  // hint.
  if (!short_form && present(hint)) strbuf_appendf(message, message_size, " %s", hint);
  return r->verdict;
}

i32 rom_verify_file(const char* path, const RomDumpRecord* dumps, i32 dump_count, const char* expected_sha256,
                    const char* title, const char* hint, RomCheckResult* result, char* message, u32 message_size) {
  RomCheckResult local;
  RomCheckResult* r = result ? result : &local;
  if (message && message_size) message[0] = 0;
  // Nothing can be compared, so the file is not opened: even a missing path is accepted, with the
  // digest texts left empty.
  if (!present(expected_sha256)) {
    memset(r, 0, sizeof *r);
    r->matched_index = -1;
    return r->verdict = kRomAccepted;
  }
  u8* data = nullptr;
  u64 size = 0;
  // What no ROM image can be is judged by its size, before a byte is read.
  struct stat st;
  // A failed stat is not judged here; it falls through to the read, which reports the file as
  // unreadable.
  if (path && stat(path, &st) == 0 && S_ISREG(st.st_mode) && (u64)st.st_size > kRomMaxFileSize) {
    memset(r, 0, sizeof *r);
    r->matched_index = -1;
    r->verdict = kRomUnknown;
    if (message && message_size)
      snprintf(message, message_size,
               title ? "This file is %llu bytes, more than any ROM image can be (at most %llu bytes), so it is not one."
                     : "Not a ROM: %llu bytes, at most %llu.",
               (unsigned long long)st.st_size, (unsigned long long)kRomMaxFileSize);
    return r->verdict;
  }
  if (!path || !read_whole_file(path, &data, &size)) {
    memset(r, 0, sizeof *r);
    r->matched_index = -1;
    r->verdict = kRomUnreadable;
    if (message && message_size)
      snprintf(message, message_size, "%s",
               title ? "This file could not be read. It may have been moved or deleted." : "Cannot read this file.");
    return r->verdict;
  }
  i32 verdict = rom_identify(data, size, dumps, dump_count, expected_sha256, title, hint, r, message, message_size);
  // The result holds no pointer into the data, so it stays valid after this.
  free(data);
  return verdict;
}
