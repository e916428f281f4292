// services/sram.h — the battery-RAM file "saves/save.srm".
#pragma once

#include <cstddef>

#include "base/types.h"

// The file's name: "saves/save.srm". A file larger than the cartridge's
// battery RAM is kept whole beside it as "<name>.orig".
void sram_path(char* buffer, size_t size);

// A file that could not be read at load keeps the session's battery RAM
// under the first free "<name>.session-N", N from 1 to this.
constexpr int kSramSessionCopies = 999;

// Fills the cartridge's battery RAM from the file at start-up (after the
// console exists); migrates the legacy "saves/<game id>.srm" once.
void sram_load();
// Publishes the battery RAM at shutdown; 1 on success or when there is none.
// A file that stood at the name but could not be read at load (a FIFO, a
// folder, no read permission) is never written over: the battery RAM goes
// to a new "<name>.session-N" beside it instead, and the result is 0. A
// symbolic link at the name is followed: the file it names gets the new
// contents and the backup beside it, and the link stays.
int sram_save();

// The same over an explicit buffer (the console's battery RAM above).
void sram_load_buffer(u8* data, u32 size, const char* game_id);
int sram_save_buffer(const u8* data, u32 size);
