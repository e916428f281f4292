// lumenkit/cover_gallery.h — the cover gallery of the game page: the artwork
// images found for the loaded disc, with browsing arrows, a counter and an
// enlarged view.
#pragma once

#include <string>
#include <vector>

#include "lumenkit/launcher_texture.h"
#include "lumenkit/page_style.h"

// Cover files above this size are not listed; the kept images of one gallery
// add up to at most this many pixels.
constexpr u64 kLmkCoverFileLimit = 33554432;
constexpr u64 kLmkCoverPixelBudget = 33554432;

struct LmkCoverGallery {
  std::string key;                 // the disc id the gallery was built for
  std::vector<std::string> files;  // the cover files found, sorted
  std::vector<LmkImage> images;    // those that loaded and fit the budget
  u64 index = 0;                   // the image shown
  bool enlarged = false;
};

// Lives for the whole program. Its textures are freed only by a rebuild
// (lmk_cover_release); at exit its destructor frees memory alone, since no
// OpenGL context can be counted on then.
extern LmkCoverGallery lmk_cover_gallery;

// Draws the gallery in a box of width × height at the cursor; rebuilds it
// first when the disc id changed.
void lmk_page_cover_gallery(LmkLauncher* l, float height, float width);
// Frees every kept texture and empties the gallery.
void lmk_cover_release(LmkCoverGallery* gallery);

// The cover files of root/key: no recursion, no symbolic links, regular
// .png/.jpg/.jpeg/.tga files of at most 32 MiB, sorted. Empty when key is
// not a plain name or the folder cannot be read.
std::vector<std::string> lmk_cover_scan(const std::string& root, const std::string& key);
// 0 front, 1 back, 2 disc, 3 other, from the file name.
int lmk_cover_kind(const std::string& path);
// Cover kind first, then the paths' bytes.
bool lmk_file_entry_less(const std::string& a, const std::string& b);
// 1 to 64 of A-Z a-z 0-9 - . _, not starting with ".": a name that stays
// inside the folder it is joined to.
bool lmk_is_plain_name(const char* text);
std::string lmk_string_lower(std::string text);
// The image scaled to fit the box, centred across it, under an invisible
// button with the id; true when it was clicked.
bool lmk_cover_thumbnail(const LmkImage* image, float box_width, float box_height, const char* id);
