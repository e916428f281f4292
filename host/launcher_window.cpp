// host/launcher_window.cpp — the launcher window: start, one Dear ImGui
// frame per turn, and the end that writes the player's choices.
//
// Sections: [per-title tables] [small helpers] [window state] [start]
// [actions] [drawing] [interfaces] [run]
#include "host/launcher_window.h"

#include <SDL3/SDL.h>
#define SDL_MAIN_HANDLED
#include <SDL3/SDL_main.h>
#include <SDL3/SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/file_atomic.h"
#include "base/file_open.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/launcher_host.h"
#include "host/image_decode.h"
#include "host/keybinds.h"
#include "host/launcher_font.h"
#include "host/launcher_config.h"
#include "host/platform.h"
#include "host/present.h"
#include "host/rom_select.h"
#include "host/util.h"
#include "runtime/rom_identify.h"

namespace {

// [per-title tables] ------------------------------------------------------------
struct RomNameRule {
  // Either keyword found inside the title picks the rule; the match is case sensitive, which is
  // why both spellings are listed.
  const char* keywords[2];
  // File names in the order they are tried. Slots without a name are null, and choose_rom_path
  // skips them.
  const char* names[9];
};
const RomNameRule kRomNameRules[] = {
    {{"Orvale", "ORVALE"}, {"Orvale (ESP).smc", "Orvale (ESP).sfc", "Orvale.sfc"}},
};

// The first rule whose keyword occurs in the title gives the banner's second line; without a title
// or a match kDefaultSubtitle stands.
struct SubtitleRule {
  const char* keyword;
  const char* subtitle;
};
const SubtitleRule kSubtitleRules[] = {
    {"Orvale", "Super Nintendo | Duskmere Games [Espa\xc3\xb1ol]"},
};
constexpr const char* kDefaultSubtitle = "Super Nintendo - PAL/ESP";

// One line of the Controls page. The page draws eight of them and paints the last in orange, so a
// table needs exactly that many rows with the quit action at the end.
struct HelpRow {
  const char* action;
  const char* keyboard;
  const char* gamepad;
};
// The default rows: the keyboard column is filled in from the keys the game
// answers to (launcher_describe_controls).
const HelpRow kDefaultHelp[8] = {
    {"Mover (Cruceta)", "", "D-Pad y Stick Izquierdo"},
    {"Botones A / B", "", "B / A (Xbox)"},
    {"Botones X / Y", "", "Y / X (Xbox)"},
    {"Botones L / R", "", "LB / RB"},
    {"Start / Select", "", "Start / Back"},
    {"Pantalla Completa", "", "-"},
    {"Guardar / Cargar partida", "", "-"},
    {"Salir del Juego", "", "-"},
};
struct HelpRule {
  const char* keyword;
  const HelpRow* rows;
};
// No title has its own table yet; every title gets the default one.
const HelpRule* const kHelpRules = nullptr;
// Keep this equal to the length of kHelpRules. At 0 the loop in pick_tables does not run, so the
// null table is not touched.
constexpr int kHelpRuleCount = 0;

// A preset on the Play page: the texts are what the card shows, the numbers are what apply_card
// copies into the window's state. The two are separate, so a change to one needs the other changed
// by hand.
struct PresetCard {
  const char* badge;
  const char* title;
  const char* resolution;
  const char* description;
  // False for the last card, which can be selected but leaves the current choices as they are.
  bool applies;
  // The initialisers follow this order. The Steam Deck row 2, 2, 1, 1, 1, 1, 0, 1, 60 means scale
  // 2, aspect 2 (16:10), widescreen, full screen, filter 1 (smooth) and vsync on, integer scaling
  // off, colours 1 and 60 Hz.
  int scale, aspect, widescreen, fullscreen, filter, vsync, integer_scaling, colours, refresh;
};
const PresetCard kCards[4] = {
    {"Recomendado", "Moderna", "1920x1080 (16:9)", "144 Hz, FOV Panor\xc3\xa1mico, Suave", true, 3, 1, 1, 1, 1, 1, 0,
     1, 0},
    {nullptr, "Steam Deck", "1280x800 (16:10)", "60 Hz, FOV 16:10 Nativo", true, 2, 2, 1, 1, 1, 1, 0, 1, 60},
    {nullptr, "Original 1994", "1280x960 (4:3)", "60 Hz, P\xc3\xadxel N\xc3\xadtido / Retro", true, 3, 0, 0, 0, 0, 1,
     1, 1, 60},
    {nullptr, "Personalizado", "Ajustable", "Configura en Picture o Play", false, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// Pictures above this many pixels are refused from their header.
constexpr u64 kLauncherMaxPixels = 16777216;

// Tried from the top, relative to the working directory; the first file that loads wins, and the
// game's own poster_path comes after the whole list.
const char* const kPosterFiles[] = {
    "assets/img/poster.png",          "assets/img/poster.bmp",          "assets/img/poster_raw.jpg",
    "assets/img/boxart.png",          "assets/img/boxart.tga",          "assets/img/boxart.bmp",
    "../assets/img/poster.png",       "../assets/img/poster.bmp",       "../assets/img/poster_raw.jpg",
    "../../assets/img/poster.png",    "../../assets/img/poster.bmp",    "../../assets/img/poster_raw.jpg",
    "../../launcher_assets/img/boxart.png", "../../launcher_assets/img/boxart.tga",
};
// Nothing ships a font: after the folders a release may carry, the same
// faces as the system's package installs them (scripts/setup.sh installs it).
const char* const kBoldFonts[] = {"assets/fonts/LatoLatin-Bold.ttf", "lumenkit/assets/common/fonts/LatoLatin-Bold.ttf",
                                  "../assets/fonts/LatoLatin-Bold.ttf", "/usr/share/fonts/truetype/lato/Lato-Bold.ttf"};
const char* const kRegularFonts[] = {"assets/fonts/LatoLatin-Regular.ttf",
                                     "lumenkit/assets/common/fonts/LatoLatin-Regular.ttf",
                                     "../assets/fonts/LatoLatin-Regular.ttf",
                                     "/usr/share/fonts/truetype/lato/Lato-Regular.ttf"};
// load_first_font gets a bare pointer and cannot see the array's length, so both font lists must
// hold exactly this many names.
constexpr int kFontCandidates = 4;

// [small helpers] ---------------------------------------------------------------
bool file_exists_here(const char* path) {
  // Null, an empty path and a directory answer false. Whatever else stat finds counts as existing,
  // so this is not proof that the file can be opened or is a ROM.
  struct stat st;
  return path && *path && stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

// Copies as much as fits and terminates the result: "hello" into 4 bytes gives "hel". The text
// must not be null and must not overlap out; a null or zero-sized out is left alone.
void copy_cut(char* out, u32 size, const char* text) {
  if (!out || size == 0) return;
  size_t n = strlen(text);
  if (n > size - 1) n = size - 1;
  memcpy(out, text, n);
  out[n] = 0;
}

// The full path of an existing file, else the text itself.
void full_or_text(const char* text, char* out, u32 size) {
  // A path that cannot be resolved is kept as typed, so the caller still has something to show.
  char full[kHostRomPathSize];
  if (file_exists_here(text) && platform_full_path(text, full, sizeof full)) copy_cut(out, size, full);
  else copy_cut(out, size, text);
}

// When set, this replaces the file dialog in pick(). Like the frame hook below, it stays set
// across runs of the window.
LauncherPickFn g_picker = nullptr;
LauncherFrameHook g_frame_hook = nullptr;
void* g_frame_hook_user = nullptr;
u8 g_standalone_flag = 1;
// Empty means that no relaunch was asked for; launcher_relaunch_path then returns false.
char g_relaunch_target[kHostRomPathSize];

// [window state] ----------------------------------------------------------------
struct Fonts {
  // Null when none of the candidate files could be used. The push and pop helpers below then do
  // nothing, and text is drawn in whatever font is current.
  ImFont* bold;
  ImFont* regular;
};

// The whole state of one run. launcher_modern_main fills it, the drawing functions change it as
// controls are clicked, and the end of the run copies the choices out. It holds pointers into
// itself (help and the rows of own_help), so it must not be moved or copied once pick_tables has
// run.
struct Launcher {
  LauncherChoices c;
  // The value after settings and file were read. At the end it tells a VSync the player changed
  // from one merely shown, so that an adaptive mode survives.
  int vsync_at_start;
  int integer_scaling;
  int colours;
  int refresh;  // 0 auto
  // Index into kCards of the highlighted card; 3 after a change by hand.
  int card;
  // Index of the open tab: 0 Play, 1 Picture, 2 Controls, 3 Audio.
  int page;
  char rom[kHostRomPathSize];
  // Set together with running by play_or_pick and quit, the two places that end the frame loop.
  int result;
  bool running;
  int display_w, display_h, display_hz;
  int width, height;
  // Factor applied to sizes written for a window 1080 high, kept between 0.8 and 2.5. It is fixed
  // at start, since the fonts and the style are prepared for it.
  float s;
  SDL_Window* window;
  Fonts fonts;
  LauncherTexture poster;
  // Title and subtitle are borrowed: they point at the caller's LmkGameInfo or at literals, so the
  // info must stay alive while the window runs.
  const char* title;
  const char* subtitle;
  const HelpRow* help;
  HelpRow own_help[8];  // the default rows with the real keys
  LauncherControls controls;
  const LmkGameInfo* info;
  bool checked;
  char checked_rom[kHostRomPathSize];  // the path the verdicts below are for
  i64 checked_size, checked_mtime;     // and the file it named then (-1: none)
  bool rom_usable;                     // the console's loader would take it
  char rom_reason[256];                // why not
  bool rom_verified;
  char rom_warning[kRomMessageSize];  // why it is not the dump the game needs
  char audio_line[160];
  char scale_labels[kWindowScaleMax][32];  // "2x (640x480)": the game window's size at each scale
  // Where the controls of the current frame were drawn. The list is emptied before each frame and
  // handed to the frame hook.
  LauncherItem items[kLauncherMaxItems];
  int item_count;
};

// Checks the ROM path each time it, or the file it names, changes: whether
// the console's loader would take it (the start-up's own check), then which
// dump it is. A stat a call keeps a file deleted or replaced while the
// window is open from being shown as it was.
void check_rom(Launcher& l) {
  struct stat st = {};
  const bool there = l.rom[0] && stat(l.rom, &st) == 0;
  // Size and time are both -1 when there is no file, so a file that appears or vanishes differs
  // from the remembered pair and forces a new check.
  const i64 size = there ? (i64)st.st_size : -1, mtime = there ? (i64)st.st_mtime : -1;
  // Everything below may read the file, and the drawing code asks for the verdict several times a
  // frame. With path, size and time unchanged the stored answers stand.
  if (l.checked && strcmp(l.checked_rom, l.rom) == 0 && l.checked_size == size && l.checked_mtime == mtime) return;
  l.checked = true;
  copy_cut(l.checked_rom, sizeof l.checked_rom, l.rom);
  l.checked_size = size;
  l.checked_mtime = mtime;
  // The order matters: launcher_rom_verified is called for a usable file only, and it is what
  // empties or fills rom_warning. For an unusable file the call is skipped, so an old warning must
  // be cleared by hand.
  l.rom_usable = rom_file_usable(l.rom, l.rom_reason, sizeof l.rom_reason);
  l.rom_verified = l.rom_usable && launcher_rom_verified(l.rom, l.info, l.rom_warning, sizeof l.rom_warning);
  if (!l.rom_usable) l.rom_warning[0] = 0;
}

// A file the console would take: the only kind Play runs or rom.cfg keeps.
bool rom_valid(Launcher& l) {
  // The verdict is refreshed on each question, so callers need not remember to call check_rom
  // after changing l.rom.
  check_rom(l);
  return l.rom_usable;
}

// A file is named, but the console would refuse it (l.rom_reason says why).
bool rom_refused(Launcher& l) { return !rom_valid(l) && l.rom[0] && file_exists_here(l.rom); }

// Another dump than the one the game needs (Play still runs it).
bool rom_wrong(Launcher& l) { return rom_valid(l) && !l.rom_verified && l.rom_warning[0]; }

// Records the rectangle of the last ImGui item, so it must directly follow the item it names,
// before another is drawn. Items past kLauncherMaxItems are dropped and the drawing goes on.
void note_item(Launcher& l, const char* id) {
  if (l.item_count >= kLauncherMaxItems) return;
  LauncherItem& it = l.items[l.item_count++];
  copy_cut(it.id, sizeof it.id, id);
  ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  it.x0 = a.x;
  it.y0 = a.y;
  it.x1 = b.x;
  it.y1 = b.y;
}

// A rectangle that is not an ImGui item: a label's text inside its button,
// the corner decoration.
void note_rect(Launcher& l, const char* id, ImVec2 a, ImVec2 b) {
  // The caller gives both corners in screen coordinates, as note_item gets them from ImGui.
  if (l.item_count >= kLauncherMaxItems) return;
  LauncherItem& it = l.items[l.item_count++];
  copy_cut(it.id, sizeof it.id, id);
  it.x0 = a.x;
  it.y0 = a.y;
  it.x1 = b.x;
  it.y1 = b.y;
}

// A button at least as wide as its label needs, so the label is never cut.
float button_width(const char* label, float at_least) {
  // Measured in the font that is current, so the button's font must be pushed first. Text after
  // "##" is an id and is not counted. With 12 pixels of padding a 200 pixel label needs 224;
  // at_least 240 then wins.
  const float needed = ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
  return fmaxf(at_least, ceilf(needed));
}

// Notes the label of the button just drawn, centred in it as ImGui draws it.
void note_label(Launcher& l, const char* id, const char* label) {
  // Works from the last item's rectangle, so it belongs right after the button, with the button's
  // font still pushed, or the measured text would not be the drawn one.
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  const ImVec2 t = ImGui::CalcTextSize(label, nullptr, true);
  const float cx = (a.x + b.x) / 2, cy = (a.y + b.y) / 2;
  note_rect(l, id, ImVec2(cx - t.x / 2, cy - t.y / 2), ImVec2(cx + t.x / 2, cy + t.y / 2));
}

// Push and pop test the same pointer, which does not change while frames are drawn, so the font
// stack stays balanced when the font is missing.
void push_bold(const Launcher& l, float px) {
  if (l.fonts.bold) ImGui::PushFont(l.fonts.bold, px * l.s);
}
void pop_bold(const Launcher& l) {
  if (l.fonts.bold) ImGui::PopFont();
}
void push_regular(const Launcher& l, float px) {
  if (l.fonts.regular) ImGui::PushFont(l.fonts.regular, px * l.s);
}
void pop_regular(const Launcher& l) {
  if (l.fonts.regular) ImGui::PopFont();
}

const ImVec4 kHelpColour(0.55f, 0.63f, 0.74f, 1.0f);
const ImVec4 kHeadingColour(0.9f, 0.93f, 0.98f, 1.0f);
const ImVec4 kOrangeText(1.0f, 0.5f, 0.05f, 1.0f);
const ImVec4 kGreyBlue(0.7f, 0.76f, 0.85f, 1.0f);
const ImVec4 kLabelColour(0.75f, 0.8f, 0.9f, 1.0f);

// [start] -----------------------------------------------------------------------
void choose_rom_path(Launcher& l, const char* current, const char* table_title) {
  // Picks the path the window opens with: the caller's, else the one remembered in rom.cfg, else a
  // file found under the title's known names, else a plain "rom" file.
  char found[kHostRomPathSize];
  char cached[kHostRomPathSize];
  const char* start = nullptr;
  if (current && *current) start = current;
  else if (rom_cfg_read(cached, sizeof cached) && cached[0]) start = cached;
  if (start) {
    // A start path that names no file is kept as text. It stays in l.rom if the searches below
    // find nothing either, so the page can show what was asked for.
    if (launcher_find_rom(start, found, sizeof found)) copy_cut(l.rom, sizeof l.rom, found);
    else copy_cut(l.rom, sizeof l.rom, start);
  }
  // A usable start path ends the search; a missing or refused one lets a usable file found under a
  // known name replace it.
  if (rom_valid(l)) return;
  const RomNameRule* rule = nullptr;
  // The first rule with a matching keyword is kept, because the test stops taking rules once one
  // is set. Without a title no rule matches and only the fallback names are tried.
  for (const RomNameRule& r : kRomNameRules)
    for (const char* k : r.keywords)
      if (!rule && k && table_title && strstr(table_title, k)) rule = &r;
  const char* fallback[] = {"rom.sfc", "rom.smc"};
  // A file must be found and also pass the loader's check, so a damaged file under a well placed
  // name does not hide a good one later in the list.
  if (rule)
    for (const char* name : rule->names)
      if (name && launcher_find_rom(name, found, sizeof found) && rom_file_usable(found, nullptr, 0)) {
        copy_cut(l.rom, sizeof l.rom, found);
        return;
      }
  for (const char* name : fallback)
    if (launcher_find_rom(name, found, sizeof found) && rom_file_usable(found, nullptr, 0)) {
      copy_cut(l.rom, sizeof l.rom, found);
      return;
    }
}

void read_display(Launcher& l) {
  // These values stand when SDL names no primary display or gives a mode without a size.
  l.display_w = 1920;
  l.display_h = 1080;
  l.display_hz = 60;
  SDL_DisplayID display = SDL_GetPrimaryDisplay();
  const SDL_DisplayMode* mode = display ? SDL_GetDesktopDisplayMode(display) : nullptr;
  if (mode && mode->w > 0 && mode->h > 0) {
    l.display_w = mode->w;
    l.display_h = mode->h;
    // Rates are rounded, so 59.94 shows as 60. A rate of 0 means that SDL does not know it, and 60
    // is assumed.
    l.display_hz = mode->refresh_rate > 0 ? (int)lroundf(mode->refresh_rate) : 60;
  }
}

// Carries the size into add_font and the font out of it, since launcher_font_pick passes one plain
// pointer through.
struct FontRequest {
  float px;
  ImFont* font;
};

// The atlas keeps (and frees) its own copy of the file.
bool add_font(std::vector<u8>* bytes, void* user, const char** reason) {
  FontRequest* request = static_cast<FontRequest*>(user);
  // The atlas frees this block itself, so it must come from ImGui's allocator. The vector cannot
  // be handed over: it dies at the end of launcher_font_pick's turn.
  void* data = IM_ALLOC(bytes->size());
  memcpy(data, bytes->data(), bytes->size());
  request->font = ImGui::GetIO().Fonts->AddFontFromMemoryTTF(data, (int)bytes->size(), request->px);
  if (!request->font) *reason = "the rasteriser refused it";
  return request->font != nullptr;
}

// The first of the files that can be used, or null; what was taken, or
// that nothing was, is said in the log.
ImFont* load_first_font(const char* kind, const char* const* files, float px) {
  // The font stays null when each candidate was skipped or refused, and the push helpers cope with
  // that.
  FontRequest request = {px, nullptr};
  launcher_font_pick(kind, files, kFontCandidates, add_font, &request);
  return request.font;
}

void set_style(float s) {
  // Set once, after l.s is known. Lengths are scaled by s here because ImGui takes them as pixels;
  // layout code reads ItemSpacing and FramePadding back, so changing them moves the footer and the
  // rows of buttons.
  ImGuiStyle& st = ImGui::GetStyle();
  st.WindowRounding = 0;
  st.FramePadding = ImVec2(12 * s, 8 * s);
  st.FrameRounding = 6 * s;
  st.ItemSpacing = ImVec2(12 * s, 12 * s);
  st.ItemInnerSpacing = ImVec2(10 * s, 8 * s);
  st.ScrollbarRounding = 4 * s;
  st.GrabRounding = 5 * s;
  ImVec4* c = st.Colors;
  c[ImGuiCol_Text] = ImVec4(0.95f, 0.96f, 0.98f, 1);
  c[ImGuiCol_TextDisabled] = ImVec4(0.5f, 0.58f, 0.68f, 1);
  c[ImGuiCol_WindowBg] = c[ImGuiCol_TitleBg] = c[ImGuiCol_TitleBgActive] = ImVec4(0.047f, 0.071f, 0.122f, 1);
  c[ImGuiCol_ChildBg] = ImVec4(0.063f, 0.094f, 0.157f, 1);
  c[ImGuiCol_Border] = ImVec4(0.141f, 0.2f, 0.314f, 1);
  c[ImGuiCol_FrameBg] = ImVec4(0.09f, 0.133f, 0.22f, 1);
  c[ImGuiCol_FrameBgHovered] = ImVec4(0.125f, 0.18f, 0.29f, 1);
  c[ImGuiCol_FrameBgActive] = ImVec4(0.16f, 0.224f, 0.353f, 1);
  c[ImGuiCol_CheckMark] = c[ImGuiCol_SliderGrab] = ImVec4(1, 0.463f, 0, 1);
  c[ImGuiCol_SliderGrabActive] = ImVec4(1, 0.6f, 0.2f, 1);
  c[ImGuiCol_Button] = ImVec4(0.094f, 0.141f, 0.231f, 1);
  c[ImGuiCol_ButtonHovered] = ImVec4(0.137f, 0.2f, 0.322f, 1);
  c[ImGuiCol_ButtonActive] = ImVec4(0.18f, 0.259f, 0.412f, 1);
  c[ImGuiCol_Header] = ImVec4(1, 0.463f, 0, 0.25f);
  c[ImGuiCol_HeaderHovered] = ImVec4(1, 0.463f, 0, 0.4f);
  c[ImGuiCol_HeaderActive] = ImVec4(1, 0.463f, 0, 0.6f);
}

// The largest texture side the driver takes; 0 when it does not say.
int largest_texture_side() {
  // Needs a current OpenGL context, so pictures can be loaded only after launcher_modern_main has
  // made one.
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  return max_size > 0 ? max_size : 0;
}

// A picture file as a texture; texture 0 and *reason on failure. Its header
// is checked against the pixel cap and the largest texture before it is
// decoded.
LauncherTexture load_texture(const char* path, int tolerance, const char** reason) {
  *reason = "no file named";
  if (!path) return {};
  DecodedImage image = {};
  // Four channels are asked for, so the loops and the upload below can count on 4 bytes a pixel
  // with no padding between rows.
  if (!image_decode_file(path, 4, &image, reason, kLauncherMaxPixels, largest_texture_side())) return {};
  u8* pixels = image.pixels;
  const int w = image.width, h = image.height;
  // A negative tolerance turns the colour key off. Otherwise the top left pixel is the key, and
  // pixels close to it in red, green and blue become transparent. With key (255, 0, 255) and
  // tolerance 10, (250, 4, 249) is cleared and (240, 0, 255) is kept.
  if (tolerance >= 0) {
    // The key is copied out first, as the loop writes to the same buffer.
    int kr = pixels[0], kg = pixels[1], kb = pixels[2];
    for (i64 i = 0; i < (i64)w * h; i++) {
      unsigned char* p = pixels + i * 4;
      if (abs(p[0] - kr) <= tolerance && abs(p[1] - kg) <= tolerance && abs(p[2] - kb) <= tolerance) p[3] = 0;
    }
  }
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
  // OpenGL has its own copy after glTexImage2D, so the decoded pixels can go before the texture
  // name is tested.
  image_free(&image);
  if (!tex) {
    *reason = "no texture could be made";
    return {};
  }
  return {tex, w, h};
}

// A BMP read through SDL from memory (the file itself opened as a regular
// file only, under the decoder's limits), its header's size checked first;
// texture 0 on failure.
LauncherTexture load_bmp(const char* path, const char** reason) {
  u8* bytes = nullptr;
  size_t size = 0;
  const int max_side = largest_texture_side();
  if (!image_file_read(path, &bytes, &size, reason, kLauncherMaxPixels, max_side)) return {};
  i32 w = 0, h = 0;
  // Width and height are 4 byte fields at offsets 18 and 22 of a BMP, so 26 bytes are needed. A
  // shorter file leaves both at 0 and is refused as damaged.
  if (size >= 26) {
    memcpy(&w, bytes + 18, 4);
    memcpy(&h, bytes + 22, 4);
  }
  // Rows from the top are stored with a negative height.
  const u64 rows = h < 0 ? (u64)-(i64)h : (u64)h;
  // The size test comes before SDL sees the data, so an oversized header is refused without its
  // pixels being allocated. The height was widened to 64 bits before negation, because the lowest
  // 32 bit value has no positive counterpart.
  const char* refusal =
      w <= 0 || h == 0 ? "damaged BMP data" : image_size_refusal((u64)w, rows, kLauncherMaxPixels, max_side);
  // The true argument makes SDL close the memory stream, also on failure. The surface owns its
  // pixels, so the file's bytes can be freed right after.
  SDL_Surface* bmp = refusal ? nullptr : SDL_LoadBMP_IO(SDL_IOFromConstMem(bytes, size), true);
  free(bytes);
  *reason = refusal ? refusal : "damaged BMP data";
  if (!bmp) return {};
  // On a little-endian machine this format lies in memory as R, G, B, A, the byte order that
  // GL_RGBA with unsigned bytes expects.
  SDL_Surface* rgba = SDL_ConvertSurface(bmp, SDL_PIXELFORMAT_ABGR8888);
  SDL_DestroySurface(bmp);
  if (!rgba) return {};
  GLuint tex = 0;
  glGenTextures(1, &tex);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // SDL may pad its rows. OpenGL counts the row length in pixels, so the pitch in bytes is divided
  // by 4: a pitch of 2048 means 512 pixels. It is set back to 0 below, since it would otherwise
  // skew later uploads, load_texture's among them.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, rgba->pitch / 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, rgba->w, rgba->h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba->pixels);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  LauncherTexture out = {tex, rgba->w, rgba->h};
  SDL_DestroySurface(rgba);
  return out;
}

// Tells a BMP by its first two bytes and not by its extension. A file that is shorter or cannot be
// opened answers false.
bool starts_with_bm(const char* path) {
  FILE* f = file_open_read(path);
  if (!f) return false;
  char sig[2] = {};
  const bool bm = fread(sig, 1, 2, f) == 2 && sig[0] == 'B' && sig[1] == 'M';
  fclose(f);
  return bm;
}

// The decoder first; a BMP it refuses is tried again through SDL.
LauncherTexture load_poster_file(const char* path) {
  // The reason printed is the one from the last loader tried, so for a BMP it is SDL's side that
  // gets reported.
  const char* reason = nullptr;
  LauncherTexture t = load_texture(path, -1, &reason);
  if (!t.texture && starts_with_bm(path)) t = load_bmp(path, &reason);
  if (!t.texture) fprintf(stderr, "launcher: cannot use poster %s: %s\n", path, reason ? reason : "unknown");
  return t;
}

LauncherTexture load_poster(const LmkGameInfo* info) {
  // A file that exists but fails to load is logged and the search goes on, so a broken poster does
  // not hide the next candidate.
  for (const char* path : kPosterFiles) {
    if (!file_exists_here(path)) continue;
    LauncherTexture t = load_poster_file(path);
    if (t.texture) return t;
  }
  // The game's own picture is the last resort. If it is missing too, the empty texture makes
  // draw_banner paint a plain gradient.
  if (info && info->poster_path && file_exists_here(info->poster_path)) return load_poster_file(info->poster_path);
  return {};
}

void pick_tables(Launcher& l, const LmkGameInfo* info) {
  const char* t = info && info->title ? info->title : nullptr;
  l.title = t ? t : "Vantor";
  l.subtitle = kDefaultSubtitle;
  // The bindings are read from the file that belongs to the program's path, so the help shows the
  // keys the game will answer to.
  char keybinds[kKeybindPathSize];
  keybinds_path_for(g_host_program_path, keybinds, sizeof keybinds);
  launcher_describe_controls(keybinds, &l.controls);
  for (int i = 0; i < 8; i++) {
    l.own_help[i] = kDefaultHelp[i];
    // The row points at text inside l.controls and does not copy it, so the controls must be
    // described before this loop and stay where they are.
    l.own_help[i].keyboard = l.controls.keyboard[i];
  }
  l.help = l.own_help;
  // The rule tables match on the title. Without one, the defaults set above are complete already.
  if (!t) return;
  for (const SubtitleRule& r : kSubtitleRules)
    if (strstr(t, r.keyword)) {
      l.subtitle = r.subtitle;
      break;
    }
  for (int i = 0; i < kHelpRuleCount; i++)
    if (strstr(t, kHelpRules[i].keyword)) {
      l.help = kHelpRules[i].rows;
      break;
    }
}

// [actions] ---------------------------------------------------------------------
bool pick(Launcher& l, char* out, u32 size) {
  // A picker answers true with a path in out, and false when the player cancels. The picker that
  // was set replaces the dialog entirely.
  return g_picker ? g_picker(l.window, out, size) : launcher_pick_rom_win32(l.window, out, size);
}

// Opens the picker until it answers with a file the console would take,
// which becomes the ROM path, or is cancelled. A refused answer is said
// (as the start-up's dialog says it) and stays in view with its reason, but
// is never played or remembered.
bool pick_into_rom(Launcher& l) {
  char picked[kHostRomPathSize];
  // The current path is handed in as the dialog's starting point. After a refusal picked still
  // holds the refused file, so the next dialog starts from there.
  copy_cut(picked, sizeof picked, l.rom);
  while (pick(l, picked, sizeof picked) && picked[0]) {
    char reason[256];
    const bool usable = rom_file_usable(picked, reason, sizeof reason);
    // An existing but refused file also becomes l.rom, so the page can show it with its reason. An
    // answer that names no file leaves the earlier path in place.
    if (usable || file_exists_here(picked)) copy_cut(l.rom, sizeof l.rom, picked);
    if (usable) return true;
    rom_tell_unusable(picked, reason);
  }
  // Reached when the player cancels. l.rom may by then name a refused file, which rom_valid will
  // go on turning down.
  return false;
}

void play_or_pick(Launcher& l) {
  // Shared by the Enter key and the main button. With a usable ROM it ends the window at once;
  // without one the picker opens, and a good choice starts the game without a second press. A
  // cancelled picker leaves the window open.
  if (rom_valid(l) || pick_into_rom(l)) {
    l.result = kLauncherPlay;
    l.running = false;
  }
}

void quit(Launcher& l) {
  // Quitting ends the loop like playing does, so the choices are still written to the
  // configuration afterwards.
  l.result = kLauncherQuit;
  l.running = false;
}

void apply_card(Launcher& l, int i) {
  const PresetCard& k = kCards[i];
  l.card = i;
  // The custom card has zeros in its number fields. Copying them would wipe the player's choices,
  // so it is merely highlighted.
  if (!k.applies) return;
  l.c.window_scale = k.scale;
  l.c.display_aspect = k.aspect;
  l.c.widescreen = k.widescreen;
  l.c.fullscreen = k.fullscreen;
  l.c.filter = k.filter;
  l.c.vsync = k.vsync;
  l.integer_scaling = k.integer_scaling;
  l.colours = k.colours;
  l.refresh = k.refresh;
}

void set_aspect(Launcher& l, int aspect) {
  l.c.display_aspect = aspect;
  // The wide picture follows from the aspect: 16:9 (1) and 16:10 (2) switch it on, 4:3 (0) and
  // stretch (3) switch it off. Setting display_aspect elsewhere without this leaves the two out of
  // step.
  l.c.widescreen = aspect == 1 || aspect == 2 ? 1 : 0;
  l.card = 3;
}

void toggle_fullscreen(Launcher& l) {
  bool full = (SDL_GetWindowFlags(l.window) & SDL_WINDOW_FULLSCREEN) != 0;
  SDL_SetWindowFullscreen(l.window, !full);
  // The window may have been made at the display's full size, so it gets a size of its own when it
  // leaves full screen. At scale 1 that is 1280 by 720, at 0.8 it is 1024 by 576.
  if (full) {
    SDL_SetWindowSize(l.window, (int)(1280 * l.s), (int)(720 * l.s));
    SDL_SetWindowPosition(l.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  }
}

void handle_events(Launcher& l) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    // ImGui sees the event first, and the shortcuts below then act on it as well, whichever page
    // or control has the focus.
    ImGui_ImplSDL3_ProcessEvent(&e);
    switch (e.type) {
      case SDL_EVENT_QUIT: quit(l); break;
      case SDL_EVENT_KEY_DOWN:
        // Both Enter keys count, the main one and the one on the keypad.
        if (e.key.scancode == SDL_SCANCODE_RETURN || e.key.scancode == SDL_SCANCODE_KP_ENTER) play_or_pick(l);
        else if (e.key.scancode == SDL_SCANCODE_ESCAPE) quit(l);
        else if (e.key.scancode == SDL_SCANCODE_F11) toggle_fullscreen(l);
        break;
      case SDL_EVENT_WINDOW_RESIZED:
      case SDL_EVENT_WINDOW_PIXEL_SIZE_CHANGED:
        // Covers the time until ImGui has a display size; draw_frame then takes the size from
        // there.
        l.width = e.window.data1;
        l.height = e.window.data2;
        break;
      default: break;
    }
  }
}

// [drawing] ---------------------------------------------------------------------
ImU32 rgb(int r, int g, int b, int a = 255) { return IM_COL32(r, g, b, a); }

// A button's width: w, or wider when its label (in the current font) needs it.
float fit_width(const char* label, float w) {
  // Flow and drawing both go through this width, so flow_item reserves the room that choice_button
  // will really take.
  return fmaxf(w, ImGui::CalcTextSize(label, nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x);
}

// A choice button: orange when it is the current choice; the Off button of
// an Off/On pair whose value is off in its own blue.
bool choice_button(Launcher& l, const char* label, bool current, bool off_style, float w, float h) {
  // Returns true in the frame of the click, and the caller stores the new value. The colour was
  // chosen from the old value, so the highlight moves in the next frame.
  w = fit_width(label, w);
  int pushed = 0;
  if (current) {
    ImVec4 col = off_style ? ImVec4(0.2f, 0.28f, 0.42f, 0.95f) : ImVec4(1, 0.45f, 0, 0.95f);
    ImGui::PushStyleColor(ImGuiCol_Button, col);
    pushed = 1;
  }
  bool clicked = ImGui::Button(label, ImVec2(w, h));
  // The noted id is the full label with its "##" part, which tells apart buttons that show the
  // same word.
  note_item(l, label);
  if (pushed) ImGui::PopStyleColor(pushed);
  return clicked;
}

// Rows of buttons and cards flow: the next item goes beside the one before
// while it fits in the rest of the line, else on a new line at the row's
// start column, so that a narrow window still shows every control.
// spacing -1 is the style's own.
void flow_item(float width, float spacing, float start_x) {
  // The cursor is first put beside the previous item, because the room left on the line can only
  // be measured from there. If the item does not fit, NewLine undoes that and the cursor moves to
  // the start column. With 100 pixels left, a 75 pixel button stays and a 130 pixel one wraps.
  ImGui::SameLine(0, spacing);
  if (ImGui::GetContentRegionAvail().x + 0.5f >= width) return;  // widths cut to share a line fit exactly
  ImGui::NewLine();
  ImGui::SetCursorPosX(start_x);
}

// A row's label, its buttons from the 320s column on; when the first button
// does not fit there, the buttons start below the label. Returns the column
// the row's buttons start at.
float row_label(Launcher& l, const char* text, float first_width) {
  const float column = 320 * l.s;
  // At scale 1 a first button of 75 pixels needs 395 pixels of room to stand beside the label.
  const bool beside = ImGui::GetContentRegionAvail().x >= column + first_width;
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(text);
  // The label has ended its line, so the cursor already stands at the left edge of the next one.
  // That is the column wrapped buttons return to.
  if (!beside) return ImGui::GetCursorPosX();
  ImGui::SameLine(column);
  return column;
}

void off_on_row(Launcher& l, const char* label, const char* off_id, const char* on_id, int* value) {
  float s = l.s;
  const float column = row_label(l, label, 75 * s);
  // Any value other than 0 counts as on. A click on either button also selects the custom card,
  // even if the value was already the one clicked.
  if (choice_button(l, off_id, *value == 0, true, 75 * s, 30 * s)) {
    *value = 0;
    l.card = 3;
  }
  flow_item(75 * s, -1, column);
  if (choice_button(l, on_id, *value != 0, false, 75 * s, 30 * s)) {
    *value = 1;
    l.card = 3;
  }
}

void draw_banner(Launcher& l, float B, float H) {
  float s = l.s;
  ImGui::BeginChild("LeftBanner", ImVec2(B, H), ImGuiChildFlags_None, ImGuiWindowFlags_NoScrollbar);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 p = ImGui::GetWindowPos();
  ImVec2 q(p.x + B, p.y + H);
  note_rect(l, "banner", p, q);
  // The poster fills the banner without distortion: whichever side is too long is cropped equally
  // at both ends through the texture coordinates. A banner ratio of 0.5 and a picture ratio of 1
  // keep half of the width, from 0.25 to 0.75.
  if (l.poster.texture && l.poster.width > 0 && l.poster.height > 0) {
    float image = (float)l.poster.width / (float)l.poster.height;
    float banner = B / H;
    ImVec2 uv0(0, 0), uv1(1, 1);
    if (image > banner) {
      float keep = banner / image;
      uv0.x = (1 - keep) / 2;
      uv1.x = 1 - uv0.x;
    } else {
      float keep = image / banner;
      uv0.y = (1 - keep) / 2;
      uv1.y = 1 - uv0.y;
    }
    dl->AddImage((ImTextureID)(intptr_t)l.poster.texture, p, q, uv0, uv1);
  } else {
    dl->AddRectFilledMultiColor(p, q, rgb(14, 24, 45), rgb(20, 38, 70), rgb(10, 15, 28), rgb(5, 8, 16));
  }
  // A fade from clear to almost opaque over the lowest 165s, so the text stays readable on a
  // bright poster.
  dl->AddRectFilledMultiColor(ImVec2(p.x, q.y - 165 * s), q, rgb(12, 19, 32, 0), rgb(12, 19, 32, 0),
                              rgb(12, 19, 32, 250), rgb(12, 19, 32, 250));
  // Texts wider than a narrow banner wrap inside it. The three lines stand
  // at their places from the bottom up, each moved up as far as the one
  // below it grew by wrapping, so that none runs into the next.
  static const char* const kBannerLine = "PC Native Recompilation | Auto / 60 / 144 / 240 / 360 Hz";
  // The text starts 28s from the left and ends 14s short of the right edge. The measuring calls
  // need this width, while PushTextWrapPos below takes the right edge itself; change both
  // together.
  const float wrap = B - 14 * s - 28 * s;
  const float gap = 4 * s;
  ImGui::PushTextWrapPos(B - 14 * s);
  push_regular(l, 19);
  const float h3 = ImGui::CalcTextSize(kBannerLine, nullptr, false, wrap).y;
  // Keeps the bottom of the text fixed. At scale 1 and H 720, one line starts at 668; two lines of
  // 19 start at 649 and still end at 687.
  const float y3 = H - 52 * s + ImGui::GetTextLineHeight() - h3;
  ImGui::SetCursorPos(ImVec2(28 * s, y3));
  ImGui::TextColored(ImVec4(148 / 255.f, 163 / 255.f, 184 / 255.f, 230 / 255.f), "%s", kBannerLine);
  note_item(l, "banner:line");
  pop_regular(l);
  push_bold(l, 22);
  const float h2 = ImGui::CalcTextSize(l.subtitle, nullptr, false, wrap).y;
  // The usual place, or higher when the line below has grown. In the same example one line leaves
  // the subtitle at 630, while two lines push it to 649 - 4 - 22 = 623.
  const float y2 = fminf(H - 90 * s, y3 - gap - h2);
  ImGui::SetCursorPos(ImVec2(28 * s, y2));
  ImGui::TextColored(ImVec4(1, 130 / 255.f, 0, 1), "%s", l.subtitle);
  note_item(l, "banner:subtitle");
  pop_bold(l);
  push_bold(l, 28);
  const float h1 = ImGui::CalcTextSize(l.title, nullptr, false, wrap).y;
  // The title follows the same rule against y2, so growth in either line below carries upwards.
  ImGui::SetCursorPos(ImVec2(28 * s, fminf(H - 135 * s, y2 - gap - h1)));
  ImGui::TextColored(ImVec4(1, 1, 1, 1), "%s", l.title);
  note_item(l, "banner:title");
  pop_bold(l);
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
}

// The refresh-rate buttons; the first goes beside what stands before it
// when `beside` is set, else where the cursor already is.
void refresh_row(Launcher& l, const char* prefix, bool beside, float column) {
  float s = l.s;
  static const int rates[] = {60, 144, 240, 360};
  char label[64];
  bool first = true;
  for (int hz : rates) {
    // The part after "##" is not shown but makes the id unique to the page that draws the row,
    // "hz_60" on Play and "hz_pic_60" on Picture.
    snprintf(label, sizeof label, "%d Hz##%s_%d", hz, prefix, hz);
    // When beside is false the first button is drawn at the cursor as it stands, because row_label
    // has already placed it.
    if (!first || beside) flow_item(fit_width(label, 75 * s), first ? -1 : 8 * s, column);
    first = false;
    if (choice_button(l, label, l.refresh == hz, false, 75 * s, 36 * s)) {
      l.refresh = hz;
      l.card = 3;
    }
  }
  // 0 stands for automatic; the label shows the rate found at start, which read_display took from
  // the desktop mode.
  snprintf(label, sizeof label, "Auto (%d Hz)##%s_auto", l.display_hz, prefix);
  flow_item(fit_width(label, 140 * s), 8 * s, column);
  if (choice_button(l, label, l.refresh == 0, false, 140 * s, 36 * s)) {
    l.refresh = 0;
    l.card = 3;
  }
}

// A preset card of width w (210s, less in a narrow panel); its texts wrap
// and stay inside it.
void draw_card(Launcher& l, int i, float w) {
  float s = l.s;
  const PresetCard& k = kCards[i];
  // The four cards use the same button name, so the pushed index is what keeps their ids apart.
  ImGui::PushID(i);
  ImVec2 pos = ImGui::GetCursorScreenPos();
  // An invisible button takes the click and the layout space; the card's look is painted over its
  // rectangle through the draw list.
  bool clicked = ImGui::InvisibleButton("##card_btn", ImVec2(w, 135 * s));
  char id[16];
  snprintf(id, sizeof id, "card%d", i);
  note_item(l, id);
  bool hovered = ImGui::IsItemHovered();
  // The hand is not shown directly: the frame loop reads it back through GetMouseCursor and sets
  // the SDL cursor.
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (clicked) apply_card(l, i);
  bool selected = l.card == i;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 end(pos.x + w, pos.y + 135 * s);
  dl->AddRectFilled(pos, end, selected ? rgb(20, 34, 58) : hovered ? rgb(22, 32, 52) : rgb(15, 23, 38), 8 * s);
  if (selected) dl->AddRect(pos, end, rgb(255, 115, 0), 8 * s, 0, 2.5f * s);
  else if (hovered) dl->AddRect(pos, end, rgb(255, 150, 40), 8 * s, 0, 2 * s);
  else dl->AddRect(pos, end, rgb(40, 58, 90), 8 * s, 0, 1);
  float x = pos.x + 14 * s;
  float wrap = w - 28 * s;
  // AddText on a draw list needs an explicit font, so the push helpers' way of skipping a missing
  // one does not work here; the current font stands in.
  ImFont* regular = l.fonts.regular ? l.fonts.regular : ImGui::GetFont();
  ImFont* bold = l.fonts.bold ? l.fonts.bold : ImGui::GetFont();
  // Each text at its place, or lower when the one above it wrapped.
  auto height = [&](ImFont* font, float px, const char* text) {
    return font->CalcTextSizeA(px, FLT_MAX, wrap, text).y;
  };
  // A badge takes the top of the card, so the title starts 38s down and not 20s.
  float title_y = pos.y + (k.badge ? 38 : 20) * s;
  // At scale 1 a title of one line, 22 high, puts the resolution 30 below it. A title wrapped to
  // two lines is 44 high and pushes it to 44.
  float resolution_y = fmaxf(title_y + 30 * s, title_y + height(bold, 22 * s, k.title));
  float description_y = fmaxf(resolution_y + 24 * s, resolution_y + height(regular, 19 * s, k.resolution));
  // Text that grows past the card's fixed height is cut here, so it cannot run into the controls
  // below.
  dl->PushClipRect(pos, end, true);
  if (k.badge) dl->AddText(regular, 15 * s, ImVec2(x, pos.y + 12 * s), rgb(255, 120, 0), k.badge);
  dl->AddText(bold, 22 * s, ImVec2(x, title_y), rgb(255, 255, 255), k.title, nullptr, wrap);
  dl->AddText(regular, 19 * s, ImVec2(x, resolution_y), rgb(148, 163, 184), k.resolution, nullptr, wrap);
  dl->AddText(regular, 15 * s, ImVec2(x, description_y), rgb(100, 116, 139), k.description, nullptr, wrap);
  dl->PopClipRect();
  ImGui::PopID();
}

void draw_page_play(Launcher& l, float panel_w) {
  float s = l.s;
  push_bold(l, 22);
  ImGui::TextColored(ImVec4(0.78f, 0.84f, 0.92f, 1), "Archivo ROM de Super Nintendo:");
  pop_bold(l);
  // The button beside the field while both fit, else below it.
  const float browse_w = 120 * s;
  const float avail = ImGui::GetContentRegionAvail().x;
  // What is left for the field once the button and the gap are taken: at scale 1 and 900 pixels
  // that is 900 - 120 - 12 = 768.
  const float beside = avail - browse_w - ImGui::GetStyle().ItemSpacing.x;
  float field = panel_w - 180 * s;
  if (field < 300) field = 300;
  if (field > beside) field = beside;
  // Below 200s the field would be too short to read a path, so it takes the whole line and the
  // button goes under it.
  const bool one_line = field >= 200 * s;
  ImGui::SetNextItemWidth(one_line ? field : avail);
  // Read only: the path changes through the picker, which checks a file before it is accepted.
  ImGui::InputText("##snes_rom_path", l.rom, sizeof l.rom, ImGuiInputTextFlags_ReadOnly);
  note_item(l, "##snes_rom_path");
  if (one_line) ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.12f, 0.18f, 0.3f, 1));
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(1, 0.46f, 0, 0.8f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1);
  bool browse = ImGui::Button("Examinar...", ImVec2(browse_w, 0));
  note_item(l, "Examinar...");
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(2);
  // Opens the dialog in the middle of the frame, after the button's style was popped. The lines
  // below then already describe the new path.
  if (browse) pick_into_rom(l);
  // The order of the tests carries the meaning: verified first, then a known mismatch, then usable
  // without a verdict (for example when the game gives no expected hash), then refused, and last
  // no file.
  if (rom_valid(l) && l.rom_verified) {
    ImGui::TextColored(ImVec4(0.2f, 0.88f, 0.45f, 1), "ROM detectada y verificada: %s [OK]", l.rom);
  } else if (rom_wrong(l)) {
    // Another dump: what it is and which one the game needs.
    const ImVec4 amber(1, 0.65f, 0.15f, 1);
    ImGui::TextColored(amber, "Aviso: esta ROM no es la copia que necesita el juego: %s", l.rom);
    ImGui::TextColored(amber, "%s", l.rom_warning);
  } else if (rom_valid(l)) {
    ImGui::TextColored(ImVec4(0.2f, 0.88f, 0.45f, 1), "ROM detectada: %s", l.rom);
  } else if (rom_refused(l)) {
    // Said in the loader's own words, as the start-up's dialog says them.
    const ImVec4 red(1, 0.45f, 0.2f, 1);
    ImGui::TextColored(red, "Aviso: el juego no puede abrir este archivo: %s", l.rom);
    ImGui::TextColored(red, "%s", l.rom_reason);
    note_item(l, "rom:refused");
  } else
    ImGui::TextColored(ImVec4(1, 0.45f, 0.2f, 1), "%s",
                       "Aviso: Copia tu ROM (.sfc/.smc) en la carpeta del juego o pulsa Examinar.");
  ImGui::Dummy(ImVec2(0, 16 * s));

  push_bold(l, 22);
  ImGui::TextColored(kHeadingColour, "Aspecto (Presets recomendados):");
  pop_bold(l);
  // The four cards narrow a little to stay on one line; in a narrower
  // panel they stand two by two, or one under the other.
  const float cards_avail = ImGui::GetContentRegionAvail().x;
  int per_line = 4;
  // At scale 1, 1000 pixels give (1000 - 48) / 4 = 238, capped to 210 below. With 780 the result
  // is 183, under 190, so the cards go two by two.
  float card_w = (cards_avail - 3 * 16 * s) / 4;
  if (card_w < 190 * s) {
    per_line = 2;
    card_w = (cards_avail - 16 * s) / 2;
  }
  // Tested after the step to two cards: if even half of the line is under 150s, each card gets a
  // line of its own.
  if (card_w < 150 * s) {
    per_line = 1;
    card_w = cards_avail;
  }
  card_w = fminf(card_w, 210 * s);
  for (int i = 0; i < 4; i++) {
    // The first card of a line has remainder 0 and starts on a new line; the others join the one
    // before.
    if (i % per_line) ImGui::SameLine(0, 16 * s);
    draw_card(l, i, card_w);
  }

  push_bold(l, 22);
  ImGui::TextColored(kHeadingColour, "Mejoras del Motor:");
  pop_bold(l);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(kLabelColour, "Modo Panor\xc3\xa1mico (FOV Real):");
  struct AspectButton {
    const char* label;
    int aspect;
    float width;
  };
  // The buttons carry their aspect number, because their order here differs from the numbering:
  // 4:3 is 0 but stands last.
  const AspectButton wide[] = {{"16:9 (PC/TV)", 1, 130}, {"16:10 (Deck)", 2, 130}, {"4:3 Original", 0, 110}};
  for (int i = 0; i < 3; i++) {
    // The first button flows beside the label with the style's own gap, the later ones 8s apart; a
    // wrapped one goes back to the page's left edge.
    flow_item(fit_width(wide[i].label, wide[i].width * s), i ? 8 * s : -1, 0);
    if (choice_button(l, wide[i].label, l.c.display_aspect == wide[i].aspect, false, wide[i].width * s, 36 * s))
      set_aspect(l, wide[i].aspect);
  }
  ImGui::TextColored(kHelpColour, "%s",
                     "Extiende el campo de visi\xc3\xb3n de la c\xc3\xa1mara a 16:9 o 16:10 nativo sin deformar sprites "
                     "ni estirar la imagen.");
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(kLabelColour, "Tasa de Refresco (Hz):");
  refresh_row(l, "hz", true, 0);
  ImGui::TextColored(kHelpColour,
                     "Sincronizaci\xc3\xb3n de c\xc3\xa1mara y cuadros: 60Hz cl\xc3\xa1sico, 144/240/360Hz gaming, o "
                     "Auto (%d Hz de tu pantalla).",
                     l.display_hz);
}

void draw_page_picture(Launcher& l) {
  float s = l.s;
  push_bold(l, 28);
  ImGui::TextColored(kHeadingColour, "Ajustes de Pantalla (Display & Motion)");
  pop_bold(l);
  push_bold(l, 22);
  ImGui::TextColored(kOrangeText, "Display");
  pop_bold(l);
  off_on_row(l, "Fullscreen (Pantalla completa):", "Off##fs_off", "On##fs_on", &l.c.fullscreen);
  off_on_row(l, "VSync (Sincronizaci\xc3\xb3n vertical):", "Off##vs_off", "On##vs_on", &l.c.vsync);

  struct Choice {
    const char* label;
    float width;
  };
  // The position in this list is the display_aspect value, so new entries must keep the order 4:3,
  // 16:9, 16:10, stretch.
  const Choice aspects[] = {
      {"4:3 Cl\xc3\xa1sico", 120}, {"16:9 Panor\xc3\xa1mico", 165}, {"16:10 Steam Deck", 150}, {"Estirado Completo", 120}};
  float column = row_label(l, "Modo de Pantalla / Aspecto:", aspects[0].width * s);
  for (int i = 0; i < 4; i++) {
    if (i) flow_item(fit_width(aspects[i].label, aspects[i].width * s), -1, column);
    if (choice_button(l, aspects[i].label, l.c.display_aspect == i, false, aspects[i].width * s, 30 * s))
      set_aspect(l, i);
  }
  // The position is the filter value that launcher_config_text takes: 0 sharp, 1 smooth, 2 CRT.
  const Choice filters[] = {{"Sharp (N\xc3\xadtido)", 120}, {"Smooth (Suave)", 120}, {"CRT Scanlines", 140}};
  column = row_label(l, "Filtro Gr\xc3\xa1" "fico:", filters[0].width * s);
  for (int i = 0; i < 3; i++) {
    if (i) flow_item(fit_width(filters[i].label, filters[i].width * s), -1, column);
    if (choice_button(l, filters[i].label, l.c.filter == i, false, filters[i].width * s, 30 * s)) {
      l.c.filter = i;
      l.card = 3;
    }
  }
  off_on_row(l, "Integer scaling (Escalado entero):", "Off##is_off", "On##is_on", &l.integer_scaling);
  column = row_label(l, "Colours (Paleta de color):", 130 * s);
  if (choice_button(l, "Raw (Original)##col_raw", l.colours == 0, false, 130 * s, 30 * s)) {
    l.colours = 0;
    l.card = 3;
  }
  flow_item(fit_width("As on a TV (C\xc3\xa1lido)##col_tv", 165 * s), -1, column);
  if (choice_button(l, "As on a TV (C\xc3\xa1lido)##col_tv", l.colours == 1, false, 165 * s, 30 * s)) {
    l.colours = 1;
    l.card = 3;
  }
  row_label(l, "Internal Resolution / Scale:", 200 * s);
  // Automatic (0) shows as the scale the game opens at, and is written
  // back as 0 unless the player picks a scale.
  const char* scales[kWindowScaleMax];
  for (int i = 0; i < kWindowScaleMax; i++) scales[i] = l.scale_labels[i];
  // Combo positions start at 0 and scales at 1, hence the - 1 here and the + 1 when a choice is
  // stored.
  int item = config_window_scale_in_use(l.c.window_scale) - 1;
  ImGui::SetNextItemWidth(200 * s);
  // True when the player picks an entry, so merely showing the page does not turn an automatic
  // scale into a fixed one.
  if (ImGui::Combo("##win_scale", &item, scales, kWindowScaleMax)) {
    l.c.window_scale = item + 1;
    l.card = 3;
  }
  note_item(l, "##win_scale");

  push_bold(l, 22);
  ImGui::TextColored(kOrangeText, "Motion");
  pop_bold(l);
  column = row_label(l, "Refresh Rate / High Frame Rate:", 75 * s);
  refresh_row(l, "hz_pic", false, column);
  ImGui::TextColored(kHelpColour,
                     "La opci\xc3\xb3n Auto sincroniza a la tasa de refresco detectada de tu monitor (%d Hz).",
                     l.display_hz);
}

void draw_page_controls(Launcher& l) {
  float s = l.s;
  push_bold(l, 28);
  ImGui::TextColored(kHeadingColour, "Mapeo de Mandos y Teclado");
  pop_bold(l);
  char pads[160];
  // Asked anew in each frame the page is drawn, so a pad plugged in while the page is open
  // appears. The return value picks the colour, and the text is filled in either way.
  if (launcher_gamepad_line(pads, sizeof pads))
    ImGui::TextColored(ImVec4(0.2f, 0.88f, 0.45f, 1), "%s", pads);
  else
    ImGui::TextColored(kGreyBlue, "%s", pads);
  // Never narrower than its two fixed columns and some room for the third:
  // a narrow page scrolls sideways instead.
  const float table_w = fmaxf(ImGui::GetContentRegionAvail().x, (240 + 300 + 200) * s);
  ImGui::PushTextWrapPos(0.0f);  // in a cell: at the cell's edge
  if (ImGui::BeginTable("KeymapTable", 3,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInner | ImGuiTableFlags_BordersOuter,
                        ImVec2(table_w, 0))) {
    ImGui::TableSetupColumn("Acci\xc3\xb3n en el Juego", ImGuiTableColumnFlags_WidthFixed, 240 * s);
    ImGui::TableSetupColumn("Teclado", ImGuiTableColumnFlags_WidthFixed, 300 * s);
    ImGui::TableSetupColumn("Gamepad (Xbox / PlayStation / Switch)", ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableHeadersRow();
    // The count matches HelpRow tables and LauncherControls.keyboard, where row 7 is the way out
    // of the game.
    for (int i = 0; i < 8; i++) {
      const HelpRow& r = l.help[i];
      ImVec4 orange(1, 0.45f, 0, 1);
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      if (i == 7) ImGui::TextColored(orange, "%s", r.action);
      else ImGui::TextUnformatted(r.action);
      ImGui::TableSetColumnIndex(1);
      if (i == 7) ImGui::TextColored(orange, "%s", r.keyboard);
      else ImGui::TextUnformatted(r.keyboard);
      ImGui::TableSetColumnIndex(2);
      ImGui::TextUnformatted(r.gamepad);
    }
    ImGui::EndTable();
    note_item(l, "KeymapTable");
  }
  ImGui::PopTextWrapPos();
  ImGui::TextColored(kHelpColour, "%s",
                     "Consejo: Los botones se cambian en keybinds.ini y los atajos en la secci\xc3\xb3n [KeyMap] de "
                     "config.ini.");
}

void draw_page_audio(Launcher& l) {
  float s = l.s;
  push_bold(l, 28);
  ImGui::TextColored(kHeadingColour, "Ajustes de Sonido");
  pop_bold(l);
  ImGui::TextUnformatted("Volumen Maestro:");
  ImGui::SetNextItemWidth(fminf(450 * s, ImGui::GetContentRegionAvail().x));
  // ImGui writes the slider's value straight into the choices. Volume is not part of a preset, so
  // the selected card is left alone.
  ImGui::SliderInt("##vol_slider", &l.c.volume, 0, 100, "%d%%");
  note_item(l, "##vol_slider");
  ImGui::TextColored(kGreyBlue, "%s", l.audio_line);
  ImGui::TextColored(kHelpColour, "%s",
                     "Mezcla y s\xc3\xadntesis de audio x64 en tiempo real con latencia m\xc3\xadnima.");
}

void draw_tabs(Launcher& l, float panel_w) {
  float s = l.s;
  static const char* const tabs[] = {"Play", "Picture", "Controls", "Audio"};
  push_bold(l, 28);
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  for (int i = 0; i < 4; i++) {
    if (i) flow_item(ImGui::CalcTextSize(tabs[i]).x + 2 * ImGui::GetStyle().FramePadding.x, 24 * s, 0);
    // The colour is taken before the button may change l.page, so it shows the old tab for one
    // more frame, while the underline below follows the click at once.
    ImGui::PushStyleColor(ImGuiCol_Text, l.page == i ? kOrangeText : kGreyBlue);
    if (ImGui::Button(tabs[i], ImVec2(0, 36 * s))) l.page = i;
    note_item(l, tabs[i]);
    ImGui::PopStyleColor();
    if (l.page == i) {
      ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
      ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y + 2), ImVec2(b.x, b.y + 2), rgb(255, 120, 0), 3 * s);
    }
  }
  ImGui::PopStyleColor();
  pop_bold(l);
  ImVec2 p = ImGui::GetCursorScreenPos();
  float y = p.y + 8 * s - ImGui::GetStyle().ItemSpacing.y;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, y), ImVec2(p.x + panel_w - 40 * s, y), rgb(36, 51, 80), 1.5f);
  ImGui::Dummy(ImVec2(0, 8 * s));
  ImGui::Dummy(ImVec2(0, 18 * s - ImGui::GetStyle().ItemSpacing.y));
}

