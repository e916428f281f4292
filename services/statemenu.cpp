// services/statemenu.cpp — the save-state browser's state, input rules,
// slot actions and panel drawing.
#include "services/statemenu.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <ctime>

#include "services/gfx.h"
#include "services/osd.h"
#include "services/savestate.h"
#include "services/slot.h"

namespace {

// Keeps the browser's whole state in one global and turns pad words and key codes into slot
// selection, saves and loads. Every pad word is stored before it is judged, so a press is found as
// the difference from the word before. Whatever alters the picture sets a dirty flag, and asking
// for the panel loads the thumbnails once per opening, then redraws only if that flag is set.
// Closing records the buttons still down, and the filter hides them from the guest until they are
// released.
constexpr u32 kAccent = 0xFFFFD24D;
constexpr u32 kBackground = 0xFF0F1118;
constexpr u32 kBand = 0xFF171B25;
constexpr u32 kHint = 0xFFB8BDC8;
constexpr u32 kDim = 0xFF7F8796;
constexpr u32 kLabel = 0xFFE2E5EB;
constexpr u32 kRowSelected = 0xFF2B2830;
constexpr u32 kRow = 0xFF191D27;
constexpr u32 kRowOutline = 0xFF303746;
constexpr u32 kPictureEmpty = 0xFF242A35;
constexpr u32 kPictureOutline = 0xFF3A4352;
constexpr u32 kSavedText = 0xFF9AA3B2;
constexpr u32 kNewText = 0xFF707887;
constexpr u32 kDateText = 0xFFB2B8C2;
constexpr u32 kWhite = 0xFFFFFFFF;
constexpr int kRowsShown = 3;
constexpr i32 kPictureW = 116, kPictureH = 100;

// Plain data only: statemenu_reset clears it with memset, so a member that owns memory or has a
// constructor would break there.
struct StateMenu {
  bool open;
  // Counts from 0 and outlives a close, so the panel reopens on the slot last chosen.
  int selection;
  char status[kStatemenuStatusMax + 1];
  bool dirty = true;

  SlotThumbnail thumbs[kStatemenuEntries];
  // Cleared at every opening, so slot files changed while the panel was closed are read again.
  bool loaded;

  u32 pending[kThumbPixels];
  // True while pending holds a picture that no save has used yet.
  bool pending_filled;

  u32 last_pad;
  // Buttons down at the last close and not yet seen released.
  u32 held_mask;
  // 1 while down is held, -1 for up, 0 for neither.
  int repeat_dir;
  u32 next_repeat;

