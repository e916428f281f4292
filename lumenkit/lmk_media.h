// lumenkit/lmk_media.h — choosing the game file: the selection lock, the SBI
// companion route, the whole-file read and the identification of a ROM
// against the expected digests and the known dumps, with its verdict, message
// and copyable report; the disc list of multi-disc games; and the MSU-1
// patched copy of the ROM.
#pragma once

#include "lumenkit/launcher.h"

// Verdicts of LmkIdentity.verdict.
enum : i32 {
  kLmkVerdictNone = 0,
  kLmkVerdictVerified = 1,
  kLmkVerdictNotVerified = 2,
  kLmkVerdictWrongDump = 3,
  kLmkVerdictUnknown = 4,
  kLmkVerdictArchive = 5,
  kLmkVerdictUnreadable = 6,
};

void lmk_select_media(LmkLauncher* l, const char* path);
void lmk_identify_media(LmkLauncher* l, const u8* bytes, u64 size);
bool lmk_rom_variant_match(const LmkRomVariant* dump, const char* sha256, const char* sha1, const char* crc32);
void lmk_required_text(const LmkLauncher* l, char* buffer, u64 capacity);
void lmk_verdict_text(const LmkLauncher* l, char* buffer, u64 capacity);
// The length of the report; 0 for a null buffer or a capacity of 0.
u64 lmk_identity_report(const LmkLauncher* l, char* buffer, u64 capacity);
bool lmk_rom_verified(const LmkLauncher* l);

// The copy is "<folder><stem>.msu1<ext>" beside the ROM; the ROM itself is
// never changed. It is published whole or not at all; on failure the offer
// stays open.
void lmk_msu1_apply_patch(LmkLauncher* l);
void lmk_skip_msu1_patch(LmkLauncher* l);

// A whole file in a new buffer (at least one byte) that the caller frees
// with free(); false with nothing allocated when it cannot be read: not a
// regular file, or larger than a ROM image can be (kLmkRomFileMax).
bool lmk_read_file(const char* path, u8** out, u64* out_size);
// The same with the size limit of another kind of file.
bool lmk_read_file_capped(const char* path, u64 max, u8** out, u64* out_size);

i32 lmk_disc_count(const LmkLauncher* l);
const char* lmk_disc_label(LmkLauncher* l, i32 index);
i32 lmk_disc_number(const LmkLauncher* l, i32 index);
i32 lmk_disc_current(const LmkLauncher* l);
void lmk_disc_select(LmkLauncher* l, i32 index);
void lmk_disc_resolve(LmkLauncher* l);
// Identical paths, or the same last component ignoring ASCII case.
bool lmk_same_file_name(const char* a, const char* b);

u32 lmk_crc32(const void* data, u64 size);
void lmk_sha256(const void* data, u64 size, u8 out[32]);
void lmk_sha1(const void* data, u64 size, u8 out[20]);
void lmk_hex20(const u8 digest[20], char out[41]);
