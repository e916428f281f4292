// lumenkit/pad_binds.h — per-system gamepad binding stores: one default
// mapping and up to 16 remembered pads (name, deadzone, per-action
// overrides), kept in a text file of their own ("input.ini").
#pragma once

#include "base/types.h"
#include "lumenkit/lmk_files.h"

constexpr int kPadBindsMaxActions = 24;
constexpr int kPadBindsMaxPads = 16;
constexpr int LMK_PAD_MAX_STORES = 4;

struct PadBindsSpec {
  const char* const* action_names;  // lower case, as in the file
  const char* const* default_binds;
  i32 count;         // clamped to 0..24 at every use
  i32 dedupe_count;  // rows the dedupe pass looks at
  i32 default_deadzone;
  i32 name_width;           // below 1: the longest action name, at least 11
  const char* header_text;  // top of a file that has no kept lines
  const char* const* marker_prefixes;  // null-terminated; lines showing the current layout
  i32 dedupe_first;
};

struct PadBindsEntry {
  char guid[40];
  char name[64];
  i32 name_custom;
  i32 deadzone;
  char binds[kPadBindsMaxActions][48];  // "" = the default mapping applies
  i32 in_use;
};

struct PadBindsStore {
  const PadBindsSpec* spec;  // null: free
  char default_mapping[kPadBindsMaxActions][48];
  PadBindsEntry pads[kPadBindsMaxPads];
  i32 loaded;
  char path[1024];
  // The file exists but could not be read: the store holds the defaults and
  // is never written over it.
  i32 unreadable;
};

extern const PadBindsSpec lmk_psx_pad_spec;
extern const PadBindsSpec lmk_n64_pad_spec;

PadBindsStore* pad_binds_store_for(const PadBindsSpec* spec);
PadBindsStore* pad_binds_load(const PadBindsSpec* spec, const char* path);
LmkLoad pad_binds_read(PadBindsStore* store, const char* path);
// Returns whether the file was written.
bool pad_binds_write(PadBindsStore* store, const char* path);
int pad_binds_dedupe(const PadBindsSpec* spec, char (*binds)[48]);
void pad_binds_set_value(const PadBindsSpec* spec, char (*binds)[48], const char* key, const char* value);
void pad_binds_copy_defaults(const PadBindsSpec* spec, char (*binds)[48]);
PadBindsEntry* pad_binds_pad_get(PadBindsStore* store, const char* guid);
int pad_binds_deadzone(const PadBindsSpec* spec, const char* path, const char* guid);
bool pad_binds_forget(const PadBindsSpec* spec, const char* path, const char* guid);
int pad_binds_pad_at(const PadBindsSpec* spec, const char* path, int n, char* guid_out, u64 guid_capacity,
                     char* name_out, u64 name_capacity);
int pad_binds_pad_count(const PadBindsSpec* spec, const char* path);
void pad_binds_get(const PadBindsSpec* spec, const char* path, const char* guid, int action, char* out,
                   u64 capacity);
void pad_binds_pad_name(const PadBindsSpec* spec, const char* path, const char* guid, char* out, u64 capacity);
int pad_binds_name_custom(const PadBindsSpec* spec, const char* path, const char* guid);
bool pad_binds_rename(const PadBindsSpec* spec, const char* path, const char* guid, const char* name);
bool pad_binds_reset_pad(const PadBindsSpec* spec, const char* path, const char* guid);
bool pad_binds_save_pad(const PadBindsSpec* spec, const char* path, const char* guid, const char* name, int custom,
                        int deadzone);
// Gives every store back (tests start each case from fresh stores).
void pad_binds_release_all();

// PlayStation forwarders.
int lmk_psx_pad_deadzone(const char* path, const char* guid);
bool lmk_psx_pad_forget(const char* path, const char* guid);
int lmk_psx_pad_device_label(const char* path, int n, char* guid_out, u64 guid_capacity, char* name_out,
                             u64 name_capacity);
int lmk_psx_pad_count(const char* path);
void lmk_psx_pad_binding_text(const char* path, const char* guid, int action, char* out, u64 capacity);
void lmk_psx_pad_custom_name(const char* path, const char* guid, char* out, u64 capacity);
int lmk_psx_pad_name_custom(const char* path, const char* guid);
bool lmk_psx_pad_set_name(const char* path, const char* guid, const char* name);
bool lmk_psx_pad_reset(const char* path, const char* guid);
bool lmk_psx_pad_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);

// N64 forwarders.
bool lmk_n64_pad_forget(const char* path, const char* guid);
int lmk_n64_pad_name_custom(const char* path, const char* guid);
bool lmk_n64_pad_set_name(const char* path, const char* guid, const char* name);
bool lmk_n64_pad_reset(const char* path, const char* guid);
bool lmk_n64_pad_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void lmk_n64_pad_binding_text(const char* path, const char* guid, int action, char* out, u64 capacity);
// "input.ini" beside base.
void lmk_n64_pad_ini_path(const char* base, char* out, u64 capacity);
