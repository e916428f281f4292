// lumenkit/launcher_options.h — labels, cyclers, toggles and clamped setters
// of the launcher's settings. Every operation tolerates a null launcher;
// texts live in the record, the description, a static table or a static
// buffer that the next call of the same function overwrites.
#pragma once

#include "lumenkit/launcher.h"

const char* lmk_hotkey_action_name(int action);
const char* lmk_supersample_name(const LmkLauncher* l);
const char* lmk_aspect_name(const LmkLauncher* l);
const char* lmk_audio_device_name(const LmkLauncher* l);
const char* lmk_screen_layout_name(const LmkLauncher* l);
const char* lmk_upscale_filter_name(const LmkLauncher* l);
const char* lmk_audio_rate_label(const LmkLauncher* l);
const char* lmk_fullscreen_mode_name(const LmkLauncher* l);
const char* lmk_refresh_label(const LmkLauncher* l);
const char* lmk_option_list_name(const LmkLauncher* l);
const char* lmk_filter_name(const LmkLauncher* l);
int lmk_effect_strength(const LmkLauncher* l);
const char* lmk_colour_profile_name(const LmkLauncher* l);
const char* lmk_scale_label(const LmkLauncher* l);
const char* lmk_filter_list_name(const LmkLauncher* l);
const char* lmk_vsync_name(const LmkLauncher* l);
const char* lmk_window_size_label(const LmkLauncher* l);
const char* lmk_rewind_depth_label(const LmkLauncher* l);
const char* lmk_rewind_interval_label(const LmkLauncher* l);
int lmk_renderer_count(const LmkLauncher* l);
const char* lmk_renderer_name(const LmkLauncher* l);
const char* lmk_renderer_name_at(const LmkLauncher* l, int index);
const char* lmk_renderer_hint(const LmkLauncher* l);
bool lmk_renderer_selectable(const LmkLauncher* l);
bool lmk_render_thread_on(const LmkLauncher* l);
bool lmk_renderer_is_index1(const LmkLauncher* l);
bool lmk_choice_available(const LmkLauncher* l);
int lmk_choice_count(const LmkLauncher* l);
int lmk_choice_index(const LmkLauncher* l);
const char* lmk_choice_current_name(const LmkLauncher* l);
const char* lmk_choice_name(const LmkLauncher* l, int index);
const char* lmk_choice_title(const LmkLauncher* l);
bool lmk_psx_multitap_visible(const LmkLauncher* l);
bool lmk_psx_multitap_enabled(const LmkLauncher* l);
bool lmk_psx_multitap_analog_visible(const LmkLauncher* l);
bool lmk_psx_multitap_analog_enabled(const LmkLauncher* l);
bool lmk_option_k_available(const LmkLauncher* l);
bool lmk_option_k_on(const LmkLauncher* l);
// Name of the first enabled mod feature that forces VSync off, else null.
const char* lmk_active_package_name(const LmkLauncher* l);

// Cyclers: each moves one setting to its next value.
void lmk_supersample_cycle(LmkLauncher* l);
void lmk_aspect_cycle(LmkLauncher* l);
void lmk_screen_layout_cycle(LmkLauncher* l);
void lmk_upscale_filter_cycle(LmkLauncher* l);
void lmk_audio_rate_cycle(LmkLauncher* l);
void lmk_refresh_cycle(LmkLauncher* l);
void lmk_option_list_cycle(LmkLauncher* l);
void lmk_rewind_depth_cycle(LmkLauncher* l);
void lmk_rewind_interval_cycle(LmkLauncher* l);
void lmk_filter_cycle(LmkLauncher* l);
void lmk_colour_profile_cycle(LmkLauncher* l);
void lmk_scale_cycle(LmkLauncher* l);
int lmk_window_width_cycle(LmkLauncher* l);  // the new width
void lmk_filter_list_cycle(LmkLauncher* l);

// Toggles: each inverts one flag when its gate holds.
void lmk_affine_smoothing_toggle(LmkLauncher* l);
void lmk_linear_toggle(LmkLauncher* l);
void lmk_frame_blend_toggle(LmkLauncher* l);
void lmk_frame_interp_toggle(LmkLauncher* l);
void lmk_toggle_d(LmkLauncher* l);  // HD textures
void lmk_toggle_e(LmkLauncher* l);  // integer scaling
void lmk_toggle_port_flag(LmkLauncher* l, int slot);  // memory card enabled
void lmk_mouse_invert_x_toggle(LmkLauncher* l);
void lmk_mouse_invert_y_toggle(LmkLauncher* l);
void lmk_toggle_h(LmkLauncher* l);  // MSU-1 music
void lmk_psx_multitap_toggle(LmkLauncher* l);
void lmk_psx_multitap2_toggle(LmkLauncher* l);
void lmk_rewind_toggle(LmkLauncher* l);
void lmk_effect_toggle(LmkLauncher* l);  // scanlines
void lmk_skip_fmv_toggle(LmkLauncher* l);
void lmk_spu_hq_toggle(LmkLauncher* l);
void lmk_toggle_k(LmkLauncher* l);  // virtual stylus
void lmk_vsync_toggle(LmkLauncher* l);
void lmk_zapper_crosshair_toggle(LmkLauncher* l);
void lmk_zapper_mouse_toggle(LmkLauncher* l);

// Setters: each clamps and stores one value.
void lmk_set_port_deadzone(LmkLauncher* l, int port, int value);
void lmk_set_fullscreen_mode(LmkLauncher* l, int mode);
void lmk_set_gyro_sensitivity(LmkLauncher* l, float value);
void lmk_set_path_a(LmkLauncher* l, const char* text);  // HD texture-pack folder
void lmk_set_path_b(LmkLauncher* l, const char* text);  // MSU-1 music folder
void lmk_set_audio_device(LmkLauncher* l, const char* text);
void lmk_choice_set(LmkLauncher* l, int index);
void lmk_set_mouse_button(LmkLauncher* l, int button, int row);
void lmk_set_float_param(LmkLauncher* l, float value);  // mouse sensitivity
void lmk_set_renderer(LmkLauncher* l, int index);
void lmk_set_0_4(LmkLauncher* l, int frames);  // run-ahead
void lmk_set_window_scale(LmkLauncher* l, int scale);
void lmk_set_effect_strength(LmkLauncher* l, int value);
void lmk_set_shader_preset(LmkLauncher* l, const char* path);
void lmk_clear_shader_preset(LmkLauncher* l);
void lmk_set_solar_country(LmkLauncher* l, const char* text);
void lmk_set_solar_full_sun(LmkLauncher* l, int value);
void lmk_solar_level_set(LmkLauncher* l, int level);
void lmk_set_solar_fixed(LmkLauncher* l, int fixed);
void lmk_set_solar_postal_code(LmkLauncher* l, const char* text);
void lmk_set_vsync_mode(LmkLauncher* l, int mode);
void lmk_volume_step(LmkLauncher* l, int delta);
void lmk_hotkey_pad_select(LmkLauncher* l, int player);
void lmk_copy_renderer_name(LmkLauncher* l);

// Lists every label of a cycled option without touching the launcher: the
// cycle runs on a scratch copy until a label repeats (at most 64 labels);
// measure sees each label. Returns the number of labels.
using LmkCycleFn = void (*)(LmkLauncher* l);
using LmkLabelFn = const char* (*)(const LmkLauncher* l);
using LmkMeasureFn = void (*)(const char* label, void* user);
int lmk_option_labels(const LmkLauncher* l, LmkCycleFn cycle, LmkLabelFn label, LmkMeasureFn measure, void* user);
