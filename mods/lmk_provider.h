// mods/lmk_provider.h — the table through which a launcher uses the mod
// system, and the row records its list functions fill. The mod system fills
// the 28 slots; the launcher reads the strict-lock value after the two
// null slots. Every function takes the context (slot 0) first and returns 1
// when it succeeded or filled the row, 0 otherwise.
#pragma once

#include "console/types.h"

struct LmkModPackageRow {
  char id[96];
  char version[32];
  char name[128];
  char author[96];
  char reserved_a[2564];
  char description[512];
  char license[64];
  char reserved_b[384];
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
  char reserved_a[2564];
  char description[512];
  char reserved_b[384];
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
  i64 min;
  i64 max;
  i64 step;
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

struct LmkModProvider {
  void* context;
  int (*package_count)(void* context);
  int (*package_get)(void* context, int index, LmkModPackageRow* row);
  int (*option_get)(void* context, const char* package, int index, LmkModOptionRow* row);
  int (*choice_get)(void* context, const char* package, const char* option, int index, LmkModChoiceRow* row);
  int (*version_count)(void* context, const char* package);
  int (*version_get)(void* context, const char* package, int index, LmkModVersionRow* row);
  int (*install)(void* context, const char* archive_path);
  int (*remove)(void* context, const char* package, const char* version);
  int (*enable)(void* context, const char* package, int on);
  int (*select)(void* context, const char* package, const char* version);
  int (*set_option)(void* context, const char* package, const char* option, const char* value);
  int (*commit)(void* context, const char* rom_path);
  const char* (*error)(void* context);
  int (*feature_count)(void* context);
  int (*feature_get)(void* context, int index, LmkModFeatureRow* row);
  int (*feature_option_get)(void* context, const char* package, const char* feature, int index, LmkModOptionRow* row);
  int (*feature_choice_get)(void* context, const char* package, const char* feature, const char* option, int index,
                            LmkModChoiceRow* row);
  int (*feature_enable)(void* context, const char* package, const char* feature, int on);
  int (*feature_set_option)(void* context, const char* package, const char* feature, const char* option,
                            const char* value);
  int (*diagnostic_count)(void* context, const char* package, const char* feature);
  int (*diagnostic_get)(void* context, const char* package, const char* feature, int index, LmkModDiagnosticRow* row);
  const char* archive_pattern;      // ".snesmod"
  const char* archive_description;  // its file-picker description
  void* unused_24;
  int (*feature_resource_count)(void* context, const char* package, const char* feature);
  int (*feature_resource_get)(void* context, const char* package, const char* feature, int index,
                              LmkModResourceRow* row);
  int (*feature_resource_set_path)(void* context, const char* package, const char* feature, const char* resource,
                                   const char* path);
  void* unused_28;
  void* unused_29;
  u32 strict_lock;  // non-zero: a locked feature row cannot be switched at all
};
