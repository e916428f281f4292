// lumenkit/system_files.cpp — BIOS, disc, selection files, cards, paks,
// battery save and password.
#include "lumenkit/system_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/file_open.h"
#include "lumenkit/launcher_ports.h"
#include "lumenkit/lmk_ini.h"
#include "lumenkit/memcard.h"

// Holds the launcher's file-backed state: BIOS choice, disc identity, selection files, memory
// cards, controller paks, battery save and password. The functions work on one LmkLauncher, asking
// its optional callbacks or platform hooks first and falling back to fixed answers where there are
// none. A new BIOS path goes through a check, then into the settings, and lmk_commit_selection
// writes the selection files and tells the host. Card and pak setters store a path and inspect it
// at once, so the flags describe the current path. Battery saves are backed up before they are
// replaced or removed.
bool (*lmk_exe_path_source)(char* buffer, u32 size) = nullptr;

namespace {

const char* const kUsingOpenBios = "Using OpenBIOS.";
const char* const kBiosNotFound = "BIOS file not found.";
const char* const kBiosFailed = "BIOS verification failed.";
const char* const kNotUsable = "That file is not a usable BIOS.";
const char* const kNeedsRebuild =
    "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use OpenBIOS).";

// A fixed identity for a loaded disc that nothing else identifies.
const char* const kReferenceSerial = "SLUS-00000";

// Whether a regular file opens for reading (a FIFO or a folder does not).
bool readable(const char* path) {
  FILE* f = file_open_read(path);
  if (f) fclose(f);
  return f != nullptr;
}

// Null stands for "no game" throughout; callbacks get an empty string instead.
const char* game_path(const LmkLauncher* l) { return l->identity.loaded && l->identity.path[0] ? l->identity.path : nullptr; }

// The full path of a BIOS choice (the given text when it cannot be made).
void bios_full_path(const char* path, char* out, u64 capacity) {
  // The output is emptied before path is read, so the two must not overlap. An empty result is the
  // choice of OpenBIOS.
  out[0] = 0;
  if (!path || !*path) return;
  char full[1024];
  // A full path longer than 259 characters is not used; the text as given is kept instead.
  if (path_make_absolute(path, full, sizeof full) && strlen(full) >= 1 && strlen(full) <= 259)
    lmk_copy_text(out, capacity, full);
  else
    lmk_copy_text(out, capacity, path);
}

// Runs the extended or the simple BIOS callback; false when there is none.
bool bios_callback(const LmkLauncher* l, const char* path, LmkBiosCheck* record, int* result) {
  // Zeroed first, so a field the callback leaves alone reads as 0. The return value tells whether
  // a callback ran, and result holds its verdict.
  memset(record, 0, sizeof *record);
  const char* game = game_path(l);
  if (l->bios_check_ex) {
    *result = l->bios_check_ex(l->bios_context, path, game ? game : "", record);
    return true;
  }
  if (l->bios_check) {
    *result = l->bios_check(path, record);
    return true;
  }
  return false;
}

void set_status(LmkLauncher* l, const char* text) { lmk_copy_text(l->bios.status, sizeof l->bios.status, text); }

bool disc_platform(const LmkLauncher* l) { return l->platform && l->platform->media_kind == 1; }

int disc_count(const LmkLauncher* l) {
  if (!l->discs || l->disc_count < 1) return 0;
  // The cap matches the eight-entry path array in lmk_commit_selection.
  return l->disc_count > 8 ? 8 : l->disc_count;
}

const char* disc_path(const LmkLauncher* l, int i) {
  // A path set by the user wins over the disc's default; the result is never null.
  if (l->disc_paths[i][0]) return l->disc_paths[i];
  return l->discs[i].default_path ? l->discs[i].default_path : "";
}

void log_backup_failure(const char* path) { fprintf(stderr, "launcher: backup of %s failed; save kept\n", path); }

// Copies the save to "<save>.bak"; false (with the message) when it fails.
bool backup_save(const char* save) {
  char backup[601];
  // A cut-off name would put the backup in the wrong place, so it counts as a failure. The longest
  // save path that fits has 596 characters, plus four for ".bak" and the final zero.
  if ((size_t)snprintf(backup, sizeof backup, "%s.bak", save) >= sizeof backup || !lmk_copy_file(save, backup)) {
    log_backup_failure(save);
    return false;
  }
  return true;
}

// Record layout, 22 bytes: the magic in bytes 0 to 7, the value 1 in byte 8, the twelve digits in
// bytes 9 to 20 and the check byte in byte 21.
constexpr u8 kPasswordMagic[8] = {'Q', 'E', 'L', 'T', 'R', 'A', 'N', 0};
constexpr int kPasswordRecord = 22;
constexpr int kPasswordDigits = 12;
// The check byte's seed and multiplier; the writer and the reader share them.
constexpr u8 kCheckSeed = 0x5A;
constexpr u8 kCheckMultiplier = 31;

// Works modulo 256 and depends on digit order. Digits starting 1, 2 give 1 ^ 0x5A = 91, then 91 *
// 31 = 2821, which is 5 modulo 256, and 5 ^ 2 = 7. The multiplier is odd, so changing any single
// digit always changes the result.
u8 password_check(const u8* digits) {
  u8 value = (u8)(digits[0] ^ kCheckSeed);
  for (int i = 1; i < kPasswordDigits; i++) value = (u8)((u8)(value * kCheckMultiplier) ^ digits[i]);
  return value;
}

}  // namespace

