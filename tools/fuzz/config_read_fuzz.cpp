// tools/fuzz/config_read_fuzz.cpp — libFuzzer target for the configuration
// reader ("config.ini" with its includes and "config.local.ini") and the key
// bindings file. Build as tools/fuzz/savestate_load_fuzz.cpp says, then run
// build/fuzz/tools/config_read_fuzz -max_total_time=300.
//
// The input is up to five files separated by NUL bytes: config.ini, a.ini,
// b.ini, config.local.ini and keybinds.ini, written into a private folder
// that is the working directory; the files may include each other (and
// themselves) by those names. The reader's messages are the expected output
// of most inputs: run with -close_fd_mask=3 (and an -artifact_prefix, since
// the working directory is that private folder).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/config.h"
#include "host/config_internal.h"
#include "host/keybinds.h"

namespace {

const char* const kFiles[] = {"config.ini", "a.ini", "b.ini", "config.local.ini", "keybinds.ini"};
constexpr int kFileCount = sizeof kFiles / sizeof kFiles[0];

void write_file(const char* name, const uint8_t* data, size_t size) {
  FILE* f = fopen(name, "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

// The binding tables end the program (by design) past a few thousand
// entries; an input with that many fields is not a finding.
bool within_table_limits(const uint8_t* data, size_t size) {
  size_t fields = 0;
  for (size_t i = 0; i < size; i++) fields += data[i] == ',' || data[i] == '\n' || data[i] == '+';
  return fields < 900;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/config_read_fuzz.XXXXXX";
  if (!mkdtemp(folder) || chdir(folder) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!within_table_limits(data, size)) return 0;
  size_t at = 0;
  for (int i = 0; i < kFileCount; i++) {
    const uint8_t* end = at < size ? static_cast<const uint8_t*>(memchr(data + at, 0, size - at)) : nullptr;
    size_t n = at < size ? (end ? size_t(end - (data + at)) : size - at) : 0;
    if (at < size) write_file(kFiles[i], data + at, n);
    else unlink(kFiles[i]);
    at += n + 1;
  }
  config_parse(nullptr);
  config_release_texts();
  keybinds_reset_defaults();
  keybinds_read("keybinds.ini");
  return 0;
}