// The footer at the panel's width: the hint, wrapped, in a band of at least
// 25s, then the two buttons, side by side when they fit, and 29s below them.
struct FooterLayout {
  // Whole height of the footer, which draw_panel subtracts to find the room for the page.
  float height;
  float hint_band;
  float main_w, quit_w;  // the buttons, as wide as their labels need
  bool stacked;
};

const char* const kPlayLabel = "  JUGAR (Play)  ";
const char* const kPickLabel = "  SELECCIONAR ROM  ";

FooterLayout footer_layout(Launcher& l) {
  float s = l.s;
  // Must be called inside the panel, at the width the footer will be drawn at, because the hint's
  // wrapping depends on it. The fonts and button sizes here have to match draw_footer.
  const float width = ImGui::GetContentRegionAvail().x;
  push_regular(l, 15);
  const float hint_h = ImGui::CalcTextSize(l.controls.hint, nullptr, false, width).y;
  pop_regular(l);
  FooterLayout f;
  // At scale 1 a hint of one 15 pixel line needs 22 and gets the minimum of 25; two lines need 37.
  f.hint_band = fmaxf(25 * s, hint_h + 7 * s);
  push_bold(l, 28);
  // The label depends on whether the ROM is usable, so the main button's width can change when a
  // file is picked.
  f.main_w = button_width(rom_valid(l) ? kPlayLabel : kPickLabel, 240 * s);
  pop_bold(l);
  push_bold(l, 22);
  f.quit_w = button_width("Salir", 130 * s);
  pop_bold(l);
  f.stacked = width < f.main_w + 20 * s + f.quit_w;
  const float buttons = f.stacked ? 2 * 56 * s + ImGui::GetStyle().ItemSpacing.y : 56 * s;
  // At scale 1 with a one line hint, side by side buttons give 25 + 56 + 29 = 110. Stacked they
  // give 25 + 124 + 29 = 178, where 124 is two buttons and the 12 pixel gap.
  f.height = f.hint_band + buttons + 29 * s;
  return f;
}

