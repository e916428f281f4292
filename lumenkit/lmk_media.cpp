// lumenkit/lmk_media.cpp — selection, identification, report, discs and the
// MSU-1 patched copy.
#include "lumenkit/lmk_media.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/file_atomic.h"
#include "lumenkit/ips_patch.h"
#include "lumenkit/lmk_files.h"
#include "lumenkit/lmk_ini.h"
#include "lumenkit/system_files.h"
#include "runtime/digest.h"

namespace {

// Turns a chosen path into an identified game file and the texts that describe it. A selection
// runs through select_media, which resets the identity, measures the file, has a ROM hashed and
// judged by lmk_identify_media, then settles the current disc, the MSU-1 offer and the BIOS state.
// All of it lives in the LmkLauncher the caller passes in, mainly in its identity. Verdict and
// report functions only read that state, so they describe the last selection. Switching discs and
// applying the patch both end in a new selection, so each goes through the same steps.
constexpr u64 kRequiredCapacity = 640;

// Appends formatted text, stopping at the capacity (always NUL-terminated).
void append(char* buffer, u64 capacity, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// The buffer must already hold a terminated string, because the write position comes from strlen.
// Callers therefore set the first byte to 0 before the first call. Text that does not fit is cut
// by vsnprintf, and later calls then find the buffer full and add nothing.
void append(char* buffer, u64 capacity, const char* fmt, ...) {
  u64 used = strlen(buffer);
  if (used + 1 >= capacity) return;
  va_list args;
  va_start(args, fmt);
  vsnprintf(buffer + used, capacity - used, fmt, args);
  va_end(args);
}

const char* noun(const LmkLauncher* l) { return l->media_noun && *l->media_noun ? l->media_noun : "ROM"; }
const char* game_name(const LmkLauncher* l) { return l->title && *l->title ? l->title : "This game"; }
bool disc_based(const LmkLauncher* l) { return l->platform && l->platform->media_kind == 1; }
bool has_text(const char* text) { return text && *text; }

// Returns a pointer into the given path, not a copy, so a caller can subtract the two to get the
// folder length. Both slash kinds separate, and a path that ends in one gives an empty name.
const char* last_component(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

bool equal_nocase(const char* a, const char* b) {
  for (; *a && *b; a++, b++)
    if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return false;
  // At least one string has ended here, so this is true only when both have: "ab" and "abc"
  // differ.
  return *a == *b;
}

bool ends_with_sbi(const char* path) {
  u64 n = strlen(path);
  // The length test comes first because path[n - 4] would otherwise read before the string.
  // "game.SBI" passes, "gamesbi" does not.
  return n >= 4 && path[n - 4] == '.' && equal_nocase(path + n - 3, "sbi");
}

// Resets the results but leaves path, file_name, loaded and sha1 alone; select_media sets those
// itself. The empty size text and the None verdict matter later, since select_media reads them as
// "nothing was measured" and "nothing was decided".
void clear_identity(LmkIdentity& id) {
  id.size_text[0] = 0;
  id.crc32_match = id.sha256_match = id.sha1_match = 0;
  id.verdict = kLmkVerdictNone;
  id.sha256[0] = id.crc32[0] = 0;
  id.identified_as[0] = 0;
  id.message[0] = 0;
}

// Goes by the counts alone. A count without its list still counts as an expectation, and one that
// cannot be met.
bool expectations_given(const LmkLauncher* l) {
  return l->crc32_given || l->expected_sha256_count > 0 || l->expected_sha1_count > 0;
}

bool any_supported(const LmkLauncher* l) {
  for (i32 i = 0; i < l->known_dump_count && l->known_dumps; i++)
    if (l->known_dumps[i].supported) return true;
  return false;
}

// The archive kind of a whole file by its signature, or null.
const char* archive_kind(const u8* b, u64 size) {
  if (size >= 4 && b[0] == 'P' && b[1] == 'K' &&
      ((b[2] == 3 && b[3] == 4) || (b[2] == 5 && b[3] == 6) || (b[2] == 7 && b[3] == 8)))
    return "ZIP";
  // The two longer signatures need six bytes, so a shorter file can only be tested for the
  // two-byte gzip mark before the memcmp calls below.
  if (size < 6) return size >= 2 && b[0] == 0x1F && b[1] == 0x8B ? "gzip" : nullptr;
  static const u8 k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  static const u8 kRar[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};
  if (memcmp(b, k7z, 6) == 0) return "7-Zip";
  if (memcmp(b, kRar, 6) == 0) return "RAR";
  if (b[0] == 0x1F && b[1] == 0x8B) return "gzip";
  return nullptr;
}

// Verdict 3 or 4 with the message that names what the game needs.
void explain_mismatch(LmkLauncher* l, const LmkRomVariant* best, const u8* bytes, u64 size) {
  // A non-null best is a dump the game does not support here, since lmk_identify_media has already
  // returned Verified for a supported one. The bytes are those after any skipped header, so the
  // host's identify callback sees the same data that was hashed.
  LmkIdentity& id = l->identity;
  char required[kRequiredCapacity];
  lmk_required_text(l, required, sizeof required);
  const char* game = game_name(l);
  id.message[0] = 0;
  if (best) {
    id.verdict = kLmkVerdictWrongDump;
    append(id.message, sizeof id.message, "This is %s. %s needs %s.", has_text(best->label) ? best->label : "a different ROM",
           game, required);
    if (has_text(best->note)) append(id.message, sizeof id.message, " %s", best->note);
  } else {
    id.verdict = kLmkVerdictUnknown;
    char description[256] = {};
    if (l->identify) l->identify(l->identify_context, bytes, size, description, sizeof description);
    // The host fills this buffer, so the end is forced before it is read as text. An empty answer
    // selects the general wording below.
    description[sizeof description - 1] = 0;
    if (description[0])
      append(id.message, sizeof id.message, "This file matches no known dump. %s %s needs %s.", description, game, required);
    else
      append(id.message, sizeof id.message,
             "This file matches no known dump: it may be another revision or region, a hack, a translation or a bad "
             "dump. %s needs %s.",
             game, required);
  }
  if (has_text(l->identify_hint)) append(id.message, sizeof id.message, " %s", l->identify_hint);
}

// Declared ahead because select_sbi and select_media call each other. The sbi_route flag bounds
// that to one round.
void select_media(LmkLauncher* l, const char* path, bool sbi_route);

// A ".sbi" choice is handed to the host, which names the file to select next.
void select_sbi(LmkLauncher* l, const char* path) {
  // The companion is looked up relative to the disc already selected, so without one there is
  // nothing to match the SBI file with. The current selection stays as it was.
  if (!l->identity.loaded || !l->sbi_companion) {
    lmk_copy_text(l->sbi_message, sizeof l->sbi_message,
                  "Select a supported disc first, then select its matching SBI file.");
    return;
  }
  char next[512] = {};
  // On a false answer the selection is left untouched and the text the host put in sbi_message is
  // what remains to show.
  if (l->sbi_companion(l->identity.path, path, next, sizeof next, l->sbi_message, sizeof l->sbi_message)) {
    next[sizeof next - 1] = 0;
    l->sbi_message[sizeof l->sbi_message - 1] = 0;
    // The answer is selected as it is: another ".sbi" answer would ask the
    // host again and again.
    select_media(l, next, false);
  }
}

// Reads the opened file and identifies it; the size text comes first.
void read_and_identify(LmkLauncher* l, FILE* f) {
  // Leaves the verdict at None when the size cannot be found or is zero; select_media turns that
  // into a message for a ROM. Each failure after the size is known sets Unreadable here.
  LmkIdentity& id = l->identity;
  if (fseeko(f, 0, SEEK_END) != 0) return;
  off_t size = ftello(f);
  if (size <= 0) return;
  // Both units use 1048576 as the divisor, so 1572864 bytes show as "1.50 MB (12 Mbit)". The Mbit
  // figure is a whole number, rounded down.
  snprintf(id.size_text, sizeof id.size_text, "%.2f MB (%ld Mbit)", (double)size / 1048576.0,
           (long)((u64)size * 8 / 1048576));
  if (disc_based(l)) return;
  // Disc images are never read whole; a ROM image larger than any known one
  // is refused before a buffer is sized for it.
  if ((u64)size > kLmkRomFileMax) {
    fprintf(stderr, "launcher: cannot read %s: %s\n", id.path, strerror(EFBIG));
    id.verdict = kLmkVerdictUnreadable;
    lmk_copy_text(id.message, sizeof id.message, "This file could not be read.");
    return;
  }
  u8* bytes = (u8*)malloc((size_t)size);
  // The position is at the end after measuring, so it must go back to the start first. A failed
  // allocation, a failed seek and a short read all end in the same verdict, and free below accepts
  // the null pointer.
  bool ok = bytes && fseeko(f, 0, SEEK_SET) == 0 && fread(bytes, 1, (size_t)size, f) == (size_t)size;
  if (ok) {
    lmk_identify_media(l, bytes, (u64)size);
  } else {
    id.verdict = kLmkVerdictUnreadable;
    lmk_copy_text(id.message, sizeof id.message, "This file could not be read.");
  }
  free(bytes);
}

// The one place where the identity changes file. Order matters: the path is stored first, old
// results are cleared next, and the disc, patch and BIOS steps at the end read what identification
// left behind.
void select_media(LmkLauncher* l, const char* path, bool sbi_route) {
  LmkIdentity& id = l->identity;
  // Under the lock only the path already selected may be selected again, which re-reads the file.
  // A null path, which would unload it, is refused too.
  if (l->selection_lock && (!path || strcmp(path, id.path) != 0)) return;
  l->sbi_message[0] = 0;
  if (sbi_route && path && ends_with_sbi(path)) {
    select_sbi(l, path);
    return;
  }
  // The path may be the stored one itself (a repeated selection).
  char chosen[sizeof id.path];
  lmk_copy_text(chosen, sizeof chosen, path);
  id.loaded = chosen[0] ? 1 : 0;
  // chosen has the size of id.path, so the whole array can be copied over. An empty path unloads
  // the media: loaded becomes 0 and no file is opened below.
  memcpy(id.path, chosen, sizeof chosen);
  id.sha1[0] = 0;
  l->selection_text[0] = 0;
  l->selection_tag[0] = 0;
  lmk_copy_text(id.file_name, sizeof id.file_name, id.loaded ? last_component(id.path) : "(none)");
  clear_identity(id);

  if (id.loaded) {
    // Any size here: a disc image is only measured.
    FILE* f = lmk_open_read(id.path, ~(u64)0);
    if (f) {
      read_and_identify(l, f);
      fclose(f);
    }
    // For a ROM, None means that identification never ran, as lmk_identify_media ends with some
    // other verdict. Disc images skip it on purpose, so None is normal for them here.
    if (!disc_based(l) && id.verdict == kLmkVerdictNone) {
      id.verdict = kLmkVerdictUnreadable;
      lmk_copy_text(id.message, sizeof id.message,
                    f ? "This file is empty." : "This file could not be opened. It may have been moved or deleted.");
    }
  }
  if (!id.size_text[0]) lmk_copy_text(id.size_text, sizeof id.size_text, "--");
  // Needs the new path and loaded flag, from which it finds the current disc and updates the disc
  // number in the settings.
  lmk_disc_resolve(l);
  lmk_disc_identify(l);
  // Offered only for the ROM whose CRC32 is the expected one, and not again once the offer was
  // taken or declined. crc32_match stays 0 for anything that was not hashed.
  l->msu1_patch_offered = l->msu1_supported && has_text(l->msu1_patch_path) && id.loaded && id.crc32_match &&
                          !l->msu1_patch_handled;
  if (l->bios_required && l->bios_check_ex) lmk_bios_refresh(l);
}

// A path stored during use wins over the default in the disc table; "" means neither is known. The
// index is not checked here, so callers keep it within both arrays.
const char* disc_path(const LmkLauncher* l, i32 index) {
  if (l->disc_paths[index][0]) return l->disc_paths[index];
  return l->discs[index].default_path ? l->discs[index].default_path : "";
}

}  // namespace

// ---- digests ----------------------------------------------------------------

u32 lmk_crc32(const void* data, u64 size) { return size ? crc32_digest(data, size) : 0; }
void lmk_sha256(const void* data, u64 size, u8 out[32]) { sha256_digest(data, size, out); }
void lmk_sha1(const void* data, u64 size, u8 out[20]) { sha1_digest(data, size, out); }
void lmk_hex20(const u8 digest[20], char out[41]) { digest_to_hex(digest, 20, out); }

// ---- selection and identification ----------------------------------------------

void lmk_select_media(LmkLauncher* l, const char* path) {
  if (l) select_media(l, path, true);
}

// Hashes the data without its copier or NES header, then decides in a fixed order: expected
// digests, supported dump, archive, and last a mismatch message or NotVerified. message and
// identified_as are written only on some paths, so select_media clears them beforehand.
void lmk_identify_media(LmkLauncher* l, const u8* bytes, u64 size) {
  if (!l || (!bytes && size)) return;
  LmkIdentity& id = l->identity;
  const u8* whole = bytes;
  const u64 whole_size = size;
  // A header would change each digest. A file of 524800 bytes leaves 512 over a multiple of 1024,
  // so the first 512 are skipped and 524288 are hashed. The NES mark is tested first, so such a
  // file loses 16 bytes whatever its size.
  u64 skip = 0;
  if (size > 16 && memcmp(bytes, "NES\x1A", 4) == 0)
    skip = 16;
  else if (size % 1024 == 512)
    skip = 512;
  bytes += skip;
  size -= skip;

  u32 crc = lmk_crc32(bytes, size);
  u8 sha256[32];
  u8 sha1[20];
  lmk_sha256(bytes, size, sha256);
  lmk_sha1(bytes, size, sha1);
  digest_to_hex(sha256, 32, id.sha256);
  snprintf(id.crc32, sizeof id.crc32, "%08X", crc);
  lmk_hex20(sha1, id.sha1);

  // Without crc32_given the expected value means nothing, so the match stays 0 even if the numbers
  // agree.
  id.crc32_match = l->crc32_given && l->expected_crc32 == crc;
  id.sha256_match = 0;
  // One hit in the list is enough; the list holds alternatives. The SHA-1 list below works the
  // same way, but on hex text and ignoring case.
  for (u64 i = 0; i < l->expected_sha256_count && l->expected_sha256; i++)
    if (memcmp(l->expected_sha256[i], sha256, 32) == 0) id.sha256_match = 1;
  id.sha1_match = 0;
  for (u64 i = 0; i < l->expected_sha1_count && l->expected_sha1; i++)
    if (has_text(l->expected_sha1[i]) && equal_nocase(l->expected_sha1[i], id.sha1)) id.sha1_match = 1;

  // A dump the game accepts wins over one it does not.
  const LmkRomVariant* best = nullptr;
  for (i32 i = 0; i < l->known_dump_count && l->known_dumps; i++) {
    const LmkRomVariant* dump = &l->known_dumps[i];
    if (!lmk_rom_variant_match(dump, id.sha256, id.sha1, id.crc32)) continue;
    // The first match is kept unless a later one is supported and it is not. If an unsupported A
    // and supported B and C all match, the result is B.
    if (!best || (dump->supported && !best->supported)) best = dump;
  }
  if (best && has_text(best->label)) lmk_copy_text(id.identified_as, sizeof id.identified_as, best->label);

  bool given = expectations_given(l);
  // Within one kind a single match is enough, but each kind that was given must match. With a
  // CRC32 and a SHA-256 list, a file that meets only the CRC32 fails.
  bool all_met = (!l->crc32_given || id.crc32_match) && (l->expected_sha256_count == 0 || id.sha256_match) &&
                 (l->expected_sha1_count == 0 || id.sha1_match);
  if (given && all_met) {
    id.verdict = kLmkVerdictVerified;
    return;
  }
  // A supported known dump is accepted even when the expected digests above were not met.
  if (best && best->supported) {
    id.verdict = kLmkVerdictVerified;
    return;
  }
  if (!best) {
    // Looks at the original bytes, because a ZIP of 1536 bytes would have lost its signature with
    // the 512 skipped ones. A file that matches a known dump never gets here.
    if (const char* kind = archive_kind(whole, whole_size)) {
      id.verdict = kLmkVerdictArchive;
      snprintf(id.message, sizeof id.message,
               "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.", kind,
               noun(l), noun(l));
      return;
    }
  }
  // A mismatch can only be claimed when there was something to compare with. Otherwise the file is
  // merely not verified, with no message.
  if (given || any_supported(l))
    explain_mismatch(l, best, bytes, size);
  else
    id.verdict = kLmkVerdictNotVerified;
}

// Each digest the dump lists must match; those it leaves out are ignored. A dump that lists none
// matches nothing, so an empty entry cannot claim each file.
bool lmk_rom_variant_match(const LmkRomVariant* dump, const char* sha256, const char* sha1, const char* crc32) {
  if (!dump) return false;
  const char* wanted[3] = {dump->sha256, dump->sha1, dump->crc32};
  const char* computed[3] = {sha256, sha1, crc32};
  bool any = false;
  for (int i = 0; i < 3; i++) {
    if (!has_text(wanted[i])) continue;
    any = true;
    if (!computed[i] || !equal_nocase(wanted[i], computed[i])) return false;
  }
  return any;
}

// Names the supported dumps, joined as "A (SHA-1 ...) or B (CRC32 ...)", and falls back to the
// expected digests when there are none. The buffer stays empty when nothing is known, which
// lmk_identity_report uses to drop its line.
void lmk_required_text(const LmkLauncher* l, char* buffer, u64 capacity) {
  if (!buffer || capacity == 0) return;
  buffer[0] = 0;
  if (!l) return;
  bool added = false;
  for (i32 i = 0; i < l->known_dump_count && l->known_dumps; i++) {
    const LmkRomVariant& d = l->known_dumps[i];
    if (!d.supported) continue;
    append(buffer, capacity, "%s%s", added ? " or " : "", has_text(d.label) ? d.label : "the supported ROM");
    // One digest per dump, the first present in the order SHA-256, SHA-1, CRC32, which keeps a
    // list of several dumps short.
    if (has_text(d.sha256))
      append(buffer, capacity, " (SHA-256 %s)", d.sha256);
    else if (has_text(d.sha1))
      append(buffer, capacity, " (SHA-1 %s)", d.sha1);
    else if (has_text(d.crc32))
      append(buffer, capacity, " (CRC32 %s)", d.crc32);
    added = true;
  }
  if (added) return;
  // Shows only the first entry of a list, although identification accepts any of them.
  if (l->expected_sha256_count > 0 && l->expected_sha256) {
    char hex[65];
    digest_to_hex(l->expected_sha256[0], 32, hex);
    append(buffer, capacity, "the ROM it was built from (SHA-256 %s)", hex);
  } else if (l->expected_sha1_count > 0 && l->expected_sha1 && has_text(l->expected_sha1[0])) {
    append(buffer, capacity, "the ROM it was built from (SHA-1 %s)", l->expected_sha1[0]);
  } else if (l->crc32_given) {
    append(buffer, capacity, "the ROM it was built from (CRC32 %08X)", l->expected_crc32);
  }
}

void lmk_verdict_text(const LmkLauncher* l, char* buffer, u64 capacity) {
  if (!buffer || capacity == 0) return;
  buffer[0] = 0;
  if (!l) return;
  static const char* const kTexts[] = {"%s not recognized", "%s verified",  "%s not verified",
                                       "Wrong %s",          "%s not recognized", "Archive, not a %s",
                                       "%s unreadable"};
  i32 v = l->identity.verdict;
  // The verdict is the index into kTexts, so the table must follow the enum order: 3 with the noun
  // "ROM" gives "Wrong ROM". Values outside 1 to 6 depend on whether a file is loaded. Each format
  // takes exactly one %s.
  const char* fmt = v >= 1 && v <= 6 ? kTexts[v] : l->identity.loaded ? kTexts[0] : "No %s loaded";
  snprintf(buffer, capacity, fmt, noun(l));
}

u64 lmk_identity_report(const LmkLauncher* l, char* buffer, u64 capacity) {
  if (!buffer || capacity == 0) return 0;
  buffer[0] = 0;
  if (!l) return 0;
  const LmkIdentity& id = l->identity;
  char verdict[64];
  lmk_verdict_text(l, verdict, sizeof verdict);
  append(buffer, capacity, "%s: %s\n", l->title ? l->title : "", verdict);
  append(buffer, capacity, "File: %s\n", id.loaded ? id.path : "(none)");
  // The digests are filled in together, so the SHA-256 stands for all three; it is empty when the
  // file was not hashed.
  if (id.sha256[0]) {
    append(buffer, capacity, "SHA-256: %s\n", id.sha256);
    append(buffer, capacity, "SHA-1: %s\n", id.sha1);
    append(buffer, capacity, "CRC32: %s\n", id.crc32);
  }
  if (id.identified_as[0]) append(buffer, capacity, "Identified as: %s\n", id.identified_as);
  char required[kRequiredCapacity];
  lmk_required_text(l, required, sizeof required);
  if (required[0]) append(buffer, capacity, "Required: %s\n", required);
  if (id.message[0]) append(buffer, capacity, "%s\n", id.message);
  // Measured after any cut, so it is the length of what is really in the buffer.
  return strlen(buffer);
}

bool lmk_rom_verified(const LmkLauncher* l) {
  return l && l->identity.loaded && l->identity.verdict == kLmkVerdictVerified;
}

// ---- the MSU-1 patched copy --------------------------------------------------------

void lmk_msu1_apply_patch(LmkLauncher* l) {
  // Only acts on an open offer. Each early return below leaves msu1_patch_offered and
  // msu1_patch_handled as they are, so the user can try again.
  if (!l || !l->msu1_patch_offered || !l->identity.loaded || !has_text(l->msu1_patch_path)) return;
  char rom_path[sizeof l->identity.path];
  lmk_copy_text(rom_path, sizeof rom_path, l->identity.path);
  u8* rom = nullptr;
  u8* patch = nullptr;
  u64 rom_size = 0, patch_size = 0;
  if (!lmk_read_file(rom_path, &rom, &rom_size)) return;
  if (!lmk_read_file_capped(l->msu1_patch_path, kLmkPatchFileMax, &patch, &patch_size)) {
    free(rom);
    return;
  }
  u8* out = nullptr;
  u64 out_size = 0;
  bool patched = lmk_ips_apply(rom, rom_size, patch, patch_size, &out, &out_size);
  free(rom);
  free(patch);
  if (!patched) {
    fprintf(stderr, "launcher: IPS patch failed (%s)\n", l->msu1_patch_path);
    return;
  }

  const char* name = last_component(rom_path);
  // Searched in the name only, so a dot in a folder name is not taken for the extension.
  const char* dot = strrchr(name, '.');
  // For "/roms/game.sfc" the folder is 6 long with its slash and the stem 4, which gives
  // "/roms/game.msu1.sfc". Without an extension "/roms/game" becomes "/roms/game.msu1".
  int folder_len = (int)(name - rom_path);
  int stem_len = dot ? (int)(dot - name) : (int)strlen(name);
  char target[601];
  int n = snprintf(target, sizeof target, "%.*s%.*s.msu1%s", folder_len, rom_path, stem_len, name, dot ? dot : "");
  if (n < 0 || n >= (int)sizeof target) {
    // A cut name would be another file.
    fprintf(stderr, "launcher: cannot write %s\n", target);
    free(out);
    return;
  }
  FilePublish result = file_publish(target, out, out_size, false);
  free(out);
  if (result == FilePublish::write_failed) {
    fprintf(stderr, "launcher: short write to %s\n", target);
    return;
  }
  if (result != FilePublish::ok) {
    fprintf(stderr, "launcher: cannot write %s\n", target);
    return;
  }
  fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", target);
  // Set before the selection, because select_media works out the offer anew and would look at this
  // flag.
  l->msu1_patch_handled = 1;
  lmk_select_media(l, target);
}

void lmk_skip_msu1_patch(LmkLauncher* l) {
  if (!l || !l->msu1_patch_offered) return;
  // The first flag withdraws the offer now; the second keeps later selections from bringing it
  // back.
  l->msu1_patch_offered = 0;
  l->msu1_patch_handled = 1;
}

bool lmk_read_file(const char* path, u8** out, u64* out_size) {
  return lmk_read_file_capped(path, kLmkRomFileMax, out, out_size);
}

bool lmk_read_file_capped(const char* path, u64 max, u8** out, u64* out_size) {
  if (!path || !out || !out_size) return false;
  std::string data;
  if (lmk_load_file(path, max, &data) != LmkLoad::ok) return false;
  // malloc(0) may return null, which would look like a failed allocation, so an empty file gets
  // one byte. The outputs are set only on success.
  u8* buffer = (u8*)malloc(data.empty() ? 1 : data.size());
  if (!buffer) return false;
  memcpy(buffer, data.data(), data.size());
  *out = buffer;
  *out_size = data.size();
  return true;
}

// ---- discs ------------------------------------------------------------------------------

i32 lmk_disc_count(const LmkLauncher* l) { return l ? l->disc_count : 0; }

// The result is either the table's own text or a slot in the launcher, so it must not be freed. An
// index of 8 or more gives "" even when the disc count is larger.
const char* lmk_disc_label(LmkLauncher* l, i32 index) {
  if (!l || !l->discs || index < 0 || index >= l->disc_count || index >= 8) return "";
  if (has_text(l->discs[index].label)) return l->discs[index].label;
  snprintf(l->disc_labels[index], sizeof l->disc_labels[index], "Disc %d", lmk_disc_number(l, index));
  return l->disc_labels[index];
}

i32 lmk_disc_number(const LmkLauncher* l, i32 index) {
  if (!l || !l->discs || index < 0 || index >= l->disc_count) return 0;
  // Discs without a number of their own count from 1 by position: index 2 with number 0 is disc 3.
  return l->discs[index].number < 1 ? index + 1 : l->discs[index].number;
}

i32 lmk_disc_current(const LmkLauncher* l) {
  if (!l || l->disc_count <= 0) return -1;
  i32 c = l->disc_current;
  // Clamped for display without changing the stored value: with 3 discs, a stored 5 reads as 2. -1
  // means there are no discs.
  return c < 0 ? 0 : c >= l->disc_count ? l->disc_count - 1 : c;
}

void lmk_disc_select(LmkLauncher* l, i32 index) {
  if (!l || l->disc_count <= 0 || index < 0 || index >= l->disc_count || index >= 8 || index == l->disc_current)
    return;
  // Set before the selection, since lmk_disc_resolve stores an unlisted path in the slot of the
  // current disc. If the disc has no path yet, the empty selection unloads the media but keeps
  // this index, and a new file chosen next goes into that slot.
  l->disc_current = index;
  char path[512];
  lmk_copy_text(path, sizeof path, l->discs ? disc_path(l, index) : "");
  lmk_select_media(l, path);
}

// Brings disc_current in line with the loaded file: the first disc with the same file name becomes
// current, and a file that matches none is taken as the new path of the current disc. Runs on each
// selection that select_media carries out.
void lmk_disc_resolve(LmkLauncher* l) {
  if (!l) return;
  if (l->disc_count <= 0) {
    l->disc_current = -1;
    return;
  }
  i32 count = l->disc_count < 8 ? l->disc_count : 8;
  if (l->disc_current < 0 || l->disc_current >= count) l->disc_current = 0;
  if (l->identity.loaded && l->discs) {
    bool found = false;
    for (i32 i = 0; i < count && !found; i++) {
      if (lmk_same_file_name(disc_path(l, i), l->identity.path)) {
        l->disc_current = i;
        found = true;
      }
    }
    if (!found)
      lmk_copy_text(l->disc_paths[l->disc_current], sizeof l->disc_paths[0], l->identity.path);
  }
  // The settings hold the disc's number, not its index; 0 means there is no disc table.
  l->settings.current_disc = l->discs ? lmk_disc_number(l, l->disc_current) : 0;
}

bool lmk_same_file_name(const char* a, const char* b) {
  if (!has_text(a) || !has_text(b)) return false;
  if (strcmp(a, b) == 0) return true;
  char na[128], nb[128];
  lmk_copy_text(na, sizeof na, last_component(a));
  lmk_copy_text(nb, sizeof nb, last_component(b));
  lmk_lower(na);
  lmk_lower(nb);
  // Paths that end in a separator have an empty name, so "/a/" and "/b/" do not count as the same
  // file.
  return na[0] && strcmp(na, nb) == 0;
}
