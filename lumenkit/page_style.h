// lumenkit/page_style.h — what every launcher page shares besides its
// widgets: the style record the shell hands to each draw function, the images
// the shell provides, and the operations several pages call.
#pragma once

#include <string>

#include "lumenkit/launcher.h"
#include "lumenkit/launcher_texture.h"

struct LmkModFeatureRow;

// Colours are red, green, blue, alpha in 0..1. The shell owns the record;
// the pages only read it. The unnamed slots are the shell's own.
struct LmkPageStyle {
  float shell_a[4];
  float shell_b[4];
  float placeholder_label[4];
  float child_background[4];
  float button[4];
  float button_hovered[4];
  float separator[4];
  float accent[4];
  float placeholder_plate[4];
  float active_tab_text[4];
  float heading[4];
  float connected_tab_text[4];
  float dim_text[4];
  float ok[4];
  float warning[4];
  float shell_c[4];
  float shell_d[4];
  float block_gap;
  float small_gap;
  float label_gap;
  float field_gap;
  float rounding;
};

// The style in use, for widgets that take no style argument; the shell sets
// it before drawing.
extern const LmkPageStyle* lmk_current_style;

// A gamepad the shell sees connected.
struct LmkConnectedPad {
  i32 instance_id;
  char identifier[40];  // stable identifier text (GUID)
  char name[64];        // "Gamepad" is the generic name
  i32 has_gyro;
  float gyro_rate;  // current rotation rate, rad/s
};

// Images and pads the shell provides; zero until it sets them.
extern LmkImage lmk_pak_icons[5];  // 0 generic, 1..4 by cartridge kind
extern LmkImage lmk_gb_cart_image;
extern LmkImage lmk_poster_image;
extern const LmkConnectedPad* lmk_connected_pads;
extern i32 lmk_connected_pad_count;

// Set by the shell when memory-card tiles may take the full remaining
// height; the save page clears it after its last tile.
extern bool lmk_save_tile_stretch;

inline const char* lmk_str_or_empty(const char* text) { return text ? text : ""; }

bool lmk_display_extended(const LmkLauncher* l);

// A locked feature can only be switched off, and not at all under a strict
// provider.
bool lmk_feature_switchable(const LmkModProvider* provider, const LmkModFeatureRow* row);
// Switches a mod feature; failures land in the launcher's mod status text.
// A feature switched on then asks for its required resources that have no
// path yet.
void lmk_mod_feature_toggle(LmkLauncher* l, const LmkModFeatureRow* row, bool on);

bool lmk_controller_shortcuts_available(const LmkLauncher* l);

// A path on the executable's folder, with forward slashes; absolute paths
// come back converted only.
std::string lmk_path_from_base(const char* text);
// Where the executable's folder comes from (tests point it elsewhere); SDL's
// base path by default. Null or empty means none.
extern const char* (*lmk_base_path_source)();
