// tests/support/unreachable_slots.h — the ways a slot file can stand and yet
// not be reached from the working folder: each case makes its obstacle over
// "saves/save0.sav" (with "saves/save1.sav" already written), names the
// reason a load must give, and takes the obstacle away again.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "support/child_process.h"
#include "support/file_helpers.h"

struct UnreachableSlot {
  const char* what;
  std::function<void()> make, undo;
  const char* reason;
};

inline std::vector<UnreachableSlot> unreachable_slots() {
  return {
      {"a link to nothing", [] { ASSERT_EQ(symlink("gone.sav", "saves/save0.sav"), 0); },
       [] { unlink("saves/save0.sav"); }, "it is a link to a file that is not there"},
      {"a link loop", [] { ASSERT_EQ(symlink("save0.sav", "saves/save0.sav"), 0); },
       [] { unlink("saves/save0.sav"); }, "it is a symbolic link that leads round in a loop"},
      {"a folder that cannot be searched",
       [] {
         ASSERT_EQ(link("saves/save1.sav", "saves/save0.sav"), 0);
         if (geteuid() == 0) {
           ASSERT_EQ(chown("saves", kNobody, kNobody), 0);
         }
         ASSERT_EQ(chmod("saves", 0600), 0);
       },
       [] {
         ASSERT_EQ(chmod("saves", 0755), 0);
         unlink("saves/save0.sav");
       },
       "Permission denied"},
      {"\"saves\" a plain file",
       [] {
         ASSERT_EQ(rename("saves", "saves.kept"), 0);
         write_file("saves", "not a folder");
       },
       [] {
         unlink("saves");
         ASSERT_EQ(rename("saves.kept", "saves"), 0);
       },
       "a name on its path is not a folder"},
  };
}
