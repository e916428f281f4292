// Every reader and writer of the library against the files it must not
// trust: one that exists but cannot be read, a FIFO, a folder, a device, and
// a disk that fills part way through a write. Each case runs in a child with
// an alarm, so a reader that waits on a FIFO or copies a device without end
// shows as a killed child rather than a hung test.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "lumenkit/gamepad_map.h"
#include "lumenkit/launcher.h"
#include "lumenkit/lmk_media.h"
#include "lumenkit/lumenkit_files.h"
#include "lumenkit/system_files.h"
#include "support/child_process.h"

namespace {

// A child that waits on a FIFO or a device waits for ever; this only ends
// such a wait, with room for a sanitizer build on a busy machine. How soon a
// child finishes is not what these tests check.
constexpr unsigned kHangGuardSeconds = 60;

enum class Plant { unreadable, fifo, folder, device };

const char* plant_name(Plant p) {
  switch (p) {
    case Plant::unreadable: return "unreadable file";
    case Plant::fifo: return "FIFO";
    case Plant::folder: return "folder";
    case Plant::device: return "link to /dev/zero";
  }
  return "";
}

constexpr uid_t kNobody = 65534;
const char* const kKept = "[Kept]\nkept = 1\n";

// What stands at the path, in a form that tells the kinds apart.
std::string describe(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "<missing>";
  if (S_ISFIFO(st.st_mode)) return "<fifo>";
  if (S_ISDIR(st.st_mode)) return "<folder>";
  if (S_ISLNK(st.st_mode)) {
    char target[256] = {};
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return "<link " + std::string(target, n > 0 ? (size_t)n : 0) + ">";
  }
  return read_text_file(path);
}

void plant(Plant p, const std::string& path) {
  switch (p) {
    case Plant::unreadable: {
      FILE* f = fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      fputs(kKept, f);
      fclose(f);
      // Written by its owner, read by nobody.
      ASSERT_EQ(chmod(path.c_str(), 0200), 0);
      break;
    }
    case Plant::fifo: ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); break;
    case Plant::folder: ASSERT_EQ(mkdir(path.c_str(), 0700), 0); break;
    case Plant::device: ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); break;
  }
}

// Root reads any file, so a root test gives the folder and the file to an
// unprivileged user and becomes that user in the child.
void drop_privileges(const std::string& folder, const std::string& path) {
  if (geteuid() != 0) return;
  if (chown(folder.c_str(), kNobody, kNobody) != 0 || lchown(path.c_str(), kNobody, kNobody) != 0 ||
      setgid(kNobody) != 0 || setuid(kNobody) != 0)
    _exit(97);
}

std::set<std::string> entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) names.insert(e->d_name);
    closedir(d);
  }
  names.erase("output.txt");
  names.erase("errors.txt");
  return names;
}

struct Rig : LmkFilesRig {
  std::unique_ptr<LmkLauncher> launcher = std::make_unique<LmkLauncher>();
  LmkPlatform platform{};
  std::string save = path("save.srm");
  Rig() {
    launcher->platform = &platform;
    launcher->save_path = save.c_str();
  }
};

// One library operation on the file at path; true when it claims to have
// written it.
struct Operation {
  const char* what;
  const char* file;
  std::function<bool(Rig& rig, const std::string& path)> run;
  bool writes;
};

