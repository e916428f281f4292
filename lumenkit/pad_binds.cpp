// lumenkit/pad_binds.cpp — pad_binds stores, their file and the two specs.
#include "lumenkit/pad_binds.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lumenkit/lmk_ini.h"

namespace {

// Keeps gamepad mappings for two controller types in one shared engine, with a spec for each type
// giving its action names, defaults and file header. Each spec owns a store holding a default
// mapping and a table of known pads, keyed by GUID. Public calls go through pad_binds_load, which
// reads the file unless the store already holds that path. Changing calls then edit a pad in the
// store and write the file again. Writing rebuilds the mapping and gamepad sections from the store
// and carries the other sections over from the old file.
const char* const kPsxActions[] = {
    "up",   "down",  "left",  "right",  "triangle", "circle",  "cross",   "square",
    "l1",   "l2",    "r1",    "r2",     "l3",       "r3",      "start",   "select",
    "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right",
};
// Row for row the source of each entry in kPsxActions: row 6, "cross", starts as "a". A sign after
// an axis name gives its direction.
const char* const kPsxDefaults[] = {
    "dpup",      "dpdown",     "dpleft",   "dpright",  "y",       "b",       "a",       "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start", "back",
    "lefty-",    "lefty+",     "leftx-",   "leftx+",   "righty-", "righty+", "rightx-", "rightx+",
};
// Line starts that pad_binds_load looks for in an existing file; if no line has one, the file is
// rewritten with all rows. The null ends the list for file_has_marker.
const char* const kPsxMarkers[] = {"ls_", "rs_", nullptr};
// Goes only into a file that has no lines to keep. Its [controller] section is not one the writer
// manages, so later writes carry it over as it stands, user edits included.
const char* const kPsxHeader =
    "# PlayStation controller mapping: which gamepad source drives each pad input.\n"
    "# An input is active while any source listed for it is pressed.\n"
    "# Per-device overrides live in the [mapping.<guid>] sections.\n"
    "# [gamepads] lists the pads used before, as GUID = display name.\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

const char* const kN64Actions[] = {
    "a", "b", "z", "start", "dpad_up", "dpad_down", "dpad_left", "dpad_right", "l",
    "r", "c_up", "c_down", "c_left", "c_right", "stick_up", "stick_down", "stick_left", "stick_right",
};
// Same row order as kN64Actions: row 2, "z", is "lefttrigger+".
const char* const kN64Defaults[] = {
    "a", "b", "lefttrigger+", "start", "dpup", "dpdown", "dpleft", "dpright", "leftshoulder",
    "rightshoulder", "righty-", "righty+", "rightx-", "rightx+", "lefty-", "lefty+", "leftx-", "leftx+",
};
const char* const kN64Header =
    "# N64 controller mapping: which gamepad source drives each controller input.\n"
    "# An input is active while its listed source is pressed.\n"
    "# Per-device overrides live in the [mapping.<guid>] sections, keyed by the SDL\n"
    "# joystick GUID, so each controller keeps its own layout; [gamepads] lists the pads used before.\n"
    "# Keyboard keys are not kept here but in input.cfg.\n"
    "\n";

// A store is free while its spec is null. Pointers handed out point into this array.
PadBindsStore g_stores[LMK_PAD_MAX_STORES];

// Every loop over actions takes its limit from here, so a null spec or a negative count means no
// rows, and a large count stops at kPadBindsMaxActions.
int action_count(const PadBindsSpec* spec) {
  if (!spec || spec->count < 0) return 0;
  return spec->count > kPadBindsMaxActions ? kPadBindsMaxActions : spec->count;
}

const char* spec_default(const PadBindsSpec* spec, int row) {
  return spec->default_binds && spec->default_binds[row] ? spec->default_binds[row] : "";
}

// The comparison is case-sensitive, and GUIDs from the file are lower-cased before they are
// stored. A null or empty GUID matches no pad.
PadBindsEntry* find_pad(PadBindsStore* store, const char* guid) {
  if (!store || !guid || !*guid) return nullptr;
  for (PadBindsEntry& pad : store->pads)
    if (pad.in_use && strcmp(pad.guid, guid) == 0) return &pad;
  return nullptr;
}

// Name of the section a line opens, lower-cased and cut to 95 characters;
// false for other lines.
bool section_of(const char* line, std::string* name) {
  const char* p = lmk_skip_blanks(line);
  if (*p != '[') return false;
  p++;
  std::string text;
  for (; *p && *p != ']' && text.size() < 95; p++) text += (char)tolower((unsigned char)*p);
  *name = text;
  return true;
}

// These sections are rebuilt from the store at each write, so their old lines, comments included,
// are dropped. The lines of any other section are kept.
bool managed_section(const std::string& name) {
  return name == "mapping" || name.rfind("mapping.", 0) == 0 || name == "gamepads";
}

std::string lower_cut(const char* text, size_t keep) {
  std::string out;
  for (; *text && out.size() < keep; text++) out += (char)tolower((unsigned char)*text);
  return out;
}

int clamp_percent(long value) { return value < 0 ? 0 : value > 100 ? 100 : (int)value; }

// Needs a spec with a marker list; the caller checks that first. A line such as "ls_up = lefty-"
// counts, with or without leading blanks.
bool file_has_marker(const PadBindsSpec* spec, const char* path) {
  std::vector<std::string> lines;
  lmk_read_lines(path, &lines);
  for (const std::string& line : lines) {
    const char* p = line.c_str();
    while (isspace((unsigned char)*p)) p++;
    for (const char* const* prefix = spec->marker_prefixes; *prefix; prefix++)
      if (strncmp(p, *prefix, strlen(*prefix)) == 0) return true;
  }
  return false;
}

}  // namespace