void draw_footer(Launcher& l, float top, const FooterLayout& f) {
  float s = l.s;
  push_regular(l, 15);
  ImGui::SetCursorPosY(top);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextColored(kHelpColour, "%s", l.controls.hint);
  ImGui::PopTextWrapPos();
  pop_regular(l);
  // Placed from the reserved band and not from the end of the hint, so the buttons sit where
  // footer_layout counted them.
  ImGui::SetCursorPosY(top + f.hint_band);
  bool valid = rom_valid(l);
  push_bold(l, 28);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6 * s);
  // This white text colour stays pushed for both buttons. It is the third colour that the last
  // PopStyleColor(3) removes, next to the two pushed for the quit button.
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  if (valid) {
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(1, 0.463f, 0, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1, 0.58f, 0.15f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.85f, 0.38f, 0, 1));
  } else {
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.18f, 0.4f, 0.7f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.25f, 0.5f, 0.85f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.12f, 0.3f, 0.6f, 1));
  }
  const char* main_label = valid ? kPlayLabel : kPickLabel;
  bool main_clicked = ImGui::Button(main_label, ImVec2(f.main_w, 56 * s));
  note_item(l, "main");
  note_label(l, "main:label", main_label);
  // Removes the three button colours of whichever branch ran, so both branches must push the same
  // number.
  ImGui::PopStyleColor(3);
  pop_bold(l);
  if (!f.stacked) ImGui::SameLine(0, 20 * s);
  push_bold(l, 22);
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.12f, 0.16f, 0.25f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.18f, 0.24f, 0.36f, 1));
  bool quit_clicked = ImGui::Button("Salir", ImVec2(f.quit_w, 56 * s));
  note_item(l, "Salir");
  note_label(l, "Salir:label", "Salir");
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar();
  pop_bold(l);
  // Clicks are acted on once the footer's own styles and fonts are popped, because play_or_pick
  // may open a modal dialog and stay in it for a while.
  if (main_clicked) play_or_pick(l);
  if (quit_clicked) quit(l);
}

