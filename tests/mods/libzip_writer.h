// tests/mods/libzip_writer.h — well-formed archives written by libzip, as a
// packager's tool would make them.
#pragma once

#include <zip.h>

#include <string>
#include <vector>

// Writes an archive through libzip from a list of names and contents. Entries are only queued at
// first; zip_close reads the data and writes the file. An entry that fails is left out and makes
// the result false, while the others are still written.
struct LibzipFile {
  std::string name;  // a trailing "/" adds a folder
  std::string data;
  bool deflate;
};

inline bool libzip_write(const std::string& path, const std::vector<LibzipFile>& files,
                         const std::string& comment = "") {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return false;
  bool ok = true;
  for (const LibzipFile& f : files) {
    if (!f.name.empty() && f.name.back() == '/') {
      ok = ok && zip_dir_add(za, f.name.c_str(), ZIP_FL_ENC_UTF_8) >= 0;
      continue;
    }
    // The last argument 0 means libzip neither copies nor frees the data, so files must stay alive
    // until zip_close.
    zip_source_t* src = zip_source_buffer(za, f.data.data(), f.data.size(), 0);
    zip_int64_t index = src ? zip_file_add(za, f.name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // A source passes to the archive only when the add succeeds.
      if (src) zip_source_free(src);
      ok = false;
      continue;
    }
    ok = ok && zip_set_file_compression(za, index, f.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) == 0;
  }
  if (!comment.empty()) ok = ok && zip_set_archive_comment(za, comment.data(), zip_uint16_t(comment.size())) == 0;
  // A failed close leaves the archive open, so it has to be discarded.
  if (zip_close(za) != 0) {
    zip_discard(za);
    return false;
  }
  return ok;
}
