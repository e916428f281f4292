// The whole desktop program, start-up to shutdown, in a child process under
// SDL's dummy video and audio drivers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console/audio_pull.h"
#include "base/file_atomic.h"
#include "console/snes.h"
#include "host/cmdline.h"
#include "host/config.h"
#include "host/desktop_main.h"
#include "host/launcher_window.h"
#include "host/main_loop.h"
#include "host/renderer.h"
#include "host/title_glue.h"
#include "lumenkit/launcher_info.h"
#include "runtime/frame_runner.h"
#include "support/desktop_child.h"
#include "runtime/digest.h"
#include "services/host_log.h"
#include "support/asm65816.h"
#include "support/json_check.h"
#include "support/file_helpers.h"
#include "support/rom_builder.h"
#include "support/temp_dir.h"

namespace {

struct RunResult {
  int exit_code = -1;
  std::string out;  // standard output and standard error together
  std::string err;  // standard error alone, when the run asked to split them
};

void write_all(const std::string& path, const std::vector<u8>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
}

// The program ends its run through exit() with everything still allocated,
// as a process may; the leak check is for the test process, not the child.
bool g_in_child = false;
extern "C" int __lsan_is_turned_off() { return g_in_child ? 1 : 0; }

// Quits through a pushed quit event once this many frames are about to run.
int g_quit_before_frame = 0;
int g_frames_started = 0;
void quit_hook(f64) {
  if (++g_frames_started == g_quit_before_frame) {
    SDL_Event quit = {};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
  }
}

class DesktopRun : public ::testing::Test {
 protected:
  TempDir dir;
  std::string rom = dir.path() + "/game.sfc";
  std::string config = dir.path() + "/config.ini";
  bool split_streams = false;  // standard error to RunResult::err
  bool program_in_dir = false;  // the program's own files (keybinds.ini, rom.cfg) in dir

  void SetUp() override {
    RomSpec spec;
    spec.code = {0x78, 0xE6, 0x10, 0x80, 0xFC};  // SEI; loop: INC $10; BRA loop
    write_all(rom, build_rom(spec));
    std::ofstream(config) << "[General]\n";
  }

