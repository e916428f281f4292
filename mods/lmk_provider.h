// mods/lmk_provider.h — the table through which a launcher lists and edits
// mod packages, and the row records it reads them into. A launcher includes
// this header alone: it needs nothing else of the mod system.
//
// Every function slot takes the context (slot 0) first. Functions answer 1
// when they succeed or filled the row and 0 when they failed or there is no
// such row. Rows are filled whole: zeros first, then every text cut to its
// array less one byte, so each one ends in a NUL.
#pragma once

#include <cstddef>
#include <cstdint>

struct LmkModPackageRow {
  char id[96];
  char version[32];
  char name[128];
  char author[96];
  char reserved_a[2564];  // launcher-side, left zero
  char description[512];
  char license[64];
  char reserved_b[384];  // launcher-side, left zero
  char status[256];
  int enabled;
  int option_count;
  int removable;
  int needs_attention;
};

struct LmkModVersionRow {
  char version[32];
  int selected;
  int removable;
};

struct LmkModFeatureRow {
  char feature_id[96];
  char package_id[96];
  char version[32];
  char package_name[128];
  char feature_name[128];
  char author[96];
  char reserved_a[2564];  // launcher-side, left zero
  char description[512];
  char reserved_b[384];  // launcher-side, left zero
  char group[96];
  char status[256];
  int enabled;
  int option_count;
  int needs_attention;
  // The four launcher-side flags are never set by the mod system.
  int launcher_flag_a;
  int locked;
  int launcher_unused;
  int launcher_flag_b;
  int forces_vsync_off;  // the display page shows VSync as off
};

struct LmkModOptionRow {
  char id[96];
  char label[128];
  char description[512];
  char group[96];
  char value[128];
  char default_value[128];
  int type;  // 0 boolean, 1 choice, 2 integer
  int64_t min;
  int64_t max;
  int64_t step;
  int choice_count;
};

struct LmkModChoiceRow {
  char value[128];
  char label[128];
};

struct LmkModDiagnosticRow {
  int severity;
  char key[192];
  char message[512];
  char other_package[96];
  char other_feature[96];
};

struct LmkModResourceRow {
  char id[96];
  char label[128];
  char description[512];
  char path[1024];
  char status[256];
  char file_patterns[128];
  char file_description[128];
  int required;
  int ok;
  char format[64];
};

// Slot shapes, named by what follows the context; each is declared once and
// shared by the slots of that shape.
using LmkModFn = int (*)(void* ctx);
using LmkModTextFn = int (*)(void* ctx, const char* text);
using LmkModPairFn = int (*)(void* ctx, const char* package, const char* second);
using LmkModSwitchFn = int (*)(void* ctx, const char* package, int on);
using LmkModFeatureSwitchFn = int (*)(void* ctx, const char* package, const char* feature, int on);
using LmkModFeatureSetFn = int (*)(void* ctx, const char* package, const char* feature, const char* key,
                                   const char* value);
using LmkModErrorFn = const char* (*)(void* ctx);
using LmkModPackageGetFn = int (*)(void* ctx, int index, LmkModPackageRow* row);
using LmkModVersionGetFn = int (*)(void* ctx, const char* package, int index, LmkModVersionRow* row);
using LmkModFeatureGetFn = int (*)(void* ctx, int index, LmkModFeatureRow* row);
using LmkModOptionGetFn = int (*)(void* ctx, const char* package, const char* feature, int index,
                                  LmkModOptionRow* row);
using LmkModChoiceGetFn = int (*)(void* ctx, const char* package, const char* feature, const char* option,
                                  int index, LmkModChoiceRow* row);
using LmkModDiagnosticGetFn = int (*)(void* ctx, const char* package, const char* feature, int index,
                                      LmkModDiagnosticRow* row);
using LmkModResourceGetFn = int (*)(void* ctx, const char* package, const char* feature, int index,
                                    LmkModResourceRow* row);

struct LmkModProvider {
  void* context;                                   // 0
  LmkModFn package_count;                          // 1
  LmkModPackageGetFn package_get;                  // 2
  LmkModFn option_get;                             // 3: packages have no options of their own
  LmkModFn choice_get;                             // 4
  LmkModTextFn version_count;                      // 5 (package)
  LmkModVersionGetFn version_get;                  // 6
  LmkModTextFn install;                            // 7 (archive path)
  LmkModPairFn remove;                             // 8 (package, version)
  LmkModSwitchFn enable;                           // 9
  LmkModPairFn select;                             // 10 (package, version)
  LmkModFn set_option;                             // 11: always refused
  LmkModTextFn commit;                             // 12 (ROM path or null)
  LmkModErrorFn error;                             // 13
  LmkModFn feature_count;                          // 14
  LmkModFeatureGetFn feature_get;                  // 15
  LmkModOptionGetFn feature_option_get;            // 16
  LmkModChoiceGetFn feature_choice_get;            // 17
  LmkModFeatureSwitchFn feature_enable;            // 18
  LmkModFeatureSetFn feature_set_option;           // 19 (package, feature, option, value)
  LmkModPairFn diagnostic_count;                   // 20 (package, feature)
  LmkModDiagnosticGetFn diagnostic_get;            // 21
  const char* archive_pattern;                     // 22
  const char* archive_description;                 // 23
  void* reserved_24;                               // 24
  LmkModPairFn feature_resource_count;             // 25 (package, feature)
  LmkModResourceGetFn feature_resource_get;        // 26
  LmkModFeatureSetFn feature_resource_set_path;    // 27 (package, feature, resource, path)
  void* reserved_28;                               // 28
  void* reserved_29;                               // 29
  uint32_t strict_lock;  // non-zero: a locked feature cannot be switched at all
};

// The launcher reads these records by layout, not by name.
static_assert(sizeof(LmkModPackageRow) == 4148);
static_assert(sizeof(LmkModVersionRow) == 40);
static_assert(sizeof(LmkModFeatureRow) == 4420);
static_assert(offsetof(LmkModFeatureRow, locked) == 4404);
static_assert(sizeof(LmkModOptionRow) == 1128);
static_assert(offsetof(LmkModOptionRow, min) == 1096);
static_assert(sizeof(LmkModChoiceRow) == 256);
static_assert(sizeof(LmkModDiagnosticRow) == 900);
static_assert(sizeof(LmkModResourceRow) == 2344);
static_assert(sizeof(LmkModProvider) == 248);
static_assert(offsetof(LmkModProvider, strict_lock) == 240);
static_assert(offsetof(LmkModProvider, feature_resource_count) == 25 * sizeof(void*));
