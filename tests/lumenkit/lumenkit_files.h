// tests/lumenkit/lumenkit_files.h — a fresh working folder per test with
// both library paths pointing into it and every binding table unloaded.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>

#include "lumenkit/gb_prefs.h"
#include "lumenkit/generic_keybinds.h"
#include "lumenkit/genesis_input.h"
#include "lumenkit/lmk_ini.h"
#include "lumenkit/n64_input.h"
#include "lumenkit/nes_keybinds.h"
#include "lumenkit/pad_binds.h"
#include "lumenkit/psx_keymap.h"
#include "support/temp_dir.h"

// Drops every module's memory copy so that the next call reads its file.
inline void lmk_unload_all_tables() {
  lmk_psx_keymap_unload();
  lmk_n64_input_unload();
  lmk_nes_keybinds_unload();
  lmk_genesis_input_unload();
  lmk_gb_prefs_unload();
  lmk_keybinds_unload();
  pad_binds_release_all();
}

struct LmkFilesRig {
  TempDir dir;
  WorkingDir cwd{dir.path()};
  LmkFilesRig();
  ~LmkFilesRig();
  LmkFilesRig(const LmkFilesRig&) = delete;
  LmkFilesRig& operator=(const LmkFilesRig&) = delete;

  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  void write(const std::string& name, const std::string& text) const;
  // The file's bytes; "<missing>" when it cannot be read.
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
};


inline LmkFilesRig::LmkFilesRig() {
  lmk_unload_all_tables();
  lmk_copy_text(lmk_config_path, sizeof lmk_config_path, path("config.ini").c_str());
  lmk_copy_text(lmk_binds_path, sizeof lmk_binds_path, path("keybinds.ini").c_str());
}

inline LmkFilesRig::~LmkFilesRig() {
  lmk_unload_all_tables();
  lmk_config_path[0] = 0;
  lmk_binds_path[0] = 0;
}

inline void LmkFilesRig::write(const std::string& name, const std::string& text) const {
  std::ofstream(path(name), std::ios::binary) << text;
}

inline std::string LmkFilesRig::read(const std::string& name) const {
  std::ifstream in(path(name), std::ios::binary);
  if (!in) return "<missing>";
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool LmkFilesRig::exists(const std::string& name) const {
  struct stat st;
  return stat(path(name).c_str(), &st) == 0;
}