// ---- BIOS ----------------------------------------------------------------------

void lmk_bios_refresh(LmkLauncher* l) {
  // Recomputes the flags and status from the stored path. It leaves pending_path, previous_path
  // and needs_rebuild alone, since those belong to lmk_bios_select.
  if (!l) return;
  LmkBiosState& b = l->bios;
  b.satisfied = b.accepted = b.rebuild = b.built_in = b.rejected = 0;
  b.status[0] = 0;
  if (!l->bios_required) {
    b.satisfied = 1;
    return;
  }
  const char* path = l->settings.bios_path;
  LmkBiosCheck record;
  int result = 0;
  bool called = bios_callback(l, path, &record, &result);
  // The callback filled this buffer, so its end is set here before the text is read.
  record.status[sizeof record.status - 1] = 0;
  if (!called) {
    // With no callback to judge the file, an empty path means OpenBIOS and any file that opens
    // will do.
    if (!path[0]) {
      b.satisfied = 1;
      set_status(l, kUsingOpenBios);
    } else if (readable(path)) {
      b.satisfied = 1;
    } else {
      set_status(l, kBiosNotFound);
    }
    return;
  }
  if (!result) {
    set_status(l, kBiosFailed);
    return;
  }
  b.built_in = record.built_in ? 1 : 0;
  // A BIOS already in the build satisfies the requirement even when the record does not call it
  // usable.
  b.satisfied = record.usable || record.built_in ? 1 : 0;
  b.accepted = record.accepted ? 1 : 0;
  if (!path[0]) {
    if (record.status[0]) set_status(l, record.status);
    else if (b.satisfied && !l->bios_name) set_status(l, kUsingOpenBios);
  } else {
    b.rebuild = record.needs_rebuild ? 1 : 0;
    // The status may be empty here; lmk_bios_select then puts its own message back.
    set_status(l, record.status);
  }
}

void lmk_set_bios_path(LmkLauncher* l, const char* path) {
  if (!l) return;
  bios_full_path(path, l->settings.bios_path, sizeof l->settings.bios_path);
  // A path set this way is final, so the memory of an earlier path and a pending one is dropped
  // before the files are written.
  l->bios.previous_saved = 0;
  l->bios.previous_path[0] = 0;
  l->bios.pending_path[0] = 0;
  lmk_bios_refresh(l);
  lmk_commit_selection(l);
}

