// mods/mod_zip.cpp — reading a ".snesmod" archive's directory and unpacking
// its entries. Every offset and size sum is done in 64 bits, so no field
// value can wrap a bounds test.
#include "mods/mod_zip.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/byte_order.h"
#include "mods/mod_inflate.h"
#include "runtime/digest.h"

namespace fs = std::filesystem;

static constexpr u32 kEndSignature = 0x06054B50;
static constexpr u32 kCentralSignature = 0x02014B50;
static constexpr u32 kLocalSignature = 0x04034B50;
static constexpr u64 kEndRecordSize = 22;
static constexpr u64 kEndSearchSpan = 65557;  // record plus the longest comment
static constexpr u64 kCentralHeaderSize = 46;
static constexpr u64 kLocalHeaderSize = 30;
static constexpr u8 kMadeByUnix = 3;

// Returning false lets a caller store the message and give up in one statement; a null error just
// drops the text.
static bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

// Holds the whole archive in memory, since the other functions index into it by offset. Every
// failure leaves bytes empty.
bool mod_zip_read_file(const fs::path& path, std::vector<u8>& bytes, std::string* error) {
  bytes.clear();
  // Non-blocking so that a named pipe given as the archive cannot hang the
  // caller; regular files ignore the flag.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(error, "cannot open " + path.string());
  struct stat st {};
  // Asks the open descriptor, not the path, so the type and size checked belong to the very file
  // that is read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return fail(error, "cannot read " + path.string());
  }
  // Tested before the resize, so the file's size cannot force an allocation beyond
  // kModZipMaxBytes.
  if (st.st_size < 0 || u64(st.st_size) > kModZipMaxBytes) {
    close(fd);
    return fail(error, "archive is too large");
  }
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 means the file shrank after fstat; the count comparison below turns that into an
    // error.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  close(fd);
  if (done != bytes.size()) {
    bytes.clear();
    return fail(error, "cannot read " + path.string());
  }
  return true;
}

// The file type that a Unix archiver keeps in the high half of the external
// attributes; 0 when the entry carries none.
static u32 unix_file_type(const u8* header) {
  // The high byte of the "version made by" field names the host system, and only Unix hosts put a
  // file mode in the attributes. A symlink's 0xA1FF0000 shifts to 0xA1FF and masks to 0xA000,
  // which is S_IFLNK.
  if (header[5] != kMadeByUnix) return 0;
  return (read_le32(header + 38) >> 16) & S_IFMT;
}

// Finds the end record, then follows the central headers it points to. After a failure entries may
// still hold those accepted so far, so the result must be checked first.
bool mod_zip_read_directory(const std::vector<u8>& bytes, std::vector<ModZipEntry>& entries, std::string* error) {
  entries.clear();
  const u64 size = bytes.size();
  const u8* data = bytes.data();
  if (size < kEndRecordSize) return fail(error, "not a ZIP archive");

  // With 100000 bytes the search starts at 99978 and stops at 34443; with 1000 bytes it runs from
  // 978 down to 0.
  const u64 lowest = size > kEndSearchSpan ? size - kEndSearchSpan : 0;
  u64 end = size - kEndRecordSize;
  for (;;) {
    if (read_le32(data + end) == kEndSignature) break;
    // Testing for the lowest position before the decrement keeps the unsigned end from wrapping
    // below 0.
    if (end == lowest) return fail(error, "ZIP end record is missing");
    end--;
  }

  const u32 count = read_le16(data + end + 10);
  const u64 dir_size = read_le32(data + end + 12);
  const u64 dir_offset = read_le32(data + end + 16);
  // This also puts dir_offset within the file, so the first size - pos below cannot wrap; the
  // check on next keeps that true for later entries.
  if (count > kModZipMaxEntries || dir_offset + dir_size > size)
    return fail(error, "ZIP central directory is invalid");

  u64 pos = dir_offset;
  u64 total = 0;
  entries.reserve(count);
  for (u32 i = 0; i < count; i++) {
    if (size - pos < kCentralHeaderSize || read_le32(data + pos) != kCentralSignature)
      return fail(error, "ZIP entry record is invalid");
    const u8* h = data + pos;
    if (read_le16(h + 8) & 1) return fail(error, "encrypted ZIP entries are not supported");
    const u16 method = read_le16(h + 10);
    if (method != 0 && method != 8) return fail(error, "ZIP compression method is not supported");
    const u64 name_len = read_le16(h + 28);
    // Name, extra field and comment follow the fixed header, so a 10-byte name with neither of the
    // others puts the next header at pos + 56.
    const u64 next = pos + kCentralHeaderSize + name_len + read_le16(h + 30) + read_le16(h + 32);
    if (next > size) return fail(error, "ZIP entry name is truncated");

    ModZipEntry entry{};
    entry.name.assign(reinterpret_cast<const char*>(h + kCentralHeaderSize), name_len);
    for (char& c : entry.name)
      if (c == '\\') c = '/';
    entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
    // The trailing slash comes off because the path check refuses the empty last element it would
    // produce: "data/" is tested as "data".
    const std::string tested = entry.is_directory ? entry.name.substr(0, entry.name.size() - 1) : entry.name;
    if (!mod_zip_path_is_safe(tested)) return fail(error, "unsafe ZIP path: " + entry.name);
    // Links (and devices, pipes) would let a later entry write through them
    // to anywhere; only plain files and folders are unpacked.
    const u32 type = unix_file_type(h);
    if (type != 0 && type != S_IFREG && type != S_IFDIR) return fail(error, "unsupported ZIP entry type: " + entry.name);

    entry.method = method;
    entry.crc32 = read_le32(h + 16);
    entry.compressed_size = read_le32(h + 20);
    entry.uncompressed_size = read_le32(h + 24);
    entry.local_header_offset = read_le32(h + 42);
    // Adds up the declared sizes, so an oversized archive is refused before anything is unpacked.
    total += entry.uncompressed_size;
    if (total > kModZipMaxBytes) return fail(error, "expanded archive exceeds the size limit");
    entries.push_back(std::move(entry));
    pos = next;
  }
  return true;
}