void draw_panel(Launcher& l, float B, float W, float H) {
  float s = l.s;
  // The 54s are the 36s gap to the banner and 18s left free at the right. At scale 1 and W 1920
  // the banner is 614.4 wide and the panel 1251.6.
  float panel_w = W - B - 54 * s;
  ImGui::SameLine(B + 36 * s);
  // The panel scrolls as a whole only when the window is too low for its
  // header, the smallest page area and the footer.
  ImGui::BeginChild("RightPanel", ImVec2(panel_w, H), ImGuiChildFlags_None);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 p = ImGui::GetWindowPos();
  float r = p.x + panel_w;
  dl->AddTriangleFilled(ImVec2(r - 120 * s, p.y), ImVec2(r, p.y), ImVec2(r, p.y + 120 * s), rgb(255, 115, 0, 230));
  dl->AddTriangleFilled(ImVec2(r - 70 * s, p.y), ImVec2(r, p.y), ImVec2(r, p.y + 70 * s), rgb(255, 140, 0, 230));
  dl->AddTriangleFilled(ImVec2(r - 160 * s, p.y), ImVec2(r - 140 * s, p.y), ImVec2(r, p.y + 140 * s),
                        rgb(255, 115, 0, 230));
  dl->AddTriangleFilled(ImVec2(r, p.y + 160 * s), ImVec2(r, p.y + 180 * s), ImVec2(r - 180 * s, p.y),
                        rgb(255, 140, 0, 230));
  // Everything they cover lies right of the line from (r - 180s, top) to
  // (r, top + 180s): the heading and the status line wrap short of it.
  note_rect(l, "corner", ImVec2(r - 180 * s, p.y), ImVec2(r, p.y + 180 * s));
  ImGui::Dummy(ImVec2(0, 14 * s));
  // 188s is the corner's 180s and a little air. In a very narrow panel 120s is the least, so the
  // text does not shrink to a column of letters.
  ImGui::PushTextWrapPos(fmaxf(panel_w - 188 * s, 120 * s));
  push_bold(l, 40);
  ImGui::TextColored(ImVec4(1, 1, 1, 1), "%s", l.title);
  pop_bold(l);
  // Stays pushed until the end of the panel: it is the default font for the tabs, the page and the
  // footer, and the pop stands just before EndChild.
  push_regular(l, 19);
  const ImVec4 amber(1, 0.65f, 0.15f, 1);
  // A refused file has to be told from a missing one, because both make rom_valid false. A wrong
  // dump comes before the ready message, because there rom_valid is true as well.
  if (rom_refused(l)) {
    ImGui::TextColored(amber, "%s",
                       "Aviso: el archivo elegido no es una ROM que el juego pueda abrir (ver Play). Elige otro "
                       "con Examinar.");
    note_item(l, "status:refused");
  } else if (rom_wrong(l)) {
    ImGui::TextColored(amber, "%s",
                       "Aviso: esta ROM no es la copia que necesita el juego (ver Play). Jugar la abrir\xc3\xa1 "
                       "igualmente.");
    note_item(l, "status:wrong-dump");
  } else if (rom_valid(l)) {
    ImGui::TextColored(ImVec4(0.2f, 0.88f, 0.45f, 1), "%s",
                       "Listo para jugar. Pulsa el bot\xc3\xb3n Jugar o la tecla Intro (Enter).");
    note_item(l, "status:ready");
  } else {
    ImGui::TextColored(amber, "%s", "Aviso: Selecciona tu archivo ROM (.sfc/.smc) pulsando Examinar o Jugar.");
    note_item(l, "status:no-rom");
  }
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 10 * s));
  draw_tabs(l, panel_w);
  // The page fills what the footer leaves and scrolls when it is longer
  // (or, past its narrowest layout, wider).
  const FooterLayout footer = footer_layout(l);
  // At scale 1 with H 1080, a footer of 110 and the cursor at 220, the page gets 1080 - 110 - 220
  // - 12 = 738.
  float body_h = H - footer.height - ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
  // In a low window the page keeps at least 140s. Header, page and footer together are then taller
  // than the panel, and the panel itself scrolls.
  if (body_h < 140 * s) body_h = 140 * s;
  ImGui::BeginChild("PageBody", ImVec2(0, body_h), ImGuiChildFlags_None, ImGuiWindowFlags_HorizontalScrollbar);
  // Texts wrap at the visible width: the work area of a page that scrolls
  // sideways is as wide as its last content, which would keep a shrunk
  // window scrolling for ever.
  ImGui::PushTextWrapPos(ImGui::GetContentRegionAvail().x);
  switch (l.page) {
    case 0: draw_page_play(l, panel_w); break;
    case 1: draw_page_picture(l); break;
    case 2: draw_page_controls(l); break;
    default: draw_page_audio(l); break;
  }
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
  // Normally the footer sits at the bottom edge. When the page was held at its least height, the
  // cursor is already lower, and the footer follows it and does not overlap the page.
  draw_footer(l, fmaxf(H - footer.height, ImGui::GetCursorPosY()), footer);
  pop_regular(l);
  ImGui::EndChild();
}