// The 24 equals the number of names in kPsxActions and of entries in kPsxDefaults; all three have
// to change together.
const PadBindsSpec lmk_psx_pad_spec = {kPsxActions, kPsxDefaults, 24, 4, 10, 9, kPsxHeader, kPsxMarkers, 0};
// The null takes the place of the marker list, so loading an N64 file never looks for markers.
const PadBindsSpec lmk_n64_pad_spec = {kN64Actions, kN64Defaults, 18, 4, 15, 0, kN64Header, nullptr, 4};

// A spec is known by its address, not its contents, so callers must pass the same object each
// time. The array is first searched for that spec, and a free store is taken only when there is
// none, so that one spec never gets two stores.
PadBindsStore* pad_binds_store_for(const PadBindsSpec* spec) {
  if (!spec) return nullptr;
  for (PadBindsStore& store : g_stores)
    if (store.spec == spec) return &store;
  for (PadBindsStore& store : g_stores)
    if (!store.spec) {
      memset(&store, 0, sizeof store);
      store.spec = spec;
      return &store;
    }
  fprintf(stderr, "[pad_binds] no free store for spec %p — raise LMK_PAD_MAX_STORES\n", (const void*)spec);
  return nullptr;
}

// Empties all stores at once. Unsaved changes are gone, and a store pointer from before now shows
// an empty store without a spec.
void pad_binds_release_all() { memset(g_stores, 0, sizeof g_stores); }

void pad_binds_copy_defaults(const PadBindsSpec* spec, char (*binds)[48]) {
  for (int i = 0; i < action_count(spec); i++) lmk_copy_text(binds[i], 48, spec_default(spec, i));
}

// Stores one file line in its row: "Cross = A, B" finds row 6 and stores "a", since the name is
// matched in lower case and the value is cut at the first comma. Unknown action names are ignored.
void pad_binds_set_value(const PadBindsSpec* spec, char (*binds)[48], const char* key, const char* value) {
  if (!spec || !binds || !key) return;
  std::string name = lower_cut(key, 31);
  int row = -1;
  for (int i = 0; i < action_count(spec) && row < 0; i++)
    if (name == spec->action_names[i]) row = i;
  if (row < 0) return;
  char text[48];
  lmk_copy_text(text, sizeof text, value);
  if (char* comma = strchr(text, ',')) *comma = 0;
  char* start = text;
  while (isspace((unsigned char)*start)) start++;
  size_t n = strlen(start);
  while (n > 0 && isspace((unsigned char)start[n - 1])) n--;
  start[n] = 0;
  lmk_lower(start);
  // Unbound is held as an empty string, and the writer turns it back into "none". The value was
  // lower-cased just before, so "None" counts too.
  if (strcmp(start, "none") == 0 || strcmp(start, "disabled") == 0) *start = 0;
  lmk_copy_text(binds[row], 48, start);
}

