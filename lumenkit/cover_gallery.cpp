// lumenkit/cover_gallery.cpp — the cover gallery.
#include "lumenkit/cover_gallery.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "lumenkit/page_widgets.h"

namespace fs = std::filesystem;

// Shows the cover artwork of the loaded disc. The page compares the current disc id with the one
// stored in this global; when they differ it frees the old textures, scans the disc's artwork
// folder and loads what fits the pixel budget. Later frames draw from the kept textures without
// scanning again. With no kept image the page falls back to the poster, then to an empty card with
// a message.
LmkCoverGallery lmk_cover_gallery;

namespace {

const char* const kCoverPopup = "Cover gallery";

std::string utf8_of(const fs::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

// Going through char8_t makes the path read the bytes as UTF-8; a plain std::string would be read
// in the native narrow encoding, which on Windows need not be UTF-8.
fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

bool cover_extension(const fs::path& p) {
  const std::string ext = lmk_string_lower(utf8_of(p.extension()));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tga";
}

// The disc id the gallery is keyed on; "--" is how a disc without one reads.
std::string disc_key(const LmkLauncher* l) {
  const LmkDiscBlock& d = l->disc_info;
  std::string serial(d.serial, strnlen(d.serial, sizeof d.serial));
  // The empty key fails lmk_is_plain_name, so no folder is scanned for it.
  return serial == "--" ? std::string() : serial;
}

std::string artwork_root(const LmkLauncher* l) {
  if (l->cover_folder && l->cover_folder[0]) return l->cover_folder;
  std::string base = utf8_of(path_of(lmk_path_from_base("")).lexically_normal());
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return utf8_of(path_of(base) / "artwork");
}

void rebuild(LmkCoverGallery* g, const LmkLauncher* l, const std::string& key) {
  lmk_cover_release(g);
  // Stored whatever the scan finds, so an empty folder is not scanned again on each frame. It has
  // to follow the release, which clears the key.
  g->key = key;
  g->files = lmk_cover_scan(artwork_root(l), key);
  u64 kept = 0;
  const LmkTextureLoader loader = lmk_texture_loader;
  for (const std::string& file : g->files) {
    if (!loader.load) break;
    LmkImage image = loader.load(loader.context, file.c_str());
    if (!image.texture) continue;
    const u64 pixels = image.width > 0 && image.height > 0 ? (u64)image.width * (u64)image.height : 0;
    // Only the image that does not fit is skipped: after 5000 x 5000 (25,000,000 pixels) a second
    // of that size is released, but a later 2000 x 2000 still fits at 29,000,000. Indexes into
    // images and files therefore need not match.
    if (pixels == 0 || kept + pixels > kLmkCoverPixelBudget) {
      if (loader.release) loader.release(loader.context, &image);
      continue;
    }
    kept += pixels;
    g->images.push_back(image);
  }
}

void enlarged_view(LmkCoverGallery* g, const LmkImage* image) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(ImVec2(display.x * 0.8f, display.y * 0.85f), ImGuiCond_Appearing);
  if (!ImGui::BeginPopupModal(kCoverPopup, &g->enlarged, ImGuiWindowFlags_NoSavedSettings)) return;
  const ImVec2 room = ImGui::GetContentRegionAvail();
  lmk_cover_thumbnail(image, room.x, std::max(room.y - 2 * ImGui::GetFrameHeightWithSpacing(), 1.0f),
                      "##large_cover");
  if (ImGui::Button("Close")) {
    g->enlarged = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

void lmk_cover_release(LmkCoverGallery* g) {
  if (!g) return;
  const LmkTextureLoader loader = lmk_texture_loader;
  for (LmkImage& image : g->images)
    if (loader.release) loader.release(loader.context, &image);
  g->images.clear();
  g->files.clear();
  g->key.clear();
  g->index = 0;
  g->enlarged = false;
}

bool lmk_is_plain_name(const char* text) {
  if (!text) return false;
  const u64 length = strlen(text);
  if (length < 1 || length > 64 || text[0] == '.') return false;
  for (u64 i = 0; i < length; i++) {
    const char c = text[i];
    // Plain byte ranges do not depend on the locale; path separators and bytes above 127 fail
    // them.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string lmk_string_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return text;
}

// Folder names do not count and the first match wins: "front-back.jpg" gives 0, "disc_back.png"
// gives 1.
int lmk_cover_kind(const std::string& path) {
  const std::string name = lmk_string_lower(utf8_of(path_of(path).filename()));
  if (name.find("front") != std::string::npos) return 0;
  if (name.find("back") != std::string::npos) return 1;
  if (name.find("disc") != std::string::npos) return 2;
  return 3;
}

bool lmk_file_entry_less(const std::string& a, const std::string& b) {
  const int ka = lmk_cover_kind(a), kb = lmk_cover_kind(b);
  if (ka != kb) return ka < kb;
  return a.compare(b) < 0;  // char_traits<char> compares bytes as unsigned
}

std::vector<std::string> lmk_cover_scan(const std::string& root, const std::string& key) {
  if (!lmk_is_plain_name(key.c_str())) return {};
  std::error_code ec;
  const fs::path folder = fs::absolute(path_of(root) / path_of(key), ec).lexically_normal();
  if (ec) return {};
  std::vector<std::string> files;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return {};
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return {};
    const fs::directory_entry& entry = *it;
    // Errors of one entry skip that entry, while an error in ec drops the whole result.
    std::error_code entry_ec;
    // Tested first because is_regular_file follows links and would accept a link to a regular
    // file.
    if (entry.is_symlink(entry_ec) || entry_ec) continue;
    if (!entry.is_regular_file(entry_ec) || entry_ec) continue;
    if (!cover_extension(entry.path())) continue;
    const std::uintmax_t size = entry.file_size(entry_ec);
    if (entry_ec || size > kLmkCoverFileLimit) continue;
    files.push_back(utf8_of(entry.path()));
  }
  // A failed increment leaves the end iterator, so the loop stops and the error shows up here; a
  // partial list is not returned.
  if (ec) return {};
  std::sort(files.begin(), files.end(), lmk_file_entry_less);
  return files;
}

bool lmk_cover_thumbnail(const LmkImage* image, float bw, float bh, const char* id) {
  const float iw = image ? (float)image->width : 0, ih = image ? (float)image->height : 0;
  // The smaller ratio keeps the whole image in the box: 600 x 800 in 300 x 200 gives min(0.25,
  // 0.5) = 0.25, drawn as 150 x 200 and moved right by 75. A missing image or empty side gives 0
  // without dividing.
  const float scale = (bw > 0 && bh > 0 && iw > 0 && ih > 0) ? std::min(bh / ih, bw / iw) : 0;
  const ImVec2 drawn(scale * iw, scale * ih);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (bw - drawn.x) * 0.5f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (image && image->texture)
    ImGui::GetWindowDrawList()->AddImage(ImTextureRef((ImTextureID)(uintptr_t)image->texture), at,
                                         ImVec2(at.x + drawn.x, at.y + drawn.y), ImVec2(0, 0), ImVec2(1, 1),
                                         IM_COL32_WHITE);
  // An invisible button needs a size of its own even when nothing is drawn.
  return ImGui::InvisibleButton(id, ImVec2(std::max(drawn.x, 1.0f), std::max(drawn.y, 1.0f)));
}

void lmk_page_cover_gallery(LmkLauncher* l, float h, float w) {
  if (!l) return;
  LmkCoverGallery* g = &lmk_cover_gallery;
  const std::string key = disc_key(l);
  if (key != g->key) rebuild(g, l, key);

  const u64 count = g->images.size();
  if (count && g->index >= count) g->index = 0;
  const LmkImage* image = count ? &g->images[g->index] : lmk_poster_image.texture ? &lmk_poster_image : nullptr;
  if (!image) {
    lmk_image_card(nullptr, h, w);
    ImGui::TextDisabled("%s", "No readable cover images in this folder.");
    return;
  }

  const ImVec2 origin = ImGui::GetCursorPos();
  const bool browsing = count > 1;
  const float frame = ImGui::GetFrameHeight();
  const float room = browsing ? frame + 4 : 0;
  ImGui::SetCursorPosX(origin.x + room);
  if (lmk_cover_thumbnail(image, std::max(w - 2 * room, 1.0f), h, "##enlarge_cover")) {
    g->enlarged = true;
    ImGui::OpenPopup(kCoverPopup);
  }
  // Refers to the last item, the invisible button that ends lmk_cover_thumbnail, so no other item
  // may come between.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Click to enlarge");

  if (browsing) {
    const float arrow_y = origin.y + (h - frame) * 0.5f;
    ImGui::SetCursorPos(ImVec2(origin.x, arrow_y));
    // Adding count first keeps the unsigned index from wrapping below zero: 0 of 3 becomes (0 + 3
    // - 1) % 3 = 2. The image was chosen above, so the new one shows from the next frame.
    if (ImGui::ArrowButton("##cover_previous", ImGuiDir_Left)) g->index = (g->index + count - 1) % count;
    ImGui::SetCursorPos(ImVec2(origin.x + w - frame, arrow_y));
    if (ImGui::ArrowButton("##cover_next", ImGuiDir_Right)) g->index = (g->index + 1) % count;
  }

  // Back to the left edge, below the whole box.
  ImGui::SetCursorPos(origin);
  // Reserves the full box, so what follows starts at the same height however small the cover was
  // drawn.
  ImGui::Dummy(ImVec2(std::max(w, 1.0f), std::max(h, 1.0f)));
  if (browsing) ImGui::TextDisabled("%u / %u", (unsigned)(g->index + 1), (unsigned)count);

  enlarged_view(g, image);
}
