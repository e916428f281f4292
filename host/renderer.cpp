// host/renderer.cpp — the backend table, the picture fit, the vsync mode and
// the renderer choice list.
#include "host/renderer.h"

#include <SDL3/SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/config.h"
#include "host/desktop_main.h"
#include "host/util.h"
#include "services/host_log.h"

RendererOps g_renderer_ops = {};

// ---- Picture fit ------------------------------------------------------------------

namespace {

// Indexed by "DisplayAspect". 16:9 and 16:10 keep square pixels: their extra
// width comes from a wider picture with widescreen columns, not stretching.
constexpr PixelRatio kPixelRatios[4] = {
    {7, 6},  // 4:3: 256 x 7/6 = 298.7 wide for 224 high
    {1, 1},  // 16:9
    {1, 1},  // 16:10
    {7, 8},  // 1:1: 224 wide
};

}  // namespace

PixelRatio renderer_pixel_ratio(int display_aspect) {
  if (display_aspect < 0 || display_aspect > 3) display_aspect = 0;
  return kPixelRatios[display_aspect];
}

HostRect renderer_fit_picture(i32 pw, i32 ph, i32 ow, i32 oh, int display_aspect, bool ignore_aspect,
                              bool integer_scale, ViewportHook viewport) {
  // Ignoring the aspect stretches the picture over the whole drawable, and
  // so does a size with nothing to fit; the viewport hook has no say then.
  HostRect r = {0, 0, ow > 1 ? ow : 1, oh > 1 ? oh : 1};
  if (ignore_aspect || pw < 1 || ph < 1 || ow < 1 || oh < 1) return r;

  PixelRatio ratio = renderer_pixel_ratio(display_aspect);
  f64 ew = (f64)ratio.num * pw / ratio.den;
  f64 k = std::fmin(ow / ew, (f64)oh / ph);
  if (integer_scale && k >= 1) k = std::floor(k);
  i32 w = (i32)(k * ew + 0.5);
  i32 h = (i32)(k * ph + 0.5);
  if (!integer_scale) {
    // A gap of at most one picture pixel is closed by stretching, so a
    // nearly fitting window shows no thin border.
    if (ow - w > 0 && ow - w <= (ow + pw - 1) / pw) w = ow;
    if (oh - h > 0 && oh - h <= (oh + ph - 1) / ph) h = oh;
  }
  r = {(ow - w) / 2, (oh - h) / 2, w, h};
  if (viewport) viewport(pw, ph, ow, oh, &r);
  return r;
}

// ---- Vsync and presentation rate --------------------------------------------------

f64 host_display_rate_override() {
  const DesktopDescriptor* d = g_host_descriptor;
  if (!d || !d->display_rate) return 0;
  f64 hz = d->display_rate(0);
  return hz > 0 ? hz : 0;
}

int host_vsync_mode() {
  if (host_display_rate_override() > 0 || g_config.DisableFrameDelay) return 0;
  switch (g_config.VSync) {
    case 0: return 0;
    case 2: return -1;
    default: return 1;
  }
}

// ---- Renderer choice list ---------------------------------------------------------

namespace {

struct RendererEntry {
  char name[kRendererNameSize];
  char label[kRendererNameSize];
};

struct RendererList {
  RendererEntry entries[kRendererListMax];
  const char* labels[kRendererListMax];
  int count;
};
RendererList g_renderer_list;

struct DriverLabel {
  const char* name;
  const char* label;
};
constexpr DriverLabel kDriverLabels[] = {
    {"direct3d", "Direct3D 9"}, {"direct3d11", "Direct3D 11"}, {"direct3d12", "Direct3D 12"},
    {"vulkan", "Vulkan"},       {"metal", "Metal"},            {"gpu", "SDL3_GPU"},
    {"software", "Software"},
};

const char* driver_label(const char* name) {
  for (const DriverLabel& row : kDriverLabels)
    if (strcmp(row.name, name) == 0) return row.label;
  return name;
}

void list_add(const char* name, const char* label) {
  RendererList& list = g_renderer_list;
  if (list.count >= kRendererListMax) return;
  RendererEntry& e = list.entries[list.count];
  snprintf(e.name, sizeof e.name, "%s", name);
  snprintf(e.label, sizeof e.label, "%s", label);
  list.labels[list.count] = e.label;
  list.count++;
}

// The OpenGL entries are served by the OpenGL backend, not SDL's renderer.
bool skipped_driver(const char* name) {
  return !name || !*name || strcmp(name, "opengl") == 0 || strcmp(name, "opengles2") == 0 ||
         strcmp(name, "opengles") == 0;
}

// "auto" (which the launcher writes) leaves the choice to OutputMethod, as
// an empty name does.
const char* method_renderer_name() {
  if (g_config.OutputMethod == 2) return "opengl";
  if (g_config.OutputMethod == 1) return "software";
  return "auto";
}

const char* wanted_renderer_name() {
  if (g_config.Renderer[0] && !util_str_iequal(g_config.Renderer, "auto")) return g_config.Renderer;
  return method_renderer_name();
}

}  // namespace

