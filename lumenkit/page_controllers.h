// lumenkit/page_controllers.h — the pages through which a player picks an
// input device per seat: the controller list with its player tabs, the
// player card, the pak panel beside it, the input-source list that the card
// and the controller configuration page both open, and the HOTKEYS table.
// Every draw function runs once per launcher frame; the only state the pages
// keep of their own is the selected player tab.
#pragma once

#include <vector>

#include "lumenkit/page_style.h"

// The netplay interface the shell hands over. The pages read only the first
// two ints of the status record and the seat and name of a roster row; the
// rest of both is the shell's.
struct LmkNetplayStatus {
  i32 state;
  i32 seat;
  u8 shell[240];
};
struct LmkNetplayRosterRow {
  i32 seat;
  char name[420];
};
static_assert(sizeof(LmkNetplayStatus) == 248 && sizeof(LmkNetplayRosterRow) == 424);

struct LmkNetplaySession {
  void* context;
  // Each operation may be null; status and roster_row give non-zero when
  // they filled the record.
  int (*status)(void* context, LmkNetplayStatus* out);
  int (*roster_count)(void* context);
  int (*roster_row)(void* context, int index, LmkNetplayRosterRow* out);
  const char* (*own_name)(void* context);
  void (*reset)(void* context);
};

// A controller-pak kind and the panel that edits it (null: none).
using LmkPakPanelFn = void (*)(LmkLauncher* l, const LmkPageStyle* style, int port);
struct LmkPakKind {
  i32 kind;
  const char* name;
  LmkPakPanelFn panel;
};
extern const LmkPakKind lmk_pak_kinds[2];
// The row of the port's pak state; a state above 1 reads row 0.
const LmkPakKind& lmk_pak_kind_of(const LmkLauncher* l, int port);

// Controller pictures the shell loads; zero until it sets them.
extern LmkImage lmk_controller_image;         // platforms with one picture
extern LmkImage lmk_controller_dpad_image;    // with a second picture name
extern LmkImage lmk_controller_analog_image;

// One gamepad entry of a player's input-source list.
struct LmkInputSource {
  char identifier[40];
  char label[64];
  i32 instance_id;
  bool connected;
  bool taken;     // another player uses it: shown disabled, inert
  bool selected;
  char caption[80];
};
constexpr int kLmkInputSourceMax = 32;

// The gamepad entries of player p's source list, as the combo shows them
// (NES: one per connected pad; elsewhere stored PlayStation pads first, then
// the player's own pad, then every connected pad, deduplicated by
// identifier, at most 32).
std::vector<LmkInputSource> lmk_input_source_list(const LmkLauncher* l, int player);

// The netplay seat the first player's card shows (0-based). Calls the
// session's reset when the roster gives no match.
int lmk_netplay_seat(const LmkLauncher* l);

// Bit i shows hotkey action i.
u32 lmk_hotkey_mask(const LmkLauncher* l);

void lmk_page_controller_list(LmkLauncher* l, const LmkPageStyle* style);
void lmk_page_player_tabs(LmkLauncher* l, const LmkPageStyle* style, int count);
void lmk_page_player_card(LmkLauncher* l, const LmkPageStyle* style, int player, float width);
void lmk_page_pak(LmkLauncher* l, const LmkPageStyle* style, int port, float width);
void lmk_page_tpak_cartridge(LmkLauncher* l, const LmkPageStyle* style, int port);
// Draws the items of an input-source combo; call between its begin and end.
void lmk_page_input_sources(LmkLauncher* l, int player);
void lmk_page_hotkeys_list(LmkLauncher* l, const LmkPageStyle* style);

// The controller list's selected tab (tests set and read it).
extern int lmk_selected_player_tab;
