// lumenkit/page_widgets.cpp — shared page widgets.
#include "lumenkit/page_widgets.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "lumenkit/launcher_options.h"
#include "lumenkit/launcher_ports.h"
#include "lumenkit/system_files.h"
#include "mods/lmk_provider.h"

// Draws the small pieces that settings pages are built from: headings, label-and-control rows,
// combos, controller type buttons, pictures, badges and binding names. A combo row works in a
// fixed order: measure the widest choice, turn that into a control width, draw the label, which
// moves the cursor so the control ends at the right edge, then draw the control at that width. A
// null style falls back to the current one. Changes leave through launcher setters or a returned
// value, and nothing is remembered here between frames.
const LmkChoiceItem kLmkFullscreenItems[3] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
// lmk_run_ahead_row passes this array's length as a literal 5, so a new entry must be counted
// there as well.
const LmkChoiceItem kLmkRunAheadItems[5] = {
    {0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
const LmkChoiceItem kLmkWindowScaleItems[6] = {{1, "1x"}, {2, "2x"}, {3, "3x"},
                                               {4, "4x"}, {5, "5x"}, {6, "6x"}};

namespace {

const char* const kEllipsis = "\xE2\x80\xA6";
const LmkPageStyle kFallbackStyle = {};

const LmkPageStyle* style_or_current(const LmkPageStyle* style) {
  if (style) return style;
  return lmk_current_style ? lmk_current_style : &kFallbackStyle;
}

// GetColorU32 multiplies in the current style alpha, so shapes put directly on the draw list fade
// along with ordinary widgets.
ImU32 u32c(const float c[4]) { return ImGui::GetColorU32(lmk_color(c)); }

// snprintf cuts text that is too long and still terminates it, so out holds a valid string
// whenever out_size is not 0.
void copy_out(char* out, u64 out_size, const char* text) {
  if (!out || !out_size) return;
  snprintf(out, out_size, "%s", text);
}

// Draws text one byte at a time with widened spacing behind an accent bar.
void spaced_header(const char* text) {
  const LmkPageStyle* st = style_or_current(nullptr);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float s = ImGui::GetFontSize();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const ImU32 col = u32c(st->heading);
  dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * s), ImVec2(p.x + 3, p.y + 0.9f * s), col, 1.5f);
  // Leaves room for the 3-pixel bar and a gap before the first letter. Two letters 8 wide then end
  // at 10 + 2 * (8 + 2.2) = 30.4.
  float pen = p.x + 10;
  for (const char* c = text; *c; c++) {
    dl->AddText(ImVec2(pen, p.y), col, c, c + 1);
    pen += ImGui::CalcTextSize(c, c + 1).x + 2.2f;
  }
  // Draw-list calls do not move the layout cursor, so this reserves the space the heading covers.
  // Without it, the next widget would be drawn over the heading.
  ImGui::Dummy(ImVec2(std::max(1.0f, pen - p.x), s));
  ImGui::Spacing();
}

}  // namespace

// Shortens text from the front and keeps the tail, which suits paths, where the file name comes
// last. Each pass drops one more character until the marker plus the rest fits, and the first fit
// is the longest. If nothing fits, the marker stands alone, even when it is wider than width. The
// return value is out itself.
char* lmk_fit_text(const char* text, float width, char* out, u64 out_size) {
  if (!out || !out_size) return out;
  text = lmk_str_or_empty(text);
  if (ImGui::CalcTextSize(text).x <= width) {
    copy_out(out, out_size, text);
    return out;
  }
  char candidate[320];
  const u64 length = strlen(text);
  for (u64 i = 1; i < length; i++) {
    // UTF-8 continuation bytes have 10 as their top two bits. Cutting in front of one would leave
    // a broken character at the start of the tail.
    if (((unsigned char)text[i] & 0xC0) == 0x80) continue;  // inside a character
    snprintf(candidate, sizeof candidate, "%s%s", kEllipsis, text + i);
    if (ImGui::CalcTextSize(candidate).x <= width) {
      copy_out(out, out_size, candidate);
      return out;
    }
  }
  copy_out(out, out_size, kEllipsis);
  return out;
}