void renderer_list_build() {
  if (g_renderer_list.count > 0) return;
  list_add("auto", "Auto");
  list_add("opengl", "OpenGL");
  int drivers = SDL_GetNumRenderDrivers();
  for (int i = 0; i < drivers; i++) {
    const char* name = SDL_GetRenderDriver(i);
    if (skipped_driver(name)) continue;
    list_add(name, driver_label(name));
  }
}

const char* const* renderer_list_labels(int* count) {
  renderer_list_build();
  if (count) *count = g_renderer_list.count;
  return g_renderer_list.labels;
}

const char* renderer_list_name(int index) {
  renderer_list_build();
  if (index < 0 || index >= g_renderer_list.count) return nullptr;
  return g_renderer_list.entries[index].name;
}

namespace {

// The entry a name selects, matched as section and key names are (without
// regard to case); -1 when the build has none of that name.
int entry_named(const char* name) {
  for (int i = 0; i < g_renderer_list.count; i++)
    if (util_str_iequal(g_renderer_list.entries[i].name, name)) return i;
  return -1;
}

// The index the configured text selects, without a word: a name the build
// lacks leaves the choice to OutputMethod, as "auto" does.
int index_wanted() {
  int i = entry_named(wanted_renderer_name());
  if (i < 0) i = entry_named(method_renderer_name());
  return i < 0 ? 0 : i;
}

}  // namespace

int renderer_choice_index() {
  renderer_list_build();
  const char* wanted = wanted_renderer_name();
  const int i = index_wanted();
  if (entry_named(wanted) >= 0) return i;
  // Said once a run, as the reader says a value it cannot use: where, what
  // was given, and what is used instead.
  static char told[sizeof g_config.Renderer];
  if (strcmp(told, wanted) != 0) {
    snprintf(told, sizeof told, "%s", wanted);
    char names[256] = "";
    for (int k = 0; k < g_renderer_list.count; k++)
      snprintf(names + strlen(names), sizeof names - strlen(names), "%s%s", k ? ", " : "", g_renderer_list.entries[k].name);
    const char* at = config_renderer_place();
    fprintf(stderr, "%s%sRenderer = %s names no renderer of this build (%s); using %s, as OutputMethod gives it\n",
            at, at[0] ? ": " : "", util_shown(wanted).text, names, g_renderer_list.entries[i].name);
  }
  return i;
}

void renderer_select(int index) {
  renderer_list_build();
  if (index < 0 || index >= g_renderer_list.count) index = 0;
  const char* name = g_renderer_list.entries[index].name;
  // The text the user wrote stays while it selects this entry (in another
  // case, or a name this build lacks that falls back to Auto): the writer
  // then gives the line back as it was written.
  if (index_wanted() != index) snprintf(g_config.Renderer, sizeof g_config.Renderer, "%s", name);
  if (strcmp(name, "opengl") == 0) {
    g_config.OutputMethod = 2;
  } else if (strcmp(name, "software") == 0) {
    g_config.OutputMethod = 1;
  } else {
    g_config.OutputMethod = 0;
    if (strcmp(name, "auto") != 0) {
      SDL_SetHint(SDL_HINT_RENDER_DRIVER, name);
      host_log("renderer request: %s ([Graphics] Renderer)", name);
    }
  }
}
