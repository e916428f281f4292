// host/launcher_font.cpp — see launcher_font.h.
#include "host/launcher_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/file_open.h"

namespace {

// Opens, sizes and renders; the text of the first thing that failed, or null.
const char* check_font(const std::vector<u8>& bytes) {
  // FreeType reads a memory face straight from the caller's bytes, so they must outlive the face.
  // That holds here because both end in this function.
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return "the font rasteriser cannot start";
  FT_Face face = nullptr;
  const char* why = nullptr;
  if (FT_New_Memory_Face(library, bytes.data(), (FT_Long)bytes.size(), 0, &face) != 0) {
    why = "not a font file the rasteriser can read";
  } else if (!FT_IS_SCALABLE(face)) {
    why = "not a scalable font";
  } else if (FT_Set_Pixel_Sizes(face, 0, 40) != 0) {
    why = "the font cannot be sized";
  } else {
    int mapped = 0;
    for (FT_ULong c = 0x20; c <= 0xFF && !why; c++) {
      // 0x7F to 0x9F are control codes without a shape, so they are not looked up.
      if (c > 0x7E && c < 0xA0) continue;
      const FT_UInt glyph = FT_Get_Char_Index(face, c);
      // Glyph 0 is the "missing character" glyph: a font may lack some letters, but must map at
      // least one.
      if (glyph == 0) continue;
      mapped++;
      if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) != 0 || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0)
        why = "damaged glyph data";
    }
    if (!why && mapped == 0) why = "the font has no Latin letters";
  }
  // The face is null when it could not be opened. It belongs to the library, so it goes first.
  if (face) FT_Done_Face(face);
  FT_Done_FreeType(library);
  return why;
}

}  // namespace

bool launcher_font_read(const char* path, std::vector<u8>* bytes, const char** reason) {
  const char* ignored = nullptr;
  if (!reason) reason = &ignored;
  bytes->clear();
  FILE* f = file_open_read(path);
  if (!f) {
    *reason = errno == EINVAL ? "not a regular file" : strerror(errno);
    return false;
  }
  struct stat st;
  // The size is taken from the open handle, so it describes the file that is about to be read even
  // if the path is replaced meanwhile.
  if (fstat(fileno(f), &st) != 0 || st.st_size > kLauncherFontMaxBytes) {
    fclose(f);
    *reason = "file too large";
    return false;
  }
  bytes->resize((size_t)st.st_size);
  const bool read = fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
  fclose(f);
  // An empty file passes the read test with 0 of 0 bytes and is turned down by check_font instead.
  const char* why = read ? check_font(*bytes) : "cannot read the file";
  if (why) {
    bytes->clear();
    *reason = why;
    return false;
  }
  return true;
}

int launcher_font_pick(const char* kind, const char* const* files, int count, LauncherFontUse use, void* user) {
  std::string looked;
  for (int i = 0; i < count; i++) {
    if (i) looked += ", ";
    looked += files[i];
    struct stat st;
    // A candidate that does not exist, or is a directory, is passed over without a message.
    if (stat(files[i], &st) != 0 || S_ISDIR(st.st_mode)) continue;
    std::vector<u8> bytes;
    // Stands as the reason if use refuses the font without giving its own.
    const char* reason = "the rasteriser refused it";
    if (launcher_font_read(files[i], &bytes, &reason) && use(&bytes, user, &reason)) {
      fprintf(stderr, "launcher: %s font: %s\n", kind, files[i]);
      return i;
    }
    fprintf(stderr, "launcher: cannot use font %s: %s\n", files[i], reason);
  }
  fprintf(stderr, "launcher: no %s font found (looked for %s); the built-in font stands in\n", kind, looked.c_str());
  return -1;
}
