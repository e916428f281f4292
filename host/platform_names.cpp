// host/platform_names.cpp — the console-family table.
#include "host/platform_names.h"

#include "lumenkit/launcher_info.h"
#include "host/util.h"

namespace {

// Maps the many spellings of a console name to one row of a fixed table. The yes-or-no queries and
// the launcher info both go through the same lookup, so they agree on which family a name belongs
// to. Rows are identified by their address in the table.
struct Family {
  const char* names[5];  // null-terminated
  const char* title;
  const char* media;
};

// Tried in this order; the first match wins.
const Family kFamilies[] = {
    {{"psx", "ps1", "playstation"}, "PLAYSTATION", "Disc"},
    {{"snes", "sfc", "supernintendo"}, "SUPER NINTENDO", "ROM"},
    {{"gba", "gameboyadvance"}, "GAME BOY ADVANCE", "ROM"},
    {{"n64", "nintendo64"}, "NINTENDO 64", "ROM"},
    {{"nes", "famicom", "nintendoentertainmentsystem"}, "NINTENDO ENTERTAINMENT SYSTEM", "ROM"},
    {{"genesis", "megadrive", "md", "segagenesis"}, "SEGA GENESIS", "ROM"},
    {{"gbc", "cgb", "gameboycolor"}, "GAME BOY COLOR", "ROM"},
    {{"gb", "gameboy", "dmg"}, "GAME BOY", "ROM"},
    {{"nds", "ds", "nintendods"}, "NINTENDO DS", "ROM"},
    {{"smsgg", "sms", "gg"}, "MASTER SYSTEM", "ROM"},
    {{"vb", "virtualboy"}, "VIRTUAL BOY", "ROM"},
};
// Row numbers of kFamilies, so both must be reordered together. The last two rows have no constant
// because no query asks for them.
enum { kPsx = 0, kSnes, kGba, kN64, kNes, kGenesis, kGbc, kGb, kNds };

bool in_family(const char* name, const Family& f) {
  if (!name) return false;
  // Unused slots in a row are null and are skipped.
  for (const char* n : f.names)
    if (n && util_str_iequal(name, n)) return true;
  return false;
}

// Returns a pointer into the table itself, never a copy, which lets callers compare addresses. A
// null or unknown name gives null, so every query below answers false for it.
const Family* family_of(const char* name) {
  for (const Family& f : kFamilies)
    if (in_family(name, f)) return &f;
  return nullptr;
}

}  // namespace

bool platform_is_gameboy(const char* name) { return family_of(name) == &kFamilies[kGb]; }
bool platform_is_gameboy_color(const char* name) { return family_of(name) == &kFamilies[kGbc]; }
bool platform_is_genesis(const char* name) { return family_of(name) == &kFamilies[kGenesis]; }
bool platform_is_nds(const char* name) { return family_of(name) == &kFamilies[kNds]; }
bool platform_is_nes(const char* name) { return family_of(name) == &kFamilies[kNes]; }
bool platform_is_psx(const char* name) { return family_of(name) == &kFamilies[kPsx]; }
bool platform_is_snes(const char* name) { return family_of(name) == &kFamilies[kSnes]; }

// An unknown name still gets a usable media name, "ROM", but the result is false and the title and
// flag keep whatever the caller had set.
bool platform_fill_info(const char* name, LmkGameInfo* info) {
  if (!info) return false;
  const Family* f = family_of(name);
  if (!f) {
    info->platform_id = nullptr;
    info->media_name = "ROM";
    return false;
  }
  info->platform_title = f->title;
  info->media_name = f->media;
  // Only this family sets the flag and clears the id; for other known families both fields stay as
  // the caller left them.
  if (f == &kFamilies[kSnes]) {
    info->platform_id = nullptr;
    info->platform_flag = 1;
  }
  return true;
}
