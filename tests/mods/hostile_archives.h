// tests/mods/hostile_archives.h — damaged and hostile archives, one per
// message of the archive reader, each beside a well-formed manifest so that
// only the damage can be what stops it.
#pragma once

#include <string>
#include <vector>

#include "mods/zip_writer.h"

// Builds a table of broken archives, each with a label and the error text expected from the
// archive reader. Most rows start as a list of entries, get the valid manifest put in front and
// are turned into bytes by zip_build. The damage is done before that step, either by a lambda that
// changes fields of one entry or by overriding the counts and offsets of the whole archive. Three
// rows go without a manifest: two of raw bytes and the one with too many entries.
inline const char* kDemoManifest =
    "format_version = 1\n"
    "id = \"demo\"\n"
    "version = \"1.0.0\"\n"
    "name = \"Demo\"\n"
    "\n"
    "[[target]]\n"
    "game_id = \"orvale\"\n"
    "rom_sha256 = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\"\n"
    "\n"
    "[[feature]]\n"
    "id = \"music\"\n"
    "name = \"Music\"\n";

struct HostileArchive {
  const char* label;
  std::vector<u8> bytes;
  std::string message;
};

// manifest.toml first, then the given entries.
inline ZipTestArchive with_manifest(std::vector<ZipTestEntry> entries) {
  ZipTestArchive a;
  // Method 8 is deflate, so these archives hold a compressed entry even when the added ones are
  // stored.
  a.entries.push_back(zip_entry("manifest.toml", kDemoManifest, 8));
  for (ZipTestEntry& e : entries) a.entries.push_back(std::move(e));
  return a;
}

inline std::vector<u8> build_with_manifest(std::vector<ZipTestEntry> entries) {
  return zip_build(with_manifest(std::move(entries)));
}

