// lumenkit/lmk_dialogs.cpp — the desktop dialog table over the host's modal
// SDL dialog and SDL's message box.
#include "lumenkit/lmk_dialogs.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/rom_select.h"
#include "services/host_log.h"

namespace {

bool safe_piece(const std::string& piece) {
  if (piece.empty()) return false;
  for (char c : piece)
    if (!isalnum((unsigned char)c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

bool desktop_available() { return host_message_box_allowed(); }

// Labels and patterns may come from a mod package's manifest: they reach the
// dialog program only as cleaned texts.
int run(HostDialogKind kind, const char* title, const char* const* patterns, int count, const char* description,
        const char* start, char* out, u64 capacity) {
  if (!host_message_box_allowed()) return kLmkDialogUnavailable;
  char clean_title[256];
  lmk_dialog_clean_text(title, clean_title, sizeof clean_title);
  char filter[512];
  lmk_dialog_filter_text(patterns, count, filter, sizeof filter);
  char label[256];
  lmk_dialog_clean_text(description && *description ? description : filter, label, sizeof label);
  RomDialogFilter filters[1] = {{label, filter}};
  int n = filter[0] ? 1 : 0;
  u32 size = capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)capacity;
  return host_dialog_run(kind, nullptr, clean_title, filters, n, start, out, size);
}

int desktop_open(const char* title, const char* const* patterns, int count, const char* description, char* out,
                 u64 capacity) {
  return run(HostDialogKind::open_file, title, patterns, count, description, nullptr, out, capacity);
}

int desktop_save(const char* title, const char* const* patterns, int count, const char* description, char* out,
                 u64 capacity) {
  return run(HostDialogKind::save_file, title, patterns, count, description, nullptr, out, capacity);
}

int desktop_folder(const char* title, const char* start, char* out, u64 capacity) {
  return run(HostDialogKind::open_folder, title, nullptr, 0, nullptr, start, out, capacity);
}

void desktop_message(const char* title, const char* message, const char*, const char* icon, int) {
  char clean_title[256];
  lmk_dialog_clean_text(title, clean_title, sizeof clean_title);
  if (!host_message_box_allowed()) {
    host_log("%s: %s", clean_title, message ? message : "");
    return;
  }
  SDL_MessageBoxFlags flags = icon && strcmp(icon, "warning") == 0  ? SDL_MESSAGEBOX_WARNING
                              : icon && strcmp(icon, "error") == 0 ? SDL_MESSAGEBOX_ERROR
                                                                   : SDL_MESSAGEBOX_INFORMATION;
  if (!SDL_ShowSimpleMessageBox(flags, clean_title, message ? message : "", nullptr))
    host_log("%s: %s", clean_title, message ? message : "");
}

}  // namespace

const LmkDialogKit lmk_desktop_dialogs = {desktop_available, desktop_open, desktop_save, desktop_folder,
                                          desktop_message};
LmkDialogKit lmk_dialog_kit = lmk_desktop_dialogs;

void lmk_dialog_filter_text(const char* const* patterns, int count, char* out, u64 capacity) {
  if (!out || capacity == 0) return;
  out[0] = 0;
  std::string text;
  for (int i = 0; patterns && i < count; i++) {
    if (!patterns[i]) continue;
    std::string piece = patterns[i];
    if (piece == "*" || piece == "*.*") {
      piece = "*";
    } else {
      if (piece.compare(0, 2, "*.") == 0) piece.erase(0, 2);
      if (!safe_piece(piece)) continue;
    }
    if (!text.empty()) text += ';';
    text += piece;
  }
  if (text.size() >= capacity) return;
  memcpy(out, text.c_str(), text.size() + 1);
}

void lmk_dialog_clean_text(const char* text, char* out, u64 capacity) {
  if (!out || capacity == 0) return;
  u64 n = 0;
  for (const char* p = text ? text : ""; *p && n + 1 < capacity; p++)
    if ((unsigned char)*p >= 0x20 && *p != 0x7F) out[n++] = *p;
  out[n] = 0;
}
