// lumenkit/lmk_picker.h — every file and folder choice of the pages: the
// pick request, the three desktop pickers with the open picker's filter
// check, the dispatch between the desktop dialogs and the built-in browser,
// the browser's state with its start-folder rules, and the request builders
// for game media, BIOS files and mod resources.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lumenkit/launcher.h"

struct LmkModResourceRow;

// Receives the picked path (UTF-8), or null when nothing was picked.
using LmkPickCallback = std::function<void(const char* path)>;
// A mod resource's completion: the path (or null) and whether it was set.
using LmkResourceDone = std::function<void(const char* path, bool ok)>;

enum : i32 { kLmkPickOpen = 0, kLmkPickSave = 1, kLmkPickFolder = 2 };

struct LmkPickRequest {
  i32 mode = kLmkPickOpen;
  std::string title;                  // empty: the picker's default
  std::vector<std::string> patterns;  // "*.bin"...; empty: no filter
  std::string description;
  std::string start_path;
  bool browser_flag = false;  // handed to the built-in browser unchanged
  LmkPickCallback callback;
};

struct LmkBrowserState {
  bool open = false;
  bool browser_flag = false;
  bool rescan = false;
  i32 mode = 0;
  char title[96] = "Select file";
  char folder[1024] = {};
  char file_name[1024] = {};
  char view_text[256] = {};  // the browser view's own
  i32 view_number = 0;       // the browser view's own
  std::vector<std::string> patterns;
  std::string description;
  LmkPickCallback callback;
};

extern LmkBrowserState lmk_browser;
extern char lmk_pick_result[512];
// Set once a request had to fall back to the built-in browser; never cleared.
extern bool lmk_picker_fallback;

// 1 picked, 0 cancelled or refused, -1 for a bad output buffer or when no
// dialog could be shown. An answer that does not fit the buffer is dropped
// (and logged), so a cut path never names another file.
int lmk_pick_open_file(const char* title, const char* const* patterns, int count, const char* description, char* out,
                       u64 size);
int lmk_pick_save_file(const char* title, const char* const* patterns, int count, const char* description, char* out,
                       u64 size);
int lmk_pick_folder(const char* title, const char* start, char* out, u64 size);
// 0 accepted; 1 refused (after a warning box), with path emptied.
int lmk_pick_check_filter(const char* title, const char* const* patterns, int count, char* path);

void lmk_file_pick(LmkLauncher* l, LmkPickRequest request);
void lmk_file_pick_open(LmkLauncher* l, const char* title, std::vector<std::string> patterns,
                        const char* description, LmkPickCallback callback);
void lmk_file_pick_save(LmkLauncher* l, const char* title, std::vector<std::string> patterns,
                        const char* description, LmkPickCallback callback);
void lmk_file_pick_folder(LmkLauncher* l, const char* title, LmkPickCallback callback);

LmkPickRequest lmk_media_pick_start(LmkLauncher* l, const char* title, const char* const* patterns, int count,
                                    const char* description, bool browser_flag);
void lmk_media_pick(LmkLauncher* l, const char* title, const char* const* patterns, int count,
                    const char* description, bool browser_flag);
void lmk_bios_pick(LmkLauncher* l, const char* title, bool browser_flag);

void lmk_file_browser_open(LmkLauncher* l, LmkPickRequest request);
std::string lmk_browser_start_folder(const LmkLauncher* l, const char* requested);

void lmk_mod_resource_list(LmkLauncher* l, const char* package, const char* feature, int first_index);
void lmk_mod_resource_pick(LmkLauncher* l, const char* package, const char* feature, const LmkModResourceRow& row,
                           LmkResourceDone done);
bool lmk_resource_row_is_folder(const LmkModResourceRow& row);
