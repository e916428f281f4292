// services/slot.h — save-state slot files and their thumbnails.
//
// Slots 0-11 are the numbered slots (shown to players as 01-12), slot 12 is
// the quick slot. The Load and Save key commands reach slots 0-19; every slot
// other than 12 is named like a numbered slot.
#pragma once

#include <cstddef>

#include "base/types.h"

constexpr const char* kSaveDir = "saves";
// A separate folder for the quick slot; empty puts it in the save folder.
constexpr const char* kQuickDir = "";
constexpr int kQuickSlot = 12;
constexpr int kSlotOpSave = 1;  // any other operation loads
constexpr int kSlotOpLoad = 0;
constexpr int kSlotOpEmpty = -1;  // for savestate_slot_announce: a load found nothing

// Creates the save folder (and "saves" first when it is nested inside it),
// then the quick folder when it is set and different. Errors are ignored.
void savestate_make_dirs();

// The slot's file name from the title's save prefix or game id; cut to size.
void savestate_slot_path(int slot, char* buffer, size_t size);
void savestate_slot_path_for(int slot, const char* prefix, const char* game_id, char* buffer,
                             size_t size);

// The slot as the save-state browser numbers it, for messages: "slot 01"
// for slot 0, "the quick slot" for slot 12.
void savestate_slot_label(int slot, char* buffer, size_t size);

// Saves (operation 1) or loads the slot; true when the image was written or
// loaded. Prints the slot line ("*** Loading slot 04: saves/save3.sav") and
// logs before the attempt; loading an empty slot says so.
// A load that fails then says so with the file and the reason
// ("*** Loading slot 01 failed: saves/save0.sav: it is cut short").
bool savestate_slot_do(int operation, int slot);
// The slot line on standard output (and, for a save or load, the host log)
// that every save and load prints before it acts, from the keys or the
// browser alike; kSlotOpEmpty says the slot holds nothing.
void savestate_slot_announce(int operation, int slot, const char* path);
// Why the last savestate_slot_do load failed, for the on-screen line; empty
// when it loaded, when the slot was empty, or after a save.
const char* savestate_slot_load_failure();
// "*** Loading <what> failed: <path>: <reason>" on standard output and in
// the host log, with the reason of the last load (savestate_load_failure).
void savestate_report_load_failure(const char* what, const char* path);

// Thumbnail file "<slot file>.thumb", little-endian: "STHB", u32 width 128,
// u32 height 112, then the pixels top row first as 0xAARRGGBB.
constexpr u32 kThumbWidth = 128;
constexpr u32 kThumbHeight = 112;
constexpr u32 kThumbPixels = kThumbWidth * kThumbHeight;
constexpr u64 kThumbFileSize = 12 + u64(kThumbPixels) * 4;  // 57356

struct SlotThumbnail {
  u32 pixels[kThumbPixels];
  bool valid;
};

void slot_thumbnail_path(const char* slot_path, char* buffer, size_t size);
// Writes the thumbnail of a slot file; false when it could not be written.
bool slot_thumbnail_write(const char* slot_path, const u32* pixels);
// Reads it into thumb; valid only with the exact header and every pixel read.
bool slot_thumbnail_read(const char* slot_path, SlotThumbnail* thumb);
