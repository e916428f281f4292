// host/launcher_bridge.cpp — LmkSettings and LmkGameInfo from the host state,
// and the settings back.
#include "host/launcher_bridge.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/audio_out.h"
#include "host/codegen.h"
#include "host/config.h"
#include "host/config_write.h"
#include "host/desktop_main.h"
#include "host/host_services.h"
#include "host/input.h"
#include "host/platform_names.h"
#include "host/renderer.h"
#include "host/rom_select.h"
#include "mods/mod_entry.h"

// Fills the launcher's settings and game info from g_config, the game's descriptor and the ROM
// catalog, and later turns edited settings back into g_config. A build runs the settings pass
// first and the info pass second, because the second adjusts fields the first has set. Applying
// updates g_config, selects the renderer, writes the config file and then loads the key and
// gamepad maps from that same path. The subtitle, shader path and variant list sit in file-level
// storage, so pointers to them outlive the call, but a later build or apply changes what they
// show.
const char* const kGenericAspectLabels[kGenericAspectCount] = {"4:3 (CRT)", "8:7 (Square pixels)",
                                                               "1:1 (Square frame)"};

namespace {

constexpr const char* kDefaultRomHint =
    "Headered (.smc) and headerless (.sfc) copies of the right dump both work; renaming a file does not change "
    "which dump it is.";

char g_subtitle[64];
char g_shader[kLmkPathSize];  // Shader points here after an apply
// Owned here and lent to LmkGameInfo: the next build frees it, so an info filled earlier must not
// be used for its variants after that.
LmkRomVariant* g_variants = nullptr;

// A missing descriptor or a count of zero or less gives one player; larger counts stop at
// kLmkPlayers, which keeps loops within the per-player arrays.
int players_of(const DesktopDescriptor* d) {
  int n = d && d->players > 0 ? d->players : 1;
  return n > kLmkPlayers ? kLmkPlayers : n;
}

bool has_labels(const DesktopDescriptor* d) { return d && d->aspect_labels && d->aspect_label_count > 0; }

void copy_text(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src ? src : ""); }

void build_settings(LmkSettings* s, const DesktopDescriptor* d) {
  const Config& c = g_config;
  memset(s, 0, sizeof *s);
  s->output_method = c.OutputMethod;
  s->window_scale = config_window_scale_limited(c.WindowScale);  // 0 stays automatic
  s->fullscreen = c.Fullscreen;
  s->ignore_aspect = c.IgnoreAspectRatio;
  s->linear_filter = c.LinearFiltering;
  s->audio_on = c.EnableAudio;
  s->audio_rate = c.AudioFreq;
  s->volume = c.Volume;
  for (int p = 0; p < kLmkPlayers; p++) {
    // An explicitly configured source wins. Without one, an enabled gamepad gives 2; otherwise the
    // first player gets 1 and the others 0.
    if (config_source_given(p)) s->source[p] = c.SourceP[p];
    else if (c.EnableGamepad[p]) s->source[p] = 2;
    else s->source[p] = p == 0 ? 1 : 0;
    // Rounds the stored 0-32767 value to the nearest percent. 30% is stored as 9830, and (983000 +
    // 16383) / 32767 gives 30 again, so repeated saves do not drift.
    s->deadzone_percent[p] = (c.GamepadDeadzone * 100 + 16383) / 32767;
  }
  s->skip_launcher = c.SkipLauncher;
  // A stored aspect beyond the offered labels shows as the first one: with three labels, 3 becomes
  // 0.
  int limit = has_labels(d) ? d->aspect_label_count : 4;
  s->aspect_choice = c.DisplayAspect < limit ? c.DisplayAspect : 0;
  s->renderer_choice = renderer_choice_index();
  if (d && d->rewind_offered) {
    s->rewind_depth = c.rewind_depth;
    s->rewind_interval = c.rewind_interval;
    s->rewind_on = c.rewind_enabled;
  }
  if (c.Shader) copy_text(s->shader_path, sizeof s->shader_path, c.Shader);
  // The launcher numbers these differently: config 1, 0 and 2 become 1, 2 and 3.
  // launcher_settings_apply holds the reverse mapping, so change both together.
  s->vsync = c.VSync == 1 ? 1 : c.VSync == 0 ? 2 : 3;
  s->frame_blend = c.FrameBlend;
  s->run_ahead = c.RunAhead;
}