// Clears up double use inside the spec's dedupe range. If "cross" was moved to "b" while "circle"
// still has its default "b", "cross" returns to its own default "a". A true swap survives: with
// "cross" on "b" and "circle" on "a", neither source is still held by its default owner. Returns 1
// when a row was changed.
int pad_binds_dedupe(const PadBindsSpec* spec, char (*binds)[48]) {
  if (!spec || !binds) return 0;
  int first = spec->dedupe_first > 0 ? spec->dedupe_first : 0;
  int end = first + spec->dedupe_count;
  if (end > action_count(spec)) end = action_count(spec);
  int changed = 0;
  for (int i = first; i < end; i++) {
    // Unbound rows and rows at their own default need no repair.
    if (!binds[i][0] || strcmp(binds[i], spec_default(spec, i)) == 0) continue;
    for (int j = first; j < end; j++) {
      if (j == i) continue;
      if (strcmp(spec_default(spec, j), binds[i]) == 0 && strcmp(binds[j], spec_default(spec, j)) == 0) {
        lmk_copy_text(binds[i], 48, spec_default(spec, i));
        changed = 1;
        break;
      }
    }
  }
  return changed;
}

// Finds a pad or gives it a free slot; null means the table is full. A new pad starts from the
// spec's defaults, overlaid with the bound rows of the store's default mapping. That is a copy
// made once: later changes to the default mapping do not reach the pad.
PadBindsEntry* pad_binds_pad_get(PadBindsStore* store, const char* guid) {
  if (!store || !store->spec) return nullptr;
  if (PadBindsEntry* known = find_pad(store, guid)) return known;
  for (PadBindsEntry& pad : store->pads) {
    if (pad.in_use) continue;
    memset(&pad, 0, sizeof pad);
    pad.in_use = 1;
    pad.deadzone = store->spec->default_deadzone;
    lmk_copy_text(pad.guid, sizeof pad.guid, guid);
    lmk_strip_controls(pad.guid);
    pad_binds_copy_defaults(store->spec, pad.binds);
    for (int i = 0; i < action_count(store->spec); i++)
      if (store->default_mapping[i][0]) lmk_copy_text(pad.binds[i], 48, store->default_mapping[i]);
    return &pad;
  }
  return nullptr;
}

