// lumenkit/page_table.cpp — the page table, the platform page lists, the
// visibility tests and the thin page bodies that live with the table.
#include "lumenkit/page_table.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lumenkit/launcher_options.h"
#include "lumenkit/launcher_ports.h"
#include "lumenkit/page_audio.h"
#include "lumenkit/page_controller_config.h"
#include "lumenkit/page_controllers.h"
#include "lumenkit/page_display.h"
#include "lumenkit/page_game.h"
#include "lumenkit/page_saves.h"
#include "lumenkit/page_widgets.h"
#include "lumenkit/system_files.h"

// Ties platforms to lists of page ids, and page ids to an optional visibility test and a draw
// function. A caller goes from a descriptor's list through lmk_page_find to a row, asks its test,
// then calls its draw pointer. The simpler bodies open a bordered child block and hand its
// contents to a function such as lmk_page_display, while the save and tpak pages first work out a
// tile grid. Video and audio choose between a fixed and a self-sizing block by checking which
// optional rows are offered. The pages share global layout switches, and lmk_save_tile_stretch is
// rewritten and cleared while the save page draws.
bool lmk_fixed_height_settings = true;
bool lmk_game_page_fill = false;

namespace {

// These lists carry no length, so the closing nullptr is what ends them. Each id must match a row
// of lmk_page_table exactly, or lmk_page_find returns null for it.
const char* const kGame[] = {"game", "controller", nullptr};
const char* const kGameSave[] = {"game", "controller", "save", nullptr};
const char* const kGameTpak[] = {"game", "controller", "tpak", nullptr};
const char* const kGameIdentity[] = {"game", "controller", "identity", nullptr};
const char* const kConfig[] = {"controller_config", nullptr};
const char* const kVideoAudioHotkeys[] = {"video", "audio", "hotkeys", nullptr};
const char* const kPsxSettings[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kGbaSettings[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char* const kVideoAudio[] = {"video", "audio", nullptr};
const char* const kVideoAudioSystem[] = {"video", "audio", "system", nullptr};
const char* const kVideoAudioInput[] = {"video", "audio", "input", nullptr};

// The descriptor stores the list pointers without copying, so the lists must outlive it, as the
// static arrays above do. Group 2 is the same for each platform built here: the controller_config
// page alone.
LmkPlatform descriptor(const char* id, const char* const* group0, const char* const* group1, i32 save_kind,
                       i32 slots) {
  LmkPlatform p{};
  p.id = id;
  p.save_kind = save_kind;
  p.memcard_slots = slots;
  p.pages[0] = group0;
  p.pages[1] = group1;
  p.pages[2] = kConfig;
  return p;
}

const LmkPageStyle kNoStyle = {};
// An explicit style wins, then the current one, then the default-built kNoStyle, so callers can
// read the result without a null test.
const LmkPageStyle* style_or_current(const LmkPageStyle* style) {
  if (style) return style;
  return lmk_current_style ? lmk_current_style : &kNoStyle;
}

// A full-width bordered block that grows to its content.
bool begin_auto_block(const char* id) {
  // Dear ImGui requires EndChild after BeginChild whatever it returns. The result only says
  // whether the contents are worth drawing, so the callers test it and still close the block.
  return ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
}

// A bordered block of the height the shell gives it, without scrolling.
bool begin_fixed_block(const char* id) {
  // Content taller than this block is cut off with no way to scroll to it, so it suits only pages
  // whose rows are known to be few. lmk_page_video_fixed and lmk_page_audio_fixed make that
  // decision.
  return ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders,
                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}

}  // namespace

// The last two numbers are save_kind and memcard_slots. For example, psx has 2 and 2, which gives
// it the card tiles on the save page, while nds has 0 and 0. The number of rows must match
// kLmkPlatformCount: a row left zeroed would have a null id, which lmk_platform_find passes
// straight to strcmp.
const LmkPlatform lmk_platforms[kLmkPlatformCount] = {
    descriptor("snes", kGame, kVideoAudioHotkeys, 1, 1),
    descriptor("psx", kGameSave, kPsxSettings, 2, 2),
    descriptor("gba", kGame, kGbaSettings, 1, 1),
    descriptor("n64", kGameTpak, kVideoAudio, 1, 1),
    descriptor("nes", kGame, kVideoAudioSystem, 1, 1),
    descriptor("genesis", kGame, kVideoAudio, 1, 1),
    descriptor("gb", kGame, kVideoAudioSystem, 1, 1),
    descriptor("gbc", kGame, kVideoAudioSystem, 1, 1),
    descriptor("nds", kGameIdentity, kVideoAudioInput, 0, 0),
    descriptor("vb", kGame, kVideoAudioHotkeys, 1, 1),
    descriptor("smsgg", kGame, kVideoAudioHotkeys, 0, 0),
};

// The match is on the whole id and is case-sensitive, so "gb" does not find "gbc". The result
// points into the static table and must not be freed.
const LmkPlatform* lmk_platform_find(const char* id) {
  if (!id) return nullptr;
  for (const LmkPlatform& p : lmk_platforms)
    if (strcmp(p.id, id) == 0) return &p;
  return nullptr;
}

const LmkPage* lmk_page_find(const char* id) {
  if (!id) return nullptr;
  // Rows with a null id are skipped, so a zeroed row at the end of the table does no harm. If two
  // rows shared an id, the first would win.
  for (const LmkPage& page : lmk_page_table)
    if (page.id && strcmp(page.id, id) == 0) return &page;
  return nullptr;
}

// ---- visibility -------------------------------------------------------------------------

bool lmk_page_identity_visible(const LmkLauncher* l) { return l && l->identity_page; }

// Kind 2 shows the page unconditionally, kind 1 needs save_import_offered as well, and other kinds
// hide it.
bool lmk_page_save_visible(const LmkLauncher* l) {
  if (!l || !l->platform) return false;
  return l->platform->save_kind == 2 || (l->platform->save_kind == 1 && l->save_import_offered);
}

// Fills only the first entries of ports and leaves the rest unwritten, so callers must read no
// further than the returned count. With panels on ports 0 and 2, it writes {0, 2} and returns 2.
int lmk_tpak_ports(const LmkLauncher* l, int ports[4]) {
  int count = 0;
  const int n = lmk_port_count(l);
  for (int port = 0; port < n && count < 4; port++)
    if (lmk_pak_kind_of(l, port).panel) ports[count++] = port;
  return count;
}

// Needs at least one port with a panel, which agrees with lmk_page_tpak drawing nothing for a
// count of 0.
bool lmk_page_tpak_visible(const LmkLauncher* l) {
  int ports[4];
  return l && l->pak_pages_separate && lmk_tpak_ports(l, ports) > 0;
}

bool lmk_page_input_visible(const LmkLauncher* l) {
  return lmk_psx_multitap_visible(l) || lmk_psx_multitap_analog_visible(l) || lmk_option_k_available(l);
}

bool lmk_page_system_visible(const LmkLauncher* l) { return lmk_bios_unsatisfied(l); }

bool lmk_page_solar_visible(const LmkLauncher* l) { return l && l->solar_sensor; }

// ---- tile arithmetic ---------------------------------------------------------------------

int lmk_save_card_slots(const LmkPlatform* platform) {
  // A null platform or a slot count other than 1 gives 2, including a count of 0.
  return platform && platform->memcard_slots == 1 ? 1 : 2;
}

LmkTileLayout lmk_save_tile_layout(float width, float gap, int tiles) {
  tiles = std::max(tiles, 1);
  // n tiles need n * tile + (n - 1) * gap, so adding one gap to the width lets a plain division
  // count them. With width 620 and gap 10, 630 / 310 rounds down to 2. The lower bound of 1 keeps
  // the callers' modulo by per_row valid.
  auto fitting = [&](float tile) { return std::max(1, (int)std::floor((width + gap) / (tile + gap))); };
  float tile = 300;
  // Tiles are 300 wide unless even one does not fit. A width of 250 gives one tile of 250.
  if (std::min(tiles, fitting(300)) == 1 && width < 300) tile = width;
  return {tile, std::min(fitting(tile), tiles)};
}

LmkTileLayout lmk_tpak_tile_layout(float width, float gap, int count) {
  count = std::max(count, 1);
  // Here 300 is a minimum used to choose the columns, and the tiles then grow to share the row.
  // With width 940, gap 20 and four tiles, 960 / 320 gives 3 columns of (940 - 40) / 3 = 300. With
  // two tiles, there are 2 columns of 460.
  const int columns = std::min(count, std::max(1, (int)std::floor((width + gap) / (gap + 300))));
  float tile = (width - (float)(columns - 1) * gap) / (float)columns;
  if (tile < 1) tile = width;
  return {tile, columns};
}

// ---- page bodies --------------------------------------------------------------------------

void lmk_page_controller(LmkLauncher* l, const LmkPageStyle* style) { lmk_page_controller_list(l, style); }

void lmk_page_controller_config(LmkLauncher* l, const LmkPageStyle* style) { lmk_page_controller_settings(l, style); }

// Any optional row or choice makes the page's height vary, and a fixed block would cut the excess
// off, so a single offered feature is enough to return false. A new optional row on the video page
// needs a test here too.
bool lmk_page_video_fixed(const LmkLauncher* l) {
  if (!l || lmk_display_extended(l)) return false;
  if ((l->aspect_names && l->aspect_count > 0) || l->aspect_mask != 0) return false;
  if (l->shaders_supported || l->scaling_filter_offered || l->affine_smoothing_offered || l->frame_blend_offered ||
      l->run_ahead_offered || l->vsync_row_offered)
    return false;
  if (l->screen_layout_count != 0 || l->integer_scaling_offered || l->hd_textures_offered) return false;
  return lmk_fixed_height_settings;
}

void lmk_page_video(LmkLauncher* l, const LmkPageStyle* style) {
  const bool open = lmk_page_video_fixed(l) ? begin_fixed_block("disp") : begin_auto_block("disp");
  if (open) lmk_page_display(l, style);
  ImGui::EndChild();
}

void lmk_page_hotkeys(LmkLauncher* l, const LmkPageStyle* style) {
  if (begin_auto_block("hotkeys")) lmk_page_hotkeys_list(l, style);
  ImGui::EndChild();
}

void lmk_page_identity(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l) return;
  const LmkPageStyle* st = style_or_current(style);
  if (begin_auto_block("identity")) {
    lmk_section_header("ONLINE");
    ImGui::TextUnformatted("Player name");
    // A negative width is measured from the right edge, so this tiny one stretches the field
    // across the block.
    ImGui::SetNextItemWidth(-FLT_MIN);
    // Edits the setting in place. The sizeof gives the capacity only while player_name is an
    // array; with a pointer member it would be the pointer's size.
    ImGui::InputTextWithHint("##identity_name", "console default", l->settings.player_name,
                             sizeof l->settings.player_name);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", "The name other players see online (the console nickname). Leave empty for the default.");
    // The page data is read as a zero-terminated string, so whoever sets identity_page_data must
    // supply one or leave it null.
    const char* text = static_cast<const char*>(l->identity_page_data);
    if (text && text[0]) {
      ImGui::Dummy(ImVec2(0, 4));
      ImGui::PushStyleColor(ImGuiCol_Text, lmk_color(st->dim_text));
      ImGui::TextWrapped("%s", text);
      ImGui::PopStyleColor();
    }
  }
  ImGui::EndChild();
}

void lmk_page_tpak(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l) return;
  const LmkPageStyle* st = style_or_current(style);
  int ports[4];
  const int count = lmk_tpak_ports(l, ports);
  if (count == 0) return;
  const float g = st->label_gap;
  const LmkTileLayout layout = lmk_tpak_tile_layout(ImGui::GetContentRegionAvail().x, g, count);
  for (int i = 0; i < count; i++) {
    // The first tile of a later row gets a vertical gap instead of SameLine. With per_row 2, tiles
    // 1 and 3 join their neighbour and tile 2 starts a new row.
    if (i % layout.per_row != 0)
      ImGui::SameLine(0, g);
    else if (i > 0)
      ImGui::Dummy(ImVec2(0, g));
    lmk_page_pak(l, st, ports[i], layout.width);
  }
}