void draw_frame(Launcher& l) {
  ImGuiIO& io = ImGui::GetIO();
  // A minimised window can report no size; the last known one is kept, so the layout does not
  // divide by a height of 0.
  if (io.DisplaySize.x > 0 && io.DisplaySize.y > 0) {
    l.width = (int)io.DisplaySize.x;
    l.height = (int)io.DisplaySize.y;
  }
  float W = (float)l.width, H = (float)l.height, s = l.s;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(W, H));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("SNESLauncherMain", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBringToFrontOnFocus);
  // Begin has read the padding by now. Popping it here gives the child areas and popups the normal
  // value back.
  ImGui::PopStyleVar();
  // The banner takes 32% of the width, held between 380s and 640s: at scale 1 a width of 1920
  // gives 614, 1000 gives 380 and 2560 gives 640.
  float B = fminf(640 * s, fmaxf(380 * s, 0.32f * W));
  draw_banner(l, B, H);
  draw_panel(l, B, W, H);
  ImGui::End();
}

// A key name's text before its trailing number, and the number (-1 when
// it has none or names more than one key).
int key_number(const char* name, size_t* prefix) {
  const size_t n = strlen(name);
  size_t i = n;
  while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') i--;
  *prefix = i;
  // More than four digits are not treated as a key number, which also keeps atoi in range. "F10"
  // gives 10 with a prefix of 1, and "5" gives 5 with a prefix of 0.
  if (i == n || n - i > 4 || strstr(name, " / ")) return -1;
  return atoi(name + i);
}