  // Runs the program with its arguments (the program name first) and the
  // descriptor, in the temporary folder, with extra environment settings.
  RunResult run(std::vector<std::string> args, const DesktopDescriptor* descriptor = &g_title_descriptor,
                std::vector<std::pair<std::string, std::string>> env = {}) {
    DesktopChild how;
    how.env = std::move(env);
    how.options.split_streams = split_streams;
    if (program_in_dir) how.exe_path = dir.path() + "/orvale";
    how.in_child = [] { g_in_child = true; };
    ChildRun child = run_desktop_child(dir.path(), descriptor, std::move(args), how);
    RunResult r;
    r.exit_code = child.exit_code();
    r.out = child.out;
    r.err = child.err;
    return r;
  }
};

TEST_F(DesktopRun, RunsFramesAndStopsAtTheFrameLimit) {
  program_in_dir = true;
  RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &g_title_descriptor,
                    {{"VANTOR_RUN_FRAMES", "5"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("entering main loop"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("first frame simulated"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit: RUN_FRAMES reached after 5 frames"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SnesInit: ok"), std::string::npos) << r.out;
  // Every frame reached the window through the renderer, and the sound went
  // to an open stream.
  EXPECT_NE(r.out.find("renderer initialized: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("video totals: simulations=5 presentations=5 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("audio device opened: freq="), std::string::npos) << r.out;
  // The keyboard bindings were read at start-up, and written with the
  // defaults since none existed.
  EXPECT_EQ(access((dir.path() + "/keybinds.ini").c_str(), F_OK), 0);
}

TEST_F(DesktopRun, QuitEventEndsTheLoopCleanly) {
  DesktopDescriptor d = g_title_descriptor;
  d.input = quit_hook;
  g_quit_before_frame = 3;
  RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &d);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("exit: SDL_QUIT event after 3 frames"), std::string::npos) << r.out;
  // Shutdown saved the battery RAM folder's files where the player expects them.
  EXPECT_EQ(access((dir.path() + "/saves").c_str(), F_OK), 0);
}

TEST_F(DesktopRun, ExitCodesOfTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* text;
  };
  const Case cases[] = {
      {{"orvale", "--bogus", rom}, 2, "unknown option: --bogus"},
      {{"orvale", "--launcher", "--no-launcher", rom}, 2, "mutually exclusive"},
      {{"orvale", "--config"}, 2, "--config requires a path"},
      {{"orvale", "--help"}, 0, "usage:"},
  };
  for (const Case& c : cases) {
    RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[1] << "\n" << r.out;
    EXPECT_NE(r.out.find(c.text), std::string::npos) << c.args[1] << "\n" << r.out;
    EXPECT_EQ(r.out.find("entering main loop"), std::string::npos) << c.args[1];
  }
}

// Usage asked for is all --help prints, and on standard output only.
TEST_F(DesktopRun, HelpPrintsNothingOnStandardError) {
  split_streams = true;
  RunResult r = run({"orvale", "--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("usage: orvale [options] [<rom>]", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "");
}

// A ROM path is remembered only after its file was read whole; a path that
// fails names itself and the system's reason, and leaves the good one.
TEST_F(DesktopRun, OnlyARomThatLoadedIsRemembered) {
  char cfg[1024];
  ASSERT_TRUE(exe_relative_path("rom.cfg", cfg, sizeof cfg));
  remove(cfg);
  DesktopDescriptor d = g_title_descriptor;
  d.rom_sha256 = nullptr;  // any ROM will do
  d.rom_crc32 = nullptr;
  const std::vector<std::pair<std::string, std::string>> env = {{"VANTOR_RUN_FRAMES", "2"}};
  RunResult good = run({"orvale", "--no-launcher", "--config", config, rom}, &d, env);
  ASSERT_EQ(good.exit_code, 0) << good.out;
  const std::string missing = dir.path() + "/missing.sfc";
  RunResult bad = run({"orvale", "--no-launcher", "--config", config, missing}, &d, env);
  EXPECT_NE(bad.exit_code, 0);
  const size_t reason = bad.out.find(missing + ": No such file or directory");
  EXPECT_NE(reason, std::string::npos) << bad.out;
  EXPECT_LT(reason, bad.out.find("unable to load rom")) << bad.out;
  RunResult again = run({"orvale", "--no-launcher", "--config", config}, &d, env);
  EXPECT_EQ(again.exit_code, 0) << again.out;
  EXPECT_NE(again.out.find("SnesInit: ok"), std::string::npos) << again.out;
  remove(cfg);
}

// Ends the launcher window should it open where it must not.
void quit_launcher(const LauncherFrame* f, void*) {
  if (f->frame != 2) return;
  SDL_Event e = {};
  e.type = SDL_EVENT_QUIT;
  SDL_PushEvent(&e);
}

// With SkipLauncher set and no ROM named, the remembered ROM starts at once;
// without one the window would open, so a real video driver is used.
TEST_F(DesktopRun, SkipLauncherStartsTheRememberedRom) {
  char cfg[1024];
  ASSERT_TRUE(exe_relative_path("rom.cfg", cfg, sizeof cfg));
  std::ofstream(cfg) << rom << "\n";
  std::ofstream(config) << "[General]\nSkipLauncher = 1\n";
  DesktopDescriptor d = g_title_descriptor;
  d.rom_sha256 = nullptr;  // any ROM will do
  d.rom_crc32 = nullptr;
  launcher_set_frame_hook(quit_launcher, nullptr);
  RunResult r = run({"orvale", "--config", config}, &d, {{"VANTOR_RUN_FRAMES", "2"}, {"SDL_VIDEODRIVER", "offscreen"}});
  launcher_set_frame_hook(nullptr, nullptr);
  remove(cfg);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("launcher skipped (SkipLauncher=1, cached rom)"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("launcher: opening GUI"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit: RUN_FRAMES reached after 2 frames"), std::string::npos) << r.out;
}

// With SkipLauncher set, a remembered ROM that cannot be used (deleted, or
// a file that is no ROM) opens the launcher, saying why and naming rom.cfg,
// instead of ending every start on it.
TEST_F(DesktopRun, SkipLauncherWithAnUnusableRememberedRomOpensTheLauncher) {
  char cfg[1024];
  ASSERT_TRUE(exe_relative_path("rom.cfg", cfg, sizeof cfg));
  std::ofstream(config) << "[General]\nSkipLauncher = 1\n";
  const std::string notes = dir.path() + "/notes.txt";
  std::ofstream(notes) << "not a rom\n";
  const struct {
    std::string remembered;
    const char* reason;
  } cases[] = {
      {notes, "rom too small (10 bytes, at least 32768)"},
      {dir.path() + "/moved.sfc", "No such file or directory"},
  };
  for (const auto& c : cases) {
    std::ofstream(cfg) << c.remembered << "\n";
    launcher_set_frame_hook(quit_launcher, nullptr);
    RunResult r = run({"orvale", "--config", config}, &g_title_descriptor,
                      {{"VANTOR_RUN_FRAMES", "2"}, {"SDL_VIDEODRIVER", "offscreen"}});
    launcher_set_frame_hook(nullptr, nullptr);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find(std::string("[Launcher] The ROM remembered in ") + cfg + " cannot be used: '" + c.remembered +
                         "': " + c.reason + "; choose one in the launcher.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("launcher skipped"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("launcher: opening GUI"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("unable to load rom"), std::string::npos) << r.out;
  }
  remove(cfg);
}

// No ROM named, none remembered and no dialog to ask with: the usage, then
// the legal-copy line, and exit code 1.
TEST_F(DesktopRun, NoRomChosenEndsWithTheLegalCopyLine) {
  char cfg[1024];
  ASSERT_TRUE(exe_relative_path("rom.cfg", cfg, sizeof cfg));
  remove(cfg);
  split_streams = true;
  RunResult r = run({"orvale", "--no-launcher", "--config", config}, &g_title_descriptor);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  const size_t usage = r.err.find("usage: ");
  EXPECT_NE(usage, std::string::npos) << r.err;
  const std::string legal = std::string("\nYou must legally own a copy of ") + g_title_descriptor.display_name + ".\n";
  EXPECT_GT(r.err.find(legal), usage) << r.err;
  EXPECT_NE(r.err.find(legal), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("SnesInit"), std::string::npos) << r.out;
}

// Records each warning box in the child's output instead of showing it, so
// that a real display never waits for a click.
bool record_box(u32, const char* title, const char* text) {
  fprintf(stderr, "[box] %s: %s\n", title, text);
  return true;
}

// The open-file dialog at start-up, through a stand-in zenity on PATH that
// counts its calls and answers each with a shell line: Cancel (an empty
// answer) ends the program after one dialog; an answer that cannot be used
// (missing, a folder, a path too long, a file that is not a ROM) is refused
// with the reason and the dialog opens again, and only a ROM is remembered;
// a remembered ROM that cannot be used is refused naming rom.cfg, and the
// dialog is offered; a termination request while the dialog is up ends the
// program.
TEST_F(DesktopRun, StartUpDialogAnswers) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display (the dialog runs under Xvfb)";
  char cfg[1024];
  ASSERT_TRUE(exe_relative_path("rom.cfg", cfg, sizeof cfg));
  const std::string notes = dir.path() + "/notes.txt";
  std::ofstream(notes) << "a text file, picked by mistake.\n";
  struct Case {
    std::string first;   // the first call's shell line
    std::string second;  // every later call's
    int calls;
    int exit_code;
    int signal;  // ends the run, when not 0
    std::vector<std::string> texts;  // in the output, in this order
    std::string remembered_before;   // rom.cfg's line at the start ("": none)
    std::string remembered_after;    // and at the end
  };
  const std::string answer_rom = "echo '" + rom + "'";
  const std::string cannot = "[Launcher] Cannot use '";
  const std::string refused_cfg = std::string("[Launcher] The ROM remembered in ") + cfg + " cannot be used; choose another one.\n";
  const std::string too_small = "rom too small (32 bytes, at least 32768)";
  const Case cases[] = {
      {"exit 1", answer_rom, 1, 1, 0, {"[Launcher] No ROM selected - exiting.\n"}, "", ""},
      {"exit 0", answer_rom, 1, 1, 0, {"[Launcher] No ROM selected - exiting.\n"}, "", ""},
      {"echo /no/such/game.sfc", answer_rom, 2, 0, 0,
       {cannot + "/no/such/game.sfc': No such file or directory; choose another file.\n",
        "exit: RUN_FRAMES reached after 2 frames"},
       "", rom},
      {"echo '" + dir.path() + "'", answer_rom, 2, 0, 0,
       {cannot + dir.path() + "': it is a folder, not a file; choose the ROM file in it.\n",
        "exit: RUN_FRAMES reached after 2 frames"},
       "", rom},
      {"printf '/%05000d\\n' 0", answer_rom, 2, 0, 0,
       {"[Launcher] The chosen path is too long (at most 1023 bytes fit); choose another file.\n",
        "exit: RUN_FRAMES reached after 2 frames"},
       "", rom},
      {"echo '" + notes + "'", "exit 1", 2, 1, 0,
       {cannot + notes + "': " + too_small + "\n", "[box] Not a ROM: " + notes + ": rom too small",
        "[Launcher] No ROM selected - exiting.\n"},
       "", ""},
      {"echo '" + notes + "'", answer_rom, 2, 0, 0,
       {cannot + notes + "': " + too_small + "\n", "exit: RUN_FRAMES reached after 2 frames"}, "", rom},
      {answer_rom, "exit 1", 1, 0, 0,
       {cannot + notes + "': " + too_small + "\n", refused_cfg, "exit: RUN_FRAMES reached after 2 frames"}, notes,
       rom},
      {answer_rom, "exit 1", 1, 0, 0,
       {cannot + dir.path() + "/moved.sfc': No such file or directory\n", refused_cfg,
        "exit: RUN_FRAMES reached after 2 frames"},
       dir.path() + "/moved.sfc", rom},
      {"kill -TERM $PPID; exec sleep 5", answer_rom, 1, -1, SIGTERM, {"exit: signal 15 while a file dialog was open"},
       "", ""},
      {"kill -INT $PPID; exec sleep 5", answer_rom, 1, -1, SIGINT, {"exit: signal 2 while a file dialog was open"}, "",
       ""},
  };
  const std::string bin = dir.path() + "/bin";
  mkdir(bin.c_str(), 0700);
  for (const Case& c : cases) {
    remove(cfg);
    if (!c.remembered_before.empty()) std::ofstream(cfg) << c.remembered_before << "\n";
    const std::string calls = dir.path() + "/calls";
    remove(calls.c_str());
    std::ofstream(bin + "/zenity") << "#!/bin/sh\n"
                                      "if [ \"$1\" = --version ]; then echo 3.44.0; exit 0; fi\n"
                                      "n=$(( $(cat '" << calls << "' 2>/dev/null || echo 0) + 1 ))\n"
                                      "echo $n > '" << calls << "'\n"
                                      "if [ $n = 1 ]; then " << c.first << "; else " << c.second << "; fi\n";
    chmod((bin + "/zenity").c_str(), 0755);
    DesktopChild how;
    how.real_video = true;
    how.env = {{"PATH", bin + ":/usr/bin:/bin"}, {"SDL_FILE_DIALOG_DRIVER", "zenity"}, {"VANTOR_RUN_FRAMES", "2"}};
    how.in_child = [] {
      g_in_child = true;
      g_host_message_box_fn = record_box;
    };
    ChildRun r = run_desktop_child(dir.path(), &g_title_descriptor, {"orvale", "--no-launcher", "--config", config}, how);
    const std::string what = c.first + " / " + c.remembered_before;
    if (c.signal) EXPECT_TRUE(r.killed_by(c.signal)) << what << "\n" << r.out;
    else EXPECT_EQ(r.exit_code(), c.exit_code) << what << "\n" << r.out;
    EXPECT_EQ(read_text_file(calls), std::to_string(c.calls) + "\n") << what;
    size_t at = 0;
    for (const std::string& text : c.texts) {
      at = r.out.find(text, at);
      EXPECT_NE(at, std::string::npos) << what << "\nwanted: " << text << "\nin:\n" << r.out;
      if (at == std::string::npos) break;
    }
    EXPECT_EQ(read_text_file(cfg), c.remembered_after.empty() ? "" : c.remembered_after + "\n") << what;
  }
  remove(cfg);
}

// In the program: once a box is asked for, waits for the child SDL forks
// from this thread to show it (a copy of the program itself), names it on
// standard output and sends the program g_box_signal.
int g_box_signal = 0;
bool g_box_stderr_full = false;  // standard error filled just before the signal
std::atomic<bool> g_box_asked{false};
HostMessageBoxFn g_real_box = nullptr;
bool note_box_then_show(u32 flags, const char* title, const char* text) {
  g_box_asked = true;
  g_box_asked.notify_one();
  return g_real_box(flags, title, text);
}

// Standard error from now on a pipe filled to the brim that nobody reads:
// the next write to it would wait for ever.
void stderr_becomes_a_full_pipe() {
  int fds[2];
  if (pipe(fds) != 0) return;
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  static const char block[4096] = {};
  while (write(fds[1], block, sizeof block) > 0) {
  }
  fcntl(fds[1], F_SETFL, 0);
  dup2(fds[1], 2);  // the read end stays open and unread
}

void* signal_once_a_box_is_up(void*) {
  g_box_asked.wait(false);
  char self[4096] = {}, children[64];
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return nullptr;
  snprintf(children, sizeof children, "/proc/self/task/%d/children", (int)getpid());
  for (;;) {
    int pid = 0;
    if (FILE* f = fopen(children, "r")) {
      while (fscanf(f, "%d", &pid) == 1) {
        char link[64], exe[4096] = {};
        snprintf(link, sizeof link, "/proc/%d/exe", pid);
        if (readlink(link, exe, sizeof exe - 1) > 0 && strcmp(exe, self) == 0) break;
        pid = 0;
      }
      fclose(f);
    }
    if (pid) {
      printf("box %d\n", pid);
      fflush(stdout);
      if (g_box_stderr_full) stderr_becomes_a_full_pipe();
      kill(getpid(), g_box_signal);
      return nullptr;
    }
    const timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

// Whether process pid ends within a generous bound (it may still be on its
// way out of a SIGKILL).
bool process_ends(int pid) {
  const int fd = (int)syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return errno == ESRCH;
  pollfd p = {fd, POLLIN, 0};
  const bool ended = poll(&p, 1, 30000) == 1;
  close(fd);
  return ended;
}

// A termination request while a message box waits for the player ends the
// program and the box, as it does a file dialog: the ROM prompt's "Not a
// ROM" box (a text file picked in the dialog) and the fatal box of a ROM
// that cannot be loaded, both over a real display.
TEST_F(DesktopRun, ATerminationSignalEndsTheProgramAndItsMessageBox) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display (the box runs under Xvfb)";
  char cfg[1024];
  ASSERT_TRUE(exe_relative_path("rom.cfg", cfg, sizeof cfg));
  const std::string notes = dir.path() + "/notes.txt";
  std::ofstream(notes) << "a text file, picked by mistake.\n";
  const std::string bin = dir.path() + "/bin";
  mkdir(bin.c_str(), 0700);
  std::ofstream(bin + "/zenity") << "#!/bin/sh\n"
                                    "if [ \"$1\" = --version ]; then echo 3.44.0; exit 0; fi\n"
                                    "echo '" << notes << "'\n";
  chmod((bin + "/zenity").c_str(), 0755);
  const struct {
    const char* box;
    int signal;
    std::vector<std::string> args;
    bool stderr_full = false;  // standard error a pipe nobody reads: the exit line cannot wait
  } cases[] = {
      {"Not a ROM", SIGTERM, {"orvale", "--no-launcher", "--config", config}},
      {"Not a ROM", SIGINT, {"orvale", "--no-launcher", "--config", config}},
      {"fatal", SIGTERM, {"orvale", "--no-launcher", "--config", config, notes}},
      {"Not a ROM", SIGTERM, {"orvale", "--no-launcher", "--config", config}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.box) + " " + std::to_string(c.signal) + (c.stderr_full ? " stderr full" : ""));
    remove(cfg);
    g_box_signal = c.signal;
    g_box_stderr_full = c.stderr_full;
    DesktopChild how;
    how.real_video = true;
    how.env = {{"PATH", bin + ":/usr/bin:/bin"}, {"SDL_FILE_DIALOG_DRIVER", "zenity"}, {"SDL_VIDEODRIVER", "x11"}};
    how.options.give_up_seconds = 60;
    how.in_child = [] {
      g_in_child = true;
      g_real_box = g_host_message_box_fn;
      g_host_message_box_fn = note_box_then_show;
      pthread_t watcher;
      pthread_create(&watcher, nullptr, signal_once_a_box_is_up, nullptr);
    };
    ChildRun r = run_desktop_child(dir.path(), &g_title_descriptor, c.args, how);
    int box = 0;
    if (size_t at = r.out.find("box "); at != std::string::npos) box = atoi(r.out.c_str() + at + 4);
    ASSERT_FALSE(r.gave_up) << "still running after the signal\n" << r.out;
    ASSERT_NE(box, 0) << "no box\n" << r.out;
    EXPECT_TRUE(r.killed_by(c.signal)) << r.status << "\n" << r.out;
    if (!c.stderr_full) {
      EXPECT_NE(r.out.find("exit: signal " + std::to_string(c.signal) + " while a message box was open"),
                std::string::npos)
          << r.out;
    }
    EXPECT_TRUE(process_ends(box)) << "the box is still open";
    kill(box, SIGKILL);
  }
  remove(cfg);
}

// A display server of the test's own that ends when its last client leaves
// (Xvfb -terminate), as some display servers do or reset then: a program
// that drops its connection between two dialogs finds no display for the
// second one.
struct EndingXServer {
  pid_t pid = -1;
  std::string display;
  EndingXServer() {
    // No display number is given: the server takes the first free one and
    // writes it to the pipe once it takes connections, so the read waits
    // for that however busy the machine is, and ends empty when the server
    // could not start.
    int ready[2];
    if (pipe(ready) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string fd = std::to_string(ready[1]);
      execlp("Xvfb", "Xvfb", "-terminate", "-nolisten", "tcp", "-displayfd", fd.c_str(), "-screen", "0",
             "640x480x24", (char*)nullptr);
      _exit(127);
    }
    close(ready[1]);
    std::string number;
    char c;
    while (pid > 0 && number.find('\n') == std::string::npos) {
      const ssize_t got = read(ready[0], &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      number += c;
    }
    close(ready[0]);
    if (number.empty() || number.back() != '\n' || number.find_first_not_of("0123456789\n") != std::string::npos) {
      stop();
      return;
    }
    number.pop_back();
    display = ":" + number;
  }
  ~EndingXServer() { stop(); }
  bool up() const { return pid > 0; }
  void stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

// The second dialog, and the game's window after it, still find the display
// when the display server ends as soon as no client is left: the program
// keeps its connection from the first dialog on.
TEST_F(DesktopRun, SecondDialogFindsTheDisplayThatEndsWithItsLastClient) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb (scripts/setup.sh installs it)";
  char cfg[1024];
  ASSERT_TRUE(exe_relative_path("rom.cfg", cfg, sizeof cfg));
  remove(cfg);
  EndingXServer server;
  ASSERT_TRUE(server.up()) << "Xvfb " << server.display << " did not start";
  const std::string bin = dir.path() + "/bin";
  mkdir(bin.c_str(), 0700);
  const std::string calls = dir.path() + "/calls";
  std::ofstream(bin + "/zenity") << "#!/bin/sh\n"
                                    "if [ \"$1\" = --version ]; then echo 3.44.0; exit 0; fi\n"
                                    "n=$(( $(cat '" << calls << "' 2>/dev/null || echo 0) + 1 ))\n"
                                    "echo $n > '" << calls << "'\n"
                                    "if [ $n = 1 ]; then echo /no/such/game.sfc; else echo '" << rom << "'; fi\n";
  chmod((bin + "/zenity").c_str(), 0755);
  DesktopChild how;
  how.real_video = true;
  how.env = {{"PATH", bin + ":/usr/bin:/bin"}, {"SDL_FILE_DIALOG_DRIVER", "zenity"}, {"VANTOR_RUN_FRAMES", "2"},
             {"DISPLAY", server.display}};
  how.unset = {"WAYLAND_DISPLAY", "XAUTHORITY"};
  how.in_child = [] { g_in_child = true; };
  ChildRun r = run_desktop_child(dir.path(), &g_title_descriptor, {"orvale", "--no-launcher", "--config", config}, how);
  remove(cfg);
  EXPECT_EQ(r.exit_code(), 0) << r.out;
  EXPECT_EQ(read_text_file(calls), "2\n");
  EXPECT_EQ(r.out.find("ROM dialog unavailable"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit: RUN_FRAMES reached after 2 frames"), std::string::npos) << r.out;
}

// A battery save that cannot be written at exit is said on standard error
// and in the exit code (here "saves" is a file, so no folder can be made).
TEST_F(DesktopRun, FailedBatterySaveAtExitGivesExitCodeOne) {
  RomSpec spec;
  spec.cart_type = 0x02;  // ROM, RAM and battery
  spec.ram_size = 3;
  spec.code = {0x78, 0xE6, 0x10, 0x80, 0xFC};
  write_all(rom, build_rom(spec));
  std::ofstream(dir.path() + "/saves") << "not a folder";
  RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &g_title_descriptor,
                    {{"VANTOR_RUN_FRAMES", "3"}});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("failed to write battery save saves/save.srm: Not a directory\n"), std::string::npos) << r.out;
}

// So is an Autosave at quit that could not be written (here a folder stands
// at the slot's name): this run's state is lost, and the exit code says so.
TEST_F(DesktopRun, FailedAutosaveAtExitGivesExitCodeOne) {
  std::ofstream(config) << "[General]\nAutosave = 1\n";
  ASSERT_EQ(mkdir((dir.path() + "/saves").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir.path() + "/saves/save0.sav").c_str(), 0777), 0);
  std::ofstream(dir.path() + "/saves/save0.sav/inside") << "the user's";
  RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &g_title_descriptor,
                    {{"VANTOR_RUN_FRAMES", "3"}});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Save write error: saves/save0.sav: "), std::string::npos) << r.out;
  // Written, it is a success.
  ASSERT_EQ(remove((dir.path() + "/saves/save0.sav/inside").c_str()), 0);
  ASSERT_EQ(rmdir((dir.path() + "/saves/save0.sav").c_str()), 0);
  r = run({"orvale", "--no-launcher", "--config", config, rom}, &g_title_descriptor, {{"VANTOR_RUN_FRAMES", "3"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(access((dir.path() + "/saves/save0.sav").c_str(), F_OK), 0);
}

// The ROM's path is logged as the settings reader shows a line's text:
// bytes that steer a terminal come out escaped.
TEST_F(DesktopRun, TheResolvedRomPathIsEscaped) {
  const std::string named = dir.path() + "/ga\x1b[2Jme.sfc";
  ASSERT_EQ(rename(rom.c_str(), named.c_str()), 0);
  RunResult r = run({"orvale", "--no-launcher", "--config", config, named}, &g_title_descriptor,
                    {{"VANTOR_RUN_FRAMES", "2"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("rom resolved: " + dir.path() + "/ga\\x1b[2Jme.sfc\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  // And so is it in the lines that say why it cannot be loaded.
  std::ofstream(named, std::ios::trunc).flush();
  r = run({"orvale", "--no-launcher", "--config", config, named}, &g_title_descriptor, {{"VANTOR_RUN_FRAMES", "2"}});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("cannot read the ROM " + dir.path() + "/ga\\x1b[2Jme.sfc: the file is empty"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("unable to load rom '" + dir.path() + "/ga\\x1b[2Jme.sfc': the file is empty"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
}

// The fatal message, which the player sees in a box, names the file and the
// reason.
TEST_F(DesktopRun, DamagedRomIsFatal) {
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", {}, "the file is empty"},
      {"three bytes", {0x78, 0x80, 0xFE}, "rom too small (3 bytes, at least 32768)"},
      {"1000 bytes", std::vector<u8>(1000, 0xEA), "rom too small (1000 bytes, at least 32768)"},
  };
  auto expect_fatal = [&](const std::string& path, const char* reason) {
    RunResult r = run({"orvale", "--no-launcher", "--config", config, path});
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_NE(r.out.find("Error: unable to load rom '" + path + "': " + reason + "\n"), std::string::npos)
        << reason << "\n" << r.out;
  };
  for (const Case& c : cases) {
    std::string path = dir.path() + "/damaged.sfc";
    write_all(path, c.bytes);
    expect_fatal(path, c.reason);
  }
  expect_fatal(dir.path(), "it is a folder, not a file");
  expect_fatal(dir.path() + "/nowhere.sfc", "No such file or directory");

  // A file larger than any ROM is refused by its size, before it is read.
  const std::string huge = dir.path() + "/huge.sfc";
  FILE* f = fopen(huge.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ftruncate(fileno(f), 1ll << 30), 0);  // sparse: no disk used
  fclose(f);
  RunResult r = run({"orvale", "--no-launcher", "--config", config, huge});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_NE(r.out.find("Error: unable to load rom '" + huge + "': rom too large (1073741824 bytes, at most 16777216)\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("rom loaded:"), std::string::npos) << r.out;
}

TEST_F(DesktopRun, DescriptorWithoutGameInfoIsRefused) {
  DesktopDescriptor d = g_title_descriptor;
  d.game_info = nullptr;
  RunResult r = run({"orvale", rom}, &d);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.out.find("vantor_desktop_main: descriptor needs display_name and game_info\n"), std::string::npos);
}

TEST_F(DesktopRun, WindowSizeFromScaleAndWindowSize) {
  struct Case {
    const char* config;
    const char* line;
  };
  const Case cases[] = {
      {"[Graphics]\nWindowScale = 0\n", "window created: 640x480 "},
      {"[Graphics]\nWindowScale = 3\n", "window created: 960x720 "},
      // The dummy display is 1024x768: a larger window opens at the largest scale that fits.
      {"[Graphics]\nWindowScale = 15\n", "window created: 960x720 "},
      {"[Graphics]\nWindowScale = 3\nWindowSize = 800x600\n", "window created: 800x600 "},
  };
  for (const Case& c : cases) {
    std::ofstream(config) << c.config;
    RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &g_title_descriptor,
                      {{"VANTOR_RUN_FRAMES", "1"}});
    EXPECT_EQ(r.exit_code, 0) << c.config << r.out;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.config << r.out;
  }
  // The launcher's scale labels name these very windows.
  for (const auto& [scale, size] : {std::pair{config_window_scale_in_use(0), "640x480"}, std::pair{3, "960x720"}}) {
    char label[32];
    launcher_scale_label(scale, label, sizeof label);
    EXPECT_EQ(std::string(label), std::to_string(scale) + "x (" + size + ")");
  }
}

// On a real 1280x1024 screen (the one the window tests run on under
// xvfb-run) a window scale too large for it opens at the largest that fits,
// and the log says so; the setting itself stays.
TEST_F(DesktopRun, AWindowTooLargeForTheScreenOpensAtTheLargestThatFits) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display (the window tests run under Xvfb)";
  struct Case {
    const char* config;
    const char* window;
    bool said;
  };
  for (const Case& c : {Case{"[Graphics]\nWindowScale = 10\n", "window created: 1280x960 ", true},
                        Case{"[Graphics]\nWindowScale = 3\n", "window created: 960x720 ", false}}) {
    std::ofstream(config) << c.config;
    DesktopChild how;
    how.real_video = true;
    how.env = {{"VANTOR_RUN_FRAMES", "1"}};
    how.in_child = [] { g_in_child = true; };
    ChildRun r = run_desktop_child(dir.path(), &g_title_descriptor, {"orvale", "--no-launcher", "--config", config, rom},
                                   how);
    EXPECT_EQ(r.exit_code(), 0) << r.out;
    if (c.said && r.out.find("usable area ") != std::string::npos &&
        r.out.find("usable area 1280x1024:") == std::string::npos)
      GTEST_SKIP() << "the display is not 1280x1024: " << r.out;
    EXPECT_NE(r.out.find(c.window), std::string::npos) << c.config << r.out;
    const std::string said =
        "window scale 10 does not fit the display's usable area 1280x1024: opening at 4 (1280x960); the setting "
        "stays 10";
    EXPECT_EQ(r.out.find(said) != std::string::npos, c.said) << c.config << r.out;
  }
}

// A --config file that is not there is not made, and the start is the one
// a generated config.ini gives: the same window, the same sound rate.
TEST_F(DesktopRun, AMissingConfigStartsAsTheGeneratedOne) {
  const std::string absent = dir.path() + "/absent.ini";
  RunResult missing = run({"orvale", "--no-launcher", "--config", absent, rom}, &g_title_descriptor,
                          {{"VANTOR_RUN_FRAMES", "1"}});
  EXPECT_EQ(missing.exit_code, 0) << missing.out;
  EXPECT_NE(access(absent.c_str(), F_OK), 0);
  EXPECT_EQ(missing.out.find("Generated"), std::string::npos) << missing.out;

  remove(config.c_str());
  program_in_dir = true;
  RunResult generated = run({"orvale", "--no-launcher", rom}, &g_title_descriptor, {{"VANTOR_RUN_FRAMES", "1"}});
  EXPECT_EQ(generated.exit_code, 0) << generated.out;
  EXPECT_NE(generated.out.find("[config.ini] Generated config.ini"), std::string::npos) << generated.out;
  EXPECT_EQ(access(config.c_str(), F_OK), 0);
  for (const RunResult* r : {&missing, &generated}) {
    EXPECT_NE(r->out.find("window created: 960x720 "), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("(want 32000)"), std::string::npos) << r->out;
    EXPECT_NE(r->out.find("config parsed: output=0 new_renderer=1 scale=3 "), std::string::npos) << r->out;
  }
}

// Pushes a quit event from another thread while the loop sits paused, again
// every interval: start-up drops quit events that come before its window.
Uint32 push_quit(void*, SDL_TimerID, Uint32 interval) {
  SDL_Event quit = {};
  quit.type = SDL_EVENT_QUIT;
  SDL_PushEvent(&quit);
  return interval;
}
void quit_soon(const u8*, u32) { SDL_AddTimer(150, push_quit, nullptr); }

TEST_F(DesktopRun, QuitWhilePausedEndsTheLoop) {
  DesktopDescriptor d = g_title_descriptor;
  d.rom_loaded = quit_soon;
  RunResult r = run({"orvale", "--paused", "--config", config, rom}, &d);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("exit: SDL_QUIT event after 0 frames"), std::string::npos) << r.out;
}

TEST_F(DesktopRun, StateTraceRowsFromTheStartFrame) {
  struct Case {
    const char* start;  // null: the default
    std::vector<std::string> frames;
  };
  const Case cases[] = {
      {nullptr, {"1", "2", "3"}},
      {"0", {"1", "2", "3"}},
      {"3", {"3"}},
      {"9", {}},
  };
  for (const Case& c : cases) {
    std::string trace = dir.path() + "/trace.csv";
    std::vector<std::pair<std::string, std::string>> env = {{"VANTOR_RUN_FRAMES", "3"}, {"VANTOR_STATE_TRACE", trace}};
    if (c.start) env.push_back({"VANTOR_STATE_TRACE_START_FRAME", c.start});
    RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &g_title_descriptor, env);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    std::istringstream rows(read_text_file(trace));
    std::vector<std::string> frames, wram_crcs;
    for (std::string row; std::getline(rows, row);) {
      EXPECT_EQ(std::count(row.begin(), row.end(), ','), 9) << row;
      frames.push_back(row.substr(0, row.find(',')));
      wram_crcs.push_back(row.substr(row.find(',') + 1, 8));
    }
    EXPECT_EQ(frames, c.frames) << (c.start ? c.start : "default");
    // The game's loop keeps changing work RAM from frame to frame.
    if (wram_crcs.size() == 3) {
      EXPECT_NE(wram_crcs[0], wram_crcs[2]);
    }
  }
}

TEST_F(DesktopRun, UnwritableFrameTimingFileIsReportedAtExit) {
  RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &g_title_descriptor,
                    {{"VANTOR_RUN_FRAMES", "2"}, {"VANTOR_FRAME_TIMING", dir.path() + "/missing/timing.csv"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("could not write frame timing file: " + dir.path() + "/missing/timing.csv"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("video profile: stage=guest count=2"), std::string::npos) << r.out;
}

TEST_F(DesktopRun, DeadzoneMigrationRewritesTheFile) {
  std::ofstream(config) << "# my note\n[GamepadMap]\n# above\nGamepadDeadzone = 10000\n# below\n";
  RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &g_title_descriptor,
                    {{"VANTOR_RUN_FRAMES", "2"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("config: GamepadDeadzone moved from the former default 10000 (30%) to 3277 (10%) "
                       "(rewriting config.ini)"),
            std::string::npos)
      << r.out;
  std::string text = read_text_file(config);
  EXPECT_EQ(text.rfind("# my note\n[GamepadMap]\n# above\nGamepadDeadzone = 3277\n# below\n", 0), 0u) << text;
  EXPECT_EQ(text.find("10000"), std::string::npos) << text;
  // Read back, the file needs no second migration.
  r = run({"orvale", "--no-launcher", "--config", config, rom}, &g_title_descriptor, {{"VANTOR_RUN_FRAMES", "1"}});
  EXPECT_EQ(r.out.find("GamepadDeadzone moved"), std::string::npos) << r.out;
}

// A key command that changed a setting is saved at exit.
void volume_down_then_quit(f64) {
  ++g_frames_started;
  SDL_Event e = {};
  if (g_frames_started == 2) {
    e.type = SDL_EVENT_KEY_DOWN;
    e.key.key = SDLK_KP_MINUS;
    e.key.scancode = SDL_SCANCODE_KP_MINUS;
    e.key.down = true;
    SDL_PushEvent(&e);
  } else if (g_frames_started == 4) {
    e.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&e);
  }
}

TEST_F(DesktopRun, ChangedSettingIsSavedAtExit) {
  std::ofstream(config) << "[Sound]\nVolume = 100\n";
  DesktopDescriptor d = g_title_descriptor;
  d.input = volume_down_then_quit;
  g_frames_started = 0;
  RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &d);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::string text = read_text_file(config);
  EXPECT_NE(text.find("[Sound]\nVolume = 95\n"), std::string::npos) << text << r.out;
}

// Presses Return in the launcher window once it has drawn a few frames.
void press_return(const LauncherFrame* f, void*) {
  if (f->frame != 2) return;
  SDL_Event e = {};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.windowID = f->window_id;
  e.key.scancode = SDL_SCANCODE_RETURN;
  e.key.key = SDLK_RETURN;
  e.key.down = true;
  SDL_PushEvent(&e);
}

TEST_F(DesktopRun, LauncherPlayStartsTheGame) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display (the launcher window runs under Xvfb)";
  std::ofstream(config) << "# my notes\n[General]\nAutosave = 1\n[Graphics]\nWindowScale = 2\nNewRenderer = 1\n"
                            "MyOwnKey = 7\n[KeyMap]\nWindowBigger = Ctrl+Up\nWindowSmaller = Ctrl+Down\n"
                            "[Rewind]\nEnabled = 0\n";
  launcher_set_frame_hook(press_return, nullptr);
  RunResult r = run({"orvale", "--launcher", "--config", config, rom}, &g_title_descriptor,
                    {{"VANTOR_RUN_FRAMES", "3"}, {"SDL_VIDEODRIVER", "x11"}});
  launcher_set_frame_hook(nullptr, nullptr);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("launcher: opening GUI"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("launcher: action=0 rom=" + rom), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("entering main loop"), std::string::npos) << r.out;
  // The launcher's keys and the host's own rows are merged in; the user's
  // comments, bindings and rows stay, in their order.
  std::string text = read_text_file(config);
  size_t at = 0;
  for (const char* line : {"# my notes\n", "[General]\nAutosave = 1\n", "NewRenderer = 1\n", "MyOwnKey = 7\n",
                           "[KeyMap]\nWindowBigger = Ctrl+Up\nWindowSmaller = Ctrl+Down\n", "[Rewind]\nEnabled = 0\n"}) {
    size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n" << text;
    if (found != std::string::npos) at = found;
  }
  // Keys the file leaves out keep the reader's defaults, through the
  // launcher too.
  for (const char* line : {"\nDisplayAspect = 4:3\n", "\nFullscreen = 0\n", "\nLinearFiltering = 0\n",
                           "\nWindowScale = 2\n", "\nAudioFreq = 32040\n", "GamepadDeadzone = 3277\n",
                           "\n[Netplay]\nPlayerName = \n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// The launcher record's post-launcher callback, set by the title.
void post_launcher(i32 code) {
  printf("post-launcher %d\n", code);
  fflush(stdout);
}
void set_post_launcher(LmkGameInfo* info) { info->post_launcher = post_launcher; }

// The callback comes with 0 between the launcher's answer and its handling,
// whatever the answer: the player pressed Return (play, whose answer is 0
// itself) or closed the window (quit, answer 1).
TEST_F(DesktopRun, ThePostLauncherCallbackRunsWithZeroBeforeTheAnswerIsHandled) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display (the launcher window runs under Xvfb)";
  DesktopDescriptor d = g_title_descriptor;
  d.amend_launcher_info = set_post_launcher;
  const struct {
    const char* name;
    LauncherFrameHook player;
    std::string answer, handled;
  } cases[] = {
      {"play", press_return, "launcher: action=0 rom=" + rom, "rom resolved: "},
      {"quit", quit_launcher, "launcher: action=1 ", "exit: player quit from the launcher"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launcher_set_frame_hook(c.player, nullptr);
    RunResult r = run({"orvale", "--launcher", "--config", config, rom}, &d,
                      {{"VANTOR_RUN_FRAMES", "2"}, {"SDL_VIDEODRIVER", "x11"}});
    launcher_set_frame_hook(nullptr, nullptr);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const size_t answer = r.out.find(c.answer);
    const size_t called = r.out.find("post-launcher 0\n");
    const size_t handled = r.out.find(c.handled);
    ASSERT_NE(answer, std::string::npos) << r.out;
    ASSERT_NE(called, std::string::npos) << r.out;
    EXPECT_LT(answer, called);
    EXPECT_LT(called, handled) << r.out;
    EXPECT_EQ(r.out.find("post-launcher", called + 1), std::string::npos) << r.out;
    if (c.player == press_return) {
      EXPECT_NE(r.out.find("entering main loop"), std::string::npos) << r.out;
    }
  }
}

// Presses the screenshot key once the game has run a few frames.
void screenshot_hook(f64) {
  if (++g_frames_started != 20) return;
  SDL_Event e = {};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.windowID = g_host_window ? SDL_GetWindowID(g_host_window) : 0;
  e.key.scancode = SDL_SCANCODE_BACKSPACE;
  e.key.key = SDLK_BACKSPACE;
  e.key.down = true;
  SDL_PushEvent(&e);
}

// The launcher's CRT choice over a file that had the SDL output: the game
// starts on OpenGL with the preset, and the window shows its scanlines
// over a flat white picture.
TEST_F(DesktopRun, LauncherCrtChoiceShowsItsScanlines) {
  const char* display = getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display (the launcher window runs under Xvfb)";
  Asm a(0x8000);
  a.b({0x78, 0x18, 0xFB, 0xE2, 0x20});                              // SEI / CLC / XCE / SEP #$20
  a.op_w(0x9C, 0x2121).op_b(0xA9, 0xFF).op_w(0x8D, 0x2122);       // backdrop: white
  a.op_b(0xA9, 0x7F).op_w(0x8D, 0x2122).op_b(0xA9, 0x0F).op_w(0x8D, 0x2100);
  a.branch(0x80, a.here());
  RomSpec spec;
  std::vector<u8> image = build_rom(spec);
  rom_put(image, spec, 0x8000, a.bytes);
  write_all(rom, image);
  std::ofstream(config) << "[Graphics]\nOutputMethod = SDL\nShader = assets/shaders/crt-soft.glslp\nFullscreen = 0\n"
                            "[KeyMap]\nScreenshot = Backspace\n";
  static DesktopDescriptor d = g_title_descriptor;
  d.input = screenshot_hook;
  g_frames_started = 0;
  launcher_set_frame_hook(press_return, nullptr);
  RunResult r = run({"orvale", "--launcher", "--config", config, rom}, &d,
                    {{"VANTOR_RUN_FRAMES", "40"}, {"SDL_VIDEODRIVER", "x11"}});
  launcher_set_frame_hook(nullptr, nullptr);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(read_text_file(config).find("\nOutputMethod = OpenGL\n"), std::string::npos) << read_text_file(config);
  EXPECT_NE(r.out.find("renderer initialized: opengl"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Shaders are supported only"), std::string::npos) << r.out;
  const size_t at = r.out.find("Screenshot saved: ");
  ASSERT_NE(at, std::string::npos) << r.out;
  const std::string name = r.out.substr(at + 18, r.out.find('\n', at) - at - 18);
  const std::string bmp = read_text_file(dir.path() + "/" + name);
  ASSERT_GT(bmp.size(), 54u) << name;
  i32 w = 0, h = 0;
  memcpy(&w, &bmp[18], 4);
  memcpy(&h, &bmp[22], 4);
  ASSERT_EQ(bmp.size(), 54u + (size_t)w * (size_t)std::abs(h) * 4) << name;
  // Down the middle column of the picture the rows alternate light and dark.
  int lightest = 0, darkest = 255;
  for (i32 y = std::abs(h) / 4; y < std::abs(h) * 3 / 4; y++) {
    const u8* p = reinterpret_cast<const u8*>(bmp.data()) + 54 + ((size_t)y * (size_t)w + (size_t)w / 2) * 4;
    lightest = std::max(lightest, (int)p[1]);
    darkest = std::min(darkest, (int)p[1]);
  }
  EXPECT_GT(lightest, 120);
  EXPECT_GT(lightest - darkest, 30) << "no scanlines: " << lightest << " to " << darkest;
}

TEST_F(DesktopRun, HostOptionSelfTests) {
  std::ofstream(config) << "[Sound]\nVolume = 100\n[Graphics]\nFrameBlend = 1\n";
  RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &g_title_descriptor,
                    {{"VANTOR_RUN_FRAMES", "10"}, {"VANTOR_VOLUME_DEMO", "5"}, {"VANTOR_KEYMAP_DUMP", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(read_text_file(config).find("[Sound]\nVolume = 95\n"), std::string::npos) << read_text_file(config);
  EXPECT_NE(r.out.find("[keymap] Screenshot = "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[keymap] VolumeDown = Keypad -\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("frame blending on ([Graphics] FrameBlend)"), std::string::npos) << r.out;
}

TEST_F(DesktopRun, OverlaySelftestPadDrivesTheGestures) {
  RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &g_title_descriptor,
                    {{"VANTOR_RUN_FRAMES", "160"}, {"VANTOR_OVERLAY_SELFTEST_PAD", "30"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  for (const char* line : {"[overlay_selftest_pad] virtual gamepad attached\n",
                           "[overlay_selftest_pad] frame 30: holding Select+R on the pad\n",
                           "[overlay_selftest_pad] frame 90: holding Select+R3 on the pad\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
  // The first gesture opened the save-state browser from the pad.
  EXPECT_NE(r.out.find("save-state browser OPEN"), std::string::npos) << r.out;
  // The verdict comes at frame 150, once.
  size_t verdict = r.out.rfind("[overlay_selftest_pad] ");
  ASSERT_NE(verdict, std::string::npos);
  std::string last = r.out.substr(verdict, r.out.find('\n', verdict) - verdict);
  EXPECT_EQ(last, "[overlay_selftest_pad] ok: browser and rewind both opened and closed from the pad") << r.out;
}

// The sound output ring's write count as the last frame's statistics see it.
void print_ring_at_frame_120(const HostFrameStats* stats, f64) {
  if (stats->frame == 120) printf("ring writes at 120: %u\n", audio_ring_write_pos());
}

TEST_F(DesktopRun, RunAheadRunsTheGameWithoutDoublingItsSound) {
  DesktopDescriptor d = g_title_descriptor;
  d.frame_stats = print_ring_at_frame_120;
  auto ring_line = [](const std::string& out) {
    size_t at = out.find("ring writes at 120: ");
    return at == std::string::npos ? std::string("(none)") : out.substr(at, out.find('\n', at) - at);
  };
  RunResult plain = run({"orvale", "--no-launcher", "--config", config, rom}, &d, {{"VANTOR_RUN_FRAMES", "120"}});
  ASSERT_EQ(plain.exit_code, 0) << plain.out;
  EXPECT_EQ(plain.out.find("[runahead]"), std::string::npos) << plain.out;

  std::ofstream(config) << "[General]\nRunAhead = 2\n";
  RunResult ahead = run({"orvale", "--no-launcher", "--config", config, rom}, &d, {{"VANTOR_RUN_FRAMES", "120"}});
  EXPECT_EQ(ahead.exit_code, 0) << ahead.out;
  EXPECT_NE(ahead.out.find("[runahead] 2 frame(s)\n"), std::string::npos) << ahead.out;
  size_t first = ahead.out.find("[runahead] snapshot buffer is ");
  EXPECT_NE(first, std::string::npos) << ahead.out;
  EXPECT_EQ(ahead.out.find("[runahead] snapshot buffer is ", first + 1), std::string::npos) << ahead.out;
  EXPECT_NE(ahead.out.find("exit: RUN_FRAMES reached after 120 frames"), std::string::npos) << ahead.out;
  EXPECT_NE(ring_line(plain.out), "(none)") << plain.out;
  EXPECT_EQ(ring_line(ahead.out), ring_line(plain.out));
}

TEST_F(DesktopRun, OverlaySelftestSavesAndLoadsThroughTheBrowser) {
  RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &g_title_descriptor,
                    {{"VANTOR_RUN_FRAMES", "10"}, {"VANTOR_OVERLAY_SELFTEST", "0x4"},
                     {"VANTOR_OVERLAY_SELFTEST_SAVELOAD", "1"}, {"VANTOR_OVERLAY_SELFTEST_LOADAT", "8"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  for (const char* line : {"[overlay_selftest] opening save-state browser at frame 4\n",
                           "[overlay_selftest] pad X (save)...\n", "[overlay_selftest] pad A (load)...\n",
                           "[overlay_selftest] after load, menu is ",
                           "[overlay_selftest] pumped 30 present passes, closed: ok\n",
                           "[overlay_selftest] loading the state saved earlier, at frame 8\n",
                           "[overlay_selftest] load issued\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
}

TEST(DesktopAudioBlock, SizedForTheStreamsChannels) {
  EXPECT_EQ(host_audio_frames_per_block(48000), 800);
  EXPECT_EQ(host_audio_frames_per_block(44100), 735);
  // The stream is stereo even when AudioChannels asks for mono.
  EXPECT_EQ(host_audio_block_bytes(800, 2), 800u * 2 * 2);
  EXPECT_EQ(host_audio_block_bytes(0, 2), 0u);
}


// A modal overlay (the save-state browser, the rewind filmstrip) freezes the
// guest, so no frame hook runs while it is open; its loop presents once per
// pass, and the script steps there, counting passes. What a step pushes
// reaches the overlay in the next pass.
void (*g_backend_end_draw)() = nullptr;
void (*g_modal_step)(int pass) = nullptr;
int g_modal_pass = 0;
void end_draw_then_step() {
  g_backend_end_draw();
  if (g_host_loop.modal_overlay && g_modal_step) g_modal_step(g_modal_pass++);
}
void step_modal_passes(void (*step)(int pass)) {
  g_modal_step = step;
  g_modal_pass = 0;
  if (!g_renderer_ops.end_draw) {
    // Without a renderer the overlay never presents: end the run instead of
    // waiting on it.
    SDL_Event quit = {};
    quit.type = SDL_EVENT_QUIT;
    SDL_PushEvent(&quit);
    return;
  }
  if (g_renderer_ops.end_draw == end_draw_then_step) return;
  g_backend_end_draw = g_renderer_ops.end_draw;
  g_renderer_ops.end_draw = end_draw_then_step;
}

// The save-state browser driven by keys as a player would: F11 opens it,
// 's' (player 1's X by default) saves the selected slot, Escape closes it.
// Pushed events do not reach SDL's keyboard state, where the pad's key
// bindings are read, so the key is also held there.
void hold_s_key(bool down) { const_cast<bool*>(SDL_GetKeyboardState(nullptr))[SDL_SCANCODE_S] = down; }
void push_key(SDL_Keycode key, SDL_Scancode scancode, bool down) {
  SDL_Event e = {};
  e.type = down ? SDL_EVENT_KEY_DOWN : SDL_EVENT_KEY_UP;
  e.key.key = key;
  e.key.scancode = scancode;
  e.key.down = down;
  SDL_PushEvent(&e);
}
void browser_step(int pass) {
  switch (pass) {
    case 0:
      hold_s_key(true);
      push_key(SDLK_S, SDL_SCANCODE_S, true);
      break;
    case 1:
      hold_s_key(false);
      push_key(SDLK_S, SDL_SCANCODE_S, false);
      break;
    case 2:
      push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, true);
      push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, false);
      break;
    default: break;
  }
}
// After a few frames, so that a picture exists for the slot's thumbnail.
void start_browser_script(f64) {
  if (++g_frames_started != 5) return;
  push_key(SDLK_F11, SDL_SCANCODE_F11, true);
  push_key(SDLK_F11, SDL_SCANCODE_F11, false);
  step_modal_passes(browser_step);
}

TEST_F(DesktopRun, SaveStateBrowserSavesASlotWithItsThumbnail) {
  DesktopDescriptor d = g_title_descriptor;
  d.input = start_browser_script;
  g_frames_started = 0;
  RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &d, {{"VANTOR_RUN_FRAMES", "60"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("save-state browser OPEN - guest frozen until it closes (pad B, or Escape/Backspace on the "
                       "keyboard)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("save-state browser CLOSED after "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit: RUN_FRAMES reached after 60 frames"), std::string::npos) << r.out;
  EXPECT_GT(read_text_file(dir.path() + "/saves/save0.sav").size(), 1000u) << r.out;
  EXPECT_EQ(read_text_file(dir.path() + "/saves/save0.sav.thumb").size(), 57356u) << r.out;
}

// After 90 frames: F12 opens the filmstrip, then Left, Left and Enter, one
// a pass, scrub two snapshots back and commit.
void filmstrip_step(int pass) {
  static const SDL_Keycode keys[] = {SDLK_LEFT, SDLK_LEFT, SDLK_RETURN};
  static const SDL_Scancode codes[] = {SDL_SCANCODE_LEFT, SDL_SCANCODE_LEFT, SDL_SCANCODE_RETURN};
  if (pass >= 3) return;
  push_key(keys[pass], codes[pass], true);
  push_key(keys[pass], codes[pass], false);
}
void filmstrip_after_90_frames(f64) {
  if (++g_frames_started != 90) return;
  push_key(SDLK_F12, SDL_SCANCODE_F12, true);
  push_key(SDLK_F12, SDL_SCANCODE_F12, false);
  step_modal_passes(filmstrip_step);
}

TEST_F(DesktopRun, RewindFilmstripScrubsBackAndCommits) {
  DesktopDescriptor d = g_title_descriptor;
  d.input = filmstrip_after_90_frames;
  g_frames_started = 0;
  RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &d, {{"VANTOR_RUN_FRAMES", "150"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("rewind filmstrip OPEN - guest frozen until it closes (pad B, or Escape; Left/Right scrub, A "
                       "or Enter commits)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("rewind filmstrip CLOSED after "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit: RUN_FRAMES reached after 150 frames"), std::string::npos) << r.out;
  // Armed once: the committed rewind kept the ring.
  const std::string armed = "[snes_rewind] 60 snapshots every 6 frames (6.0s of history)\n";
  size_t first = r.out.find(armed);
  EXPECT_NE(first, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(armed, first + 1), std::string::npos) << r.out;
}

// An unattended run with --framedump: every frame from the start frame on
// leaves its summary, work RAM, picture and video files.
TEST_F(DesktopRun, FrameDumpFolderGetsEveryFrame) {
  const std::string out = dir.path() + "/dump";
  RunResult r = run({"orvale", "--no-launcher", "--config", config, "--framedump", out, rom}, &g_title_descriptor,
                    {{"VANTOR_RUN_FRAMES", "10"},
                     {"VANTOR_FRAMEDUMP_PIXELS", "1"},
                     {"VANTOR_FRAMEDUMP_VIDEO", "1"},
                     {"VANTOR_FRAMEDUMP_START", "3"}});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("framedump: writing to '" + out + "' frames 3..4294967295"), std::string::npos) << r.out;
  for (u32 f = 0; f < 12; f++) {
    char base[64];
    snprintf(base, sizeof base, "/frame_%06u", f);
    const std::string name = out + base;
    const bool dumped = f >= 3 && f <= 9;
    const std::string json = read_text_file(name + ".json");
    EXPECT_EQ(!json.empty(), dumped) << name;
    if (!dumped) continue;
    EXPECT_TRUE(JsonCheck::valid(json)) << json;
    const std::string wram = read_text_file(name + "_wram.bin");
    ASSERT_EQ(wram.size(), 131072u) << name;
    char crc[16];
    snprintf(crc, sizeof crc, "0x%08X", crc32_digest(wram.data(), wram.size()));
    EXPECT_NE(json.find(crc), std::string::npos) << name << " " << json;
    const std::string bmp = read_text_file(name + ".bmp");
    ASSERT_GE(bmp.size(), 54u) << name;
    i32 w = 0, h = 0;
    memcpy(&w, &bmp[18], 4);
    memcpy(&h, &bmp[22], 4);
    EXPECT_EQ(h, -224) << name;
    EXPECT_EQ(bmp.size(), 54u + (size_t)w * 224 * 4) << name;
    EXPECT_EQ(read_text_file(name + "_vram.bin").size(), 65536u) << name;
    EXPECT_EQ(read_text_file(name + "_cgram.bin").size(), 512u) << name;
    const std::string ppu = read_text_file(name + "_ppu.json");
    EXPECT_TRUE(JsonCheck::valid(ppu)) << ppu;
  }
}

// Run-ahead's hidden frames leave nothing in the dump: the same files, with
// the same contents, as a run without it.
TEST_F(DesktopRun, FrameDumpWithRunAheadMatchesThePlainRun) {
  auto dump = [&](const char* folder, const char* runahead) {
    std::ofstream(config) << "[General]\nRunAhead = " << runahead << "\n";
    const std::string out = dir.path() + "/" + folder;
    RunResult r = run({"orvale", "--no-launcher", "--config", config, "--framedump", out, rom}, &g_title_descriptor,
                      {{"VANTOR_RUN_FRAMES", "8"}});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::vector<std::string> files;
    for (u32 f = 0; f < 40; f++) {
      char base[64];
      snprintf(base, sizeof base, "/frame_%06u", f);
      for (const char* suffix : {".json", "_wram.bin"}) {
        const std::string bytes = read_text_file(out + base + suffix);
        if (!bytes.empty()) files.push_back(std::string(base) + suffix + ":" + bytes);
      }
    }
    return files;
  };
  const std::vector<std::string> plain = dump("plain", "0");
  ASSERT_EQ(plain.size(), 16u);
  EXPECT_TRUE(dump("ahead", "2") == plain);
}

// Scripted runs over a game that, once per frame in its vertical-blank
// interrupt, counts in $10 and gathers the auto-read pad register $4218 into
// $20. (The auto-read takes the pads of the frame that follows, so a plain
// copy would be cleared again by the frame in which a press runs out.)
class ScriptRun : public DesktopRun {
 protected:
  std::string script = dir.path() + "/s.txt";

  void SetUp() override {
    DesktopRun::SetUp();
    Asm a(0x8000);
    a.b({0x78, 0x18, 0xFB});                // SEI / CLC / XCE
    a.b({0xE2, 0x20, 0xC2, 0x10});          // SEP #$20 / REP #$10
    a.op_w(0xA2, 0x1FFF).b({0x9A});         // LDX #$1FFF / TXS
    a.op_b(0xA9, 0x81).op_w(0x8D, 0x4200);  // NMI and the pad read on
    const u32 idle = a.here();
    a.branch(0x80, idle);
    const u32 nmi = a.here();
    a.op_w(0xAD, 0x4210).op_b(0xE6, 0x10);  // acknowledge / INC $10
    const u32 reading = a.here();
    a.op_w(0xAD, 0x4212).op_b(0x29, 0x01).branch(0xD0, reading);
    a.op_w(0xAD, 0x4218).op_b(0x05, 0x20).op_b(0x85, 0x20).b({0x40});  // LDA $4218 / ORA $20 / STA $20 / RTI
    RomSpec spec;
    std::vector<u8> image = build_rom(spec);
    rom_put(image, spec, 0x8000, a.bytes);
    rom_put(image, spec, 0xFFEA, {(u8)nmi, (u8)(nmi >> 8)});
    write_all(rom, image);
  }
  RunResult run_script(const std::string& text, const DesktopDescriptor* descriptor = &g_title_descriptor) {
    std::ofstream(script) << text;
    return run({"orvale", "--no-launcher", "--config", config, "--script", script, rom}, descriptor);
  }
};

TEST_F(ScriptRun, WaitsForTheGameThenQuits) {
  RunResult r = run_script("until 0010 == 3C\nquit\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("script: loaded 2 entries from '" + script + "'\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("until 00010 ok after "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" quit\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit: script quit after "), std::string::npos) << r.out;
}

TEST_F(ScriptRun, PressReachesTheGameThroughTheInputWord) {
  RunResult r = run_script("press a 5\nuntil 0020 != 0 30\nreset\nquit\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("until 00020 ok after "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("console reset"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit: script quit after "), std::string::npos) << r.out;
}

// A title's frame hook reads the console's frame-hidden flag: set on every
// turbo frame but each 16th, whose picture is the one shown, and clear
// without turbo.
void print_hidden_frames(u32 frame) {
  if (g_snes && g_snes->frame_hidden) fprintf(stderr, "hidden %u\n", frame);
}

TEST_F(ScriptRun, TurboHidesAllButEverySixteenthFrameFromTheTitle) {
  DesktopDescriptor d = g_title_descriptor;
  d.frame = print_hidden_frames;
  RunResult r = run_script("wait 20\nturbo on\nwait 40\nturbo off\nwait 20\nquit\n", &d);
  ASSERT_EQ(r.exit_code, 0) << r.out;
  std::vector<u32> hidden;
  for (size_t at = r.out.find("hidden "); at != std::string::npos; at = r.out.find("hidden ", at + 1))
    hidden.push_back((u32)strtoul(r.out.c_str() + at + 7, nullptr, 10));
  ASSERT_GE(hidden.size(), 30u) << r.out;
  // One unbroken turbo stretch after the first 20 frames, with its
  // multiples of 16 shown, and nothing hidden once turbo is off.
  EXPECT_GT(hidden.front(), 20u);
  std::vector<u32> stretch;
  for (u32 f = hidden.front(); f <= hidden.back(); ++f)
    if (f % 16 != 0) stretch.push_back(f);
  EXPECT_EQ(hidden, stretch) << r.out;
  EXPECT_LT(hidden.front() / 16, hidden.back() / 16) << "the stretch holds a shown frame";
  u32 last_frame = 0;
  sscanf(r.out.c_str() + r.out.find("exit: script quit after ") + 24, "%u", &last_frame);
  EXPECT_GE(last_frame, hidden.back() + 15) << r.out;
}

TEST_F(ScriptRun, UntilThatNeverMatchesExitsWithThree) {
  RunResult r = run_script("until 0100 == 5 60\n");
  EXPECT_EQ(r.exit_code, 3) << r.out;
  EXPECT_NE(r.out.find("until 00100 timed out after 60 frames\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit: script until timed out after 60 frames"), std::string::npos) << r.out;
}

// A title's sound player that says on standard output each time its reset
// operation is called; its other two operations are never called.
void player_reset(AudioPlayer*, f64 position) {
  printf("player reset %g\n", position);
  fflush(stdout);
}
const AudioPlayerOps kPlayerOps = {{nullptr, nullptr}, player_reset};
AudioPlayer g_player = {&kPlayerOps};
AudioPlayer* make_player() { return &g_player; }

TEST_F(ScriptRun, TheAudioPlayerIsResetWhenMadeAndAtEveryConsoleReset) {
  DesktopDescriptor d = g_title_descriptor;
  d.audio_player_factory = make_player;
  RunResult r = run_script("wait 3\nreset\nwait 2\nreset\nquit\n", &d);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::vector<std::string> calls;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("player reset ", 0) == 0) calls.push_back(line);
    for (const char* logged : {"SPC player initialized", "console reset"})
      if (line.find(logged) != std::string::npos) calls.push_back(logged);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"player reset 0", "SPC player initialized", "console reset",
                                             "player reset -1", "console reset", "player reset -1"}))
      << r.out;
}

// A dump that could not write every file says so with the first file and
// the reason, and the run goes on to its end.
TEST_F(ScriptRun, AFailedDumpIsReportedAndTheRunGoesOn) {
  const std::string dumps = dir.path() + "/dumps";
  ASSERT_EQ(mkdir(dumps.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dumps + "/x.regs.json").c_str(), 0777), 0);
  const std::string users = dir.path() + "/users.txt";
  std::ofstream(users) << "the user's";
  ASSERT_EQ(link(users.c_str(), (dumps + "/z.wram.bin").c_str()), 0);
  std::ofstream(script) << "wait 1\ndump x\ndump y\ndump z\nquit\n";
  RunResult r = run({"orvale", "--no-launcher", "--config", config, "--script", script, rom}, &g_title_descriptor,
                    {{"VANTOR_DUMP_DIR", dumps}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("state_dump: cannot open '" + dumps + "/x.regs.json': it is a folder\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" dump x failed: cannot write '" + dumps + "/x.regs.json': it is a folder\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(" dump x ok"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" dump y ok\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" dump z failed: cannot write '" + dumps + "/z.wram.bin': it is a hard link to another file\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read_text_file(users), "the user's");
  EXPECT_NE(r.out.find("exit: script quit after "), std::string::npos) << r.out;
}

// A damaged slot under loadstate: the slot line, then the failure with the
// file and the reason, the step said to have failed, and the run goes on.
TEST_F(ScriptRun, AFailedLoadstateIsReportedAndTheRunGoesOn) {
  ASSERT_EQ(mkdir((dir.path() + "/saves").c_str(), 0777), 0);
  std::string noise(1000, 'x');
  u32 seed = 12345;
  for (char& c : noise) c = char((seed = seed * 1103515245 + 12345) >> 16);
  noise[0] = 'x';
  write_all(dir.path() + "/saves/save0.sav", std::vector<u8>(noise.begin(), noise.end()));
  RunResult r = run_script("loadstate 0\nuntil 0010 == 3C\nquit\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("*** Loading slot 01: saves/save0.sav\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("*** Loading slot 01 failed: saves/save0.sav: it is not a save state\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" loadstate 0 failed: it is not a save state\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("until 00010 ok after "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("exit: script quit after "), std::string::npos) << r.out;
}

// An unattended run ends at once, with exit code 2 and the reason, when its
// script cannot be opened or its dump folder cannot be written; a refused
// script line ends it with a reason that names the line.
TEST_F(ScriptRun, UnusableScriptOrDumpFolderEndsTheRun) {
  const std::string missing = dir.path() + "/none.txt";
  RunResult r = run({"orvale", "--no-launcher", "--config", config, "--script", missing, rom});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_NE(r.out.find("script: cannot open '" + missing + "': No such file or directory\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("entering main loop"), std::string::npos) << r.out;

  r = run({"orvale", "--no-launcher", "--config", config, "--framedump", "/proc/nope/fd", rom});
  EXPECT_EQ(r.exit_code, 2) << r.out;
  EXPECT_NE(r.out.find("framedump: cannot write to '/proc/nope/fd': No such file or directory\n"),
            std::string::npos)
      << r.out;

  r = run_script("press a 5\nturbo maybe\nquit\n");
  EXPECT_EQ(r.exit_code, 3) << r.out;
  EXPECT_NE(r.out.find("script: line 2: expected 'turbo on' or 'turbo off': turbo maybe\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("exit: script refused line 2 (expected 'turbo on' or 'turbo off') after "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("until timed out"), std::string::npos) << r.out;
}

// Damaged and hostile user files: a configuration that includes itself, and
// FIFOs in place of every file start-up reads, neither hang nor crash the
// program, and the user's files are left as they were.
TEST_F(DesktopRun, HostileFilesNeitherHangNorGetReplaced) {
  program_in_dir = true;
  RomSpec spec;
  spec.code = {0x78, 0xE6, 0x10, 0x80, 0xFC};
  spec.cart_type = 0x02;  // ROM, RAM and battery
  spec.ram_size = 3;      // 8 KiB
  write_all(rom, build_rom(spec));
  std::string loop = "[General]\nAutosave = 1\n";
  for (int i = 0; i < 5; i++) loop += "!include config.ini\n";
  std::ofstream(config) << loop;
  ASSERT_EQ(mkdir((dir.path() + "/saves").c_str(), 0777), 0);
  const std::string resume = dir.path() + "/resume.sav";
  for (const char* name : {"/keybinds.ini", "/config.local.ini", "/saves/save.srm", "/saves/save0.sav", "/resume.sav"})
    ASSERT_EQ(mkfifo((dir.path() + name).c_str(), 0666), 0) << name;

  // A read that waited on a FIFO would wait for ever (the test's time limit
  // ends that); the run must get through start-up and play all its frames.
  RunResult r = run({"orvale", "--no-launcher", "--config", config, "--resume-state", resume, rom}, &g_title_descriptor,
                    {{"VANTOR_RUN_FRAMES", "30"}});
  EXPECT_EQ(r.exit_code, 1) << r.out;  // the battery save was not written
  EXPECT_NE(r.out.find("exit: RUN_FRAMES reached after 30 frames"), std::string::npos) << r.out;
  EXPECT_EQ(read_text_file(config), loop);
  EXPECT_NE(r.out.find("battery save saves/save.srm cannot be read: it is not a regular file; this run will not "
                       "write over it\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("battery save saves/save.srm was not written: it could not be read at start (it is not a "
                       "regular file); this run's battery RAM is in saves/save.srm.session-1\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("resume state FAILED to load (kept): " + resume + ": it is not a regular file"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("*** Loading slot 01 failed: saves/save0.sav: it is not a regular file"), std::string::npos)
      << r.out;
  struct stat st;
  for (const char* name : {"/keybinds.ini", "/saves/save.srm"}) {
    ASSERT_EQ(lstat((dir.path() + name).c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
  }
  EXPECT_EQ(read_text_file(dir.path() + "/saves/save.srm.session-1").size(), 8192u);

  // A FIFO as the configuration file itself: the defaults run.
  remove(config.c_str());
  remove((dir.path() + "/saves/save.srm").c_str());
  ASSERT_EQ(mkfifo(config.c_str(), 0666), 0);
  r = run({"orvale", "--no-launcher", "--config", config, rom}, &g_title_descriptor, {{"VANTOR_RUN_FRAMES", "30"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Warning: Unable to read config file " + config), std::string::npos) << r.out;
  ASSERT_EQ(stat(config.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// What publishes killed midway left beside the files the program publishes
// goes at start-up: only an old regular file of such a file's own name and
// ".vantor-tmp-", with no second name, and never what a link of that name
// points at. The user's own files go nowhere, whatever their names, a
// "config.ini.tmp-backup" beside the configuration too. A leftover written a
// minute ago may be another running copy's publish and stays; one just past
// the bound goes.
TEST_F(DesktopRun, StartUpRemovesOnlyStaleTemporariesOfItsOwnFiles) {
  program_in_dir = true;  // keybinds.ini's folder is dir
  TempDir outside;
  const std::string precious = outside.path() + "/precious";
  std::ofstream(precious) << "precious";
  const std::string saves = dir.path() + "/saves", mods = dir.path() + "/mods/preloaded";
  ASSERT_EQ(mkdir(saves.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir.path() + "/mods").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(mods.c_str(), 0777), 0);
  const long old = kStaleTemporarySeconds + 60;
  const std::vector<std::string> stale = {saves + "/save.srm.vantor-tmp-abc123",
                                          saves + "/save0.sav.thumb.vantor-tmp-0z0z0z",
                                          saves + "/save3.sav.vantor-tmp-k2k2k2",
                                          saves + "/save.srm.session-1.vantor-tmp-s1s1s1",
                                          dir.path() + "/config.ini.vantor-tmp-zzzzzz",
                                          dir.path() + "/keybinds.ini.vantor-tmp-b7b7b7",
                                          mods + "/state.toml.vantor-tmp-mmmmmm",
                                          dir.path() + "/config.ini.vantor-tmp-p0p0p0"};
  const std::string& just_past = stale.back();
  const std::string minute_old = dir.path() + "/config.ini.vantor-tmp-m1m1m1";
  std::vector<std::string> kept;
  for (const std::string& folder : {dir.path(), saves})
    for (const char* name : {"/thesis.tmp-backup", "/holiday.jpg.tmp-edited", "/notes.txt.tmp-2026v1",
                             "/budget.xlsx.tmp-q12026", "/photo.png.tmp-abc123"})
      kept.push_back(folder + name);
  const std::string fresh = saves + "/save3.sav.vantor-tmp-f1f1f1", older = saves + "/save.srm.tmp";
  kept.push_back(fresh);
  kept.push_back(older);
  kept.push_back(minute_old);
  for (const char* name : {"/config.ini.tmp-backup", "/config.ini.tmp-zzzzzz"}) kept.push_back(dir.path() + name);
  kept.push_back(saves + "/save.srm.tmp-abc123");
  for (const std::string& name : stale) std::ofstream(name) << "cut";
  for (const std::string& name : kept) std::ofstream(name) << "the user's";
  const std::string link = saves + "/save1.sav.vantor-tmp-qqqqqq", hard = dir.path() + "/config.ini.vantor-tmp-hhhhhh";
  ASSERT_EQ(symlink(precious.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(precious.c_str(), hard.c_str()), 0);
  for (const std::string& name : stale) ASSERT_TRUE(age_entry(name, old)) << name;
  for (const std::string& name : kept) ASSERT_TRUE(name == fresh || age_entry(name, old)) << name;
  ASSERT_TRUE(age_entry(link, old));
  ASSERT_TRUE(age_entry(precious, old));
  ASSERT_TRUE(age_entry(minute_old, 60));
  ASSERT_TRUE(age_entry(just_past, kStaleTemporarySeconds + 1));
  RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &g_title_descriptor,
                    {{"VANTOR_RUN_FRAMES", "3"}});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  for (const std::string& name : stale) EXPECT_NE(access(name.c_str(), F_OK), 0) << name;
  for (const std::string& name : kept) EXPECT_EQ(read_text_file(name), "the user's") << name;
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(read_text_file(hard), "precious");
  EXPECT_EQ(read_text_file(precious), "precious");
  EXPECT_NE(r.out.find("removed 4 stale temporary files in " + saves + "\n"), std::string::npos) << r.out;
}

// An oversized battery save survives whole as ".orig" across runs.
TEST_F(DesktopRun, OversizedBatterySaveIsKept) {
  RomSpec spec;
  spec.code = {0x78, 0xE6, 0x10, 0x80, 0xFC};
  spec.cart_type = 0x02;  // ROM, RAM and battery
  spec.ram_size = 3;      // 8 KiB
  write_all(rom, build_rom(spec));
  ASSERT_EQ(mkdir((dir.path() + "/saves").c_str(), 0777), 0);
  const std::string srm = dir.path() + "/saves/save.srm";
  std::vector<u8> big(32768);
  for (size_t i = 0; i < big.size(); i++) big[i] = (u8)(i * 7);
  write_all(srm, big);
  for (int i = 0; i < 2; i++) {
    RunResult r = run({"orvale", "--no-launcher", "--config", config, rom}, &g_title_descriptor,
                      {{"VANTOR_RUN_FRAMES", "2"}});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const bool told = r.out.find("battery save saves/save.srm holds 32768 bytes; this cartridge keeps 8192\n") !=
                      std::string::npos;
    EXPECT_EQ(told, i == 0) << r.out;  // the second run finds the file cut to size
  }
  EXPECT_TRUE(read_text_file(srm + ".orig") == std::string(big.begin(), big.end()));
  EXPECT_EQ(read_text_file(srm).size(), 8192u);
}

}  // namespace
