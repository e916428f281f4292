// lumenkit/page_widgets.h — the small widgets that give every launcher page
// one look. Each draws at the ImGui cursor in the current window; sizes are
// in pixels, colours come from the style passed in or lmk_current_style.
#pragma once

#include <imgui.h>

#include "lumenkit/launcher_options.h"
#include "lumenkit/launcher_texture.h"
#include "lumenkit/page_style.h"

struct LmkModFeatureRow;

struct LmkChoiceItem {
  i32 value;
  const char* label;
};

extern const LmkChoiceItem kLmkFullscreenItems[3];
extern const LmkChoiceItem kLmkRunAheadItems[5];
extern const LmkChoiceItem kLmkWindowScaleItems[6];

// Cuts text from the front behind "…" until it fits width; a candidate
// always starts on a character boundary.
char* lmk_fit_text(const char* text, float width, char* out, u64 out_size);
void lmk_section_header(const char* text);
void lmk_player_header(int port, const char* device_name);
void lmk_row_label(const char* label, const LmkPageStyle* style, float column_offset);
void lmk_row_tooltip(const char* label, const LmkPageStyle* style, float control_width);
// The help text of a row label, null when it has none.
const char* lmk_row_help(const char* label);
float lmk_control_width(const char* label, const LmkPageStyle* style, float content_width, bool has_arrow);
void lmk_max_text_width(const char* text, float* running_max);
// lmk_max_text_width as a label callback of lmk_option_labels; running_max
// points at a float.
void lmk_measure_label(const char* label, void* running_max);
// A style colour (four floats) as ImGui takes it.
inline ImVec4 lmk_color(const float c[4]) { return ImVec4(c[0], c[1], c[2], c[3]); }
// The four colours of a tab-like button (face, hovered, held, text); the
// caller pops them with ImGui::PopStyleColor(4) after the button.
void lmk_push_button_colors(const float face[4], const float hovered[4], const float held[4],
                            const float text[4]);
// The control width of a cycled option row: wide enough for its widest label.
float lmk_option_width(const LmkLauncher* l, const LmkPageStyle* style, const char* label, LmkCycleFn cycle,
                       LmkLabelFn name);
int lmk_labeled_combo(const char* label, const LmkPageStyle* style, const char* id, const LmkChoiceItem* items,
                      int count, int current);
void lmk_fullscreen_combo(LmkLauncher* l, const LmkPageStyle* style);
void lmk_run_ahead_row(LmkLauncher* l, const LmkPageStyle* style);
float lmk_vsync_combo_width(const LmkPageStyle* style);
void lmk_controller_type_buttons(LmkLauncher* l, const LmkPageStyle* style, int port, float width);
void lmk_pak_kind_combo(LmkLauncher* l, int port, float width);
void lmk_image_card(const LmkImage* image, float height, float width);
void lmk_image_small(const LmkImage* image, float width, float height);
void lmk_table_row(const char* label, const char* value, const LmkPageStyle* style, bool show_badge, bool ok);
void lmk_status_badge(bool ok, const LmkPageStyle* style);
const char* lmk_gamepad_button_label(int button);
void lmk_gamepad_binding_label(int code, char* out, u64 out_size);
bool lmk_quick_mod_less(const LmkModFeatureRow& a, const LmkModFeatureRow& b);