// The keys of the save or load slots, in slot order, joined by ", "; three
// or more keys that count up ("F1", "F2", "F3") read "F1-F3", the last one
// without the modifiers the first one names ("Shift+F1-F10").
void slot_keys(u16 first, char* out, u32 size) {
  char names[kSaveSlotCount][48];
  int count = 0;
  for (u16 slot = 0; slot < kSaveSlotCount; slot++) {
    config_key_binding_names((u16)(first + slot), names[count], sizeof names[count]);
    // Slots without a key are dropped and the rest move together, so the list shows keys and not
    // which slot each belongs to.
    if (names[count][0]) count++;
  }
  out[0] = 0;
  u32 used = 0;
  // Appends and keeps the terminator. When the text does not fit, used becomes size - 1, which
  // also ends the loop below.
  auto put = [&](const char* text) {
    int n = snprintf(out + used, size - used, "%s", text);
    used = n < 0 || (u32)n >= size - used ? size - 1 : used + (u32)n;
  };
  for (int i = 0; i < count && used + 1 < size;) {
    size_t prefix = 0;
    const int number = key_number(names[i], &prefix);
    int end = i + 1;  // one past the run
    // The run grows while the next name has the same prefix and a number one higher: "Shift+F1",
    // "Shift+F2" share the 7 characters "Shift+F". A different modifier or a skipped number ends
    // it.
    while (number >= 0 && end < count) {
      size_t other = 0;
      if (key_number(names[end], &other) != number + (end - i) || other != prefix ||
          strncmp(names[end], names[i], prefix) != 0)
        break;
      end++;
    }
    if (i) put(", ");
    // A shorter run is written key by key: F1, F2, F5 gives "F1, F2, F5", while F1, F2, F3, F5
    // gives "F1-F3, F5".
    if (end - i >= 3) {
      put(names[i]);
      put("-");
      const char* last = names[end - 1];
      const char* plus = strrchr(last, '+');
      put(plus && plus[1] ? plus + 1 : last);
      i = end;
    } else {
      put(names[i]);
      i++;
    }
  }
}