// Sorts a choice into three outcomes: taken at once, rejected with the setting unchanged, or held
// as pending because it needs a rebuild.
void lmk_bios_select(LmkLauncher* l, const char* path) {
  if (!l) return;
  char chosen[512];
  bios_full_path(path, chosen, sizeof chosen);
  // Paths compare exactly: the file system tells upper and lower case apart.
  if (strcmp(l->settings.bios_path, chosen) == 0) return;
  LmkBiosCheck record;
  int result = 0;
  if (!bios_callback(l, chosen, &record, &result)) {
    lmk_set_bios_path(l, chosen);
    return;
  }
  record.status[sizeof record.status - 1] = 0;
  if (!result) {
    memset(&record, 0, sizeof record);
    lmk_copy_text(record.status, sizeof record.status, kBiosFailed);
    // A failed check is treated as a file that a rebuild may still take in, so it goes on to the
    // pending branch instead of being rejected.
    record.needs_rebuild = chosen[0] ? 1 : 0;
  }
  // An empty choice is taken whatever the check said, so going back to OpenBIOS cannot be refused.
  if (!chosen[0] || (record.usable && !record.needs_rebuild)) {
    lmk_set_bios_path(l, chosen);
    return;
  }
  if (!record.usable && !record.needs_rebuild) {
    set_status(l, record.status[0] ? record.status : kNotUsable);
    l->bios.rejected = 1;
    return;
  }
  lmk_copy_text(l->bios.pending_path, sizeof l->bios.pending_path, chosen);
  set_status(l, record.status[0] ? record.status : kNeedsRebuild);
  // Without a rebuild the stored path stays as it was; only the pending path, the message and this
  // flag record the choice.
  if (!l->rebuild_available) {
    l->bios.needs_rebuild = 1;
    return;
  }
  // Saved once, so choosing B and then C while A was in use still remembers A.
  if (!l->bios.previous_saved)
    lmk_copy_text(l->bios.previous_path, sizeof l->bios.previous_path, l->settings.bios_path);
  // The setting changes here without lmk_commit_selection, so the selection files keep naming the
  // earlier BIOS.
  lmk_copy_text(l->settings.bios_path, sizeof l->settings.bios_path, chosen);
  l->bios.previous_saved = 1;
  char saved[256];
  // lmk_bios_refresh clears the status, so the message is kept aside and restored if the refresh
  // gives none.
  lmk_copy_text(saved, sizeof saved, l->bios.status);
  lmk_bios_refresh(l);
  if (!l->bios.status[0]) set_status(l, saved);
}

// Looks at built_in alone, so it stays true for a chosen BIOS that is usable but not part of the
// build. lmk_bios_attention also asks that nothing satisfies the requirement.
bool lmk_bios_unsatisfied(const LmkLauncher* l) { return l && l->bios_required && !l->bios.built_in; }

bool lmk_bios_attention(const LmkLauncher* l) { return lmk_bios_unsatisfied(l) && !l->bios.satisfied; }

// ---- discs and launching ---------------------------------------------------------

bool lmk_can_launch(const LmkLauncher* l) {
  // A block or a running build stops every platform. Disc platforms also need a loaded game whose
  // verification is exactly 1.
  if (!l || l->launch_blocked || l->build_running) return false;
  if (!disc_platform(l)) return true;
  return game_path(l) && l->disc_info.verification == 1;
}

int lmk_discs_present(const LmkLauncher* l) {
  if (!l) return 0;
  int present = 0;
  for (int i = 0; i < disc_count(l); i++) present += readable(disc_path(l, i)) ? 1 : 0;
  return present;
}

void lmk_request_fmv_optimize(LmkLauncher* l) {
  if (l && !l->build_running && l->fmv_optimize) l->fmv_optimize_requested = 1;
}