inline std::vector<HostileArchive> hostile_archives() {
  std::vector<HostileArchive> rows;
  auto add = [&](const char* label, std::vector<u8> bytes, std::string message) {
    rows.push_back({label, std::move(bytes), std::move(message)});
  };
  auto tweaked = [](std::string name, std::string data, u16 method, auto tweak) {
    return zip_entry(std::move(name), std::move(data), method, tweak);
  };
  const std::string payload = "payload data that compresses: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

  // An end record takes at least 22 bytes, so 21 cannot hold one. The 400 zero bytes of the next
  // row are long enough but contain no signature, which gives the other message.
  add("shorter than an end record", std::vector<u8>(21, 'P'), "not a ZIP archive");
  add("no end record", std::vector<u8>(400, 0), "ZIP end record is missing");

  ZipTestArchive many;
  // The names all differ, so a repeated name cannot be the cause of the refusal.
  for (int i = 0; i < 4097; i++) many.entries.push_back(zip_entry("f" + std::to_string(i)));
  add("4097 entries", zip_build(many), "ZIP central directory is invalid");
  ZipTestArchive a = with_manifest({});
  // 0xFFFF here and 0xFFFFFFFF in the rows below are the values with which ZIP refers a reader to
  // ZIP64 records. The reader is expected to refuse them.
  a.entry_count = 0xFFFF;
  add("ZIP64 entry count", zip_build(a), "ZIP central directory is invalid");
  a = with_manifest({});
  a.directory_offset = 0xFFFFFFFF;
  add("ZIP64 directory offset", zip_build(a), "ZIP central directory is invalid");
  a = with_manifest({});
  // 65536 bytes, far more than this small archive holds.
  a.directory_size = 0x10000;
  add("directory past the end", zip_build(a), "ZIP central directory is invalid");

  a = with_manifest({zip_entry("x", "x")});
  // The manifest and x make two records, so the third is looked for where the directory has
  // already ended.
  a.entry_count = 3;
  add("more entries counted than written", zip_build(a), "ZIP entry record is invalid");
  a = with_manifest({});
  // Offset 1 points into the first local entry, where no directory signature begins.
  a.directory_offset = 1;
  add("directory offset off the header", zip_build(a), "ZIP entry record is invalid");

  // Bit 0 of the flags marks an entry as encrypted.
  add("encrypted", build_with_manifest({tweaked("x", payload, 0, [](ZipTestEntry& e) { e.flags = 1; })}),
      "encrypted ZIP entries are not supported");
  add("method 12", build_with_manifest({zip_entry("x", payload, 12)}), "ZIP compression method is not supported");
  add("name past the end",
      build_with_manifest({tweaked("x", payload, 0, [](ZipTestEntry& e) { e.central_name_length = 0xFFFF; })}),
      "ZIP entry name is truncated");

  for (const char* name : {"../x", "/x", "C:x", ".", "a/..", "a\\..\\..\\x"}) {
    std::string shown = name;
    // The message shows the name with its backslashes turned into slashes, so a\..\..\x is
    // expected as a/../../x.
    for (char& c : shown)
      if (c == '\\') c = '/';
    add("unsafe name", build_with_manifest({zip_entry(name, payload)}), "unsafe ZIP path: " + shown);
  }
  add("symbolic link", build_with_manifest({tweaked("link", "/etc", 0, [](ZipTestEntry& e) {
        // The high byte 3 means Unix, where the upper 16 bits of the attributes hold the file
        // mode. 0120777 is a symbolic link with full permissions.
        e.made_by = 0x0314;
        e.external_attributes = 0120777u << 16;
      })}),
      "unsupported ZIP entry type: link");
  // Each entry declares 0x08000000 bytes, which is 128 MiB. The two reach exactly 256 MiB, and the
  // manifest's own bytes take the sum over it.
  add("declared sizes over 256 MiB",
      build_with_manifest({tweaked("x", "", 8, [](ZipTestEntry& e) { e.uncompressed_size = 0x08000000; }),
                           tweaked("y", "", 8, [](ZipTestEntry& e) { e.uncompressed_size = 0x08000000; })}),
      "expanded archive exceeds the size limit");
  add("ZIP64 unpacked size", build_with_manifest({tweaked("x", "", 8, [](ZipTestEntry& e) {
        e.uncompressed_size = 0xFFFFFFFF;
      })}),
      "expanded archive exceeds the size limit");

  // One more than the real signature 0x04034B50.
  add("wrong local signature",
      build_with_manifest({tweaked("x", payload, 0, [](ZipTestEntry& e) { e.local_signature = 0x04034B51; })}),
      "ZIP local entry is invalid");
  add("ZIP64 local offset",
      build_with_manifest({tweaked("x", payload, 0, [](ZipTestEntry& e) { e.local_header_offset = 0xFFFFFFFF; })}),
      "ZIP local entry is invalid");
  add("ZIP64 packed size",
      build_with_manifest({tweaked("x", payload, 0, [](ZipTestEntry& e) { e.compressed_size = 0xFFFFFFFF; })}),
      "ZIP entry payload is invalid");
  add("unpacks one byte short", build_with_manifest({tweaked("x", payload, 8, [&](ZipTestEntry& e) {
        e.uncompressed_size = u32(payload.size() + 1);
      })}),
      "cannot inflate ZIP entry: x");
  add("unpacks one byte long", build_with_manifest({tweaked("x", payload, 8, [&](ZipTestEntry& e) {
        e.uncompressed_size = u32(payload.size() - 1);
      })}),
      "cannot inflate ZIP entry: x");
  add("stored sizes differ", build_with_manifest({tweaked("x", payload, 0, [&](ZipTestEntry& e) {
        e.uncompressed_size = u32(payload.size() + 1);
      })}),
      "stored ZIP entry has inconsistent size");
  add("one flipped byte", build_with_manifest({tweaked("dir/x", payload, 0, [&](ZipTestEntry& e) {
        // One bit changes while the length stays the same, so the size checks pass and only the
        // checksum can notice.
        e.payload = payload;
        (*e.payload)[7] ^= 0x01;
      })}),
      "ZIP entry checksum failed: dir/x");
  // In this row and the next two the names are valid one by one and clash only on disk, so the
  // order of the entries decides which message appears.
  add("file where a folder must go", build_with_manifest({zip_entry("a", "file"), zip_entry("a/b", "under it")}),
      "cannot create archive parent directory: Not a directory");
  add("folder where a file must go", build_with_manifest({zip_entry("d/"), zip_entry("d", "file")}),
      "cannot extract archive entry: d");
  add("file then folder of its name", build_with_manifest({zip_entry("d", "file"), zip_entry("d/")}),
      "cannot create archive directory: File exists");
  return rows;
}