const Operation kOperations[] = {
    {"ini_set_key", "config.ini",
     [](Rig&, const std::string& p) { return ini_set_key(p.c_str(), "GamepadMap", "ControlsP2", "A"); }, true},
    {"SNES gamepad map read", "config.ini",
     [](Rig&, const std::string&) {
       char out[kLmkGamepadMapButtons][48];
       lmk_gamepadmap_read(1, out);
       return false;
     },
     false},
    {"pad_binds load", "input.ini",
     [](Rig&, const std::string& p) { return pad_binds_pad_count(&lmk_n64_pad_spec, p.c_str()) != 0; }, false},
    {"pad_binds rename", "input.ini",
     [](Rig&, const std::string& p) { return pad_binds_rename(&lmk_psx_pad_spec, p.c_str(), "g1", "Pad"); }, true},
    {"PlayStation keymap", "keybinds.ini",
     [](Rig&, const std::string& p) { return lmk_psx_keymap_set(p.c_str(), 0, 0, 0, 4); }, true},
    {"N64 input.cfg", "input.cfg", [](Rig&, const std::string& p) { return lmk_n64_input_reset(p.c_str(), 0); },
     true},
    {"generic keybinds", "keybinds.ini", [](Rig&, const std::string&) { return lmk_keybinds_save(); }, true},
    {"NES keybinds", "keybinds.ini", [](Rig&, const std::string& p) { return lmk_nes_zapper_set(p.c_str(), 0, 0); },
     true},
    {"Genesis settings.ini", "settings.ini",
     [](Rig&, const std::string& p) { return lmk_genesis_input_reset(p.c_str(), 0); }, true},
    {"Game Boy prefs", "runtime_prefs.ini", [](Rig&, const std::string& p) { return lmk_gb_key_set(p.c_str(), 0, 0, 4); },
     true},
    {"game file selection", "game.sfc",
     [](Rig& rig, const std::string& p) {
       lmk_select_media(rig.launcher.get(), p.c_str());
       return rig.launcher->identity.verdict != kLmkVerdictUnreadable;
     },
     false},
    {"IPS patch read", "patch.ips",
     [](Rig&, const std::string& p) {
       u8* data = nullptr;
       u64 size = 0;
       bool ok = lmk_read_file_capped(p.c_str(), kLmkPatchFileMax, &data, &size);
       free(data);
       return ok;
     },
     false},
    {"battery-save import", "import.srm",
     [](Rig& rig, const std::string& p) { return lmk_replace_with_backup(rig.launcher.get(), p.c_str()); }, false},
    {"password text", "password.txt",
     [](Rig& rig, const std::string& p) {
       rig.launcher->password_text_file = p.c_str();
       lmk_password_load(rig.launcher.get());
       return rig.launcher->password_text[0] != 0;
     },
     false},
    {"password record", "password.bin",
     [](Rig& rig, const std::string& p) {
       rig.launcher->password_record_file = p.c_str();
       lmk_password_store(rig.launcher.get(), "1234-5678-1234");
       return rig.launcher->password_text[0] != 0;
     },
     true},
};

}  // namespace

TEST(HostileFiles, NothingHangsNothingIsOverwrittenAndEachFailureNamesTheFile) {
  for (Plant kind : {Plant::unreadable, Plant::fifo, Plant::folder, Plant::device}) {
    for (const Operation& op : kOperations) {
      SCOPED_TRACE(std::string(op.what) + " on a " + plant_name(kind));
      Rig rig;
      std::string path = rig.path(op.file);
      rig.write("save.srm", "SAVE");
      plant(kind, path);
      if (HasFatalFailure()) return;
      std::string before = describe(path);
      std::set<std::string> names = entries(rig.dir.path());
      ChildRun run = run_in_child(rig.dir.path(), [&] {
        alarm(kHangGuardSeconds);
        if (kind == Plant::unreadable) drop_privileges(rig.dir.path(), path);
        return op.run(rig, path) ? 1 : 0;
      });
      ASSERT_FALSE(run.killed_by(SIGALRM)) << "still waiting after a minute";
      ASSERT_TRUE(run.exited()) << run.out;
      EXPECT_EQ(run.exit_code(), 0) << "reports success";
      if (geteuid() == 0) lchown(path.c_str(), 0, 0);
      EXPECT_EQ(describe(path), before);
      EXPECT_EQ(entries(rig.dir.path()), names) << "a file was left behind";
      EXPECT_EQ(rig.read("save.srm"), "SAVE");
      EXPECT_NE(run.out.find(op.file), std::string::npos) << run.out;
    }
  }
}

