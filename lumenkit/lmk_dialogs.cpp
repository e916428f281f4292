// lumenkit/lmk_dialogs.cpp — the dialog table the pickers go through, and
// the texts handed to a dialog.
#include "lumenkit/lmk_dialogs.h"

#include <SDL3/SDL_messagebox.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "services/host_log.h"

namespace {

// Holds the table of dialog functions that callers go through, and prepares the texts given to a
// dialog. The table starts out as lmk_no_dialogs, whose pickers report that no dialog is available
// and whose message function writes to the log. lmk_dialog_message tries a real box first and
// falls back to the same log line. Both message paths clean the title before using it.
bool safe_piece(const std::string& piece) {
  if (piece.empty()) return false;
  for (char c : piece)
    if (!isalnum((unsigned char)c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// Without a host nothing can be shown: the pickers say so and a message
// goes to the log.
bool none_available() { return false; }

int none_pick(const char*, const char* const*, int, const char*, char*, u64) { return kLmkDialogUnavailable; }

int none_folder(const char*, const char*, char*, u64) { return kLmkDialogUnavailable; }

void log_message(const char* clean_title, const char* message) {
  host_log("%s: %s", clean_title, message ? message : "");
}

void log_only(const char* title, const char* message, const char*, const char*, int) {
  char clean_title[256];
  lmk_dialog_clean_text(title, clean_title, sizeof clean_title);
  log_message(clean_title, message);
}

}  // namespace

void lmk_dialog_message(const char* title, const char* message, const char*, const char* icon, int) {
  char clean_title[256];
  lmk_dialog_clean_text(title, clean_title, sizeof clean_title);
  const SDL_MessageBoxFlags flags = icon && strcmp(icon, "warning") == 0  ? SDL_MESSAGEBOX_WARNING
                                    : icon && strcmp(icon, "error") == 0 ? SDL_MESSAGEBOX_ERROR
                                                                         : SDL_MESSAGEBOX_INFORMATION;
  // The permission is asked first, so no box is tried when it is refused. A refusal and a box that
  // fails to show both end in the log, so the message is not lost.
  if (!host_message_box_allowed() || !host_show_message_box(flags, clean_title, message ? message : ""))
    log_message(clean_title, message);
}

// The entries follow the field order of LmkDialogKit; opening and saving share none_pick because
// their signatures are the same.
const LmkDialogKit lmk_no_dialogs = {none_available, none_pick, none_pick, none_folder, log_only};
LmkDialogKit lmk_dialog_kit = lmk_no_dialogs;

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
      // Only a leading "*." is removed, so "*.tar.gz" becomes "tar.gz" and a bare "cue" stays
      // "cue". "*." leaves an empty piece, which safe_piece rejects.
      if (piece.compare(0, 2, "*.") == 0) piece.erase(0, 2);
      if (!safe_piece(piece)) continue;
    }
    if (!text.empty()) text += ';';
    text += piece;
  }
  // A text that does not fit with its ending NUL is left out whole, and out stays empty, since a
  // cut list could end in a wrong extension.
  if (text.size() >= capacity) return;
  memcpy(out, text.c_str(), text.size() + 1);
}

void lmk_dialog_clean_text(const char* text, char* out, u64 capacity) {
  if (!out || capacity == 0) return;
  u64 n = 0;
  // Dropped characters take no room: "a", tab, "bcd" with a capacity of 4 gives "abc". Bytes from
  // 0x80 up are kept.
  for (const char* p = text ? text : ""; *p && n + 1 < capacity; p++)
    if ((unsigned char)*p >= 0x20 && *p != 0x7F) out[n++] = *p;
  out[n] = 0;
}