// Tries the identify callback, then the platform hook, then the fixed identity. The block is
// cleared first, so with no disc and no answer it stays all zero.
void lmk_disc_identify(LmkLauncher* l) {
  if (!l || !disc_platform(l)) return;
  LmkDiscBlock& block = l->disc_info;
  memset(&block, 0, sizeof block);
  const char* disc = game_path(l);
  if (l->disc_identify && disc) {
    LmkDiscInfo info;
    memset(&info, 0, sizeof info);
    if (l->disc_identify(disc, &info)) {
      if (info.launch_blocked) {
        // Never cleared: a disc that forbade launching keeps the gate shut.
        l->launch_blocked = 1;
        l->page_request[1] = 2;
      }
      // The callback filled these buffers; ending each one keeps the copies below inside them.
      info.serial[sizeof info.serial - 1] = info.region[sizeof info.region - 1] = 0;
      info.text[sizeof info.text - 1] = info.track_message[sizeof info.track_message - 1] = 0;
      lmk_copy_text(block.serial, sizeof block.serial, info.serial);
      lmk_copy_text(block.region, sizeof block.region, info.region);
      block.iso_ok = info.iso_ok ? 1 : 0;
      block.verification = info.verification;
      block.sbi_status = info.sbi_status;
      block.track_count = info.track_count;
      block.tracks_ok = info.tracks_ok;
      lmk_copy_text(block.text, sizeof block.text, info.text);
      lmk_copy_text(block.track_message, sizeof block.track_message, info.track_message);
      return;
    }
  }
  // The hook is asked even when no disc is loaded, and also after the callback returned 0.
  if (l->platform->disc_identify_hook && l->platform->disc_identify_hook(l, &block)) return;
  if (!disc) return;
  lmk_copy_text(block.serial, sizeof block.serial, kReferenceSerial);
  lmk_copy_text(block.region, sizeof block.region, l->region && *l->region ? l->region : "NTSC-U");
  block.iso_ok = 1;
  // This is the value lmk_can_launch asks for, so a disc that reaches the fallback can be
  // launched.
  block.verification = 1;
}

// ---- selection files ---------------------------------------------------------------

int lmk_exe_dir(char* buffer, u64 capacity) {
  if (!buffer || capacity <= 1) return 0;
  buffer[0] = 0;
  char path[260];
  if (!lmk_exe_path_source || !lmk_exe_path_source(path, sizeof path)) return 0;
  path[sizeof path - 1] = 0;
  char* cut = strrchr(path, '\\');
  if (!cut) cut = strrchr(path, '/');
  if (!cut) return 0;
  *cut = 0;
  return (u64)snprintf(buffer, capacity, "%s", path) < capacity ? 1 : 0;
}

// A null or empty folder means the name is used relative to the current directory.
void lmk_write_cfg_line(const char* folder, const char* name, const char* value) {
  if (!name || !*name) return;
  std::string path = name;
  if (folder && *folder) {
    char last = folder[strlen(folder) - 1];
    path = std::string(folder) + (last == '/' || last == '\\' ? "" : "/") + name;
  }
  if (path.size() >= 1100) return;
  // No value means no selection, so the file is removed and an old choice cannot linger.
  if (!value || !*value) {
    remove(path.c_str());
    return;
  }
  lmk_publish(path.c_str(), std::string(value) + "\n");
}

void lmk_commit_selection(LmkLauncher* l) {
  if (!l) return;
  const char* game = game_path(l);
  // Null when no BIOS is required or none is chosen, which removes bios.cfg below.
  const char* bios = l->bios_required && l->settings.bios_path[0] ? l->settings.bios_path : nullptr;
  int discs = disc_count(l);
  std::string disc_text = game ? game : "";
  // Several discs go into disc.cfg one path per line in disc order, an unset one as an empty line.
  // If the list reaches 4160 bytes or no disc opens, the game path alone is written.
  if (discs >= 2) {
    std::string joined;
    for (int i = 0; i < discs; i++) {
      if (i) joined += '\n';
      joined += disc_path(l, i);
    }
    if (joined.size() < 4160 && lmk_discs_present(l) >= 1) disc_text = joined;
  }
  // This flag holds back only the files; the select callbacks below still run.
  if (!l->do_not_persist) {
    std::string folders[3];
    int count = 0;
    folders[count++] = "";
    char exe[1024];
    if (lmk_exe_dir(exe, sizeof exe)) folders[count++] = exe;
    const char* anchor = l->anchor_path;
    const char* slash = strrchr(anchor, '/');
    const char* backslash = strrchr(anchor, '\\');
    const char* last = slash > backslash ? slash : backslash;
    // The third folder is the one holding the anchor file: "/games/a/x.cue" gives "/games/a". An
    // anchor directly under the root is left out.
    if (anchor[0] && last && last > anchor && last - anchor < 1024) folders[count++] = std::string(anchor, last);
    for (int i = 0; i < count; i++) {
      const char* folder = folders[i].empty() ? nullptr : folders[i].c_str();
      lmk_write_cfg_line(folder, "rom.cfg", game);
      lmk_write_cfg_line(folder, "disc.cfg", disc_text.c_str());
      lmk_write_cfg_line(folder, "bios.cfg", bios);
    }
  }
  if (discs >= 2 && l->select_multi) {
    const char* paths[8];
    for (int i = 0; i < discs; i++) paths[i] = disc_path(l, i);
    l->select_multi(l->select_context, paths, discs, bios ? bios : "");
  } else if (l->select_single) {
    l->select_single(l->select_context, game ? game : "", bios ? bios : "");
  }
}

