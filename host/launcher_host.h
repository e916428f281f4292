// host/launcher_host.h — what this program lends the launcher library: the
// executable's path, its modal file dialogs and message boxes, and its image
// loader. The library itself knows none of them; the host attaches them once
// before any launcher page is drawn.
#pragma once

#include "lumenkit/launcher_texture.h"
#include "lumenkit/lmk_dialogs.h"

// The host's loader (its size and pixel refusals included) with
// launcher_free_texture.
extern const LmkTextureLoader launcher_host_texture_loader;
// The host's modal SDL dialog (the desktop portal, else zenity) and SDL's
// message box.
extern const LmkDialogKit launcher_host_dialogs;

// Points the library's executable path, dialog table and texture loader at
// the host's. Only the first call does anything, so a table a test has put
// in place is never replaced later.
void launcher_host_attach();