// Rebuilds the store from the file. The default mapping and the pad table are reset before the
// file is opened, so pads kept only in memory are lost, and a missing or unreadable file leaves
// plain defaults.
LmkLoad pad_binds_read(PadBindsStore* store, const char* path) {
  if (!store || !store->spec) return LmkLoad::missing;
  const PadBindsSpec* spec = store->spec;
  pad_binds_copy_defaults(spec, store->default_mapping);
  memset(store->pads, 0, sizeof store->pads);
  FILE* f = lmk_open_read(path, kLmkTextFileMax);
  // Remembered so that pad_binds_write refuses to replace this file. A missing file does not
  // count, as it may be created.
  store->unreadable = !f && errno != ENOENT;
  if (!f) return store->unreadable ? LmkLoad::failed : LmkLoad::missing;
  char buffer[256];
  std::string section;
  PadBindsEntry* pad = nullptr;  // the pad of a [mapping.<guid>] section
  while (char* line = lmk_ini_next_line(f, buffer, sizeof buffer)) {
    if (*line == '[') {
      section_of(line, &section);
      pad = nullptr;
      // "mapping." has 8 characters, so a longer name carries a GUID from offset 8. When the pad
      // table is full, pad stays null and the section's lines are skipped.
      if (section.rfind("mapping.", 0) == 0 && section.size() > 8)
        pad = pad_binds_pad_get(store, section.c_str() + 8);
      continue;
    }
    char* eq = strchr(line, '=');
    if (!eq) continue;
    *eq = 0;
    char* key = lmk_trim_blanks(line);
    const char* value = eq + 1;
    while (isspace((unsigned char)*value)) value++;
    if (section == "mapping") {
      pad_binds_set_value(spec, store->default_mapping, key, value);
    } else if (section.rfind("mapping.", 0) == 0 && section.size() > 8) {
      if (!pad) continue;
      std::string name = lower_cut(key, 31);
      if (name == "deadzone") {
        pad->deadzone = clamp_percent(strtol(value, nullptr, 10));
      } else if (name == "name_custom") {
        // Only a nonzero number sets the flag; nothing here clears it again.
        if (strtol(value, nullptr, 10) != 0) pad->name_custom = 1;
      } else if (name == "name") {
        // A name from [gamepads] wins in either order: here a name fills an empty field only,
        // while the [gamepads] branch below always overwrites.
        if (!pad->name[0]) lmk_copy_text(pad->name, sizeof pad->name, value);
      } else {
        pad_binds_set_value(spec, pad->binds, key, value);
      }
    } else if (section == "gamepads") {
      std::string guid = lower_cut(key, 39);
      // A pad listed here is created if need be, so it is known even without a mapping section of
      // its own.
      if (PadBindsEntry* listed = pad_binds_pad_get(store, guid.c_str()))
        lmk_copy_text(listed->name, sizeof listed->name, value);
    }
  }
  fclose(f);
  return LmkLoad::ok;
}

// Builds the complete new text in memory and publishes it in one call: kept lines first, then
// [gamepads], [mapping] and one section per pad. The old file is read again here, so edits made to
// its other sections since loading are carried over.
bool pad_binds_write(PadBindsStore* store, const char* path) {
  if (!store || !store->spec || !path || !*path) return false;
  const PadBindsSpec* spec = store->spec;
  int count = action_count(spec);
  int width = spec->name_width;
  // Without a width from the spec, the column fits the longest action name and at least
  // "name_custom", which has 11 characters.
  if (width < 1) {
    width = 11;
    for (int i = 0; i < count; i++)
      if ((int)strlen(spec->action_names[i]) > width) width = (int)strlen(spec->action_names[i]);
  }

  // A file that could not be read keeps what it holds.
  if (store->unreadable && strcmp(path, store->path) == 0) {
    fprintf(stderr, "launcher: not writing %s: it could not be read\n", path);
    return false;
  }
  std::vector<std::string> kept;
  std::string old;
  // A missing file gives empty text and the write goes on; a file that cannot be read stops it,
  // because its other sections would be lost.
  if (lmk_load_file(path, kLmkTextFileMax, &old) == LmkLoad::failed) return false;
  // Starts false so that lines above the first section, such as the header comments, are kept.
  bool in_managed = false;
  std::string name;
  for (size_t start = 0; start < old.size();) {
    size_t end = old.find('\n', start);
    if (end == std::string::npos) end = old.size();
    std::string piece = old.substr(start, end - start);
    start = end + 1;
    if (!piece.empty() && piece.back() == '\r') piece.pop_back();
    // Blank lines are dropped, also between kept sections.
    if (piece.empty()) continue;
    // The state changes at section lines alone, so each line shares the fate of the section it
    // stands in.
    if (section_of(piece.c_str(), &name)) in_managed = managed_section(name);
    if (!in_managed) kept.push_back(piece);
  }

  std::string text;
  for (const std::string& line : kept) lmk_appendf(&text, "%s\n", line.c_str());
  if (kept.empty() && spec->header_text) text += spec->header_text;

  // The [gamepads] heading is left out when no pad in use has a name.
  bool named = false;
  for (const PadBindsEntry& pad : store->pads) named = named || (pad.in_use && pad.name[0]);
  if (named) {
    text += "[gamepads]\n";
    for (const PadBindsEntry& pad : store->pads)
      if (pad.in_use && pad.name[0])
        lmk_appendf(&text, "%s = %s\n", lmk_without_controls(pad.guid).c_str(), lmk_without_controls(pad.name).c_str());
    text += "\n";
  }
  text += "[mapping]\n";
  // Names are padded to the column width so the equals signs line up. Each row is written, with
  // "none" for an unbound one, which pad_binds_set_value reads back as empty.
  for (int i = 0; i < count; i++)
    lmk_appendf(&text, "%-*s = %s\n", width, spec->action_names[i],
                store->default_mapping[i][0] ? store->default_mapping[i] : "none");
  text += "\n";
  for (const PadBindsEntry& pad : store->pads) {
    if (!pad.in_use) continue;
    lmk_appendf(&text, "[mapping.%s]\n", lmk_without_controls(pad.guid).c_str());
    lmk_appendf(&text, "%-*s = %d\n", width, "deadzone", clamp_percent(pad.deadzone));
    lmk_appendf(&text, "%-*s = %d\n", width, "name_custom", pad.name_custom ? 1 : 0);
    for (int i = 0; i < count; i++)
      lmk_appendf(&text, "%-*s = %s\n", width, spec->action_names[i], pad.binds[i][0] ? pad.binds[i] : "none");
    text += "\n";
  }
  return lmk_publish(path, text);
}

