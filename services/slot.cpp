// services/slot.cpp — slot file names, slot save and load, thumbnail files.
#include "services/slot.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <vector>

#include "base/byte_order.h"
#include "base/file_atomic.h"
#include "runtime/runtime.h"
#include "services/host_log.h"
#include "services/savestate.h"

namespace {

void make_dir(const char* path) { mkdir(path, 0777); }

void make_dir_tree(const char* dir) {
  if (strncmp(dir, "saves/", 6) == 0 || strncmp(dir, "saves\\", 6) == 0) make_dir("saves");
  make_dir(dir);
}

}  // namespace

void savestate_make_dirs() {
  make_dir_tree(kSaveDir);
  if (kQuickDir[0] && strcmp(kQuickDir, kSaveDir) != 0) make_dir_tree(kQuickDir);
}

void savestate_slot_path_for(int slot, const char* prefix, const char* game_id, char* buffer,
                             size_t size) {
  if (!buffer || size == 0) return;
  bool has_prefix = prefix && prefix[0];
  bool has_id = game_id && game_id[0];
  if (slot == kQuickSlot) {
    const char* dir = kQuickDir[0] ? kQuickDir : kSaveDir;
    if (has_prefix)
      snprintf(buffer, size, "%s/%squick.sav", dir, prefix);
    else if (has_id)
      snprintf(buffer, size, "%s/%s_quick.sav", dir, game_id);
    else
      snprintf(buffer, size, "%s/quick.sav", dir);
    return;
  }
  if (has_prefix)
    snprintf(buffer, size, "%s/%s%d.sav", kSaveDir, prefix, slot);
  else if (has_id)
    snprintf(buffer, size, "%s/%s_save%d.sav", kSaveDir, game_id, slot);
  else
    snprintf(buffer, size, "%s/save%d.sav", kSaveDir, slot);
}

void savestate_slot_path(int slot, char* buffer, size_t size) {
  const GameInfo* info = g_game_info;
  savestate_slot_path_for(slot, info ? info->save_prefix : nullptr, info ? info->game_id : nullptr,
                          buffer, size);
}

void savestate_slot_label(int slot, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  if (slot == kQuickSlot) snprintf(buffer, size, "the quick slot");
  else snprintf(buffer, size, "slot %02d", slot + 1);
}

namespace {
bool g_slot_load_failed;  // the last slot load found a file that did not load
}  // namespace

void savestate_slot_announce(int operation, int slot, const char* path) {
  char label[32];
  savestate_slot_label(slot, label, sizeof label);
  if (operation == kSlotOpEmpty) {
    printf("*** Nothing is saved in %s: it is empty\n", label);
    return;
  }
  const bool saving = operation == kSlotOpSave;
  printf("*** %s %s: %s\n", saving ? "Saving" : "Loading", label, path);
  host_log("savestate %s: %s", saving ? "save" : "load", path);
}

bool savestate_slot_do(int operation, int slot) {
  g_slot_load_failed = false;
  savestate_make_dirs();
  char path[128];
  savestate_slot_path(slot, path, sizeof path);
  char label[32];
  savestate_slot_label(slot, label, sizeof label);
  bool saving = operation == kSlotOpSave;
  // An empty slot is said as such, not first announced as a load. Only
  // nothing at the name in a folder that can be searched is empty: a link
  // to nothing, a link loop, a folder that cannot be searched or a "saves"
  // that is no folder go on to the load, which says why it failed.
  struct stat st;
  if (!saving && lstat(path, &st) != 0 && errno == ENOENT) {
    savestate_slot_announce(kSlotOpEmpty, slot, path);
    return false;
  }
  savestate_slot_announce(operation, slot, path);
  if (saving) return savestate_save_file(path);
  if (savestate_load_file(path)) return true;
  g_slot_load_failed = true;
  savestate_report_load_failure(label, path);
  return false;
}

const char* savestate_slot_load_failure() { return g_slot_load_failed ? savestate_load_failure() : ""; }

void savestate_report_load_failure(const char* what, const char* path) {
  const char* why = savestate_load_failure();
  if (!why[0]) why = "it could not be loaded";
  printf("*** Loading %s failed: %s: %s\n", what, path, why);
  host_log("savestate load failed: %s: %s", path, why);
}

void slot_thumbnail_path(const char* slot_path, char* buffer, size_t size) {
  if (buffer && size) snprintf(buffer, size, "%s.thumb", slot_path);
}

bool slot_thumbnail_write(const char* slot_path, const u32* pixels) {
  char path[256];
  slot_thumbnail_path(slot_path, path, sizeof path);
  std::vector<u8> file(kThumbFileSize);
  u8* header = file.data();
  memcpy(header, "STHB", 4);
  write_le32(header + 4, kThumbWidth);
  write_le32(header + 8, kThumbHeight);
  for (u32 i = 0; i < kThumbPixels; ++i) write_le32(header + 12 + 4 * i, pixels[i]);
  // Whole or not at all, like the slot file beside it: a thumbnail cut short
  // would read as none, and a link at its name is replaced, not written
  // through.
  return file_publish(path, file.data(), file.size(), false) == FilePublish::ok;
}

bool slot_thumbnail_read(const char* slot_path, SlotThumbnail* thumb) {
  thumb->valid = false;
  char path[256];
  slot_thumbnail_path(slot_path, path, sizeof path);
  FILE* f = file_open_read(path);
  if (!f) return false;
  u8 header[12];
  bool ok = fread(header, 1, sizeof header, f) == sizeof header && memcmp(header, "STHB", 4) == 0 &&
            read_le32(header + 4) == kThumbWidth && read_le32(header + 8) == kThumbHeight;
  u8 row[kThumbWidth * 4];
  for (u32 y = 0; ok && y < kThumbHeight; ++y) {
    ok = fread(row, 1, sizeof row, f) == sizeof row;
    for (u32 x = 0; ok && x < kThumbWidth; ++x) thumb->pixels[y * kThumbWidth + x] = read_le32(row + 4 * x);
  }
  fclose(f);
  thumb->valid = ok;
  return ok;
}
