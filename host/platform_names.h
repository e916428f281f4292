// host/platform_names.h — console-family names as a launcher shows them.
// Names compare whole and without ASCII case ("SNES", "sfc").
#pragma once

struct LmkGameInfo;

bool platform_is_gameboy(const char* name);
bool platform_is_gameboy_color(const char* name);
bool platform_is_genesis(const char* name);
bool platform_is_nds(const char* name);
bool platform_is_nes(const char* name);
bool platform_is_psx(const char* name);
bool platform_is_snes(const char* name);

// Fills the platform title and media name of the family the name belongs
// to (the first matching row); the Super Nintendo row also clears the
// platform id and sets the platform flag. An unknown name clears the
// platform id, sets the media "ROM" and returns false.
bool platform_fill_info(const char* name, LmkGameInfo* info);