  StatemenuCaptureFn capture;
  u32 capture_buffer[kStatemenuCapturePixels];
  u32 panel[kStatemenuPanelWidth * kStatemenuPanelHeight];
};
StateMenu g_menu;

// Networked play would change the entries and texts; no peer exists here.
int statemenu_peer_query() { return 0; }

// The quick slot is the last entry, so taking one off would drop it and leave the numbered slots
// in place.
int entry_count() { return statemenu_peer_query() ? kStatemenuEntries - 1 : kStatemenuEntries; }

void set_status(const char* text) {
  snprintf(g_menu.status, sizeof g_menu.status, "%s", text);
  g_menu.dirty = true;
}

// Clears the status as well, since a message about the slot just left would read as if it were
// about the new one.
void select_slot(int slot) {
  g_menu.selection = slot;
  set_status("");
}

// Wraps at both ends. The second modulo is needed because C++ keeps the sign: from 0 going up, -1
// % 13 is -1, then -1 + 13 gives 12, the quick slot.
void statemenu_move(int direction) {
  int n = entry_count();
  select_slot(((g_menu.selection + direction) % n + n) % n);
}

void slot_path(int slot, char* path, size_t size) { savestate_slot_path(slot, path, size); }

// A slot is present when its file exists with something in it.
bool statemenu_slot_exists(const char* path, struct stat* info) {
  struct stat st;
  if (!info) info = &st;
  return stat(path, info) == 0 && info->st_size > 0;
}

// A slot file stands but cannot be reached: a link to nothing, a link loop,
// a folder on its path that cannot be searched, or a "saves" that is no
// folder. Such a slot is not empty, as the slot load holds: its row reads
// as saved, like a damaged slot's, and loading it says why it failed.
bool statemenu_slot_unreachable(const char* path) {
  struct stat st;
  // An empty file can be reached, so it is not held unreachable; the size test in
  // statemenu_slot_exists makes it an empty slot.
  if (stat(path, &st) == 0) return false;
  // lstat succeeds on a dangling or looping link itself. Otherwise errno is that of the failed
  // lstat, and only ENOENT means that nothing stands there.
  return lstat(path, &st) == 0 || errno != ENOENT;
}

// Takes the nearest source pixel, rounding down, so the index stays below the width and height.
// The products are 64-bit to keep large pictures from overflowing, and the top byte is forced to
// 0xFF whatever the source held.
void statemenu_scale_thumbnail(const u32* pixels, i32 width, i32 height) {
  for (u32 i = 0; i < kThumbHeight; i++) {
    const u32* row = pixels + (size_t)((i64)height * i / kThumbHeight) * width;
    for (u32 j = 0; j < kThumbWidth; j++)
      g_menu.pending[i * kThumbWidth + j] = row[(i64)width * j / kThumbWidth] | 0xFF000000u;
  }
  g_menu.pending_filled = true;
}

// Reads every slot again, not just the selected one. A slot whose picture cannot be read is marked
// invalid, and its row then shows a word in place of the picture.
void statemenu_load_thumbnails() {
  char path[128];
  for (int slot = 0; slot < kStatemenuEntries; slot++) {
    slot_path(slot, path, sizeof path);
    if (!slot_thumbnail_read(path, &g_menu.thumbs[slot])) g_menu.thumbs[slot].valid = false;
  }
  g_menu.loaded = true;
  g_menu.dirty = true;
}

bool statemenu_save_slot(const char* path) {
  savestate_make_dirs();
  // The state goes first: when it fails, the pending picture is kept for another try and no
  // thumbnail is written.
  if (!savestate_save_file(path)) return false;
  StateMenu& m = g_menu;
  i32 w = 0, h = 0;
  // The size the callback reports is checked against the buffer before scaling: 512 x 448 is
  // 229376 pixels and fits in 262144. If the capture fails, a picture left by
  // statemenu_capture_thumbnail is used instead.
  if (m.capture && m.capture(m.capture_buffer, kStatemenuCapturePixels, &w, &h) && w > 0 && h > 0 &&
      (i64)w * h <= kStatemenuCapturePixels)
    statemenu_scale_thumbnail(m.capture_buffer, w, h);
  // The result is not looked at: a save without its thumbnail still counts as saved.
  if (m.pending_filled) slot_thumbnail_write(path, m.pending);
  // The picture was this save's: a later one whose capture fails must not
  // show it as its own.
  m.pending_filled = false;
  statemenu_load_thumbnails();
  return true;
}

void statemenu_act(bool save) {
  const int slot = g_menu.selection;
  const bool quick = slot == kQuickSlot;
  // Players see slots counted from 1, so index 0 is "SLOT 01".
  const int n = slot + 1;
  char path[128], text[kStatemenuStatusMax + 1];
  savestate_make_dirs();
  slot_path(slot, path, sizeof path);
  if (save) {
    savestate_slot_announce(kSlotOpSave, slot, path);
    if (statemenu_save_slot(path)) {
      if (quick) {
        set_status("QUICK STATE SAVED");
        osd_toast("Quick state saved", kOsdDefaultToastMs);
      } else {
        snprintf(text, sizeof text, "SAVED SLOT %02d", n);
        set_status(text);
        osd_toast_slot_saved(n);
      }
    } else if (quick) {
      set_status("QUICK SAVE FAILED");
    } else {
      snprintf(text, sizeof text, "SAVE FAILED: SLOT %02d", n);
      set_status(text);
    }
    return;
  }
  // A slot that stands but cannot be reached goes on to the load, so that the failure is reported
  // instead of the slot being called empty.
  if (!statemenu_slot_exists(path, nullptr) && !statemenu_slot_unreachable(path)) {
    savestate_slot_announce(kSlotOpEmpty, slot, path);
    if (quick) {
      set_status("QUICK SLOT IS EMPTY");
      osd_toast("Quick slot is empty", kOsdDefaultToastMs);
    } else {
      snprintf(text, sizeof text, "SLOT %02d IS EMPTY", n);
      set_status(text);
      osd_toast_slot_empty(n);
    }
    return;
  }
  savestate_slot_announce(0, slot, path);
  // Success closes the panel, which also clears the status, so only the toast tells of it. A
  // failure leaves the panel open with the reason's short form in the status.
  if (savestate_load_file(path)) {
    statemenu_close();
    if (quick) osd_toast("Quick state loaded", kOsdDefaultToastMs);
    else osd_toast_slot_loaded(n);
    return;
  }
  char label[32];
  savestate_slot_label(slot, label, sizeof label);
  savestate_report_load_failure(label, path);
  if (quick) {
    set_status("QUICK LOAD FAILED");
  } else {
    snprintf(text, sizeof text, "LOAD FAILED: SLOT %02d", n);
    set_status(text);
  }
}

// ---- Drawing -----------------------------------------------------------------------

void text_at(i32 x, i32 y, const char* text, u32 colour, i32 scale = 1) {
  gfx_draw_text(g_menu.panel, kStatemenuPanelWidth, kStatemenuPanelHeight, x, y, text, colour, scale);
}
void fill(i32 x, i32 y, i32 w, i32 h, u32 colour) {
  gfx_fill_rect(g_menu.panel, kStatemenuPanelWidth, kStatemenuPanelHeight, x, y, w, h, colour);
}
void outline(i32 x, i32 y, i32 w, i32 h, u32 colour) {
  gfx_draw_rect(g_menu.panel, kStatemenuPanelWidth, kStatemenuPanelHeight, x, y, w, h, colour);
}
void keycap(i32 x, i32 y, char letter, u32 colour) {
  gfx_draw_keycap(g_menu.panel, kStatemenuPanelWidth, kStatemenuPanelHeight, x, y, letter, colour);
}

void render_row(int slot, i32 top) {
  const bool selected = slot == g_menu.selection;
  fill(20, top, 472, 106, selected ? kRowSelected : kRow);
  outline(20, top, 472, 106, selected ? kAccent : kRowOutline);

  char text[32];
  if (slot == kQuickSlot) snprintf(text, sizeof text, "QUICK");
  else snprintf(text, sizeof text, "SLOT %02d", slot + 1);
  text_at(32, top + 14, text, selected ? kAccent : kLabel);

  char path[128];
  slot_path(slot, path, sizeof path);
  struct stat info;
  // The file is looked at on each draw, while the thumbnail comes from the copy read at opening or
  // after a save.
  const bool present = statemenu_slot_exists(path, &info);
  const bool saved = present || statemenu_slot_unreachable(path);
  const SlotThumbnail& thumb = g_menu.thumbs[slot];
  if (thumb.valid) {
    // Points at column 108, three rows below the row's top edge. For the first row, top is 52, so
    // the offset is 55 * 512 + 108 = 28268 pixels; the pitches passed below are in bytes, hence
    // the * 4.
    u32* area = g_menu.panel + (size_t)(top + 3) * kStatemenuPanelWidth + 108;
    gfx_scale_copy(area, kStatemenuPanelWidth * 4, kPictureW, kPictureH, thumb.pixels, kThumbWidth * 4, kThumbWidth,
                   kThumbHeight);
    outline(108, top + 3, kPictureW, kPictureH, kPictureOutline);
  } else {
    fill(108, top + 3, kPictureW, kPictureH, kPictureEmpty);
    outline(108, top + 3, kPictureW, kPictureH, kPictureOutline);
    text_at(142, top + 46, saved ? "SAVED" : "NEW", saved ? kSavedText : kNewText);
  }

  // A file that cannot be reached has no date to show, and "NEW SLOT"
  // would call it empty.
  char date[32] = "NEW SLOT";
  // Blanked before the date is tried, so a saved slot whose time cannot be converted shows
  // nothing, not "NEW SLOT".
  if (saved) date[0] = 0;
  struct tm local;
  if (present && localtime_r(&info.st_mtime, &local)) strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
  text_at(242, top + 42, date, selected ? kWhite : kDateText);
  if (selected) text_at(420, top + 84, "SELECT", kAccent);
}

void statemenu_render() {
  StateMenu& m = g_menu;
  fill(0, 0, kStatemenuPanelWidth, kStatemenuPanelHeight, kBackground);
  fill(0, 0, 512, 40, kBand);
  text_at(20, 12, "SAVE STATES", kAccent, 2);
  text_at(384, 16, "SELECT+R MENU", kHint);

  // Puts the selection in the middle row, then holds the window inside the list. Selection 5 shows
  // 05-07; selection 0 gives -1, raised to 0, and shows 01-03; selection 12 gives 11, lowered to
  // 10, and shows 11-13.
  int first = m.selection - 1;
  const int last_first = entry_count() - kRowsShown;
  if (first < 0) first = 0;
  if (first > last_first) first = last_first;
  char range[32];
  snprintf(range, sizeof range, "%02d-%02d / %02d", first + 1, first + 3, entry_count());
  text_at(20, 42, range, kDim);
  // Tops fall at 52, 164 and 276; the last row ends at 382, just above the band at 388.
  for (int k = 0; k < kRowsShown; k++) render_row(first + k, 52 + 112 * k);

  fill(0, 388, 512, 60, kBand);
  keycap(20, 398, 'A', 0xFF6BE06B);
  keycap(116, 398, 'X', 0xFF5FA8FF);
  keycap(212, 398, 'B', 0xFFFF6B6B);
  text_at(44, 402, "LOAD", kLabel);
  text_at(140, 402, "SAVE", kLabel);
  text_at(236, 402, "BACK", kLabel);
  text_at(316, 402, "UP DOWN SLOT", kDim);
  text_at(20, 422, "KEYS: ARROWS SLOT  X LOAD  S SAVE  ESC BACK  Q QUICK", kHint);
  if (m.status[0]) text_at(20, 436, m.status, kAccent);
  m.dirty = false;
}

}  // namespace