void lmk_page_game(LmkLauncher* l, const LmkPageStyle* style) { lmk_page_game_details(l, style, lmk_game_page_fill); }

// The same rule as lmk_page_video_fixed: an offered row or a non-empty list needs a block that can
// grow.
bool lmk_page_audio_fixed(const LmkLauncher* l) {
  return l && !l->hq_spu_offered && l->language_count == 0 && l->audio_device_count == 0 && lmk_fixed_height_settings;
}

void lmk_page_audio(LmkLauncher* l, const LmkPageStyle* style) {
  const bool open = lmk_page_audio_fixed(l) ? begin_fixed_block("audio") : begin_auto_block("audio");
  if (open) lmk_page_audio_settings(l, style);
  ImGui::EndChild();
}

void lmk_page_input(LmkLauncher* l, const LmkPageStyle* style) {
  if (begin_auto_block("input")) lmk_page_input_settings(l, style);
  ImGui::EndChild();
}

void lmk_page_system(LmkLauncher* l, const LmkPageStyle* style) {
  if (begin_auto_block("system")) lmk_page_system_settings(l, style);
  ImGui::EndChild();
}

void lmk_page_solar(LmkLauncher* l, const LmkPageStyle* style) {
  if (begin_auto_block("solar")) lmk_page_solar_sensor(l, style);
  ImGui::EndChild();
}