// Rebuilds the list from scratch at every call. With an empty catalog or a failed allocation the
// info gets a null list and a count of 0, so the two always agree.
void build_variants(LmkGameInfo* info) {
  free(g_variants);
  g_variants = nullptr;
  if (g_host_rom_catalog_count > 0) {
    g_variants = static_cast<LmkRomVariant*>(calloc((size_t)g_host_rom_catalog_count, sizeof(LmkRomVariant)));
    if (g_variants) {
      for (i32 i = 0; i < g_host_rom_catalog_count; i++) {
        const RomDumpRecord& row = g_host_rom_catalog[i];
        g_variants[i] = {row.label, row.sha256, row.sha1, row.crc32, host_rom_variant_matches(&row) ? 1 : 0, row.note};
      }
    }
  }
  info->rom_variants = g_variants;
  info->rom_variant_count = g_variants ? g_host_rom_catalog_count : 0;
}

// Expects a non-null descriptor, which launcher_settings_build checks, and settings already filled
// by build_settings.
void build_info(LmkGameInfo* info, LmkSettings* s, const DesktopDescriptor* d, const char* config_path,
                bool in_game) {
  memset(info, 0, sizeof *info);
  platform_fill_info("snes", info);
  info->title = d->display_name;
  if (d->region && *d->region) {
    snprintf(g_subtitle, sizeof g_subtitle, "(%s)", d->region);
    info->subtitle = g_subtitle;
  }
  info->sram_path = in_game ? nullptr : d->sram_path;
  info->players = d->players > 0 ? d->players : 1;
  if (g_host_rom_identity.valid) {
    info->rom_crc32 = g_host_rom_identity.crc32;
    info->identity_valid = 1;
    info->expected_sha256 = &g_host_rom_identity.sha256;
    info->expected_sha256_count = 1;
  }
  if (d->accepted_sha1 && d->accepted_sha1_count > 0) {
    info->accepted_sha1 = d->accepted_sha1;
    info->accepted_sha1_count = d->accepted_sha1_count;
  }
  build_variants(info);
  info->rom_hint = d->rom_hint ? d->rom_hint : kDefaultRomHint;
  info->identify = launcher_identify_rom_cb;
  info->platform_flag = d->launcher_value_1;
  info->second_value = d->launcher_value_2;

  info->shader_editable = d->shader_editable;
  if (d->shader_editable && !g_config.Shader) s->shader_path[0] = 0;
  if (has_labels(d)) {
    info->aspect_labels = d->aspect_labels;
    info->aspect_label_count = d->aspect_label_count;
    info->aspect_title = d->aspect_title ? d->aspect_title : "Aspect ratio";
    info->aspect_help = d->aspect_help;
  } else if (d->aspect_choice) {
    // Replaces the raw DisplayAspect value from build_settings with an index into the three
    // generic labels.
    s->aspect_choice = launcher_generic_aspect_choice(g_config.DisplayAspect);
    info->aspect_labels = kGenericAspectLabels;
    info->aspect_label_count = kGenericAspectCount;
    info->aspect_title = "Display aspect";
    info->aspect_help =
        "4:3 recreates a traditional TV. 8:7 uses square pixels. 1:1 presents the native picture in a square. "
        "Also controls pixel proportions in adaptive widescreen.";
    info->generic_aspect = 1;
  }
  info->flag_a = 1;
  info->flag_b = 1;
  info->flag_c = 1;
  info->flag_d = 1;

  renderer_list_build();
  int count = 0;
  info->renderer_choices = renderer_list_labels(&count);
  info->renderer_choice_count = count;
  info->config_path = config_path;

  // The descriptor's own provider comes first; the mod runtime's is used only when that gives none
  // and mods have started.
  const LmkModProvider* provider = d->mods_provider ? d->mods_provider() : nullptr;
  if (!provider && g_host_mods_started) provider = snes_mod_runtime_launcher_provider_c();
  info->mod_provider = provider;
  info->rewind_offered = d->rewind_offered ? 1 : 0;
  info->in_game = in_game ? 1 : 0;
  info->ingame_launcher_offered = d->ingame_launcher_offered ? 1 : 0;
  if (!in_game) codegen_attach_launcher(&info->codegen, info->title);
  // Runs last so that the game's hook sees the completed info and its changes are not overwritten.
  if (d->amend_launcher_info) d->amend_launcher_info(info);
}