void statemenu_set_capture_callback(StatemenuCaptureFn callback) { g_menu.capture = callback; }

bool statemenu_try_open(u32 pad) {
  StateMenu& m = g_menu;
  const u32 previous = m.last_pad;
  // Stored before any return, so a chord held across calls is seen as old and cannot open the
  // panel again.
  m.last_pad = pad;
  if (m.open) return false;
  if ((pad & kStatemenuChord) != kStatemenuChord) return false;
  // Going from 0x004 to 0x804 opens; staying at 0x804 does not.
  if ((previous & kStatemenuChord) == kStatemenuChord) return false;
  m.open = true;
  m.status[0] = 0;
  m.loaded = false;
  m.repeat_dir = 0;
  m.dirty = true;
  return true;
}

void statemenu_on_pad(u32 pad, u32 now_ms) {
  StateMenu& m = g_menu;
  const u32 previous = m.last_pad;
  m.last_pad = pad;
  if (!m.open) return;
  // The opening word is already in last_pad, so the chord that opened the panel does not close it
  // at once.
  const u32 pressed = pad & ~previous;
  // Either button may complete the chord, as long as both are now down. Closing is tested first
  // and wins over A and X pressed in the same word.
  if (((pressed & kStatemenuChord) && (pad & kStatemenuChord) == kStatemenuChord) || (pressed & kMenuPadB)) {
    statemenu_close();
    return;
  }
  if (pressed & kMenuPadA) {
    statemenu_act(false);
    return;
  }
  if (pressed & kMenuPadX) {
    statemenu_act(true);
    return;
  }
  // Down wins when both directions are held.
  const int direction = (pad & kMenuPadDown) ? 1 : (pad & kMenuPadUp) ? -1 : 0;
  if (direction == 0) {
    m.repeat_dir = 0;
    return;
  }
  if (direction == m.repeat_dir) {
    // The signed difference stays right when the millisecond counter wraps. Held from 1000, a
    // direction moves at once, again at 1350, then at 1440.
    if ((i32)(now_ms - m.next_repeat) < 0) return;
    // Counted from now, not from the missed time, so a slow host gets no burst of moves.
    m.next_repeat = now_ms + kStatemenuRepeatMs;
  } else {
    m.repeat_dir = direction;
    m.next_repeat = now_ms + kStatemenuRepeatDelayMs;
  }
  statemenu_move(direction);
}