void lmk_section_header(const char* text) { spaced_header(lmk_str_or_empty(text)); }

// The port counts from 0 and is shown from 1: port 0 with "usb pad" reads "PLAYER 1 - USB PAD".
// Text beyond 63 bytes is cut off.
void lmk_player_header(int port, const char* device_name) {
  char text[64];
  snprintf(text, sizeof text, "%s %d - %s", "PLAYER", port + 1, lmk_str_or_empty(device_name));
  // Only ASCII letters are raised. Other bytes pass through unchanged, whatever the locale.
  for (char* c = text; *c; c++)
    if (*c >= 'a' && *c <= 'z') *c = (char)(*c - 'a' + 'A');
  spaced_header(text);
}

void lmk_row_label(const char* label, const LmkPageStyle* style, float column_offset) {
  const LmkPageStyle* st = style_or_current(style);
  ImGui::AlignTextToFramePadding();
  // Must be read before the text is drawn, because drawing moves the cursor to the next line.
  // Adding the offset to the start lines up the controls of several rows, however long their
  // labels are.
  const float start = ImGui::GetCursorPosX();
  ImGui::TextColored(lmk_color(st->dim_text), "%s", lmk_str_or_empty(label));
  if (column_offset > 0)
    ImGui::SameLine(start + column_offset);
  else
    ImGui::SameLine(0, st->label_gap);
}