// Entry point for the calls below. A store already loaded from the same path is returned as it is,
// so file edits made meanwhile are not seen; another path replaces its contents. Returns null only
// when no store is free for the spec.
PadBindsStore* pad_binds_load(const PadBindsSpec* spec, const char* path) {
  PadBindsStore* store = pad_binds_store_for(spec);
  if (!store) return nullptr;
  if (store->loaded && path && store->path[0] && strcmp(store->path, path) == 0) return store;
  lmk_copy_text(store->path, sizeof store->path, path && *path ? path : "input.ini");
  LmkLoad read = pad_binds_read(store, store->path);
  store->loaded = 1;
  if (read == LmkLoad::failed) return store;  // the defaults, and the file left alone
  // Dedupe runs after the whole file is read, since it compares rows with each other.
  bool changed = pad_binds_dedupe(spec, store->default_mapping) != 0;
  for (PadBindsEntry& pad : store->pads)
    if (pad.in_use && pad_binds_dedupe(spec, pad.binds)) changed = true;
  // The file is written when it was missing, when dedupe changed a row, or when the spec has
  // markers and no line carries one. Otherwise loading leaves it untouched.
  if (read == LmkLoad::missing || changed || (spec->marker_prefixes && !file_has_marker(spec, store->path)))
    pad_binds_write(store, store->path);
  return store;
}

// A lookup only: an unknown pad gets the spec's default and is not added to the store.
int pad_binds_deadzone(const PadBindsSpec* spec, const char* path, const char* guid) {
  if (!spec) return 0;
  PadBindsStore* store = pad_binds_load(spec, path);
  PadBindsEntry* pad = find_pad(store, guid);
  return pad ? clamp_percent(pad->deadzone) : spec->default_deadzone;
}

// Zeroing the entry frees its slot, and the rewrite drops the pad's lines because its sections
// come from the store. False also means the pad was not known.
bool pad_binds_forget(const PadBindsSpec* spec, const char* path, const char* guid) {
  PadBindsStore* store = pad_binds_load(spec, path);
  PadBindsEntry* pad = find_pad(store, guid);
  if (!pad) return false;
  memset(pad, 0, sizeof *pad);
  return pad_binds_write(store, store->path);
}