void statemenu_on_key(u32 key, bool repeat) {
  if (!g_menu.open || repeat) return;
  switch (key) {
    case 27:
    case 8: statemenu_close(); return;
    // The keys after 9 carry on along the top row: 0, - and = pick slots 10, 11 and 12, which are
    // indices 9 to 11.
    case '0': select_slot(9); return;
    case '-': select_slot(10); return;
    case '=': select_slot(11); return;
    case 'q': select_slot(kQuickSlot); return;
    default: break;
  }
  if (key >= '1' && key <= '9') select_slot((int)(key - '1'));
}

bool statemenu_is_open() { return g_menu.open; }

void statemenu_close() {
  StateMenu& m = g_menu;
  m.status[0] = 0;
  m.open = false;
  m.repeat_dir = 0;
  // statemenu_on_pad stores its word before closing, so the button that closed the panel is in
  // this mask.
  m.held_mask = m.last_pad;
  m.dirty = true;
}

// Needs the pad word regularly, or a release goes unseen. With B (0x001) in the mask, pad 0x011
// gives 0x010; once B is up the mask is 0, and a new press of B passes.
u32 statemenu_filter_held_buttons(u32 pad) {
  g_menu.held_mask &= pad;
  return pad & ~g_menu.held_mask;
}

void statemenu_capture_thumbnail(const u32* pixels, i32 width, i32 height) {
  // Frames are ignored while the panel is open, so the pending picture stays the one from before
  // it opened.
  if (g_menu.open || !pixels || width <= 0 || height <= 0) return;
  statemenu_scale_thumbnail(pixels, width, height);
}

bool statemenu_get_panel(const u32** pixels, i32* width, i32* height) {
  *pixels = nullptr;
  *width = *height = 0;
  if (!g_menu.open) return false;
  // Must come before the dirty test, as loading sets the flag and the new pictures are then drawn
  // in the same call.
  if (!g_menu.loaded) statemenu_load_thumbnails();
  if (g_menu.dirty) statemenu_render();
  *pixels = g_menu.panel;
  *width = kStatemenuPanelWidth;
  *height = kStatemenuPanelHeight;
  return true;
}

int statemenu_selection() { return g_menu.selection; }
const char* statemenu_status() { return g_menu.status; }

// Also drops the capture callback, which must be set again. The dirty flag is put back by hand
// because memset wipes its initial value.
void statemenu_reset() {
  memset(static_cast<void*>(&g_menu), 0, sizeof g_menu);
  g_menu.dirty = true;
}