void apply_aspect(const LmkSettings* s, const DesktopDescriptor* d) {
  Config& c = g_config;
  if (has_labels(d)) {
    int choice = s->aspect_choice;
    // An index outside the labels resets all three aspect fields instead of storing a value that
    // has no label.
    if (choice < 0 || choice >= d->aspect_label_count) {
      c.DisplayAspect = 0;
      c.Widescreen = 0;
      c.IgnoreAspectRatio = 0;
      return;
    }
    c.DisplayAspect = (u8)choice;
    // With game-supplied labels the position carries meaning: 1 and 2 turn widescreen on, 3
    // ignores the aspect ratio, so a descriptor's label order matters.
    c.Widescreen = choice == 1 || choice == 2 ? 1 : 0;
    c.IgnoreAspectRatio = choice == 3 ? 1 : 0;
  } else if (d->aspect_choice) {
    c.DisplayAspect = (u8)launcher_generic_display_aspect(s->aspect_choice);
  }
}

void apply_player(const LmkSettings* s, int p) {
  Config& c = g_config;
  int source = s->source[p];
  c.SourceP[p] = source;
  c.EnableGamepad[p] = source == 2 ? 1 : 0;
  // Any source other than 2 clears the remembered device to 0.
  input_set_remembered_device(p, source == 2 ? s->gamepad_device[p] : 0);
}

}  // namespace

// Display aspect 3 is the third label, index 2. Values without a generic label, such as 2, fall
// back to 4:3.
int launcher_generic_aspect_choice(int display_aspect) {
  switch (display_aspect) {
    case 1: return 1;
    case 3: return 2;
    default: return 0;
  }
}

// Inverse of launcher_generic_aspect_choice for the three labels: choice 2 gives 3, which maps
// back to 2.
int launcher_generic_display_aspect(int choice) {
  switch (choice) {
    case 1: return 1;
    case 2: return 3;
    default: return 0;
  }
}

// Leaves both outputs untouched when either is null or no descriptor is set.
void launcher_settings_build(LmkSettings* settings, LmkGameInfo* info, const char* config_path, bool in_game) {
  const DesktopDescriptor* d = g_host_descriptor;
  if (!settings || !info || !d) return;
  build_settings(settings, d);
  build_info(info, settings, d, config_path, in_game);
}

void launcher_settings_apply(const LmkSettings* s, const char* config_path) {
  const DesktopDescriptor* d = g_host_descriptor;
  if (!s || !d) return;
  Config& c = g_config;
  c.OutputMethod = (u8)s->output_method;
  c.WindowScale = config_window_scale_limited(s->window_scale);
  c.Fullscreen = (u8)s->fullscreen;
  c.IgnoreAspectRatio = s->ignore_aspect ? 1 : 0;
  c.LinearFiltering = s->linear_filter ? 1 : 0;
  // Must follow the IgnoreAspectRatio assignment above: for games with their own labels, the
  // chosen label decides that field.
  apply_aspect(s, d);
  if (d->shader_editable) {
    copy_text(g_shader, sizeof g_shader, s->shader_path);
    // Points at the file-level copy, so the config does not depend on the caller's settings
    // staying alive; an empty path becomes null.
    c.Shader = g_shader[0] ? g_shader : nullptr;
  }
  c.EnableAudio = 1;
  c.AudioFreq = (u16)s->audio_rate;
  c.Volume = s->volume < 0 ? 0 : s->volume > 100 ? 100 : s->volume;
  host_audio_apply_volume();
  int players = players_of(d);
  // The first two players are applied even for a one-player game; later ones beyond the game's
  // count keep their configured source.
  for (int p = 0; p < kLmkPlayers; p++)
    if (p < 2 || p < players) apply_player(s, p);
  // One dead zone serves every player, so just the first player's percentage is read back.
  c.GamepadDeadzone = (s->deadzone_percent[0] * 32767 + 50) / 100;
  c.SkipLauncher = s->skip_launcher ? 1 : 0;
  c.FrameBlend = s->frame_blend ? 1 : 0;
  c.RunAhead = s->run_ahead;
  if (d->rewind_offered) {
    c.rewind_enabled = s->rewind_on ? 1 : 0;
    // Zero or negative values keep the configured depth and interval.
    if (s->rewind_depth > 0) c.rewind_depth = s->rewind_depth;
    if (s->rewind_interval > 0) c.rewind_interval = s->rewind_interval;
  }
  c.VSync = s->vsync == 2 ? 0 : s->vsync == 3 ? 2 : 1;

  renderer_select(s->renderer_choice);
  // Comes after the assignments above so the file can carry the new values; both maps are then
  // loaded from the file just written.
  WriteConfigFile(config_path);
  config_load_keymap(config_path);
  config_load_gamepad_map(config_path);
}