// Gives the pad at position n among those in use, counted from 0; returns 0 past the end.
// Forgetting a pad moves the later ones down, so a position holds only until the next change.
int pad_binds_pad_at(const PadBindsSpec* spec, const char* path, int n, char* guid_out, u64 guid_capacity,
                     char* name_out, u64 name_capacity) {
  PadBindsStore* store = pad_binds_load(spec, path);
  if (!store || n < 0) return 0;
  for (const PadBindsEntry& pad : store->pads) {
    // Free slots do not use up n, because the test for use comes first. With pads in slots 0 and 2
    // and n = 1, slot 0 lowers n to 0, slot 1 is passed over and slot 2 is taken.
    if (!pad.in_use || n-- > 0) continue;
    lmk_copy_text(guid_out, guid_capacity, pad.guid);
    if (name_out) {
      size_t length = strlen(pad.guid);
      // The bare name "Gamepad" tells pads apart no better than none, so both cases show the last
      // 8 characters of the GUID; a GUID shorter than that gives plain "Controller".
      if (pad.name[0] && strcmp(pad.name, "Gamepad") != 0)
        lmk_copy_text(name_out, name_capacity, pad.name);
      else if (length < 8)
        lmk_copy_text(name_out, name_capacity, "Controller");
      else
        lmk_copy_text(name_out, name_capacity, (std::string("Controller \u2026") + (pad.guid + length - 8)).c_str());
    }
    return 1;
  }
  return 0;
}

int pad_binds_pad_count(const PadBindsSpec* spec, const char* path) {
  PadBindsStore* store = pad_binds_load(spec, path);
  int count = 0;
  if (store)
    for (const PadBindsEntry& pad : store->pads) count += pad.in_use ? 1 : 0;
  return count;
}

// Looks for text in the pad's own row, then the default mapping, then the spec's default, and
// takes the first that is not empty. An unknown pad thus shows the default mapping, and an action
// out of range "(unbound)".
void pad_binds_get(const PadBindsSpec* spec, const char* path, const char* guid, int action, char* out,
                   u64 capacity) {
  lmk_copy_text(out, capacity, "");
  PadBindsStore* store = pad_binds_load(spec, path);
  if (!store || action < 0 || action >= action_count(spec)) {
    lmk_copy_text(out, capacity, "(unbound)");
    return;
  }
  PadBindsEntry* pad = find_pad(store, guid);
  const char* text = pad && pad->binds[action][0] ? pad->binds[action] : store->default_mapping[action];
  if (!*text) text = spec_default(spec, action);
  lmk_copy_text(out, capacity, *text ? text : "(unbound)");
}

// An unknown pad, or one without a name, gives an empty string; pad_binds_pad_at is the call that
// makes up a label.
void pad_binds_pad_name(const PadBindsSpec* spec, const char* path, const char* guid, char* out, u64 capacity) {
  lmk_copy_text(out, capacity, "");
  PadBindsEntry* pad = find_pad(pad_binds_load(spec, path), guid);
  if (pad) lmk_copy_text(out, capacity, pad->name);
}

int pad_binds_name_custom(const PadBindsSpec* spec, const char* path, const char* guid) {
  PadBindsEntry* pad = find_pad(pad_binds_load(spec, path), guid);
  return pad && pad->name_custom ? 1 : 0;
}

// Adds the pad if it is new, so it can be named before it has a mapping. The name is stripped of
// control characters because it is stored as one line of the file.
bool pad_binds_rename(const PadBindsSpec* spec, const char* path, const char* guid, const char* name) {
  PadBindsStore* store = pad_binds_load(spec, path);
  if (!store || !guid || !*guid || !name || !*name) return false;
  PadBindsEntry* pad = pad_binds_pad_get(store, guid);
  if (!pad) return false;
  lmk_copy_text(pad->name, sizeof pad->name, name);
  lmk_strip_controls(pad->name);
  pad->name_custom = 1;
  return pad_binds_write(store, store->path);
}

// Goes back to the spec's defaults, not to the file's [mapping] section. Name and deadzone stay as
// they are.
bool pad_binds_reset_pad(const PadBindsSpec* spec, const char* path, const char* guid) {
  PadBindsStore* store = pad_binds_load(spec, path);
  if (!store || !guid || !*guid) return false;
  PadBindsEntry* pad = pad_binds_pad_get(store, guid);
  if (!pad) return false;
  pad_binds_copy_defaults(spec, pad->binds);
  return pad_binds_write(store, store->path);
}

