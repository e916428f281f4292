// host/desktop_descriptor.cpp — the descriptor's required fields and the
// defaults of the fields a title may leave open.
#include "host/desktop_descriptor.h"

#include <cstdio>

// Tests d before its fields, so a null descriptor is reported, not read; the functions below read
// d unchecked and rely on this having passed.
bool desktop_descriptor_check(const DesktopDescriptor* d) {
  if (d && d->game_info && d->display_name) return true;
  fprintf(stderr, "vantor_desktop_main: descriptor needs display_name and game_info\n");
  return false;
}

void desktop_window_title(const DesktopDescriptor* d, char* out, u32 size) {
  // An empty text counts as absent, like null; a longer title is cut to size - 1 bytes.
  if (d->window_title && *d->window_title)
    snprintf(out, size, "%s", d->window_title);
  else
    snprintf(out, size, "%s (Recompiled)", d->display_name);
}

// The escapes are the dash's UTF-8 bytes; a hex digit right after \x94 would join that escape.
void desktop_launcher_title(const DesktopDescriptor* d, char* out, u32 size) {
  if (d->launcher_title && *d->launcher_title)
    snprintf(out, size, "%s", d->launcher_title);
  else
    snprintf(out, size, "%s \xe2\x80\x94 Launcher", d->display_name);
}

// A NaN rate fails the comparison too and takes the default.
f64 desktop_sim_rate(const DesktopDescriptor* d) { return d->sim_rate > 0 ? d->sim_rate : 60.098811862; }
i32 desktop_picture_width(const DesktopDescriptor* d) { return d->picture_width >= 1 ? d->picture_width : 256; }
i32 desktop_picture_height(const DesktopDescriptor* d) { return d->picture_height >= 1 ? d->picture_height : 224; }