// ---- memory cards -------------------------------------------------------------------

void lmk_memcard_inspect(LmkLauncher* l, int slot) {
  if (!l || (slot != 0 && slot != 1)) return;
  // Cleared first, so a missing callback, an empty path or a failed inspection does not leave the
  // previous card's flags behind.
  l->memcard_inspected[slot] = 0;
  l->memcard_formatted[slot] = 0;
  const char* path = l->settings.memory_card_path[slot];
  if (!l->memcard_inspect || !path[0]) return;
  LmkMemcardInfo info;
  memset(&info, 0, sizeof info);
  if (!l->memcard_inspect(path, &info)) return;
  // One bit per block: blocks 0 and 3 in use give 1 + 8 = 0x09.
  u16 map = 0;
  for (int i = 0; i < 15; i++)
    if (info.block_used[i]) map |= (u16)(1u << i);
  l->memcard_blocks[slot] = map;
  l->memcard_inspected[slot] = 1;
  l->memcard_formatted[slot] = info.formatted ? 1 : 0;
}

void lmk_memcard_set_path(LmkLauncher* l, int slot, const char* path) {
  if (!l || (slot != 0 && slot != 1) || !path || !*path) return;
  // When the card cannot be created, the old path and its flags stay.
  if (lmk_memcard_create(path) != 0) return;
  lmk_copy_text(l->settings.memory_card_path[slot], sizeof l->settings.memory_card_path[slot], path);
  l->memcard_created[slot] = 0;
  lmk_memcard_inspect(l, slot);
  // With this set, lmk_memcard_blocks reports an uninspected card as empty and does not fall back
  // to the fixed pattern.
  l->memcard_created[slot] = 1;
}

// Stores the text as typed, even empty, and does not create a card.
void lmk_memcard_set_text(LmkLauncher* l, int slot, const char* path) {
  if (!l || (slot != 0 && slot != 1)) return;
  lmk_copy_text(l->settings.memory_card_path[slot], sizeof l->settings.memory_card_path[slot], path);
  l->memcard_created[slot] = 0;
  lmk_memcard_inspect(l, slot);
}

u16 lmk_memcard_blocks(const LmkLauncher* l, int slot) {
  if (!l || (slot != 0 && slot != 1)) return 0;
  if (l->memcard_inspected[slot]) return l->memcard_blocks[slot];
  // A created card, or a host that can inspect, gives 0 here, so the patterns below never stand in
  // for a failed inspection.
  if (l->memcard_created[slot] || l->memcard_inspect) return 0;
  if (l->platform && l->platform->memcard_hook && l->platform->memcard_hook(l, slot)) return l->memcard_blocks[slot];
  // Fixed patterns for when nothing can look at the card: 0x25 marks blocks 0, 2 and 5, and 0x09
  // marks blocks 0 and 3.
  return slot == 0 ? 0x25 : 0x09;
}

// ---- controller paks --------------------------------------------------------------------