namespace {

// A config.ini of 600 keys in 12 sections, about 11 KB.
std::string big_ini() {
  std::string text;
  for (int s = 0; s < 12; s++) {
    text += "[Section" + std::to_string(s) + "]\n";
    for (int k = 0; k < 50; k++) text += "key" + std::to_string(k) + " = value number " + std::to_string(k) + "\n";
  }
  return text;
}

// A writer whose file already holds more than the limit lets it write.
struct PartialWrite {
  const char* what;
  const char* file;
  std::function<std::string(Rig& rig)> before;  // the file's content beforehand
  std::function<bool(Rig& rig, const std::string& path)> run;
  rlim_t limit;
};

const PartialWrite kPartialWrites[] = {
    {"ini_set_key", "config.ini", [](Rig&) { return big_ini(); },
     [](Rig&, const std::string& p) { return ini_set_key(p.c_str(), "GamepadMap", "ControlsP2", "A"); }, 4096},
    {"pad_binds", "input.ini", [](Rig&) { return big_ini(); },
     [](Rig&, const std::string& p) { return pad_binds_rename(&lmk_psx_pad_spec, p.c_str(), "g1", "Pad"); }, 4096},
    {"PlayStation keymap", "keybinds.ini",
     [](Rig& rig) {
       lmk_psx_keymap_save(rig.path("keybinds.ini").c_str());
       return rig.read("keybinds.ini");
     },
     [](Rig&, const std::string& p) { return lmk_psx_keymap_set(p.c_str(), 0, 0, 0, 4); }, 512},
    {"N64 input.cfg", "input.cfg",
     [](Rig& rig) {
       lmk_n64_input_reset(rig.path("input.cfg").c_str(), 1);
       return rig.read("input.cfg");
     },
     [](Rig&, const std::string& p) { return lmk_n64_input_reset(p.c_str(), 0); }, 256},
    {"generic keybinds", "keybinds.ini", [](Rig&) { return big_ini(); },
     [](Rig&, const std::string&) { return lmk_keybinds_save(); }, 4096},
    {"Genesis settings.ini", "settings.ini", [](Rig&) { return big_ini(); },
     [](Rig&, const std::string& p) { return lmk_genesis_input_reset(p.c_str(), 0); }, 4096},
    {"Game Boy prefs", "runtime_prefs.ini", [](Rig&) { return big_ini(); },
     [](Rig&, const std::string& p) { return lmk_gb_key_set(p.c_str(), 0, 0, 4); }, 4096},
    {"NES keybinds, created whole or not at all", "keybinds.ini", [](Rig&) { return std::string(); },
     [](Rig&, const std::string& p) { return lmk_nes_keybinds_write(p.c_str()); }, 512},
    {"selection file", "rom.cfg", [](Rig&) { return std::string("/old/game.sfc\n"); },
     [](Rig& rig, const std::string&) {
       lmk_write_cfg_line(rig.dir.path().c_str(), "rom.cfg", std::string(1000, 'g').c_str());
       return false;
     },
     512},
    {"battery-save import", "save.srm",
     [](Rig& rig) {
       rig.write("import.srm", std::string(100000, 'n'));
       return std::string(8192, 'o');
     },
     [](Rig& rig, const std::string&) {
       return lmk_replace_with_backup(rig.launcher.get(), rig.path("import.srm").c_str());
     },
     50000},
    {"password record", "password.bin", [](Rig&) { return std::string(8192, 'r'); },
     [](Rig& rig, const std::string& p) {
       rig.launcher->password_record_file = p.c_str();
       rig.launcher->password_file_size = 8192;
       lmk_password_store(rig.launcher.get(), "1234-5678-1234");
       return rig.launcher->password_text[0] != 0;
     },
     4096},
    {"password text", "password.txt", [](Rig&) { return std::string("old\n"); },
     [](Rig& rig, const std::string& p) {
       rig.launcher->password_text_file = p.c_str();
       lmk_password_store(rig.launcher.get(), std::string(1000, '1').c_str());
       return rig.launcher->password_text[0] != 0 && rig.read("password.txt") != "old\n";
     },
     512},
};

}  // namespace

TEST(HostileFiles, AWriteThatFailsPartWayLeavesTheFileWhole) {
  for (const PartialWrite& c : kPartialWrites) {
    SCOPED_TRACE(c.what);
    Rig rig;
    std::string before = c.before(rig);
    if (!before.empty() && !rig.exists(c.file)) rig.write(c.file, before);
    if (std::string(c.file) == "save.srm") before = rig.read("save.srm");
    std::set<std::string> names = entries(rig.dir.path());
    std::string path = rig.path(c.file);
    ChildRun run = run_in_child(rig.dir.path(), [&] {
      alarm(kHangGuardSeconds);
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
      struct rlimit limit = {c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      return c.run(rig, path) ? 1 : 0;
    });
    ASSERT_TRUE(run.exited()) << run.out;
    EXPECT_EQ(run.exit_code(), 0) << "reports success";
    // Compared whole but reported by size: the files are large.
    std::string now = before.empty() ? describe(path) : rig.read(c.file);
    EXPECT_EQ(now.size(), before.empty() ? 9u : before.size());
    EXPECT_TRUE(before.empty() ? now == "<missing>" : now == before);
    std::set<std::string> after = entries(rig.dir.path());
    after.erase("save.srm.bak");  // the backup an import makes first
    EXPECT_EQ(after, names) << "a file was left behind";
    EXPECT_NE(run.out.find(c.file), std::string::npos) << run.out;
  }
}

TEST(HostileFiles, ARewrittenFileKeepsItsPermissionBits) {
  const struct {
    const char* what;
    const char* file;
    std::function<bool(const std::string& path)> write;
  } writers[] = {
      {"ini_set_key", "config.ini", [](const std::string& p) { return ini_set_key(p.c_str(), "A", "k", "v"); }},
      {"pad_binds", "input.ini",
       [](const std::string& p) { return pad_binds_rename(&lmk_psx_pad_spec, p.c_str(), "g1", "Pad"); }},
      {"PlayStation keymap", "keybinds.ini",
       [](const std::string& p) { return lmk_psx_keymap_set(p.c_str(), 0, 0, 0, 4); }},
      {"Game Boy prefs", "runtime_prefs.ini", [](const std::string& p) { return lmk_gb_key_set(p.c_str(), 0, 0, 4); }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.what);
    Rig rig;
    std::string path = rig.path(w.file);
    rig.write(w.file, kKept);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    EXPECT_TRUE(w.write(path));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}