bool open_window(Launcher& l, const char* title) {
  // SDL reads these attributes when the window and its context are created, so they must be set
  // before SDL_CreateWindow.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  read_display(l);
  SDL_WindowFlags gl = SDL_WINDOW_OPENGL | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  l.window = SDL_CreateWindow(title, l.display_w, l.display_h, gl | SDL_WINDOW_FULLSCREEN);
  // If full screen is refused, an ordinary window is tried before giving up. SDL_GetWindowSize
  // below reports what was really made.
  if (!l.window) l.window = SDL_CreateWindow(title, 1280, 720, gl);
  if (!l.window) return false;
  SDL_GetWindowSize(l.window, &l.width, &l.height);
  return true;
}

}  // namespace

// [interfaces] ------------------------------------------------------------------

void launcher_apply_config_line(const char* line, LauncherChoices* c) {
  int v = 0;
  // Room for the 127 characters that %127s allows, and the terminator.
  char text[128];
  // A space in a sscanf pattern matches any amount of blanks, none included, so "Fullscreen=1" is
  // read too. The key itself must start the line, and a line that fits no pattern leaves the
  // choices as they were.
  if (sscanf(line, "Fullscreen = %d", &v) == 1) c->fullscreen = v;
  else if (sscanf(line, "WindowScale = %d", &v) == 1) c->window_scale = config_window_scale_limited(v);
  else if (sscanf(line, "Widescreen = %d", &v) == 1) c->widescreen = v;
  else if (sscanf(line, "LinearFiltering = %d", &v) == 1) c->filter = v;
  else if (sscanf(line, "VSync = %d", &v) == 1) c->vsync = v;
  else if (sscanf(line, "Volume = %d", &v) == 1) c->volume = v;
  else if (sscanf(line, "DisplayAspect = %127s", text) == 1) {
    // Accepts the written name, a few words and the bare number, so both "16:10" and "2" give 2.
    // Text that matches nothing reads as 4:3.
    if (strstr(text, "16:10") || strstr(text, "Deck") || strcmp(text, "2") == 0) c->display_aspect = 2;
    else if (strstr(text, "16:9") || strcmp(text, "1") == 0) c->display_aspect = 1;
    else if (strstr(text, "1:1") || strstr(text, "Stretch") || strcmp(text, "3") == 0) c->display_aspect = 3;
    else c->display_aspect = 0;
  } else if (strstr(line, "crt-soft")) {
    // Lines apply in file order. launcher_config_text writes LinearFiltering before Shader, so a
    // saved CRT choice first reads as 0 and then becomes 2 here.
    c->filter = 2;
  }
}

void launcher_read_config(const char* path, LauncherChoices* c) {
  FILE* f = util_open_text_file(path && *path ? path : "config.ini");
  // Without a file the choices passed in stand unchanged.
  if (!f) return;
  char line[256];
  while (fgets(line, sizeof line, f)) launcher_apply_config_line(line, c);
  fclose(f);
}

LauncherChoices launcher_start_choices(const LmkSettings* settings) {
  // Built-in choices, used as they are without settings, and piecewise where a setting is negative
  // or out of range.
  LauncherChoices c = {1, 3, 1, 1, 1, 1, 100};
  if (!settings) return c;
  // 0 (automatic) stays 0, so that the file keeps it unless the player picks a scale.
  if (settings->window_scale >= 0) c.window_scale = config_window_scale_limited(settings->window_scale);
  if (settings->aspect_choice >= 0) c.display_aspect = settings->aspect_choice;
  if (settings->volume >= 0 && settings->volume <= 100) c.volume = settings->volume;
  c.fullscreen = settings->fullscreen;
  c.widescreen = c.display_aspect == 1 || c.display_aspect == 2 ? 1 : 0;
  // CRT has no value of its own in the settings; it is recognised by the exact preset path.
  // Another preset shows as smooth or sharp, by linear_filter.
  c.filter = strcmp(settings->shader_path, kLauncherCrtShader) == 0 ? 2 : settings->linear_filter ? 1 : 0;
  // In the settings 2 means off. The other values show as on, the adaptive mode 3 among them.
  c.vsync = settings->vsync == 2 ? 0 : 1;
  return c;
}

int launcher_preset_card(const LauncherChoices& c) {
  // The tests run in this order on purpose: without a wide picture it is the 4:3 card, whatever
  // the scale.
  if (c.widescreen == 0 || c.display_aspect == 0) return 2;
  // A 16:9 picture counts as the first preset from scale 3 upwards, with an automatic scale judged
  // by the scale in use. At scale 2 the custom card is shown.
  if (c.display_aspect == 1) return config_window_scale_in_use(c.window_scale) >= 3 ? 0 : 3;
  if (c.display_aspect == 2) return 1;
  return 3;
}

bool launcher_find_rom(const char* name, char* out, u32 out_size) {
  if (!name || !*name || !out || out_size == 0) return false;
  // A name that exists as given, absolute or relative, wins before any folder is searched.
  if (file_exists_here(name)) {
    full_or_text(name, out, out_size);
    return true;
  }
  char base[260];
  copy_cut(base, sizeof base, name);
  size_t n = strlen(base);
  // Removes a known ROM extension, so that the other spellings can be tried: "game.smc" becomes
  // "game". Another ending stays, and "game.v2" leads to "game.v2.sfc".
  if (n >= 4 && (strcasecmp(base + n - 4, ".sfc") == 0 || strcasecmp(base + n - 4, ".smc") == 0)) base[n - 4] = 0;
  // Tested on the name as given. A name without a dot is looked for as it stands in each folder,
  // without trying extensions.
  bool has_dot = strchr(name, '.') != nullptr;
  static const char* const prefixes[] = {
      "", "./", "../", "../../", "roms para recompilar/", "../roms para recompilar/", "../../roms para recompilar/",
      "../../../roms para recompilar/",
  };
  char candidate[kHostRomPathSize];
  for (const char* prefix : prefixes) {
    // A path that would not fit is skipped, because a cut one could name a different file.
    if ((size_t)snprintf(candidate, sizeof candidate, "%s%s", prefix, name) < sizeof candidate &&
        file_exists_here(candidate)) {
      full_or_text(candidate, out, out_size);
      return true;
    }
    if (!has_dot) continue;
    // For "game.smc" this tries "game.sfc", "game.smc" and "game.SMC" in one folder before the
    // next folder is looked at.
    for (const char* ext : {".sfc", ".smc", ".SMC"}) {
      if ((size_t)snprintf(candidate, sizeof candidate, "%s%s%s", prefix, base, ext) >= sizeof candidate) continue;
      if (file_exists_here(candidate)) {
        full_or_text(candidate, out, out_size);
        return true;
      }
    }
  }
  return false;
}

bool launcher_pick_rom_win32(SDL_Window* window, char* out, u32 out_size) {
  if (!out || out_size == 0) return false;
  // A full-screen window is taken out of that mode while the dialog is up and put back after it.
  bool full = window && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN);
  if (full) {
    SDL_SetWindowFullscreen(window, false);
    SDL_Delay(50);
  }
  static const RomDialogFilter filters[] = {
      {"ROMs de Super Nintendo (*.sfc;*.smc)", "sfc;smc"},
      {"Todos los archivos (*.*)", "*"},
  };
  char picked[kHostRomPathSize];
  // out is read as the dialog's starting path and the answer goes to a separate buffer, so a
  // cancelled dialog leaves the caller's path intact.
  bool ok = rom_dialog_pick(window, "Selecciona la ROM de Super Nintendo (.sfc, .smc)", filters, 2, out, picked,
                            sizeof picked) &&
            picked[0];
  // Done before the answer is tested, so cancelling also returns the window to full screen.
  if (full) {
    SDL_SetWindowFullscreen(window, true);
    SDL_Delay(50);
  }
  if (!ok) return false;
  copy_cut(out, out_size, picked);
  return true;
}

LauncherTexture launcher_load_texture_keyed(const char* path, int tolerance) {
  const char* reason = nullptr;
  LauncherTexture t = load_texture(path, tolerance, &reason);
  // A null path is not reported, as no picture was asked for.
  if (!t.texture && path) fprintf(stderr, "launcher: cannot use picture %s: %s\n", path, reason ? reason : "unknown");
  return t;
}

LauncherTexture launcher_load_texture(const char* path) { return launcher_load_texture_keyed(path, -1); }

void launcher_set_ingame(bool in_game) { g_standalone_flag = in_game ? 0 : 1; }

bool launcher_relaunch_path(char* out, u32 size) {
  // out is left untouched when no relaunch path is set.
  if (!g_relaunch_target[0] || !out || size == 0) return false;
  copy_cut(out, size, g_relaunch_target);
  return true;
}

void launcher_set_relaunch_path(const char* path) { copy_cut(g_relaunch_target, sizeof g_relaunch_target, path ? path : ""); }

void launcher_set_picker(LauncherPickFn pick) { g_picker = pick; }

void launcher_set_frame_hook(LauncherFrameHook hook, void* user) {
  // The hook and its user pointer are kept as a pair, and a null hook switches the calls off.
  g_frame_hook = hook;
  g_frame_hook_user = user;
}

void launcher_describe_controls(const char* keybinds_file, LauncherControls* out) {
  if (!out) return;
  memset(out, 0, sizeof *out);
  // Player 1's buttons as the game will read them, without disturbing the
  // table the game reads them into later.
  SnesKeybinds kept = g_keybinds;
  // Starts from the defaults, so that buttons the file does not mention show their default key.
  // g_keybinds is used as scratch space here and is put back once the five rows are written.
  keybinds_reset_defaults();
  if (keybinds_file) keybinds_read(keybinds_file, false);  // start-up reports the file's typos
  // Gives the name of player 1's key for a button, or "-" when the button has no key or SDL knows
  // no name for it.
  auto key = [](int button) {
    const u16 code = g_keybinds.keys[0][button];
    const char* name = code ? SDL_GetScancodeName((SDL_Scancode)code) : nullptr;
    return name && *name ? name : "-";
  };
  snprintf(out->keyboard[0], sizeof out->keyboard[0], "%s / %s / %s / %s", key(kBindUp), key(kBindDown),
           key(kBindLeft), key(kBindRight));
  snprintf(out->keyboard[1], sizeof out->keyboard[1], "%s / %s", key(kBindA), key(kBindB));
  snprintf(out->keyboard[2], sizeof out->keyboard[2], "%s / %s", key(kBindX), key(kBindY));
  snprintf(out->keyboard[3], sizeof out->keyboard[3], "%s / %s", key(kBindL), key(kBindR));
  snprintf(out->keyboard[4], sizeof out->keyboard[4], "%s / %s", key(kBindStart), key(kBindSelect));
  // Must come after the last use of key() and before the return, or the game's own table would
  // keep what was read here.
  g_keybinds = kept;
  // The commands as [KeyMap] binds them.
  config_key_binding_names(kCmdFullscreen, out->keyboard[5], sizeof out->keyboard[5]);
  char save[128], load[128], menu[64];
  slot_keys(kCmdSave, save, sizeof save);
  slot_keys(kCmdLoad, load, sizeof load);
  config_key_binding_names(kCmdSaveStateMenu, menu, sizeof menu);
  u32 used = 0;
  const struct {
    const char* label;
    const char* keys;
  } parts[] = {{"Guardar", save}, {"Cargar", load}, {"Men\xc3\xba", menu}};
  for (const auto& part : parts) {
    // An unbound command is left out of the row. With save on F1 to F10 and nothing else bound,
    // the text is "Guardar: F1-F10".
    if (!part.keys[0] || used >= sizeof out->keyboard[6]) continue;
    int n = snprintf(out->keyboard[6] + used, sizeof out->keyboard[6] - used, "%s%s: %s", used ? "; " : "",
                     part.label, part.keys);
    // snprintf returns the length it wanted, so after a cut used reaches or passes the row's size
    // and the test above stops further writes.
    used = n < 0 ? (u32)sizeof out->keyboard[6] : used + (u32)n;
  }
  // Row 5 or 6 is empty when none of its commands has a key; the dash matches what key() shows.
  for (int row : {5, 6})
    if (!out->keyboard[row][0]) snprintf(out->keyboard[row], sizeof out->keyboard[row], "-");
  snprintf(out->keyboard[7], sizeof out->keyboard[7], "%s", "Cerrar la ventana");
  const char* saved = "Los ajustes se guardan autom\xc3\xa1ticamente al pulsar Jugar.";
  // The hint names the full-screen key if there is one; a leading dash is the mark set just above.
  if (out->keyboard[5][0] != '-')
    snprintf(out->hint, sizeof out->hint, "%s En el juego, pulsa %s para alternar ventana.", saved, out->keyboard[5]);
  else
    snprintf(out->hint, sizeof out->hint, "%s", saved);
}

