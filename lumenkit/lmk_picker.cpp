// lumenkit/lmk_picker.cpp — pick requests, desktop pickers, the built-in
// browser's opening and the mod-resource walk.
#include "lumenkit/lmk_picker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lumenkit/lmk_dialogs.h"
#include "lumenkit/lmk_ini.h"
#include "lumenkit/lmk_media.h"
#include "lumenkit/system_files.h"
#include "mods/lmk_provider.h"
#include "services/host_log.h"

// Runs a pick request through a desktop dialog or, when none can be used, through the built-in
// browser, and hands the chosen path to the request's callback. The request builders prepare the
// media, BIOS and mod picks, and lmk_file_pick decides the route. A dialog's callback runs before
// lmk_file_pick returns, while the browser only takes the callback over into lmk_browser. Code
// after a pick must therefore not assume that it is finished. Callbacks get a path, or null when a
// dialog yields no accepted choice.
LmkBrowserState lmk_browser;
// Shared by all dialog picks and passed to the callback as its path. The next pick overwrites it,
// so a callback that needs the path later must copy it.
char lmk_pick_result[512];
// Set when a dialog was tried but could not be used, or the mode was unknown. Going straight to
// the browser because no dialog kit is available does not set it.
bool lmk_picker_fallback = false;

namespace {

// Room for any answer a dialog gives; what does not fit the caller's buffer
// is refused rather than cut.
constexpr u64 kAnswerRoom = 4096;

// stat follows symbolic links, so a link to a regular file passes. Null and empty paths are simply
// not files.
bool is_regular_file(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(const char* path) {
  struct stat st;
  return path && *path && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Empty when the folder cannot be read or its path does not fit, so callers can get "" back.
std::string working_folder() {
  char buffer[1024];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// The part before the last separator ("" without one; "/" for a file at the root).
std::string parent_of(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return "";
  return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

const char* or_default(const char* title, const char* fallback) { return title && *title ? title : fallback; }

// Copies a dialog's answer into the caller's buffer. 1 when it fits; an
// answer too long for it is dropped, since a cut path can name another file.
int deliver(int result, const char* answer, char* out, u64 size) {
  // Maps the dialog's result to the three answers used here: 1 for a path, 0 for no choice and -1
  // for no dialog. The comparison is >= because the terminator needs a byte: a buffer of 512 takes
  // a path of at most 511. out is written only for 1, so callers empty it first.
  if (result == kLmkDialogTooLong || (result == kLmkDialogChosen && strlen(answer) >= size)) {
    host_log("file picker: the chosen path is too long (more than %llu bytes); ignored",
             (unsigned long long)(size - 1));
    return 0;
  }
  if (result == kLmkDialogUnavailable) return -1;
  if (result != kLmkDialogChosen || !answer[0]) return 0;
  memcpy(out, answer, strlen(answer) + 1);
  return 1;
}

// The pointers refer to the strings passed in, so the list is valid only while those exist and are
// not changed.
std::vector<const char*> text_list(const std::vector<std::string>& texts) {
  std::vector<const char*> list;
  for (const std::string& t : texts) list.push_back(t.c_str());
  return list;
}

void run_callback(const LmkPickCallback& callback, const char* path) {
  if (callback) callback(path);
}

// Turns null texts into empty strings; lmk_file_pick turns them back into null so that the pickers
// use their default titles. The start path is left unset.
LmkPickRequest make_request(i32 mode, const char* title, std::vector<std::string> patterns, const char* description,
                            LmkPickCallback callback) {
  LmkPickRequest r;
  r.mode = mode;
  r.title = title ? title : "";
  r.patterns = std::move(patterns);
  r.description = description ? description : "";
  r.callback = std::move(callback);
  return r;
}

void set_status(LmkLauncher* l, const std::string& text) {
  lmk_copy_text(l->mod_status, sizeof l->mod_status, text.c_str());
}

}  // namespace

// ---- desktop pickers -----------------------------------------------------------

int lmk_pick_open_file(const char* title, const char* const* patterns, int count, const char* description, char* out,
                       u64 size) {
  // Returns 1 with a path in out, 0 for no accepted choice, and -1 when there is no dialog or no
  // room for an answer. lmk_file_pick opens the browser only for -1.
  if (!out || size == 0) return -1;
  out[0] = 0;
  const char* shown = or_default(title, "Select file");
  std::vector<char> answer(kAnswerRoom, 0);
  int r = lmk_dialog_kit.open_file(shown, count > 0 ? patterns : nullptr, count > 0 ? count : 0, description,
                                   answer.data(), answer.size());
  int delivered = deliver(r, answer.data(), out, size);
  if (delivered != 1) return delivered;
  // A dialog may return a file outside its filter. The check then shows a warning and empties out,
  // and the caller sees the same 0 as for a cancelled dialog.
  return lmk_pick_check_filter(shown, patterns, count, out) == 0 ? 1 : 0;
}

int lmk_pick_save_file(const char* title, const char* const* patterns, int count, const char* description, char* out,
                       u64 size) {
  // Works like the open picker but without the filter check, so a name typed with another
  // extension is kept as it is.
  if (!out || size == 0) return -1;
  out[0] = 0;
  std::vector<char> answer(kAnswerRoom, 0);
  int r = lmk_dialog_kit.save_file(or_default(title, "Save file"), count > 0 ? patterns : nullptr,
                                   count > 0 ? count : 0, description, answer.data(), answer.size());
  return deliver(r, answer.data(), out, size);
}

int lmk_pick_folder(const char* title, const char* start, char* out, u64 size) {
  if (!out || size == 0) return -1;
  out[0] = 0;
  std::vector<char> answer(kAnswerRoom, 0);
  int r = lmk_dialog_kit.pick_folder(or_default(title, "Select folder"), start ? start : "", answer.data(),
                                     answer.size());
  return deliver(r, answer.data(), out, size);
}

// Returns 0 when the path may be used and 1 when it was refused, in which case the user is told
// and the path is emptied. Without patterns everything passes; with patterns an empty path is
// refused as well.
int lmk_pick_check_filter(const char* title, const char* const* patterns, int count, char* path) {
  if (!patterns || count < 1) return 0;
  if (path && path[0]) {
    const char* base = path;
    for (const char* p = path; *p; p++)
      if (*p == '/' || *p == '\\') base = p + 1;
    // Taken from the file name only, so the dot in "/my.games/disc" is not an extension. Such a
    // name has none and passes only with "*" or "*.*".
    const char* ext = strrchr(base, '.');
    for (int i = 0; i < count; i++) {
      const char* pat = patterns[i];
      if (!pat || !*pat) continue;
      if (strcmp(pat, "*") == 0 || strcmp(pat, "*.*") == 0) return 0;
      // Only the form "*.ext" is compared, and other patterns are passed over. The file's
      // extension starts at its last dot, so a pattern such as "*.tar.gz" cannot match.
      if (pat[0] != '*' || pat[1] != '.' || !pat[2] || !ext) continue;
      // Keeps the dot, to line up with ext: "*.cue" becomes ".cue" and matches ".CUE".
      const char* want = pat + 1;
      // Equal lengths let the loop below index ext by the length of want without running past its
      // end.
      if (strlen(want) != strlen(ext)) continue;
      bool same = true;
      for (u64 k = 0; want[k]; k++)
        if (tolower((unsigned char)want[k]) != tolower((unsigned char)ext[k])) same = false;
      if (same) return 0;
    }
  }
  lmk_dialog_kit.message_box(or_default(title, "Select file"),
                             "That file type is not allowed for this picker.\nPlease choose a file matching the filter "
                             "(for PlayStation discs, select the .cue sheet).",
                             "ok", "warning", 1);
  if (path) path[0] = 0;
  return 1;
}

// ---- dispatch ---------------------------------------------------------------------

void lmk_file_pick(LmkLauncher* l, LmkPickRequest request) {
  // Checked before each pick, so a kit that becomes usable later is picked up. The whole request
  // moves to the browser, callback included.
  if (!lmk_dialog_kit.available || !lmk_dialog_kit.available()) {
    lmk_file_browser_open(l, std::move(request));
    return;
  }
  // Points into request.patterns, so the request must stay whole until the dialog has returned; it
  // is moved only after that.
  std::vector<const char*> patterns = text_list(request.patterns);
  const char* const* list = patterns.empty() ? nullptr : patterns.data();
  int count = (int)patterns.size();
  const char* title = request.title.empty() ? nullptr : request.title.c_str();
  const char* description = request.description.empty() ? nullptr : request.description.c_str();
  // An unknown mode leaves this at -1 and so ends up in the browser.
  int result = -1;
  switch (request.mode) {
    case kLmkPickOpen:
      result = lmk_pick_open_file(title, list, count, description, lmk_pick_result, sizeof lmk_pick_result);
      break;
    case kLmkPickSave:
      result = lmk_pick_save_file(title, list, count, description, lmk_pick_result, sizeof lmk_pick_result);
      break;
    case kLmkPickFolder:
      result = lmk_pick_folder(title, request.start_path.empty() ? nullptr : request.start_path.c_str(),
                               lmk_pick_result, sizeof lmk_pick_result);
      break;
    default: break;
  }
  if (result == 1) {
    run_callback(request.callback, lmk_pick_result);
  } else if (result == 0) {
    // Null tells the callback that nothing was chosen. A refused file type and a path that is too
    // long arrive here too.
    run_callback(request.callback, nullptr);
  } else {
    // The callback has not run yet; it goes along with the request, so it is not called twice for
    // one pick.
    lmk_picker_fallback = true;
    lmk_file_browser_open(l, std::move(request));
  }
}

void lmk_file_pick_open(LmkLauncher* l, const char* title, std::vector<std::string> patterns,
                        const char* description, LmkPickCallback callback) {
  lmk_file_pick(l, make_request(kLmkPickOpen, title, std::move(patterns), description, std::move(callback)));
}

void lmk_file_pick_save(LmkLauncher* l, const char* title, std::vector<std::string> patterns,
                        const char* description, LmkPickCallback callback) {
  lmk_file_pick(l, make_request(kLmkPickSave, title, std::move(patterns), description, std::move(callback)));
}

void lmk_file_pick_folder(LmkLauncher* l, const char* title, LmkPickCallback callback) {
  lmk_file_pick(l, make_request(kLmkPickFolder, title, {}, nullptr, std::move(callback)));
}

// ---- the built-in browser ------------------------------------------------------------

std::string lmk_browser_start_folder(const LmkLauncher* l, const char* requested) {
  // Tries the requested path, the loaded game, the folder of the AppImage, the home folder and the
  // working folder, in that order. The first two may be files, and the result is then the file's
  // path; lmk_file_browser_open splits it.
  if (requested && *requested && (is_regular_file(requested) || is_folder(requested))) return requested;
  if (l && l->identity.path[0] && is_regular_file(l->identity.path)) return l->identity.path;
  const char* appimage = getenv("RECOMP_APPIMAGE_PATH");
  if (appimage && *appimage) {
    std::string parent = parent_of(appimage);
    if (is_folder(parent.c_str())) return parent;
  }
  const char* home = getenv("HOME");
  // Not tested for existence here, as lmk_file_browser_open replaces a start that is not a folder.
  if (home && *home) return home;
  return working_folder();
}

void lmk_file_browser_open(LmkLauncher* l, LmkPickRequest request) {
  // Starts from a fresh state, so nothing of an earlier browser session remains. A callback still
  // waiting there is dropped without being called.
  lmk_browser = LmkBrowserState{};
  LmkBrowserState& b = lmk_browser;
  b.open = true;
  b.mode = request.mode;
  b.browser_flag = request.browser_flag;
  b.patterns = std::move(request.patterns);
  b.description = std::move(request.description);
  b.callback = std::move(request.callback);
  lmk_copy_text(b.title, sizeof b.title, request.title.c_str());
  std::string start = lmk_browser_start_folder(l, request.start_path.c_str());
  // A file as the start preselects its name and opens its folder: "/roms/game.sfc" gives
  // "game.sfc" in "/roms". A folder pick has no use for the name and keeps only the folder.
  if (is_regular_file(start.c_str())) {
    size_t cut = start.find_last_of("/\\");
    if (request.mode != kLmkPickFolder)
      lmk_copy_text(b.file_name, sizeof b.file_name, cut == std::string::npos ? start.c_str() : start.c_str() + cut + 1);
    start = parent_of(start);
  }
  // Also catches a bare file name, whose parent is "".
  if (start.empty() || !is_folder(start.c_str())) start = working_folder();
  lmk_copy_text(b.folder, sizeof b.folder, start.c_str());
  b.rescan = true;
}

// ---- request builders -------------------------------------------------------------------

LmkPickRequest lmk_media_pick_start(LmkLauncher* l, const char* title, const char* const* patterns, int count,
                                    const char* description, bool browser_flag) {
  // Builds the request without a callback, which the caller adds before dispatch.
  LmkPickRequest r;
  r.mode = kLmkPickOpen;
  r.title = or_default(title, "Select game file");
  for (int i = 0; patterns && i < count; i++)
    if (patterns[i]) r.patterns.push_back(patterns[i]);
  r.description = description ? description : "";
  r.browser_flag = browser_flag;
  // Used only when the loaded game is not a file that exists. If neither is, the start path stays
  // empty and lmk_browser_start_folder goes through its own fallbacks.
  const char* hint = getenv("RECOMP_DISC_HINT");
  if (l && is_regular_file(l->identity.path))
    r.start_path = l->identity.path;
  else if (hint && is_regular_file(hint))
    r.start_path = hint;
  return r;
}

void lmk_media_pick(LmkLauncher* l, const char* title, const char* const* patterns, int count,
                    const char* description, bool browser_flag) {
  LmkPickRequest r = lmk_media_pick_start(l, title, patterns, count, description, browser_flag);
  // Holds the launcher by pointer, so it must outlive the pick, which may still be open in the
  // browser after this function returns. A cancelled pick leaves the current game selected.
  r.callback = [l](const char* path) {
    if (path) lmk_select_media(l, path);
  };
  lmk_file_pick(l, std::move(r));
}

void lmk_bios_pick(LmkLauncher* l, const char* title, bool browser_flag) {
  if (!l) return;
  LmkPickRequest r;
  r.mode = kLmkPickOpen;
  r.title = or_default(title, "Select BIOS file");
  r.browser_flag = browser_flag;
  // The launcher's patterns replace the defaults completely, together with their description; null
  // entries are left out.
  if (l->bios_patterns && l->bios_pattern_count > 0) {
    for (int i = 0; i < l->bios_pattern_count; i++)
      if (l->bios_patterns[i]) r.patterns.push_back(l->bios_patterns[i]);
    r.description = or_default(l->bios_pattern_description, "BIOS image");
  } else {
    r.patterns = {"*.bin", "*.rom"};
    r.description = "BIOS image (.bin .rom)";
  }
  // Starts at the BIOS file in use. The browser falls back to other places if it no longer exists.
  if (l->settings.bios_path[0]) r.start_path = l->settings.bios_path;
  r.callback = [l](const char* path) {
    if (path) lmk_bios_select(l, path);
  };
  lmk_file_pick(l, std::move(r));
}

// ---- mod resources ------------------------------------------------------------------------

bool lmk_resource_row_is_folder(const LmkModResourceRow& row) {
  return strcmp(row.format, "directory") == 0 || strcmp(row.format, "folder") == 0;
}

// Asks for the missing required resources one after another. Each call starts a single pick, for
// the first such row from first_index on, and the pick's callback continues the walk. With rows 1
// and 3 missing, the first call asks for 1, its callback continues from 2 and then asks for 3.
void lmk_mod_resource_list(LmkLauncher* l, const char* package, const char* feature, int first_index) {
  if (!l || !l->mod_provider) return;
  const LmkModProvider* p = l->mod_provider;
  if (!p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
  // Copied because the callback may run after the caller's strings are gone.
  std::string pkg = package ? package : "";
  std::string feat = feature ? feature : "";
  int count = p->feature_resource_count(p->context, pkg.c_str(), feat.c_str());
  for (int i = first_index < 0 ? 0 : first_index; i < count; i++) {
    // A dialog runs its callback at once, so the walk nests one call deeper for each resource. On
    // the heap, the rows stay out of those stack frames.
    auto row = std::make_unique<LmkModResourceRow>();
    if (!p->feature_resource_get(p->context, pkg.c_str(), feat.c_str(), i, row.get())) continue;
    // Optional resources are not asked for, and neither are those that already have a path.
    if (!row->required || row->path[0]) continue;
    std::string label = row->label;
    // Continuing at i + 1 keeps a row that still reports no path from being asked for again and
    // again. A cancelled pick ends the walk with a hint; a path that could not be stored ends it
    // as well, but lmk_mod_resource_pick has already set that status.
    lmk_mod_resource_pick(l, pkg.c_str(), feat.c_str(), *row, [l, pkg, feat, i, label](const char* path, bool ok) {
      if (ok)
        lmk_mod_resource_list(l, pkg.c_str(), feat.c_str(), i + 1);
      else if (!path)
        set_status(l, label + " not selected. Select it under Files before PLAY.");
    });
    // Only one pick may be started per call. Going on with the loop would open the next one while
    // the browser still waits for this answer.
    return;
  }
}

namespace {

// The status after a resource path was stored: "verified" only when the
// provider's row for the resource reports it checked and usable.
std::string resource_verdict(const LmkModProvider* p, const std::string& package, const std::string& feature,
                             const std::string& id, const std::string& label) {
  // Reads the rows again and finds the resource by its id, since the row held before the pick does
  // not show the new state. Rows that cannot be read are passed over.
  int count = p->feature_resource_count ? p->feature_resource_count(p->context, package.c_str(), feature.c_str()) : 0;
  for (int i = 0; i < count && p->feature_resource_get; i++) {
    LmkModResourceRow row = {};
    if (!p->feature_resource_get(p->context, package.c_str(), feature.c_str(), i, &row) || id != row.id) continue;
    if (row.ok) return label + " verified. Changes apply on PLAY.";
    // The provider's own status is the better explanation; the general text covers a row that
    // gives none.
    return row.status[0] ? label + ": " + row.status : label + " could not be checked.";
  }
  return label + " could not be checked.";
}

}  // namespace

// Picks a path for one resource, stores it through the provider and reports the outcome in the
// status. done then hears how it went.
void lmk_mod_resource_pick(LmkLauncher* l, const char* package, const char* feature, const LmkModResourceRow& row,
                           LmkResourceDone done) {
  if (!l || !l->mod_provider || !l->mod_provider->feature_resource_set_path) return;
  const LmkModProvider* p = l->mod_provider;
  std::vector<std::string> patterns;
  std::string all = row.file_patterns;
  // Splits at commas and drops empty pieces: "*.bin,,*.iso" gives two patterns. Spaces are kept,
  // so they become part of a pattern. The last piece sets start beyond the end, which stops the
  // loop.
  for (size_t start = 0; start <= all.size();) {
    size_t comma = all.find(',', start);
    if (comma == std::string::npos) comma = all.size();
    if (comma > start) patterns.push_back(all.substr(start, comma - start));
    start = comma + 1;
  }
  std::string pkg = package ? package : "";
  std::string feat = feature ? feature : "";
  std::string id = row.id;
  std::string label = row.label;
  // Takes copies of the texts because the row may be gone by the time this runs;
  // lmk_mod_resource_list frees its row on return. The launcher and the provider are held by
  // pointer and must still exist.
  LmkPickCallback picked = [l, p, pkg, feat, id, label, done](const char* path) {
    bool ok = false;
    if (path) {
      ok = p->feature_resource_set_path(p->context, pkg.c_str(), feat.c_str(), id.c_str(), path) != 0;
      if (ok) {
        // Storing the path checks nothing: the resource row tells whether
        // the file passed its check.
        set_status(l, resource_verdict(p, pkg, feat, id, label));
      } else {
        // Asked for right after the failed call, while the provider's error still belongs to it. A
        // general text stands in when there is none.
        const char* error = p->error ? p->error(p->context) : nullptr;
        set_status(l, error && *error ? error : "The mod operation failed.");
      }
    }
    // Runs for each outcome. A null path means cancelled, while a path with ok false means that
    // storing it failed; the walk over the resources relies on that difference.
    if (done) done(path, ok);
  };
  // A folder pick takes no patterns, so those split above are used only for files.
  if (lmk_resource_row_is_folder(row))
    lmk_file_pick_folder(l, row.label, std::move(picked));
  else
    lmk_file_pick_open(l, row.label, std::move(patterns), row.file_description[0] ? row.file_description : nullptr,
                       std::move(picked));
}
