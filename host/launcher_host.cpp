// host/launcher_host.cpp — the host's services behind the launcher library's
// dialog table, texture loader and executable path.
#include "host/launcher_host.h"

#include <SDL3/SDL.h>

#include <cstring>

#include "host/cmdline.h"
#include "host/launcher_window.h"
#include "host/rom_select.h"
#include "lumenkit/system_files.h"
#include "services/host_log.h"

namespace {

// Labels and patterns may come from a mod package's manifest: they reach the
// dialog program only as cleaned texts.
int run(HostDialogKind kind, const char* title, const char* const* patterns, int count, const char* description,
        const char* start, char* out, u64 capacity) {
  // Nothing is prepared where the host may not show boxes; the caller gets the library's
  // "unavailable" answer, which differs from a cancelled dialog.
  if (!host_message_box_allowed()) return kLmkDialogUnavailable;
  char clean_title[256];
  lmk_dialog_clean_text(title, clean_title, sizeof clean_title);
  char filter[512];
  // The filter text comes before the label because the label falls back to it when the description
  // is null or empty.
  lmk_dialog_filter_text(patterns, count, filter, sizeof filter);
  char label[256];
  lmk_dialog_clean_text(description && *description ? description : filter, label, sizeof label);
  RomDialogFilter filters[1] = {{label, filter}};
  // With no usable pattern the filter text is empty, and the dialog is run with no filters at all.
  int n = filter[0] ? 1 : 0;
  // The library counts the buffer in 64 bits and the dialog in 32: a larger capacity is held at
  // 0xFFFFFFFF, where a plain cast would turn 0x100000000 into 0.
  u32 size = capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)capacity;
  return host_dialog_run(kind, nullptr, clean_title, filters, n, start, out, size);
}

bool desktop_available() { return host_message_box_allowed(); }

int desktop_open(const char* title, const char* const* patterns, int count, const char* description, char* out,
                 u64 capacity) {
  return run(HostDialogKind::open_file, title, patterns, count, description, nullptr, out, capacity);
}

int desktop_save(const char* title, const char* const* patterns, int count, const char* description, char* out,
                 u64 capacity) {
  return run(HostDialogKind::save_file, title, patterns, count, description, nullptr, out, capacity);
}

int desktop_folder(const char* title, const char* start, char* out, u64 capacity) {
  return run(HostDialogKind::open_folder, title, nullptr, 0, nullptr, start, out, capacity);
}

LmkImage load_image(void*, const char* path) {
  const LauncherTexture t = launcher_load_texture(path);
  // Texture 0 marks a failed load and becomes an empty image.
  if (!t.texture) return {};
  return {t.texture, t.width, t.height};
}

void release_image(void*, LmkImage* image) { launcher_free_texture(image); }

}  // namespace

const LmkTextureLoader launcher_host_texture_loader = {load_image, release_image, nullptr};
const LmkDialogKit launcher_host_dialogs = {desktop_available, desktop_open, desktop_save, desktop_folder,
                                            lmk_dialog_message};

void launcher_host_attach() {
  // The flag is set before the tables are assigned and is not cleared again, so
  // launcher_modern_main can call this on each run.
  static bool attached = false;
  if (attached) return;
  attached = true;
  lmk_exe_path_source = exe_module_path;
  lmk_dialog_kit = launcher_host_dialogs;
  lmk_texture_loader = launcher_host_texture_loader;
}