bool lmk_pak_state(const LmkLauncher* l, int port) {
  if (!l || port < 0 || port >= lmk_port_count(l)) return false;
  // Three states: above 0 is on, below 0 is off, and 0 is undecided and follows whether a pak path
  // is set.
  int state = l->settings.pak_state[port];
  if (state > 0) return true;
  return state == 0 && l->settings.pak_path[port][0];
}

void lmk_pak_toggle(LmkLauncher* l, int port) {
  if (!l || port < 0 || port >= lmk_port_count(l)) return;
  // Writes 1 or -1 and never 0, so a pak switched off stays off although its path is still set.
  l->settings.pak_state[port] = lmk_pak_state(l, port) ? -1 : 1;
}

void lmk_pak_inspect(LmkLauncher* l, int port) {
  if (!l || port < 0 || port > 3) return;
  memset(&l->pak_info[port], 0, sizeof l->pak_info[port]);
  l->pak_inspected[port] = 0;
  const char* path = l->settings.pak_path[port];
  if (!l->pak_inspect || !path[0]) return;
  const char* second = l->settings.second_pak_path[port][0] ? l->settings.second_pak_path[port] : nullptr;
  // Filled apart from the launcher's copy, so a failed inspection leaves pak_info all zero.
  LmkPakInfo info;
  memset(&info, 0, sizeof info);
  if (!l->pak_inspect(path, second, &info)) return;
  l->pak_info[port] = info;
  l->pak_inspected[port] = 1;
}

void lmk_pak_set_path(LmkLauncher* l, int port, const char* path) {
  if (!l || port < 0 || port > 3) return;
  lmk_copy_text(l->settings.pak_path[port], sizeof l->settings.pak_path[port], path);
  // Giving a path switches the pak on; an empty path leaves the state alone.
  if (l->settings.pak_path[port][0]) l->settings.pak_state[port] = 1;
  lmk_pak_inspect(l, port);
}

void lmk_pak_set_extra_path(LmkLauncher* l, int port, const char* path) {
  if (!l || port < 0 || port > 3) return;
  lmk_copy_text(l->settings.second_pak_path[port], sizeof l->settings.second_pak_path[port], path);
  lmk_pak_inspect(l, port);
}

void lmk_pak_clear(LmkLauncher* l, int port) {
  if (!l || port < 0 || port > 3) return;
  l->settings.pak_path[port][0] = 0;
  l->settings.second_pak_path[port][0] = 0;
  // Back to undecided, which reads as off while the path is empty. The inspection below then only
  // clears the old info.
  l->settings.pak_state[port] = 0;
  lmk_pak_inspect(l, port);
}

// ---- battery save -------------------------------------------------------------------------

bool lmk_copy_file(const char* source, const char* destination) {
  if (!source || !*source || !destination || !*destination) return false;
  // Battery saves only: a regular file no larger than the largest battery
  // RAM, so a FIFO or a device can neither hang nor fill the disk.
  std::string data;
  if (lmk_load_file(source, kLmkBatteryFileMax, &data) != LmkLoad::ok) return false;
  return lmk_publish(destination, data);
}

bool lmk_backup_and_remove(LmkLauncher* l) {
  if (!l || !l->save_path || !*l->save_path || !readable(l->save_path)) return false;
  // The save is removed only once its backup has been written.
  if (!backup_save(l->save_path)) return false;
  return remove(l->save_path) == 0;
}

bool lmk_replace_with_backup(LmkLauncher* l, const char* source) {
  if (!l || !l->save_path || !*l->save_path || !source || !*source) return false;
  const char* save = l->save_path;
  struct stat from, to;
  // A missing save is allowed: the import then creates it and there is nothing to back up.
  bool save_exists = stat(save, &to) == 0;
  if (stat(source, &from) != 0) return false;
  // Importing the save onto itself would only risk it.
  if (save_exists && from.st_dev == to.st_dev && from.st_ino == to.st_ino) return false;
  // The source is taken first: it may be the save's own backup, which the
  // backup below replaces.
  std::string incoming;
  if (lmk_load_file(source, kLmkBatteryFileMax, &incoming) != LmkLoad::ok) return false;
  if (save_exists && !backup_save(save)) return false;
  return lmk_publish(save, incoming);
}

