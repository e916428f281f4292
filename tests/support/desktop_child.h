// tests/support/desktop_child.h — the whole program run in a child process, on
// SDL's dummy drivers unless a test asks for a real window.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/cmdline.h"
#include "host/desktop_main.h"
#include "support/child_process.h"
#include "support/sdl_env.h"

struct DesktopChild {
  std::vector<std::pair<std::string, std::string>> env;  // set after the drivers
  std::vector<std::string> unset;                         // cleared first
  bool real_video = false;  // leave the video driver to SDL (a display is needed)
  // The executable's path as the program finds it, so that the files it
  // keeps beside itself (keybinds.ini, rom.cfg) go to the test's folder;
  // empty: the test program's own.
  std::string exe_path;
  ChildOptions options;
  void (*in_child)() = nullptr;  // runs first in the child
};

// Runs the program with args (the program name first) in folder.
inline ChildRun run_desktop_child(const std::string& folder, const DesktopDescriptor* descriptor,
                                  std::vector<std::string> args, const DesktopChild& how = {}) {
  return run_in_child(
      folder,
      [&] {
        if (how.in_child) how.in_child();
        if (!how.exe_path.empty()) {
          static std::string pretended;
          pretended = how.exe_path;
          exe_link_reader = [](char* buffer, u32 size) {
            return (u32)snprintf(buffer, size, "%s", pretended.c_str()) < size;
          };
        }
        for (const std::string& name : how.unset) unsetenv(name.c_str());
        if (how.real_video) unsetenv("SDL_VIDEODRIVER");
        else setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
        for (auto& [name, value] : how.env) setenv(name.c_str(), value.c_str(), 1);
        if (!sdl_reread_environment()) return 125;
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return vantor_desktop_main(descriptor, (int)args.size(), argv.data());
      },
      how.options);
}