// Judges the text alone, without touching the disk. "a/../b" normalises to "b" and passes;
// "a/../../b" becomes "../b" and is refused, as is "a/..", which becomes ".". Backslashes after
// the first byte are not separators here, so callers convert them beforehand.
bool mod_zip_path_is_safe(const std::string& path) {
  if (path.empty() || path.size() > kModZipMaxPath) return false;
  if (path[0] == '/' || path[0] == '\\') return false;
  const unsigned char first = static_cast<unsigned char>(path[0]);
  const bool letter = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z');
  if (path.size() >= 2 && letter && path[1] == ':') return false;
  for (const fs::path& element : fs::path(path).lexically_normal()) {
    const std::string& e = element.native();
    if (e.empty() || e == "." || e == "..") return false;
  }
  return true;
}

// Writes a file whole and syncs it, so a published package never holds a
// file that a crash cut short.
static bool write_synced(const fs::path& path, const u8* data, u64 length) {
  // O_NOFOLLOW refuses a link as the last path element; O_TRUNC lets a later entry of the same
  // name replace an earlier one.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  u64 done = 0;
  while (ok && done < length) {
    ssize_t put = write(fd, data + done, static_cast<size_t>(length - done));
    if (put < 0 && errno == EINTR) continue;
    // Counting a write of 0 as failure keeps the loop from spinning.
    if (put <= 0) ok = false;
    else done += static_cast<u64>(put);
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  return ok;
}

// Joins names to target without checking them again, so entries must come from
// mod_zip_read_directory on the same bytes. A failure leaves the files already written in target.
bool mod_zip_extract(const std::vector<u8>& bytes, const std::vector<ModZipEntry>& entries, const fs::path& target,
                     std::string* error) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(error, "cannot create staging directory: " + ec.message());

  const u64 size = bytes.size();
  std::vector<u8> inflated;
  for (const ModZipEntry& entry : entries) {
    // "a/../b" is a safe name for b; writing it as typed would leave an
    // empty folder a behind.
    const fs::path out = target / fs::path(entry.name).lexically_normal();
    if (entry.is_directory) {
      fs::create_directories(out, ec);
      if (ec) return fail(error, "cannot create archive directory: " + ec.message());
      continue;
    }
    const u64 local = entry.local_header_offset;
    if (local + kLocalHeaderSize > size || read_le32(bytes.data() + local) != kLocalSignature)
      return fail(error, "ZIP local entry is invalid");
    // The local header has its own name and extra lengths, which may differ from the central ones.
    // At offset 0 with an 8-byte name and no extra field, the payload starts at 38.
    const u64 start = local + kLocalHeaderSize + read_le16(bytes.data() + local + 26) + read_le16(bytes.data() + local + 28);
    if (start + entry.compressed_size > size) return fail(error, "ZIP entry payload is invalid");

    const u8* payload = bytes.data() + start;
    const u8* content = payload;
    u64 length = entry.uncompressed_size;
    if (entry.method == 8) {
      if (!mod_inflate(payload, entry.compressed_size, entry.uncompressed_size, inflated))
        return fail(error, "cannot inflate ZIP entry: " + entry.name);
      content = inflated.data();
    } else if (entry.compressed_size != entry.uncompressed_size) {
      // The bounds test above used the compressed size; equality makes it cover the length read
      // from the payload below.
      return fail(error, "stored ZIP entry has inconsistent size");
    }
    // Checked before the file is created, so a damaged entry writes nothing.
    if (crc32_digest(content, length) != entry.crc32) return fail(error, "ZIP entry checksum failed: " + entry.name);

    // An archive may omit its folders or list them after their files.
    fs::create_directories(out.parent_path(), ec);
    if (ec) return fail(error, "cannot create archive parent directory: " + ec.message());
    if (!write_synced(out, content, length)) return fail(error, "cannot extract archive entry: " + entry.name);
  }
  return true;
}

void mod_remove_staging(const fs::path& folder) {
  // Cleanup is best effort: the error code keeps a failed removal from raising, and its value is
  // ignored.
  std::error_code ec;
  fs::remove_all(folder, ec);
}
