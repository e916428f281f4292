// lumenkit/lmk_dialogs.h — the desktop dialogs the pickers use: open file,
// save file, choose folder and a message box. The host that runs the library
// puts its own table in place; until then no picker can be shown and
// messages go to the log. Tests put a scripted table in its place.
#pragma once

#include "base/types.h"

// Results of the three pickers of the table.
enum : int {
  kLmkDialogChosen = 1,       // out holds the answer
  kLmkDialogCancelled = 0,
  kLmkDialogUnavailable = -1, // no dialog could be shown
  kLmkDialogTooLong = 2,      // the answer did not fit out; nothing written
};

struct LmkDialogKit {
  // Whether a desktop picker can be shown at all.
  bool (*available)();
  // patterns are "*.ext" texts (count may be 0); title and description may be null.
  int (*open_file)(const char* title, const char* const* patterns, int count, const char* description, char* out,
                   u64 capacity);
  int (*save_file)(const char* title, const char* const* patterns, int count, const char* description, char* out,
                   u64 capacity);
  int (*pick_folder)(const char* title, const char* start, char* out, u64 capacity);
  // dialog_type "ok", icon "warning", default_button 1 are the only ones used.
  void (*message_box)(const char* title, const char* message, const char* dialog_type, const char* icon,
                      int default_button);
};

extern LmkDialogKit lmk_dialog_kit;
extern const LmkDialogKit lmk_no_dialogs;

// A desktop table's message box: SDL's box with the text wrapped, or a log
// line when no box may be shown.
void lmk_dialog_message(const char* title, const char* message, const char* dialog_type, const char* icon,
                        int default_button);

// SDL's filter text for the patterns: "*.cue" becomes "cue", "*" and "*.*"
// become "*"; pieces holding anything but letters, digits, ".", "-" and "_"
// are dropped. Extensions are joined with ";". Empty when nothing is left.
void lmk_dialog_filter_text(const char* const* patterns, int count, char* out, u64 capacity);
// A copy of text without control characters, cut to capacity - 1.
void lmk_dialog_clean_text(const char* text, char* out, u64 capacity);