// ---- password ------------------------------------------------------------------------------

void lmk_password_load(LmkLauncher* l) {
  if (!l) return;
  // Emptied first, so every early return below shows no password.
  l->password_text[0] = 0;
  if (l->password_record_file && *l->password_record_file) {
    // A configured record file is the only source; when it fails, the text file is not tried. The
    // limit is 2 GiB because the record may sit at an offset inside a larger file.
    FILE* f = lmk_open_read(l->password_record_file, (u64)1 << 31);
    if (!f) return;
    u8 record[kPasswordRecord];
    bool read = (l->password_record_offset <= 0 || fseek(f, l->password_record_offset, SEEK_SET) == 0) &&
                fread(record, 1, sizeof record, f) == sizeof record;
    fclose(f);
    // The magic, the digit range 1 to 8 and the check byte must all agree before the text is set.
    if (!read || memcmp(record, kPasswordMagic, 8) != 0 || record[8] != 1) return;
    const u8* d = record + 9;
    for (int i = 0; i < kPasswordDigits; i++)
      if (d[i] < 1 || d[i] > 8) return;
    if (password_check(d) != record[21]) return;
    // Shown in groups of four, as in "1234-5678-1234".
    snprintf(l->password_text, sizeof l->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", d[0], d[1], d[2], d[3], d[4],
             d[5], d[6], d[7], d[8], d[9], d[10], d[11]);
    return;
  }
  if (!l->password_text_file || !*l->password_text_file) return;
  FILE* f = lmk_open_read(l->password_text_file, kLmkTextFileMax);
  if (!f) return;
  char line[128];
  // Only the first line counts, up to 127 characters, without its line ending.
  if (fgets(line, sizeof line, f)) {
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) n--;
    line[n] = 0;
    lmk_copy_text(l->password_text, sizeof l->password_text, line);
  }
  fclose(f);
}

void lmk_password_store(LmkLauncher* l, const char* text) {
  if (!l || !text) return;
  if (l->password_record_file && *l->password_record_file) {
    u8 digits[kPasswordDigits];
    int count = 0;
    for (const char* p = text; *p; p++) {
      if (*p == '\t' || *p == '\n' || *p == '\r' || *p == ' ' || *p == '-') continue;
      // A character outside 1 to 8 or a thirteenth digit ends the call before the file or the
      // shown password changes.
      if (*p < '1' || *p > '8' || count == kPasswordDigits) return;
      digits[count++] = (u8)(*p - '0');
    }
    if (count != kPasswordDigits) return;
    const char* file = l->password_record_file;
    u64 size = l->password_file_size < 1 ? 2048 : (u64)l->password_file_size;
    u64 offset = l->password_record_offset < 0 ? 0 : (u64)l->password_record_offset;
    // The file must at least hold the whole record: size 2048 with offset 2040 needs 2040 + 22 =
    // 2062 bytes.
    u64 wanted = size > offset + kPasswordRecord ? size : offset + kPasswordRecord;
    // The file is changed in memory and replaced whole: a failure part way
    // leaves the previous file as it was.
    std::string data;
    // Stops on a failed load, because publishing would replace contents that were not read.
    if (lmk_load_file(file, wanted > kLmkTextFileMax ? wanted : kLmkTextFileMax, &data) == LmkLoad::failed) return;
    // Only grows the data; a longer file keeps its tail, and bytes outside the record stay as they
    // were.
    if (data.size() < wanted) data.resize(wanted, '\0');
    u8 record[kPasswordRecord];
    memcpy(record, kPasswordMagic, 8);
    record[8] = 1;
    memcpy(record + 9, digits, kPasswordDigits);
    record[21] = password_check(digits);
    memcpy(&data[offset], record, sizeof record);
    lmk_publish(file, data);
  } else if (l->password_text_file && *l->password_text_file) {
    // The text file takes the password as given, without the digit check of the record form.
    lmk_publish(l->password_text_file, std::string(text) + "\n");
  }
  // Read back from the file, so the text shown is what was really stored, even if the write
  // failed.
  lmk_password_load(l);
}