// Stores name, flag and deadzone but leaves the bindings alone, adding the pad if it is new. An
// empty name keeps the old one, while the custom flag is always replaced.
bool pad_binds_save_pad(const PadBindsSpec* spec, const char* path, const char* guid, const char* name, int custom,
                        int deadzone) {
  PadBindsStore* store = pad_binds_load(spec, path);
  if (!store || !guid || !*guid) return false;
  PadBindsEntry* pad = pad_binds_pad_get(store, guid);
  if (!pad) return false;
  if (name && *name) {
    lmk_copy_text(pad->name, sizeof pad->name, name);
    lmk_strip_controls(pad->name);
  }
  pad->name_custom = custom ? 1 : 0;
  // A negative deadzone asks for the spec's default; values above 100 become 100, so 250 is stored
  // as 100.
  if (deadzone < 0) deadzone = spec->default_deadzone < 0 ? 0 : spec->default_deadzone;
  pad->deadzone = deadzone > 100 ? 100 : deadzone;
  return pad_binds_write(store, store->path);
}

// The calls from here on bind the PlayStation spec to the shared functions above, so both
// controller types follow the same rules.
int lmk_psx_pad_deadzone(const char* path, const char* guid) { return pad_binds_deadzone(&lmk_psx_pad_spec, path, guid); }
bool lmk_psx_pad_forget(const char* path, const char* guid) { return pad_binds_forget(&lmk_psx_pad_spec, path, guid); }
int lmk_psx_pad_device_label(const char* path, int n, char* guid_out, u64 guid_capacity, char* name_out,
                             u64 name_capacity) {
  return pad_binds_pad_at(&lmk_psx_pad_spec, path, n, guid_out, guid_capacity, name_out, name_capacity);
}
int lmk_psx_pad_count(const char* path) { return pad_binds_pad_count(&lmk_psx_pad_spec, path); }
void lmk_psx_pad_binding_text(const char* path, const char* guid, int action, char* out, u64 capacity) {
  pad_binds_get(&lmk_psx_pad_spec, path, guid, action, out, capacity);
}
void lmk_psx_pad_custom_name(const char* path, const char* guid, char* out, u64 capacity) {
  pad_binds_pad_name(&lmk_psx_pad_spec, path, guid, out, capacity);
}
int lmk_psx_pad_name_custom(const char* path, const char* guid) {
  return pad_binds_name_custom(&lmk_psx_pad_spec, path, guid);
}
bool lmk_psx_pad_set_name(const char* path, const char* guid, const char* name) {
  return pad_binds_rename(&lmk_psx_pad_spec, path, guid, name);
}
bool lmk_psx_pad_reset(const char* path, const char* guid) { return pad_binds_reset_pad(&lmk_psx_pad_spec, path, guid); }
bool lmk_psx_pad_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone) {
  return pad_binds_save_pad(&lmk_psx_pad_spec, path, guid, name, custom, deadzone);
}

// The same for the N64 spec. Its store is separate, so loading one type does not disturb the
// other.
bool lmk_n64_pad_forget(const char* path, const char* guid) { return pad_binds_forget(&lmk_n64_pad_spec, path, guid); }
int lmk_n64_pad_name_custom(const char* path, const char* guid) {
  return pad_binds_name_custom(&lmk_n64_pad_spec, path, guid);
}
bool lmk_n64_pad_set_name(const char* path, const char* guid, const char* name) {
  return pad_binds_rename(&lmk_n64_pad_spec, path, guid, name);
}
bool lmk_n64_pad_reset(const char* path, const char* guid) { return pad_binds_reset_pad(&lmk_n64_pad_spec, path, guid); }
bool lmk_n64_pad_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone) {
  return pad_binds_save_pad(&lmk_n64_pad_spec, path, guid, name, custom, deadzone);
}
void lmk_n64_pad_binding_text(const char* path, const char* guid, int action, char* out, u64 capacity) {
  pad_binds_get(&lmk_n64_pad_spec, path, guid, action, out, capacity);
}
// Uses the same file name that pad_binds_load takes when it gets no path.
void lmk_n64_pad_ini_path(const char* base, char* out, u64 capacity) { path_beside(base, "input.ini", out, capacity); }