// The visible label is the lookup key, so rewording a row's label drops its help until the table
// here is changed too. Matches must be exact, and a label without an entry returns null. The
// returned text is static.
const char* lmk_row_help(const char* label) {
  static const struct {
    const char* label;
    const char* help;
  } kHelp[] = {
      {"Volume", "Adjust output volume without changing game speed."},
      {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
      {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
      {"VSync",
       "Synchronize presentation with the display to reduce tearing. This does not increase game simulation "
       "speed."},
      {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
      {"Internal resolution",
       "Choose the resolution used to draw the game; higher settings require more GPU work."},
      {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
      {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
      {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
      {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
      {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
  };
  label = lmk_str_or_empty(label);
  for (const auto& h : kHelp)
    if (strcmp(h.label, label) == 0) return h.help;
  return nullptr;
}

// control_width must be the width the caller then gives its control, or the right edges will not
// line up. Despite its name, this draws the label as well and leaves the cursor where the control
// goes.
void lmk_row_tooltip(const char* label, const LmkPageStyle* style, float control_width) {
  const LmkPageStyle* st = style_or_current(style);
  label = lmk_str_or_empty(label);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(lmk_color(st->dim_text), "%s", label);
  const char* help = lmk_row_help(label);
  if (help && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", help);
  // Puts the cursor directly after the label, so the remaining width no longer includes it.
  ImGui::SameLine(0, 0);
  const float remaining = ImGui::GetContentRegionAvail().x;
  // With 400 left and a control of 150, the cursor moves 250 to the right. With too little room,
  // it moves by label_gap, so the control never touches the label.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(st->label_gap, remaining - control_width));
}

// Adapts lmk_max_text_width to the callback form lmk_option_labels takes. The running_max pointer
// must really point to a float.
void lmk_measure_label(const char* label, void* running_max) {
  lmk_max_text_width(label, static_cast<float*>(running_max));
}

// Sizes the control for the widest of the option's names, not the current one, so it keeps its
// width as the value changes. The false leaves out the arrow space that a combo needs.
float lmk_option_width(const LmkLauncher* l, const LmkPageStyle* style, const char* label, LmkCycleFn cycle,
                       LmkLabelFn name) {
  float widest = 0;
  lmk_option_labels(l, cycle, name, lmk_measure_label, &widest);
  return lmk_control_width(label, style, widest, false);
}

// Call this before drawing the label, since it subtracts the label's width from the space still
// available on the row.
float lmk_control_width(const char* label, const LmkPageStyle* style, float content_width, bool has_arrow) {
  const LmkPageStyle* st = style_or_current(style);
  const ImGuiStyle& is = ImGui::GetStyle();
  // With padding 4, content 200 and a frame height of 20, a combo comes to 8 + 200 + 20 = 228.
  float w = 2 * is.FramePadding.x + content_width + (has_arrow ? ImGui::GetFrameHeight() : 0);
  w = std::max(w, 150.0f);
  const float room =
      ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(lmk_str_or_empty(label)).x - st->label_gap;
  // The minimum of 150 wins over the room: a wanted 228 shrinks to 180 when 180 is free, but to
  // 150 when only 100 is.
  if (w > room) w = std::max(room, 150.0f);
  return w;
}

// The caller starts the maximum at 0 and passes the same float for each text.
void lmk_max_text_width(const char* text, float* running_max) {
  if (!running_max) return;
  *running_max = std::max(*running_max, ImGui::CalcTextSize(lmk_str_or_empty(text)).x);
}

// Returns the value picked in this frame, or current if nothing was picked. It stores nothing, so
// the caller must apply the result. Null items act as an empty list.
int lmk_labeled_combo(const char* label, const LmkPageStyle* style, const char* id, const LmkChoiceItem* items,
                      int count, int current) {
  const char* preview = "";
  float widest = 0;
  for (int i = 0; items && i < count; i++) {
    const char* text = lmk_str_or_empty(items[i].label);
    // The first matching item with a non-empty label supplies the preview. A current value that is
    // not in the list shows a blank preview and is still returned unchanged.
    if (!preview[0] && items[i].value == current) preview = text;
    if (text[0]) lmk_max_text_width(text, &widest);
  }
  const float width = lmk_control_width(label, style, widest, true);
  lmk_row_tooltip(label, style, width);
  int result = current;
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo(lmk_str_or_empty(id), preview)) {
    for (int i = 0; items && i < count; i++) {
      // The index keeps the widget ids apart when two items have the same label.
      ImGui::PushID(i);
      if (ImGui::Selectable(lmk_str_or_empty(items[i].label), items[i].value == current)) result = items[i].value;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  return result;
}

void lmk_fullscreen_combo(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l) return;
  float widest = 0;
  for (const auto& item : kLmkFullscreenItems) lmk_max_text_width(item.label, &widest);
  const float width = lmk_control_width("Fullscreen", style, widest, true);
  lmk_row_tooltip("Fullscreen", style, width);
  ImGui::SetNextItemWidth(width);
  // The preview comes from lmk_fullscreen_mode_name and not from the item table, so the two
  // wordings have to be kept in step.
  if (ImGui::BeginCombo("##fullscreen", lmk_str_or_empty(lmk_fullscreen_mode_name(l)))) {
    for (const auto& item : kLmkFullscreenItems)
      if (ImGui::Selectable(item.label, l->settings.fullscreen == item.value))
        lmk_set_fullscreen_mode(l, item.value);
    ImGui::EndCombo();
  }
}

void lmk_run_ahead_row(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l) return;
  int frames = lmk_labeled_combo("Run-ahead", style, "##run_ahead", kLmkRunAheadItems, 5, l->settings.run_ahead);
  // The last item drawn is the combo, so the tip belongs to the control and not to the label.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal))
    ImGui::SetTooltip(
        "Emulate ahead and show a frame from the future, so\n"
        "the game's own input lag is hidden. Each frame of depth\n"
        "costs one extra emulated frame -- start at 1.\n"
        "\n"
        "Local only: the runtime turns it off during netplay,\n"
        "where a peer's input cannot be predicted.");
  // Runs on each draw, not just after a pick, so an unchanged depth goes through the setter too.
  lmk_set_0_4(l, frames);
}

// Measures these three texts only. A combo using this width with a longer choice would need that
// text added here.
float lmk_vsync_combo_width(const LmkPageStyle* style) {
  float widest = 0;
  for (const char* text : {"Off", "On", "Adaptive"}) lmk_max_text_width(text, &widest);
  return lmk_control_width("VSync", style, widest, true);
}

// Pushes four colours and pops none, so each call must be matched by PopStyleColor(4).
void lmk_push_button_colors(const float face[4], const float hovered[4], const float held[4],
                            const float text[4]) {
  ImGui::PushStyleColor(ImGuiCol_Button, lmk_color(face));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, lmk_color(hovered));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, lmk_color(held));
  ImGui::PushStyleColor(ImGuiCol_Text, lmk_color(text));
}

void lmk_controller_type_buttons(LmkLauncher* l, const LmkPageStyle* style, int port, float width) {
  // The range test guards the indexing of source and controller_type by port below.
  if (!l || port < 0 || port >= kLmkPlayers) return;
  const LmkPageStyle* st = style_or_current(style);
  static const LmkPortType kDefault[2] = {{1, "Analog", 0}, {2, "D-Pad", 0}};
  const LmkPlatform* pf = l->platform;
  // A platform without a type table gets the Analog and D-Pad pair. A table is cut to its first 8
  // entries.
  const bool table = pf && pf->port_types && pf->port_type_count >= 1;
  const LmkPortType* types = table ? pf->port_types : kDefault;
  const int n = table ? std::min(pf->port_type_count, 8) : 2;
  // The gaps of 4 are taken out before dividing: two buttons in a width of 204 are 100 each.
  const float w = (width - (float)(n - 1) * 4) / (float)n;
  for (int i = 0; i < n; i++) {
    if (i) ImGui::SameLine(0, 4);
    ImGui::PushID(i);
    // Only the built-in pair can have a blocked button: type 1 while the port's source is 1. Types
    // from a platform's table are not blocked here.
    const bool disabled = !table && l->settings.source[port] == 1 && types[i].id == 1;
    const bool selected = !disabled && l->settings.controller_type[port] == types[i].id;
    if (disabled)
      lmk_push_button_colors(st->button, st->button, st->button, st->dim_text);
    else if (selected)
      lmk_push_button_colors(st->accent, st->accent, st->accent, st->active_tab_text);
    else
      lmk_push_button_colors(st->button, st->button_hovered, st->accent, st->connected_tab_text);
    // BeginDisabled must be paired with EndDisabled even when it is given false, so both calls are
    // unconditional.
    ImGui::BeginDisabled(disabled);
    if (ImGui::Button(lmk_str_or_empty(types[i].label), ImVec2(w, 28)) && !disabled)
      lmk_set_port_controller_type(l, port, types[i].id);
    ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    ImGui::PopID();
  }
}

void lmk_pak_kind_combo(LmkLauncher* l, int port, float width) {
  if (!l) return;
  // Read once, so both entries below compare against the state from before any toggle in this
  // frame.
  const int state = lmk_pak_state(l, port) ? 1 : 0;
  ImGui::PushID("pak");
  ImGui::SetNextItemWidth(width);
  if (ImGui::BeginCombo("##pakkind", state == 1 ? "Transfer Pak" : "None")) {
    // The change is made by a toggle, so picking the entry that is already active must do nothing,
    // or it would flip to the other.
    if (ImGui::Selectable("None", state != 1) && state != 0) lmk_pak_toggle(l, port);
    if (ImGui::Selectable("Transfer Pak", state == 1) && state != 1) lmk_pak_toggle(l, port);
    ImGui::EndCombo();
  }
  ImGui::PopID();
}

namespace {

// The size tests also protect the divisions by width and height in the two image functions.
bool image_present(const LmkImage* image) {
  return image && image->texture && image->width > 0 && image->height > 0;
}

ImTextureRef texture_of(const LmkImage* image) { return ImTextureRef((ImTextureID)(uintptr_t)image->texture); }

}  // namespace

void lmk_image_card(const LmkImage* image, float h, float w) {
  const LmkPageStyle* st = style_or_current(nullptr);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  if (image_present(image)) {
    // Fits the height first, then the width if the result is too wide. A 300x200 image with h 200
    // wants 300; with w 240 it becomes 240x160. It is centred across w and stays at the top.
    float dw = h * (float)image->width / (float)image->height;
    float dh = h;
    if (dw > w) {
      dw = w;
      dh = w * (float)image->height / (float)image->width;
    }
    const ImVec2 a(p.x + (w - dw) * 0.5f, p.y);
    const ImVec2 b(a.x + dw, a.y + dh);
    dl->AddImageRounded(texture_of(image), a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4);
    dl->AddRect(a, b, u32c(st->separator), 4, 0, 1);
    ImGui::Dummy(ImVec2(dw, dh));
    return;
  }
  // With no picture, a cartridge-like shape is drawn in the same space. For h 200 and w 240, the
  // card is min(240, 144) = 144 wide and the plate inside it about 75 by 78.
  const float d = std::min(w, 0.72f * h);
  const ImVec2 a(p.x + (w - d) * 0.5f, p.y);
  const ImVec2 b(a.x + d, a.y + h);
  dl->AddRectFilled(a, b, u32c(st->child_background), 6);
  dl->AddRect(a, b, u32c(st->separator), 6, 0, 1);
  const float pw = 0.52f * d, ph = 1.04f * pw;
  const ImVec2 pa(a.x + (d - pw) * 0.5f, a.y + (h - ph) * 0.5f);
  dl->AddRectFilled(pa, ImVec2(pa.x + pw, pa.y + ph), u32c(st->placeholder_plate), 0.1f * pw);
  // The three strips are 0.12 of the plate wide, so the last ends at 0.68 + 0.12 = 0.8 and the
  // margins on both sides are 0.2. They start slightly above the plate's top edge.
  for (float start : {0.2f, 0.44f, 0.68f}) {
    const float x = pa.x + start * pw;
    dl->AddRectFilled(ImVec2(x, pa.y - 0.05f * ph), ImVec2(x + 0.12f * pw, pa.y + 0.1f * ph), u32c(st->accent),
                      0.03f * pw);
  }
  dl->AddRectFilled(ImVec2(pa.x + 0.16f * pw, pa.y + 0.3f * ph), ImVec2(pa.x + pw - 0.16f * pw, pa.y + ph - 0.16f * ph),
                    u32c(st->placeholder_label), 0.04f * pw);
  ImGui::Dummy(ImVec2(d, h));
}

void lmk_image_small(const LmkImage* image, float width, float height) {
  // Reserves the full box, so a missing picture still takes up space in the row.
  if (!image_present(image)) {
    ImGui::Dummy(ImVec2(width, height));
    return;
  }
  // The smaller ratio keeps the whole picture inside the box: 64x32 in 40x40 uses 0.625 and gives
  // 40x20. Small pictures are enlarged by the same rule.
  const float scale = std::min(width / (float)image->width, height / (float)image->height);
  ImGui::Image(texture_of(image), ImVec2((float)image->width * scale, (float)image->height * scale));
}

void lmk_status_badge(bool ok, const LmkPageStyle* style) {
  const LmkPageStyle* st = style_or_current(style);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float s = ImGui::GetFontSize();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  const float c = p.y + 0.5f * s;
  if (ok) {
    const ImU32 col = u32c(st->ok);
    // Screen y grows downwards, so this is the low corner of the tick, shared by both strokes. At
    // font size 20, it lies 8 across and 5.2 below the middle.
    const ImVec2 mid(p.x + 0.4f * s, c + 0.26f * s);
    dl->AddLine(ImVec2(p.x + 0.16f * s, c), mid, col, 2);
    dl->AddLine(mid, ImVec2(p.x + 0.84f * s, c - 0.26f * s), col, 2);
  } else {
    const ImU32 col = u32c(st->warning);
    dl->AddLine(ImVec2(p.x + 0.22f * s, c - 0.24f * s), ImVec2(p.x + 0.78f * s, c + 0.24f * s), col, 2);
    dl->AddLine(ImVec2(p.x + 0.78f * s, c - 0.24f * s), ImVec2(p.x + 0.22f * s, c + 0.24f * s), col, 2);
  }
  // Reserves a square of one font size in both cases, so the layout does not shift when the state
  // changes.
  ImGui::Dummy(ImVec2(s, s));
}

// Must be called inside an open ImGui table with at least two columns, or three when show_badge is
// set. The ok value has no effect without the badge.
void lmk_table_row(const char* label, const char* value, const LmkPageStyle* style, bool show_badge, bool ok) {
  const LmkPageStyle* st = style_or_current(style);
  ImGui::TableNextRow();
  if (ImGui::TableSetColumnIndex(0)) ImGui::TextColored(lmk_color(st->dim_text), "%s", lmk_str_or_empty(label));
  if (ImGui::TableSetColumnIndex(1)) ImGui::TextUnformatted(lmk_str_or_empty(value));
  if (show_badge && ImGui::TableSetColumnIndex(2)) lmk_status_badge(ok, st);
}

// Returns SDL's own name or a string literal, so the result must not be freed. A button SDL has no
// name for is shown as "button".
const char* lmk_gamepad_button_label(int button) {
  const char* name = SDL_GetGamepadStringForButton((SDL_GamepadButton)button);
  if (!name || !*name) return "button";
  static const struct {
    const char* sdl;
    const char* shown;
  } kRenames[] = {{"back", "select"},
                  {"leftstick", "l3"},
                  {"rightstick", "r3"},
                  {"leftshoulder", "l1"},
                  {"rightshoulder", "r1"}};
  for (const auto& r : kRenames)
    if (strcmp(name, r.sdl) == 0) return r.shown;
  return name;
}

// The code's range selects its kind: below 1 is unbound, 1 to 99 is a button plus 1, 100 to 999 is
// an axis direction, and from 1000 it is a bit mask of buttons held together. Code 5 is button 4,
// SDL's "back", shown as "select".
void lmk_gamepad_binding_label(int code, char* out, u64 out_size) {
  if (!out || !out_size) return;
  char work[96];
  if (code < 1) {
    snprintf(work, sizeof work, "(unbound)");
  } else if (code < 100) {
    snprintf(work, sizeof work, "%s", lmk_gamepad_button_label(code - 1));
  } else if (code < 1000) {
    // Each axis takes two codes, the even one for minus and the odd one for plus. Code 105 gives
    // axis (105 - 100) / 2 = 2 and a plus, "rightx+".
    const char* axis = SDL_GetGamepadStringForAxis((SDL_GamepadAxis)((code - 100) / 2));
    snprintf(work, sizeof work, "%s%c", axis && *axis ? axis : "axis", (code & 1) ? '+' : '-');
  } else {
    // Bit n stands for button n: code 1003 leaves 3, bits 0 and 1, and reads "a + b".
    const u32 bits = (u32)(code - 1000);
    work[0] = 0;
    u64 used = 0;
    for (int bit = 0; bit < 32; bit++) {
      if (!(bits & (1u << bit))) continue;
      int n = snprintf(work + used, sizeof work - used, "%s%s", used ? " + " : "", lmk_gamepad_button_label(bit));
      // snprintf returns the length it wanted, so a value at or above the space left means the
      // text was cut. Stopping here keeps used inside the buffer, and work is still terminated.
      if (n < 0 || (u64)n >= sizeof work - used) {
        used = sizeof work - 1;
        break;
      }
      used += (u64)n;
    }
    // Code 1000 has no bits set, so it reads the same as a code below 1.
    if (!bits) snprintf(work, sizeof work, "(unbound)");
  }
  copy_out(out, out_size, work);
}

// Later keys decide only when the earlier ones are equal, so the two ids give a stable order to
// features with the same group and name. Rows equal in all four return false both ways, as
// std::sort requires. strcmp compares bytes, so capitals come before lower-case letters.
bool lmk_quick_mod_less(const LmkModFeatureRow& a, const LmkModFeatureRow& b) {
  int c = strcmp(a.group, b.group);
  if (!c) c = strcmp(a.feature_name, b.feature_name);
  if (!c) c = strcmp(a.package_id, b.package_id);
  if (!c) c = strcmp(a.feature_id, b.feature_id);
  return c < 0;
}
