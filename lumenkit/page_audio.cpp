// lumenkit/page_audio.cpp — the audio page's rows.
#include "lumenkit/page_audio.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <cstring>

#include "lumenkit/launcher_options.h"
#include "lumenkit/lmk_picker.h"
#include "lumenkit/page_widgets.h"

namespace {

// Draws the audio page from the launcher's settings, one small function per row. The entry point
// at the end settles on a style, then calls the rows whose condition holds for this launcher. No
// row writes a setting itself: a click goes to a launcher call, and the next frame reads the
// settings again and shows the result.
void sample_rate_row(LmkLauncher* l, const LmkPageStyle* st) {
  const float w = lmk_option_width(l, st, "Sample rate", lmk_audio_rate_cycle, lmk_audio_rate_label);
  lmk_row_tooltip("Sample rate", st, w);
  ImGui::PushID("sample_rate");
  if (ImGui::Button(lmk_str_or_empty(lmk_audio_rate_label(l)), ImVec2(w, 30))) lmk_audio_rate_cycle(l);
  ImGui::PopID();
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Choose the host audio output sample rate. Game and music speed stay unchanged.");
}

void volume_row(LmkLauncher* l, const LmkPageStyle* st) {
  lmk_row_tooltip("Volume", st, 150);
  ImGui::PushID("vol");
  if (ImGui::Button("-", ImVec2(32, 30))) lmk_volume_step(l, -5);
  ImGui::SameLine(0, 6);
  const float slot = ImGui::GetCursorPosX();
  char value[16];
  snprintf(value, sizeof value, "%d%s", l->settings.volume, "%");
  const float text_width = ImGui::CalcTextSize(value).x;
  // Centres the number in a 74-pixel slot so the plus button stays put as digits come and go: text
  // 30 wide starts 22 in. Wider text starts at the left edge.
  ImGui::SetCursorPosX(slot + std::max(0.0f, (74 - text_width) * 0.5f));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(value);
  ImGui::SameLine(slot + 74 + 6);
  if (ImGui::Button("+", ImVec2(32, 30))) lmk_volume_step(l, 5);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Adjust the game's output volume.");
  ImGui::PopID();
}

void device_row(LmkLauncher* l, const LmkPageStyle* st) {
  lmk_row_label("Output device", st, 0);
  ImGui::SetNextItemWidth(-FLT_MIN);
  // EndCombo may only follow a BeginCombo that returned true, so a closed list leaves here.
  if (!ImGui::BeginCombo("##audiodev", lmk_str_or_empty(lmk_audio_device_name(l)))) return;
  const char* stored = l->settings.audio_device;
  // An empty stored name stands for the system default, and null is what selects it.
  if (ImGui::Selectable("(system default)", stored[0] == 0)) lmk_set_audio_device(l, nullptr);
  for (int i = 0; i < l->audio_device_count; i++) {
    const char* name = l->audio_devices[i];
    // Blank names are skipped; one would also compare equal to the empty name that marks the
    // default.
    if (!name || !name[0]) continue;
    // The index keeps two devices of the same name apart for ImGui.
    ImGui::PushID(i);
    if (ImGui::Selectable(name, strcmp(name, stored) == 0)) lmk_set_audio_device(l, name);
    ImGui::PopID();
  }
  ImGui::EndCombo();
}

void spu_row(LmkLauncher* l, const LmkPageStyle* st) {
  lmk_row_tooltip("High-quality SPU", st, ImGui::GetFrameHeight());
  bool on = l->settings.hq_spu != 0;
  // The checkbox flips only the local copy; the toggle call takes no value, so it must run once
  // per click.
  if (ImGui::Checkbox("##spuhq", &on)) lmk_spu_hq_toggle(l);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(
        "Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the full original "
        "mix; other unsupported mixes fall back after verification. No extra delay is added.");
}

void msu1_row(LmkLauncher* l, const LmkPageStyle* st) {
  bool on = l->settings.msu1_on != 0;
  if (ImGui::Checkbox("Enable MSU-1 music", &on)) lmk_toggle_h(l);
  const char* offer = lmk_str_or_empty(l->msu1_offer_text);
  if (offer[0]) {
    ImGui::SameLine(0, 6);
    ImGui::TextColored(lmk_color(st->accent), "(?)");
    if (ImGui::IsItemHovered()) {
      ImGui::BeginTooltip();
      ImGui::PushTextWrapPos(360);
      ImGui::TextUnformatted(offer);
      ImGui::PopTextWrapPos();
      ImGui::EndTooltip();
    }
  }
  ImGui::SameLine(0, 14);
  const char* folder = l->settings.msu1_folder;
  char fitted[192];
  // Keeps room for the Browse button and a gap: 400 left with a gap of 8 gives the path 314. It
  // never drops below 50.
  const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - st->small_gap);
  lmk_fit_text(folder[0] ? folder : "(not set)", room, fitted, sizeof fitted);
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(lmk_color(st->dim_text), "%s", fitted);
  ImGui::SameLine();
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, ImGui::GetContentRegionAvail().x - 78));
  // The callback keeps the raw launcher pointer, which must still be valid when it runs. A null
  // path leaves the folder as it was.
  if (ImGui::Button("Browse", ImVec2(78, 30)))
    lmk_file_pick_folder(l, "Select MSU-1 music folder", [l](const char* path) {
      if (path) lmk_set_path_b(l, path);
    });
}

void language_rows(LmkLauncher* l, const LmkPageStyle* st) {
  ImGui::Dummy(ImVec2(0, 6));
  lmk_section_header("LOCALIZATION");
  const float w = lmk_option_width(l, st, "Language", lmk_option_list_cycle, lmk_option_list_name);
  lmk_row_tooltip("Language", st, w);
  ImGui::PushID("language");
  if (ImGui::Button(lmk_str_or_empty(lmk_option_list_name(l)), ImVec2(w, 30))) lmk_option_list_cycle(l);
  ImGui::PopID();
}

}  // namespace

void lmk_page_audio_settings(LmkLauncher* l, const LmkPageStyle* style) {
  if (!l) return;
  static const LmkPageStyle kNone = {};
  // The last resort is a zeroed style, so the rows can read st without a null test.
  const LmkPageStyle* st = style ? style : lmk_current_style ? lmk_current_style : &kNone;
  lmk_section_header("AUDIO");
  // A launcher with no platform still gets this row; only a platform that sets the flag hides it.
  if (!l->platform || !l->platform->no_sample_rate) sample_rate_row(l, st);
  volume_row(l, st);
  if (l->audio_devices && l->audio_device_count > 0) device_row(l, st);
  if (l->hq_spu_offered) spu_row(l, st);
  if (l->msu1_supported) msu1_row(l, st);
  if (l->languages && l->language_count > 0) language_rows(l, st);
}
