// The post-mortem report: its members, and the report child processes leave
// when they exit, abort or fault.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "host/desktop_main.h"
#include "host/post_mortem.h"
#include "host/title_glue.h"
#include "runtime/cpu_state.h"
#include "runtime/runtime.h"
#include "support/child_process.h"
#include "support/json_check.h"
#include "support/rom_builder.h"
#include "support/temp_dir.h"

namespace {

std::vector<std::string> files_starting(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) found.push_back(e->d_name);
    closedir(d);
  }
  return found;
}

// The object's own keys, in order (its members start with two blanks).
std::vector<std::string> top_level_keys(const std::string& report) {
  std::vector<std::string> keys;
  std::stringstream s(report);
  for (std::string line; std::getline(s, line);) {
    if (line.size() > 3 && line.compare(0, 3, "  \"") == 0) keys.push_back(line.substr(3, line.find('"', 3) - 3));
  }
  return keys;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Child : ChildRun {
  std::string report;
  int code() const { return WEXITSTATUS(status); }
};

// Runs body in a child process inside folder. The body ends the child
// itself (exit, abort, a fault); returning from it exits with 0 through
// exit(), so the at-exit report runs.
Child run_child(const std::string& folder, const std::function<void()>& body) {
  ChildOptions options;
  options.run_exit_handlers = true;
  ChildRun run = run_in_child(folder, [&] {
    body();
    return 0;
  }, options);
  Child c;
  static_cast<ChildRun&>(c) = run;
  c.report = read_text_file(folder + "/" + kPostMortemReportPath);
  return c;
}

// The whole program on SDL's dummy drivers with a small synthetic ROM.
Child run_program(const std::string& folder, std::vector<std::string> args,
                  std::vector<std::pair<const char*, const char*>> env) {
  std::string rom = folder + "/game.sfc", config = folder + "/c.ini";
  RomSpec spec;
  spec.code = {0x78, 0xE6, 0x10, 0x80, 0xFC};  // SEI; loop: INC $10; BRA loop
  std::vector<u8> bytes = build_rom(spec);
  std::ofstream(rom, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  std::ofstream(config) << "[General]\n";
  if (args.empty()) args = {"orvale", "--no-launcher", "--config", config, rom};
  return run_child(folder, [&] {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    for (auto& [k, v] : env) setenv(k, v, 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    exit(vantor_desktop_main(&g_title_descriptor, (int)args.size(), argv.data()));
  });
}

// ---- Exits of the whole program ------------------------------------------------------

TEST(PostMortemProgram, ANormalQuitAndTheHelpLeaveAnAtExitReport) {
  for (bool help : {false, true}) {
    SCOPED_TRACE(help ? "--help" : "RUN_FRAMES");
    TempDir dir;
    Child c = help ? run_program(dir.path(), {"orvale", "--help"}, {})
                   : run_program(dir.path(), {}, {{"VANTOR_RUN_FRAMES", "3"}});
    ASSERT_TRUE(c.exited()) << c.out;
    EXPECT_EQ(c.code(), 0) << c.out;
    EXPECT_TRUE(JsonCheck::valid(c.report)) << c.report;
    EXPECT_TRUE(has(c.report, "\"reason\": \"atexit\"")) << c.report;
    EXPECT_TRUE(has(c.report, "\"seh\": null,")) << c.report;
    EXPECT_FALSE(has(c.report, "\"fatal\""));
    EXPECT_TRUE(files_starting(dir.path(), "crash_report_").empty());
    EXPECT_TRUE(files_starting(dir.path(), "crash_minidump_").empty());
  }
}

TEST(PostMortemProgram, AFatalErrorLeavesTheFatalMemberAndACopyButNoDump) {
  TempDir dir;
  Child c = run_program(dir.path(), {}, {{"VANTOR_CRASH_TEST", "die"}, {"VANTOR_RUN_FRAMES", "300"}});
  ASSERT_TRUE(c.exited()) << c.out;
  EXPECT_EQ(c.code(), 1) << c.out;
  EXPECT_TRUE(JsonCheck::valid(c.report)) << c.report;
  EXPECT_TRUE(has(c.report, "\"fatal\": \"VANTOR_CRASH_TEST=die drill\"")) << c.report;
  EXPECT_EQ(files_starting(dir.path(), "crash_report_").size(), 1u);
  EXPECT_TRUE(files_starting(dir.path(), "crash_minidump_").empty());
}

TEST(PostMortemProgram, TheCrashDrillFaultsAndLeavesAFaultReportADumpAndACopy) {
  TempDir dir;
  Child c = run_program(dir.path(), {}, {{"VANTOR_CRASH_TEST", "1"}, {"VANTOR_RUN_FRAMES", "300"}});
  EXPECT_TRUE(c.killed_by(SIGSEGV)) << c.status << "\n" << c.out;
  EXPECT_TRUE(has(c.out, "*** CRASH: SIGSEGV (segmentation fault) 11 at 0x")) << c.out;
  EXPECT_TRUE(has(c.out, "    invalid write of address 0x0\n")) << c.out;
  EXPECT_FALSE(has(c.out, "SEH")) << c.out;
  // Both files are named on the terminal, though the process ends at once.
  EXPECT_TRUE(has(c.out, "minidump written: ./crash_minidump_")) << c.out;
  EXPECT_TRUE(has(c.out, "[post_mortem] crash report preserved: ./crash_report_")) << c.out;
  EXPECT_TRUE(JsonCheck::valid(c.report)) << c.report;
  // The reason names the fault's signal; the fault itself stays the seh member.
  EXPECT_TRUE(has(c.report, "\"reason\": \"SIGSEGV\"")) << c.report;
  EXPECT_TRUE(has(c.report, "\"code\": 11,")) << c.report;
  EXPECT_TRUE(has(c.report, "\"access\": \"write\",\n    \"fault_addr\": 0\n")) << c.report;
  EXPECT_EQ(files_starting(dir.path(), "crash_minidump_").size(), 1u);
  EXPECT_EQ(files_starting(dir.path(), "crash_report_").size(), 1u);
}

// A fault signal that another process sent names the sender, and the report
// has no faulting address (the sender's pid is no address).
TEST(PostMortemProgram, ASentFaultSignalNamesTheSender) {
  TempDir dir;
  Child c = run_child(dir.path(), [] {
    post_mortem_install();
    setvbuf(stderr, nullptr, _IOFBF, 4096);  // as the program runs
    fprintf(stderr, "sender %ld\n", (long)getpid());
    kill(getpid(), SIGBUS);
  });
  EXPECT_TRUE(c.killed_by(SIGBUS)) << c.status << "\n" << c.out;
  size_t at = c.out.find("sender ");
  ASSERT_NE(at, std::string::npos) << c.out;
  const std::string pid = c.out.substr(at + 7, c.out.find('\n', at) - at - 7);
  EXPECT_TRUE(has(c.out, "*** CRASH: SIGBUS (bus error) 7 at 0x")) << c.out;
  EXPECT_TRUE(has(c.out, "    sent by process " + pid + "; not a fault of this program\n")) << c.out;
  EXPECT_FALSE(has(c.out, "invalid read")) << c.out;
  EXPECT_TRUE(JsonCheck::valid(c.report)) << c.report;
  EXPECT_TRUE(has(c.report, "\"reason\": \"SIGBUS\"")) << c.report;
  EXPECT_TRUE(has(c.report, "\"code\": 7,")) << c.report;
  EXPECT_FALSE(has(c.report, "\"fault_addr\"")) << c.report;
  EXPECT_TRUE(has(c.out, "[post_mortem] crash report preserved: ./crash_report_")) << c.out;
}

TEST(PostMortemProgram, AnAbortEndsWith134AndASignalReport) {
  TempDir dir;
  Child c = run_child(dir.path(), [] {
    post_mortem_install();
    abort();
  });
  ASSERT_TRUE(c.exited()) << c.out;
  EXPECT_EQ(c.code(), 134);
  EXPECT_TRUE(has(c.out, "*** CRASH (signal 6) in recomp func: ")) << c.out;
  EXPECT_TRUE(has(c.out, "  CpuState: A=")) << c.out;
  EXPECT_TRUE(JsonCheck::valid(c.report)) << c.report;
  EXPECT_TRUE(has(c.report, "\"reason\": \"signal\"")) << c.report;
  EXPECT_TRUE(has(c.report, "\"seh\": null,")) << c.report;
  EXPECT_EQ(files_starting(dir.path(), "crash_report_").size(), 1u);
}

// ---- Members -------------------------------------------------------------------------

void* named_thread(void* ready) {
  pthread_setname_np(pthread_self(), "pm-helper");
  *static_cast<volatile bool*>(ready) = true;
  pause();
  return nullptr;
}

TEST(PostMortemMembers, KeysComeInOrderWithTheGuestStateAndEveryThread) {
  TempDir dir;
  Child c = run_child(dir.path(), [] {
    CpuState seeded = {};
    seeded.A = 0x1234;
    seeded.X = 0x00FF;
    seeded.Y = 7;
    seeded.S = 0x01F0;
    seeded.D = 0x2100;
    seeded.DB = 0x7E;
    seeded.PB = 0x80;
    seeded.P = 0x35;
    seeded.m = 1;
    seeded.e = 1;
    g_cpu = seeded;
    const u32 offsets[] = {0x0100, 0x0080, 0x0000, 0x009E, 0x14C8, 0x1925, 0x18000};
    for (u32 o : offsets)
      for (u32 i = 0; i < 32 && o + i < kWramSize; i++) g_wram[o + i] = (u8)(o + i * 3);
    recomp_stack_reset();
    recomp_stack_push("outer");
    recomp_stack_push("in\"ner\\");
    static volatile bool ready = false;
    pthread_t helper;
    pthread_create(&helper, nullptr, named_thread, (void*)&ready);
    while (!ready) usleep(1000);
    post_mortem_write("atexit", nullptr);
    _exit(0);
  });
  ASSERT_TRUE(JsonCheck::valid(c.report)) << c.report;
  const std::vector<std::string> expected = {
      "reason",      "timestamp",           "build",        "os",           "sdl",          "modules",
      "breadcrumbs", "seh",                 "status",       "cpu",          "wram",         "recomp_stack",
      "stack_balance", "stack_balance_disabled", "unresolved_abandons", "dispatch_log", "ppu_frames", "wram_probes",
      "dma_events",  "execution_share",     "trace_recent",        "dbpb_recent",  "scoped_tripwire", "px_tripwire", "threads"};
  EXPECT_EQ(top_level_keys(c.report), expected);
  EXPECT_TRUE(has(c.report, "    \"A\": 4660, \"X\": 255, \"Y\": 7, \"S\": 496, \"D\": 8448,\n"
                            "    \"DB\": 126, \"PB\": 128, \"P\": 53,\n"
                            "    \"m_flag\": 1, \"x_flag\": 0, \"emulation\": 1\n"))
      << c.report;
  struct Probe {
    const char* label;
    u32 offset, bytes;
  };
  for (Probe p : {Probe{"GameMode_0100", 0x0100, 16}, Probe{"DP_0080", 0x80, 32}, Probe{"DP_low_0000", 0, 32},
                  Probe{"sprite_type_009E", 0x9E, 12}, Probe{"sprite_status_14C8", 0x14C8, 12},
                  Probe{"player_state_1925", 0x1925, 32}, Probe{"init_sig_7F8000", 0x18000, 4}}) {
    // The seeded bytes of overlapping probes: the later seeding wins.
    std::string line = std::string("    \"") + p.label + "\": [";
    size_t at = c.report.find(line);
    ASSERT_NE(at, std::string::npos) << p.label;
    std::string values = c.report.substr(at + line.size(), c.report.find(']', at) - at - line.size());
    int count = 1;
    for (char ch : values) count += ch == ',';
    EXPECT_EQ(count, (int)p.bytes) << p.label << ": " << values;
  }
  EXPECT_TRUE(has(c.report, "\"top\": 2,\n    \"last_func\": \"in\\\"ner\\\\\",\n    \"frames\": [\"in\\\"ner\\\\\",\"outer\"]"))
      << c.report;
  EXPECT_TRUE(has(c.report, "\"name\":\"pm-helper\",\"rip\":0,\"rsp\":0,\"rbp\":0,\"frames\":[]}")) << c.report;
  // The reporting thread has its registers and a walked stack.
  EXPECT_TRUE(has(c.report, "\"frames\":[{\"i\":0,\"pc\":")) << c.report;
}

TEST(PostMortemMembers, WramProbesHoldTheBytesAtTheirOffsets) {
  for (u32 i = 0; i < 0x20; i++) g_wram[0x80 + i] = (u8)(200 + i);
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  post_mortem_cpu_wram(f);
  fclose(f);
  std::string out(text, size);
  free(text);
  std::string expected = "    \"DP_0080\": [";
  for (u32 i = 0; i < 32; i++) expected += (i ? "," : "") + std::to_string(200 + i);
  EXPECT_TRUE(has(out, expected + "],\n")) << out;
  EXPECT_TRUE(has(out, "\n  },\n")) << out;
}

TEST(PostMortemMembers, TheRecompStackListsTheInnermost64Names) {
  std::vector<std::string> names;
  std::vector<const char*> pointers;
  for (int i = 0; i < 70; i++) names.push_back("f" + std::to_string(i));
  for (auto& n : names) pointers.push_back(n.c_str());
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  post_mortem_recomp_stack(f, 70, "f69", pointers.data());
  fclose(f);
  std::string out(text, size);
  free(text);
  std::string frames;
  for (int i = 63; i >= 0; i--) frames += std::string(i == 63 ? "" : ",") + "\"f" + std::to_string(i) + "\"";
  EXPECT_EQ(out, "  \"recomp_stack\": {\n    \"top\": 70,\n    \"last_func\": \"f69\",\n    \"frames\": [" + frames +
                     "]\n  },\n");
}

// ---- Faults inside the writer --------------------------------------------------------

__attribute__((no_sanitize("null"))) void faulting_members(FILE*) {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}
void blocking_members(FILE*) {
  for (;;) pause();
}

TEST(PostMortemWriter, AFaultInTheExtraMembersEndsWithTheSecondReport) {
  TempDir dir;
  Child c = run_child(dir.path(), [] {
    post_mortem_install();
    post_mortem_set_extra_members(faulting_members);
    exit(0);  // the at-exit report faults in the hook
  });
  EXPECT_TRUE(c.killed_by(SIGSEGV)) << c.status << "\n" << c.out;
  EXPECT_TRUE(JsonCheck::valid(c.report)) << c.report;
  EXPECT_TRUE(has(c.report, "\"reason\": \"SIGSEGV\"")) << c.report;
  EXPECT_TRUE(has(c.report, "\"threads\": []\n}")) << c.report;
}

TEST(PostMortemWriter, ABlockedWriterIsEndedByTheAlarm) {
  TempDir dir;
  Child c = run_child(dir.path(), [] {
    post_mortem_install();
    post_mortem_set_extra_members(blocking_members);
    raise(SIGSEGV);
  });
  EXPECT_TRUE(c.killed_by(SIGALRM)) << c.status << "\n" << c.out;
  EXPECT_TRUE(has(c.out, "*** CRASH: SIGSEGV (segmentation fault) 11")) << c.out;
}

}  // namespace