void lmk_page_save(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l) return;
  const LmkPageStyle* st = style_or_current(style);
  // Without memory cards, the page is one self-sizing block for the password or SRAM contents, and
  // the tile code below is not reached.
  if (!l->platform || l->platform->save_kind != 2) {
    if (begin_auto_block("save")) {
      lmk_section_header("SAVES");
      lmk_page_password_sram(l, st);
    }
    ImGui::EndChild();
    return;
  }
  const int slots = lmk_save_card_slots(l->platform);
  // The quick-mods tile comes after the cards, so an index below slots is a card and the index
  // equal to slots is quick mods.
  const int tiles = slots + (l->quick_mods_tile ? 1 : 0);
  const float g = st->small_gap;
  const LmkTileLayout layout = lmk_save_tile_layout(ImGui::GetContentRegionAvail().x, g, tiles);
  const bool stretch = lmk_save_tile_stretch && ImGui::GetContentRegionAvail().y > 180;
  // Stores the decision back, so code called while the tiles draw sees whether stretching is
  // really in effect and not just requested. The flag is cleared after the loop, so a request
  // lasts for one draw and must be set again before the next.
  lmk_save_tile_stretch = stretch;
  for (int i = 0; i < tiles; i++) {
    if (i % layout.per_row != 0)
      ImGui::SameLine(0, g);
    else if (i > 0)
      ImGui::Dummy(ImVec2(0, g));
    const bool card = i < slots;
    char outer[16], inner[16];
    snprintf(outer, sizeof outer, "mcc%d", i);
    snprintf(inner, sizeof inner, "mcp%d", i);
    // Only the outer child is transparent. The colour is popped right after BeginChild, so the
    // bordered inner child keeps its normal background.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    bool open;
    // Quick mods gets a fixed height of 250, a stretched card takes the height left, and other
    // cards size to their content. The inner child repeats the same three cases so that the two
    // agree.
    if (!card)
      open = ImGui::BeginChild(outer, ImVec2(layout.width, 250));
    else if (stretch)
      open = ImGui::BeginChild(outer, ImVec2(layout.width, ImGui::GetContentRegionAvail().y));
    else
      open = ImGui::BeginChild(outer, ImVec2(layout.width, 0), ImGuiChildFlags_AutoResizeY);
    ImGui::PopStyleColor();
    if (open) {
      bool inner_open;
      if (!card)
        inner_open = ImGui::BeginChild(inner, ImVec2(0, 0), ImGuiChildFlags_Borders);
      else if (stretch)
        inner_open = ImGui::BeginChild(inner, ImVec2(0, 0), ImGuiChildFlags_Borders,
                                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
      else
        inner_open = ImGui::BeginChild(inner, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
      if (inner_open) {
        if (card)
          lmk_page_memory_cards(l, st, i);
        else
          lmk_page_quick_mods(l);
      }
      // Closes the inner child, which was begun only if the outer one was open. The outer EndChild
      // below runs in either case.
      ImGui::EndChild();
    }
    ImGui::EndChild();
  }
  lmk_save_tile_stretch = false;
}

// The number of rows must match kLmkPageCount. A row's group must agree with the descriptor list
// that names it: ids in pages[0] belong to group 0, those in pages[1] to group 1 and those in
// pages[2] to group 2.
const LmkPage lmk_page_table[kLmkPageCount] = {
    {"game", 0, 0, nullptr, lmk_page_game},
    {"controller", 0, 1, nullptr, lmk_page_controller},
    {"identity", 0, 1, lmk_page_identity_visible, lmk_page_identity},
    {"save", 0, 2, lmk_page_save_visible, lmk_page_save},
    {"tpak", 0, 1, lmk_page_tpak_visible, lmk_page_tpak},
    {"video", 1, 0, nullptr, lmk_page_video},
    {"audio", 1, 1, nullptr, lmk_page_audio},
    {"input", 1, 1, lmk_page_input_visible, lmk_page_input},
    {"system", 1, 1, lmk_page_system_visible, lmk_page_system},
    {"solar", 1, 1, lmk_page_solar_visible, lmk_page_solar},
    {"hotkeys", 1, 2, nullptr, lmk_page_hotkeys},
    {"controller_config", 2, 2, nullptr, lmk_page_controller_config},
};
