// lumenkit/page_style.cpp — shared page operations.
#include "lumenkit/page_style.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "lumenkit/launcher_options.h"
#include "lumenkit/lmk_picker.h"
#include "lumenkit/system_files.h"
#include "mods/lmk_provider.h"

// Holds the values the shell publishes to the pages and the checks and operations that several
// pages share. A mod switch passes through the launch and lock checks before it reaches the
// provider, and its outcome decides between an error text and a resource request. Relative paths
// are resolved against a replaceable base folder source.
const LmkPageStyle* lmk_current_style = nullptr;
LmkImage lmk_pak_icons[5] = {};
LmkImage lmk_gb_cart_image = {};
LmkImage lmk_poster_image = {};
const LmkConnectedPad* lmk_connected_pads = nullptr;
i32 lmk_connected_pad_count = 0;
bool lmk_save_tile_stretch = false;

namespace {

const char* sdl_base_path() { return SDL_GetBasePath(); }

std::string with_slashes(const char* text) {
  std::string out = lmk_str_or_empty(text);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Expects forward slashes already: "C:/x" and "/x" are absolute, but "C:x" is not. The size test
// comes before the reads of t[1] and t[2].
bool is_absolute(const std::string& t) {
  if (t.empty()) return false;
  if (t[0] == '/') return true;
  unsigned char drive = (unsigned char)t[0];
  bool letter = (drive >= 'A' && drive <= 'Z') || (drive >= 'a' && drive <= 'z');
  return t.size() >= 3 && letter && t[1] == ':' && t[2] == '/';
}

}  // namespace

const char* (*lmk_base_path_source)() = sdl_base_path;

bool lmk_display_extended(const LmkLauncher* l) {
  if (!l) return false;
  return l->window_size_row || lmk_renderer_selectable(l) || l->resolution_choice_offered ||
         l->antialiasing_offered || l->texture_filtering_offered || l->fmv_filtering_offered ||
         l->screen_model_offered || l->scanlines_offered || l->frame_interpolation_offered ||
         l->skip_fmv_offered || l->rewind_offered;
}

bool lmk_feature_switchable(const LmkModProvider* provider, const LmkModFeatureRow* row) {
  if (!row) return false;
  if (!row->locked) return true;
  if (provider && provider->strict_lock) return false;
  // A locked feature that is on may be switched off, after which this returns false and it cannot
  // be switched on again.
  return row->enabled != 0;
}

void lmk_mod_feature_toggle(LmkLauncher* l, const LmkModFeatureRow* row, bool on) {
  if (!l) return;
  const LmkModProvider* p = l->mod_provider;
  // The order matters: the provider is called last, once the pointers, the launch state and the
  // lock have been checked. Any refusal takes the same failure path.
  bool ok = row && p && p->feature_enable && lmk_can_launch(l) && lmk_feature_switchable(p, row) &&
            p->feature_enable(p->context, row->package_id, row->feature_id, on ? 1 : 0) != 0;
  if (!ok) {
    const char* error = (p && p->error) ? p->error(p->context) : nullptr;
    snprintf(l->mod_status, sizeof l->mod_status, "%s",
             error && *error ? error : "The mod operation failed.");
  } else if (on) {
    lmk_mod_resource_list(l, row->package_id, row->feature_id, 0);
  }
  // Runs after a failed switch too, not just after a successful one.
  if (l->bios_required && l->bios_check_ex) lmk_bios_refresh(l);
}

bool lmk_controller_shortcuts_available(const LmkLauncher* l) {
  if (!l || !l->platform || !l->platform->id || strcmp(l->platform->id, "psx") != 0) return true;
  if (l->settings.source[0] != 2) return false;
  const i32 instance = l->pad_instance[0];
  const char* ident = l->settings.gamepad_guid[0];
  for (i32 i = 0; lmk_connected_pads && i < lmk_connected_pad_count; i++) {
    const LmkConnectedPad& pad = lmk_connected_pads[i];
    // Zero means no instance, so two unset ids must not count as a match.
    if (pad.instance_id != 0 && pad.instance_id == instance) return true;
    // Second way to match, for a pad whose instance id differs from the stored one. Both texts
    // must be non-empty, and the compare stops at the 40 bytes of the field.
    if (pad.identifier[0] && ident[0] && strncmp(pad.identifier, ident, sizeof pad.identifier) == 0) return true;
  }
  return false;
}

std::string lmk_path_from_base(const char* text) {
  std::string t = with_slashes(text);
  if (is_absolute(t)) return t;
  std::string base = with_slashes(lmk_base_path_source ? lmk_base_path_source() : nullptr);
  // "C:\Games" and "saves\a.sav" give "C:/Games/saves/a.sav". No slash is added if either part is
  // empty, so without a base the text stays relative.
  if (!base.empty() && !t.empty() && base.back() != '/') base += '/';
  return base + t;
}