bool launcher_gamepad_line(char* out, u32 size) {
  int count = 0;
  SDL_JoystickID* pads = SDL_GetGamepads(&count);
  // The first pad in the list is named, also when several are connected. An unnamed one gets the
  // keyboard text.
  const char* name = pads && count > 0 ? SDL_GetGamepadNameForID(pads[0]) : nullptr;
  const bool named = name && *name;
  if (named)
    snprintf(out, size, "Mando detectado: %s", name);
  else
    snprintf(out, size, "%s", "Teclado activo (Conecta cualquier mando Xbox, PlayStation o Switch por USB/Bluetooth).");
  // The list belongs to the caller and is freed on both paths; SDL_free accepts null.
  SDL_free(pads);
  return named;
}

void launcher_audio_line(const LmkSettings* settings, char* out, u32 size) {
  if (!out || size == 0) return;
  // Without settings the rate comes from g_config. host_audio_output_rate turns the asked rate
  // into the one shown.
  const i32 rate = host_audio_output_rate(settings ? settings->audio_rate : g_config.AudioFreq);
  // Written with a point between the thousands: 44100 reads "44.100 Hz", and %03d keeps the zeros,
  // so 32040 reads "32.040 Hz".
  snprintf(out, size, "Salida de audio: %d.%03d Hz / 16-bit Est\xc3\xa9reo (SNES S-DSP + SPC700 Nativo).", rate / 1000,
           rate % 1000);
}

void launcher_scale_label(int scale, char* out, u32 size) {
  int w = 0, h = 0;
  // Scales the game window's base size, so a base of 320 by 240 at scale 2 reads "2x (640x480)".
  host_window_base_size(&w, &h);
  snprintf(out, size, "%dx (%dx%d)", scale, w * scale, h * scale);
}

bool launcher_rom_verified(const char* path, const LmkGameInfo* info, char* why, u32 why_size) {
  if (why && why_size) why[0] = 0;
  // Without an expected hash there is nothing to compare. The answer is false with an empty
  // reason, which the window shows as a plain detected ROM and not as a wrong one.
  if (!path || !*path || !info || !info->identity_valid || !info->expected_sha256) return false;
  // The known dumps as the launcher was given them, so the text can name them.
  std::vector<RomDumpRecord> dumps;
  for (i32 i = 0; info->rom_variants && i < info->rom_variant_count; i++) {
    const LmkRomVariant& v = info->rom_variants[i];
    dumps.push_back({v.label, v.sha256, v.sha1, v.crc32, v.note});
  }
  char message[kRomMessageSize] = "";
  for (u64 i = 0; i < info->expected_sha256_count; i++) {
    // 32 bytes as two hex digits each, and the terminator. The width of 2 keeps leading zeros, so
    // the byte 10 becomes "0a".
    char hex[65];
    for (int k = 0; k < 32; k++) snprintf(hex + 2 * k, 3, "%02x", info->expected_sha256[i][k]);
    RomCheckResult result = {};
    char text[kRomMessageSize];
    // The expected hashes are alternatives: the first one accepted ends the search.
    if (rom_verify_file(path, dumps.data(), (i32)dumps.size(), hex, info->title, info->rom_hint, &result, text,
                        sizeof text) == kRomAccepted)
      return true;
    // The first refusal of a readable file is kept, so the reason refers to the first expected
    // hash. An unreadable file leaves it empty.
    if (!message[0] && result.verdict != kRomUnreadable) copy_cut(message, sizeof message, text);
  }
  if (why && why_size) copy_cut(why, why_size, message);
  return false;
}

// [run] -------------------------------------------------------------------------
int launcher_run(const char* title, LmkSettings* settings, LmkGameInfo* info, const char*, const char* current_rom,
                 char* out_rom, u32 out_size) {
  return launcher_modern_main(title, settings, info, current_rom, out_rom, out_size);
}

int launcher_modern_main(const char* title, LmkSettings* settings, LmkGameInfo* info, const char* current_rom,
                         char* out_rom, u32 out_size) {
  launcher_host_attach();
  // Static, because the structure is large, and reset on each call so that nothing from an earlier
  // run remains. Two runs at once would share it.
  static Launcher l;
  l = Launcher{};
  // ---- Start
  l.c = launcher_start_choices(settings);
  l.colours = 1;
  launcher_audio_line(settings, l.audio_line, sizeof l.audio_line);
  for (int i = 0; i < kWindowScaleMax; i++) launcher_scale_label(i + 1, l.scale_labels[i], sizeof l.scale_labels[i]);
  const char* config_path = info && info->config_path && *info->config_path ? info->config_path : "config.ini";
  // Read after the settings, so a value in the file wins over the one passed in.
  launcher_read_config(config_path, &l.c);
  // Taken after the file was read, so that later only a change made in the window counts as one.
  l.vsync_at_start = l.c.vsync;
  const char* window_title = title ? title : info && info->title ? info->title : "Super Nintendo - Modern Launcher";
  l.info = info;  // before the ROM path is first checked against it
  // The title picks the list of file names to look for; info's own title goes before the window
  // title.
  choose_rom_path(l, current_rom, info && info->title ? info->title : title);

  // SDL_MAIN_HANDLED is defined above, so SDL's own entry point is not used and SDL must be told
  // that main is ready.
  SDL_SetMainReady();
  SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD);
  // Returns before anything is written: neither the configuration nor the settings change when no
  // window opens.
  if (!open_window(l, window_title)) return kLauncherNoWindow;
  SDL_GLContext gl = SDL_GL_CreateContext(l.window);
  if (!gl) {
    // The drawing needs OpenGL 3.3: without it the launcher cannot open, and
    // start-up goes on as for a window that could not be made.
    fprintf(stderr, "launcher: cannot create an OpenGL 3.3 context: %s\n", SDL_GetError());
    SDL_DestroyWindow(l.window);
    l.window = nullptr;
    return kLauncherNoWindow;
  }
  SDL_GL_MakeCurrent(l.window, gl);
  // Waiting for the display in SDL_GL_SwapWindow is what paces the frame loop, which has no delay
  // of its own.
  SDL_GL_SetSwapInterval(1);
  SDL_Cursor* pointer = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_POINTER);
  SDL_Cursor* arrow = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_DEFAULT);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  // ImGui leaves the mouse cursor alone, because the loop sets it through SDL_SetCursor.
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NoMouseCursorChange;
  // Keeps ImGui from writing its own layout file.
  io.IniFilename = nullptr;
  // At a height of 1440 the scale is 1.33; at 720 it would be 0.67 and is raised to 0.8, so the
  // text stays readable.
  float s = (float)l.height / 1080.0f;
  l.s = s < 0.8f ? 0.8f : s > 2.5f ? 2.5f : s;
  // Needs l.s for the size, and comes before the first frame so that the atlas is complete when
  // drawing starts.
  l.fonts.bold = load_first_font("bold", kBoldFonts, 40 * l.s);
  l.fonts.regular = load_first_font("regular", kRegularFonts, 19 * l.s);
  if (!l.fonts.regular) io.Fonts->AddFontDefault();
  ImGui_ImplSDL3_InitForOpenGL(l.window, gl);
  ImGui_ImplOpenGL3_Init("#version 330");
  // Uploads a texture, so the context must be current by now.
  l.poster = load_poster(info);
  set_style(l.s);
  // Waits until settings and file have both been applied, so the highlighted card fits the values
  // shown.
  l.card = launcher_preset_card(l.c);
  pick_tables(l, info);
  l.result = kLauncherPlay;
  l.running = true;

  // ---- Frames
  for (int frame = 0; l.running; frame++) {
    // An event may end the run here; the current frame is still drawn to its end before the loop
    // stops.
    handle_events(l);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    ImGui::NewFrame();
    // Emptied before drawing, so the hook sees this frame's rectangles and not a growing list.
    l.item_count = 0;
    draw_frame(l);
    // Cards paint themselves, and their hand cursor is the request read back here.
    bool pointing = ImGui::IsAnyItemHovered() || ImGui::IsAnyItemActive() ||
                    ImGui::GetMouseCursor() == ImGuiMouseCursor_Hand;
    SDL_SetCursor(pointing ? pointer : arrow);
    ImGui::Render();
    glViewport(0, 0, (int)io.DisplaySize.x, (int)io.DisplaySize.y);
    glClearColor(0.047f, 0.071f, 0.122f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // Called after drawing and before the swap, so a hook can still read the finished picture from
    // the back buffer. The item list it gets is valid for this call, as the next frame overwrites
    // it.
    if (g_frame_hook) {
      LauncherFrame f = {frame, SDL_GetWindowID(l.window), l.width, l.height, l.items, l.item_count};
      g_frame_hook(&f, g_frame_hook_user);
    }
    SDL_GL_SwapWindow(l.window);
  }

  // ---- End
  if (l.poster.texture) {
    // Deleted while the context still exists, because the name means nothing without it.
    GLuint tex = l.poster.texture;
    glDeleteTextures(1, &tex);
  }
  // The reverse of the start: the backends release their objects first, then ImGui's context goes,
  // then OpenGL's, and the window last.
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  if (gl) SDL_GL_DestroyContext(gl);
  SDL_DestroyWindow(l.window);
  SDL_DestroyCursor(pointer);
  SDL_DestroyCursor(arrow);

  // Runs for both Play and Quit. The null shader means that a filter other than CRT writes an
  // empty Shader row.
  launcher_write_config(config_path, l.c.fullscreen, l.c.window_scale, l.c.display_aspect, l.c.filter, l.c.vsync,
                        l.c.volume, nullptr);
  char rom_full[kHostRomPathSize];
  // rom_full is filled under this condition, and the copy into out_rom at the end repeats the
  // test, so the buffer is not read unset.
  if (l.rom[0]) {
    full_or_text(l.rom, rom_full, sizeof rom_full);
    rom_cfg_remember(rom_full);  // never a file the console would refuse
  }
  if (settings) {
    // Without settings the choices reach the file alone. With them the caller gets the same values
    // back, translated to the numbering LmkSettings uses.
    settings->fullscreen = l.c.fullscreen;
    settings->window_scale = l.c.window_scale;
    settings->aspect_choice = l.c.display_aspect;
    settings->widescreen = l.c.widescreen;
    settings->linear_filter = l.c.filter == 1 ? 1 : 0;
    settings->volume = l.c.volume;
    // An adaptive mode, which the window cannot show, stays unless the
    // player changed VSync here.
    if (l.c.vsync != l.vsync_at_start || settings->vsync != 3) settings->vsync = l.c.vsync ? 1 : 2;
    // The CRT choice is the crt-soft preset: the settings carry it, so that
    // the merge after the window keeps it in "Shader".
    // A preset shows only through the OpenGL output, so choosing it selects
    // that output too; the other filters leave the output as it was.
    if (l.c.filter == 2) {
      snprintf(settings->shader_path, sizeof settings->shader_path, "%s", kLauncherCrtShader);
      settings->output_method = 2;
      // Selects the entry of the game's renderer list named exactly "OpenGL". If the list is
      // missing or lacks it, the choice stays as it was.
      for (int i = 0; info && info->renderer_choices && i < info->renderer_choice_count; i++)
        if (info->renderer_choices[i] && strcmp(info->renderer_choices[i], "OpenGL") == 0) settings->renderer_choice = i;
    } else if (strcmp(settings->shader_path, kLauncherCrtShader) == 0) {
      // Clears the path when it was the CRT preset that the player has now left; a different
      // preset in the settings is kept.
      settings->shader_path[0] = 0;
    }
  }
  // The path is handed back after quitting too, so the caller must look at the result before it
  // starts the game.
  if (out_rom && out_size && l.rom[0]) copy_cut(out_rom, out_size, rom_full);
  return l.result;
}
