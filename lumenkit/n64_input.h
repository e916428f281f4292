// lumenkit/n64_input.h — the N64 bindings (input.cfg): a keyboard layout and
// one gamepad layout shared by all pads, two slots per input.
#pragma once

#include "base/types.h"

constexpr int kLmkN64Devices = 2;  // 0 "kb", 1 "pad"
constexpr int kLmkN64Inputs = 18;

// Binding kinds.
enum : i32 {
  kN64None = 0, kN64Key = 1, kN64Button = 2, kN64AxisPlus = 3, kN64AxisMinus = 4,
  kN64JoyButton = 5, kN64JoyAxisPlus = 6, kN64JoyAxisMinus = 7,
};

// Out of range: kind 0, code -1.
void lmk_n64_input_get(const char* path, int device, int input, int slot, i32* out_kind, i32* out_code);
void lmk_n64_input_label(i32 kind, i32 code, char* out, u64 capacity);
// Returns whether input.cfg was written.
bool lmk_n64_input_reset(const char* path, int device);
void lmk_n64_input_cfg_read(const char* path);
bool lmk_n64_input_cfg_write(const char* path);
// "key:%d" and the like; false (outputs untouched) when the field is not one.
bool lmk_n64_parse_field(const char* field, i32* out_kind, i32* out_code);
void lmk_n64_input_unload();  // tests
