// The post-mortem report: its members, and the report child processes leave
// when they exit, abort or fault.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "services/host_log.h"
#include "support/child_process.h"
#include "support/json_check.h"
#include "support/rom_builder.h"
#include "support/sdl_env.h"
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

// "" for anything but a regular file: a FIFO at the name would wait for a
// writer.
std::string regular_file_text(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? read_text_file(path) : "";
}

struct Child : ChildRun {
  std::string report;
  int code() const { return WEXITSTATUS(status); }
};

ChildOptions with_exit_handlers() {
  ChildOptions options;
  options.run_exit_handlers = true;
  return options;
}

// Runs body in a child process inside folder. The body ends the child
// itself (exit, abort, a fault); returning from it exits with 0 through
// exit(), so the at-exit report runs.
Child run_child(const std::string& folder, const std::function<void()>& body,
                ChildOptions options = with_exit_handlers()) {
  ChildRun run = run_in_child(folder, [&] {
    body();
    return 0;
  }, options);
  Child c;
  static_cast<ChildRun&>(c) = run;
  c.report = regular_file_text(folder + "/" + kPostMortemReportPath);
  return c;
}

// The whole program on SDL's dummy drivers with a small synthetic ROM;
// before runs in the child first.
Child run_program(const std::string& folder, std::vector<std::string> args,
                  std::vector<std::pair<const char*, const char*>> env, const std::function<void()>& before = {}) {
  std::string rom = folder + "/game.sfc", config = folder + "/c.ini";
  RomSpec spec;
  spec.code = {0x78, 0xE6, 0x10, 0x80, 0xFC};  // SEI; loop: INC $10; BRA loop
  std::vector<u8> bytes = build_rom(spec);
  std::ofstream(rom, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
  std::ofstream(config) << "[General]\n";
  if (args.empty()) args = {"orvale", "--no-launcher", "--config", config, rom};
  return run_child(folder, [&] {
    if (before) before();
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIO_DRIVER", "dummy", 1);
    for (auto& [k, v] : env) setenv(k, v, 1);
    if (!sdl_reread_environment()) exit(125);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    exit(vantor_desktop_main(&g_title_descriptor, (int)args.size(), argv.data()));
  });
}

// ---- Threads of a report -------------------------------------------------------------

struct Frame {
  u64 pc = 0;
  std::string name, file;
  unsigned long line = 0;
};

struct ThreadEntry {
  long tid = 0;
  std::string name;
  u64 rip = 0, rsp = 0, rbp = 0;
  std::vector<Frame> frames;
};

// Where the value of "key": begins in text at or after from.
size_t value_at(const std::string& text, const std::string& key, size_t from) {
  size_t at = text.find("\"" + key + "\":", from);
  return at == std::string::npos ? at : at + key.size() + 3;
}

u64 number_of(const std::string& text, const std::string& key, size_t from) {
  size_t at = value_at(text, key, from);
  return at == std::string::npos ? 0 : strtoull(text.c_str() + at, nullptr, 10);
}

// A string value as written, escapes kept.
std::string string_of(const std::string& text, const std::string& key, size_t from) {
  size_t at = value_at(text, key, from);
  if (at == std::string::npos || text[at] != '"') return "";
  size_t end = ++at;
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  return text.substr(at, end - at);
}

// The threads member's entries, one a line.
std::vector<ThreadEntry> thread_entries(const std::string& report) {
  std::vector<ThreadEntry> entries;
  std::stringstream s(report);
  for (std::string line; std::getline(s, line);) {
    if (line.rfind("    {\"tid\":", 0) != 0) continue;
    ThreadEntry t;
    t.tid = (long)number_of(line, "tid", 0);
    t.name = string_of(line, "name", 0);
    t.rip = number_of(line, "rip", 0);
    t.rsp = number_of(line, "rsp", 0);
    t.rbp = number_of(line, "rbp", 0);
    for (size_t at = line.find("{\"i\":", line.find("\"frames\":[")); at != std::string::npos;
         at = line.find("{\"i\":", at + 1))
      t.frames.push_back({number_of(line, "pc", at), string_of(line, "name", at), string_of(line, "file", at),
                          (unsigned long)number_of(line, "line", at)});
    entries.push_back(t);
  }
  return entries;
}

const ThreadEntry* entry_named(const std::vector<ThreadEntry>& entries, const std::string& name) {
  for (const ThreadEntry& t : entries)
    if (t.name == name) return &t;
  return nullptr;
}

const Frame* frame_in(const ThreadEntry& t, const std::string& function) {
  for (const Frame& f : t.frames)
    if (f.name.rfind(function, 0) == 0) return &f;
  return nullptr;
}

bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A thread parked in a known place: it names itself, tells its id and stack
// on standard error and waits for ever.
__attribute__((noinline)) void parked_in_known_function() {
  for (;;) pause();
}
constexpr unsigned long kParkedLine = __LINE__ - 2;  // the pause() call above

// Tells start_thread that the thread has set itself up.
void mark_ready(void* ready) {
  auto* flag = static_cast<std::atomic<bool>*>(ready);
  flag->store(true);
  flag->notify_one();
}

void* parked_thread(void* ready) {
  pthread_setname_np(pthread_self(), "pm-parked");
  pthread_attr_t attr;
  void* low = nullptr;
  size_t size = 0;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  fprintf(stderr, "parked %ld %llu %llu\n", (long)gettid(), (unsigned long long)(uintptr_t)low,
          (unsigned long long)((uintptr_t)low + size));
  fflush(stderr);
  mark_ready(ready);
  parked_in_known_function();
  return nullptr;
}

struct ParkedInfo {
  long tid = 0;
  u64 stack_low = 0, stack_high = 0;
};

ParkedInfo parked_info(const std::string& out) {
  ParkedInfo p;
  size_t at = out.find("parked ");
  if (at != std::string::npos)
    sscanf(out.c_str() + at, "parked %ld %llu %llu", &p.tid, (unsigned long long*)&p.stack_low,
           (unsigned long long*)&p.stack_high);
  return p;
}

void start_thread(void* (*body)(void*)) {
  static std::atomic<bool> ready;
  ready = false;
  pthread_t thread;
  pthread_create(&thread, nullptr, body, &ready);
  pthread_detach(thread);
  ready.wait(false);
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

// The drill's report holds every thread with its registers and a walked
// stack, named as in the source, with file and line for the program's code.
TEST(PostMortemProgram, TheCrashDrillReadsEveryThreadWithSourceNamesAndLines) {
  TempDir dir;
  Child c = run_program(dir.path(), {}, {{"VANTOR_CRASH_TEST", "1"}, {"VANTOR_RUN_FRAMES", "300"}},
                        [] { start_thread(parked_thread); });
  EXPECT_TRUE(c.killed_by(SIGSEGV)) << c.status << "\n" << c.out;
  ASSERT_TRUE(JsonCheck::valid(c.report)) << c.report;
  const std::vector<ThreadEntry> entries = thread_entries(c.report);
  ASSERT_GE(entries.size(), 2u) << c.report;
  for (const ThreadEntry& t : entries) {
    SCOPED_TRACE(t.name);
    EXPECT_NE(t.rip, 0u);
    EXPECT_NE(t.rsp, 0u);
    ASSERT_FALSE(t.frames.empty()) << c.report;
    for (const Frame& f : t.frames) EXPECT_NE(f.name.rfind("_Z", 0), 0u) << "still mangled: " << f.name;
  }

  const ParkedInfo parked = parked_info(c.out);
  const ThreadEntry* p = entry_named(entries, "pm-parked");
  ASSERT_NE(p, nullptr) << c.report;
  EXPECT_EQ(p->tid, parked.tid);
  EXPECT_GE(p->rsp, parked.stack_low);
  EXPECT_LT(p->rsp, parked.stack_high);
  EXPECT_EQ(p->frames[0].pc, p->rip);  // the walk starts where the thread was stopped
  const Frame* known = frame_in(*p, "(anonymous namespace)::parked_in_known_function()");
  ASSERT_NE(known, nullptr) << c.report;
  // Absolute, as the build folder makes it.
  EXPECT_EQ(known->file.rfind('/', 0), 0u) << known->file;
  EXPECT_EQ(known->file.find("/../"), std::string::npos) << known->file;
  EXPECT_TRUE(ends_with(known->file, "/tests/host/post_mortem_test.cpp")) << known->file;
  EXPECT_EQ(known->line, kParkedLine);
  EXPECT_NE(frame_in(*p, "(anonymous namespace)::parked_thread(void*)"), nullptr) << c.report;

  // The faulting thread's walk starts at the faulting write, in the drill.
  const ThreadEntry* faulting = nullptr;
  for (const ThreadEntry& t : entries)
    if (frame_in(t, "crash_test_tick()")) faulting = &t;
  ASSERT_NE(faulting, nullptr) << c.report;
  EXPECT_EQ(faulting->frames[0].pc, faulting->rip);
  EXPECT_TRUE(ends_with(faulting->frames[0].file, "/services/crash_report.cpp")) << c.report;
  EXPECT_GT(faulting->frames[0].line, 0u);
  const Frame* loop = frame_in(*faulting, "host_main_loop(");
  ASSERT_NE(loop, nullptr) << c.report;
  EXPECT_TRUE(ends_with(loop->file, "/host/main_loop.cpp")) << loop->file;
}

// Standard error fully buffered, so that text waits in its buffer when the
// crash comes, on a fresh stream: the one a child inherits has been used by
// the test process's earlier tests (some capture it), and setvbuf on it did
// not keep the next line whole in the new buffer. Reopened for appending,
// it goes on at the end of the child's output.
void full_stderr_buffer() {
  static char buffer[4096];
  fflush(stderr);
  if (freopen(nullptr, "a", stderr)) setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
}

// A fault signal that another process sent names the sender, and the report
// has no faulting address (the sender's pid is no address).
TEST(PostMortemProgram, ASentFaultSignalNamesTheSender) {
  TempDir dir;
  Child c = run_child(dir.path(), [] {
    post_mortem_install();
    full_stderr_buffer();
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

// The reporting thread's registers and its walk come from one context, so
// its first frame is the instruction rip names, however the program ends.
TEST(PostMortemProgram, TheReportingThreadsFirstFrameIsItsRip) {
  struct End {
    const char* name;
    void (*end)();
  } ends[] = {
      {"exit", [] { exit(0); }},
      {"abort", [] { abort(); }},
      {"fatal error", [] { host_fatal("pm drill"); }},
  };
  for (const End& end : ends) {
    SCOPED_TRACE(end.name);
    TempDir dir;
    Child c = run_child(dir.path(), [&] {
      setenv("VANTOR_NO_MESSAGE_BOX", "1", 1);
      post_mortem_install();
      fprintf(stderr, "reporter %ld\n", (long)gettid());
      fflush(stderr);
      end.end();
    });
    ASSERT_TRUE(JsonCheck::valid(c.report)) << c.out << c.report;
    long reporter = 0;
    if (size_t at = c.out.find("reporter "); at != std::string::npos)
      sscanf(c.out.c_str() + at, "reporter %ld", &reporter);
    const ThreadEntry* self = nullptr;
    const std::vector<ThreadEntry> entries = thread_entries(c.report);
    for (const ThreadEntry& t : entries)
      if (t.tid == reporter) self = &t;
    ASSERT_NE(self, nullptr) << c.out << c.report;
    ASSERT_FALSE(self->frames.empty()) << c.report;
    EXPECT_NE(self->rip, 0u);
    EXPECT_EQ(self->frames[0].pc, self->rip) << c.report;
    // The captured frame appears once: the walk's own frames are not listed above it.
    ASSERT_GE(self->frames.size(), 2u) << c.report;
    EXPECT_NE(self->frames[1].name, self->frames[0].name) << c.report;
    EXPECT_NE(frame_in(*self, "post_mortem_write("), nullptr) << c.report;
  }
}

// ---- Crashes that must still leave their report --------------------------------------

__attribute__((no_sanitize("null"), noinline)) void write_to_null() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

// Holds standard error's stdio lock for good, as a thread blocked in a write
// to a full pipe does. Its name is not UTF-8.
void* stderr_holder_thread(void* ready) {
  pthread_setname_np(pthread_self(), "pm-\xff-err");
  flockfile(stderr);
  mark_ready(ready);
  for (;;) pause();
  return nullptr;
}

// Guest registers a report must show as they are: every one set apart from
// its reset value.
void seed_guest_registers() {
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
}

// The child ends by the fault itself, not by the writer's alarm.
TEST(PostMortemCrash, AFaultWhileAnotherThreadHoldsStandardErrorStillReports) {
  TempDir dir;
  Child c = run_child(dir.path(), [] {
    post_mortem_install();
    seed_guest_registers();
    recomp_stack_reset();
    recomp_stack_push("outer");
    recomp_stack_push("inner");
    start_thread(stderr_holder_thread);
    write_to_null();
  });
  EXPECT_TRUE(c.killed_by(SIGSEGV)) << c.status << "\n" << c.out;
  ASSERT_TRUE(JsonCheck::valid(c.report)) << c.report;
  EXPECT_TRUE(has(c.report, "\"reason\": \"SIGSEGV\"")) << c.report;
  EXPECT_TRUE(has(c.report, "\"access\": \"write\",\n    \"fault_addr\": 0\n")) << c.report;
  EXPECT_NE(entry_named(thread_entries(c.report), "pm-\\u00ff-err"), nullptr) << c.report;
  // The terminal text goes out beside the held lock.
  EXPECT_TRUE(has(c.out, "*** CRASH: SIGSEGV (segmentation fault) 11 at 0x")) << c.out;
  EXPECT_TRUE(has(c.out, "    invalid write of address 0x0\n")) << c.out;
  EXPECT_TRUE(has(c.out, "minidump written: ./crash_minidump_")) << c.out;
  EXPECT_TRUE(has(c.out, "[post_mortem] crash report preserved: ./crash_report_")) << c.out;
  EXPECT_TRUE(has(c.out, "  CpuState: A=1234 X=00FF Y=0007 S=01F0 D=2100 DB=7E PB=80 P=35 m=1 x=0 e=1\n"
                         "Recomp call stack (2 deep):\n  [0] inner\n  [1] outer\n"))
      << c.out;
}

int place_old_report(const char* at, const char*) {
  FILE* f = fopen(at, "w");
  if (!f) return -1;
  fputs("{\"reason\": \"old\"}\n", f);
  fclose(f);
  return chmod(at, 0444);
}

// Whatever stands at the report's name (a link to someone's private file, a
// FIFO, a folder, an old report this user cannot write), the report of a
// crash or a fatal error is written all the same, under the name of its
// copy and with its own reason, and nothing else is copied.
TEST(PostMortemCrash, ABlockedReportNameStillLeavesThisReport) {
  struct Case {
    const char* name;
    int (*place)(const char* at, const char* private_file);
    const char* why;
    bool fatal;  // a fatal error's exit, else a fault
  } cases[] = {
      {"link", [](const char* at, const char* target) { return symlink(target, at); }, "it is a symbolic link", false},
      {"link, fatal error", [](const char* at, const char* target) { return symlink(target, at); },
       "it is a symbolic link", true},
      {"FIFO", [](const char* at, const char*) { return mkfifo(at, 0600); }, "it is not a regular file", false},
      {"folder", [](const char* at, const char*) { return mkdir(at, 0700); }, "it is a folder", false},
      {"old read-only report", place_old_report, "Permission denied", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir, outside;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // the unprivileged child writes here
    const std::string private_file = outside.path() + "/private";
    std::ofstream(private_file) << "private text\n";
    ASSERT_EQ(chmod(private_file.c_str(), 0600), 0);
    const std::string at = dir.path() + "/" + kPostMortemReportPath;
    ASSERT_EQ(k.place(at.c_str(), private_file.c_str()), 0);
    const std::string before = regular_file_text(at);
    Child c = run_child(dir.path(), [&] {
      // Root writes any file: the old report is read-only to users only.
      if (k.place == place_old_report && geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0))
        _exit(91);
      setenv("VANTOR_NO_MESSAGE_BOX", "1", 1);
      post_mortem_install();
      if (k.fatal) host_fatal("pm drill");
      write_to_null();
    });
    if (k.fatal) EXPECT_EQ(c.exit_code(), 1) << c.out;
    else EXPECT_TRUE(c.killed_by(SIGSEGV)) << c.status << "\n" << c.out;
    EXPECT_TRUE(has(c.out, std::string("[post_mortem] cannot write ") + kPostMortemReportPath + ": " + k.why + "\n"))
        << c.out;
    const std::vector<std::string> copies = files_starting(dir.path(), "crash_report_");
    ASSERT_EQ(copies.size(), 1u) << c.out;
    EXPECT_TRUE(has(c.out, "[post_mortem] crash report preserved: ./" + copies[0] + "\n")) << c.out;
    const std::string report = read_text_file(dir.path() + "/" + copies[0]);
    EXPECT_TRUE(JsonCheck::valid(report)) << report;
    EXPECT_TRUE(has(report, k.fatal ? "\"fatal\": \"pm drill\"" : "\"reason\": \"SIGSEGV\"")) << report;
    EXPECT_EQ(regular_file_text(at), before);
    EXPECT_EQ(read_text_file(private_file), "private text\n");
  }
}

// Blocks every signal: a request to it is never answered.
void* deaf_thread(void* ready) {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  fprintf(stderr, "deaf %ld\n", (long)gettid());
  fflush(stderr);
  mark_ready(ready);
  for (;;) pause();
  return nullptr;
}

std::vector<long> tids_after(const std::string& text, const std::string& prefix) {
  std::vector<long> tids;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
    tids.push_back(strtol(text.c_str() + at + prefix.size(), nullptr, 10));
  return tids;
}

// Each thread that never answers costs a bounded wait; two hundred of them
// must not outlast the alarm, and the report names every one.
TEST(PostMortemCrash, AFaultWithTwoHundredDeafThreadsReportsAndListsThem) {
  constexpr int kDeaf = 200;
  TempDir dir;
  Child c = run_child(dir.path(), [] {
    post_mortem_install();
    start_thread(parked_thread);
    for (int i = 0; i < kDeaf; i++) start_thread(deaf_thread);
    write_to_null();
  });
  EXPECT_TRUE(c.killed_by(SIGSEGV)) << c.status << "\n" << c.out;
  ASSERT_TRUE(JsonCheck::valid(c.report)) << c.report;
  std::vector<long> deaf = tids_after(c.out, "deaf ");
  ASSERT_EQ(deaf.size(), (size_t)kDeaf) << c.out;
  const size_t list = c.report.find("  \"threads_unanswered\": [");
  ASSERT_NE(list, std::string::npos) << c.report;
  std::vector<long> listed = tids_after(c.report.substr(list), "{\"tid\":");
  std::sort(deaf.begin(), deaf.end());
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, deaf) << listed.size() << " listed:\n" << c.report.substr(list);
  // The others are read all the same.
  bool faulting_read = false;
  const std::vector<ThreadEntry> entries = thread_entries(c.report);
  for (const ThreadEntry& t : entries) {
    EXPECT_EQ(std::find(deaf.begin(), deaf.end(), t.tid), deaf.end()) << t.tid;
    faulting_read |= frame_in(t, "(anonymous namespace)::write_to_null()") != nullptr;
  }
  EXPECT_TRUE(faulting_read) << c.report;
  const ThreadEntry* parked = entry_named(entries, "pm-parked");
  ASSERT_NE(parked, nullptr) << c.report;
  EXPECT_NE(frame_in(*parked, "(anonymous namespace)::parked_in_known_function()"), nullptr) << c.report;
}

// Records the events of one folder, in the order they happen, as
// "name event" texts.
struct FolderEvents {
  int fd = -1;
  explicit FolderEvents(const std::string& folder) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0 && inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE) < 0) {
      close(fd);
      fd = -1;
    }
  }
  ~FolderEvents() {
    if (fd >= 0) close(fd);
  }
  std::vector<std::string> read_all() const {
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const inotify_event* e = reinterpret_cast<const inotify_event*>(at);
        const std::string name = e->len ? e->name : "";
        if (e->mask & IN_CREATE) events.push_back(name + " create");
        if (e->mask & IN_MODIFY) events.push_back(name + " modify");
        if (e->mask & IN_CLOSE_WRITE) events.push_back(name + " close");
        at += sizeof(inotify_event) + e->len;
      }
    }
    return events;
  }
};

size_t index_of(const std::vector<std::string>& events, const std::string& event, size_t from = 0) {
  for (size_t i = from; i < events.size(); i++)
    if (events[i] == event) return i;
  return std::string::npos;
}

// Standard error may be a pipe nobody reads, where the first line would
// wait for ever: the report is on disk before the crash writes any line
// there, the dump's log line included, and the lines still follow.
TEST(PostMortemCrash, TheReportIsOnDiskBeforeAnyCrashLine) {
  TempDir dir;
  FolderEvents watch(dir.path());
  if (watch.fd < 0) GTEST_SKIP() << "no inotify to see the order of the writes";
  ChildOptions options = with_exit_handlers();
  options.split_streams = true;
  Child c = run_child(dir.path(), [] {
    post_mortem_install();
    close(open("faulting", O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    write_to_null();
  }, options);
  EXPECT_TRUE(c.killed_by(SIGSEGV)) << c.status << "\n" << c.err;
  const std::vector<std::string> events = watch.read_all();
  const size_t fault = index_of(events, "faulting close");
  ASSERT_NE(fault, std::string::npos);
  const size_t written = index_of(events, std::string(kPostMortemReportPath) + " close", fault);
  const size_t first_line = index_of(events, "errors.txt modify", fault);
  ASSERT_NE(written, std::string::npos);
  ASSERT_NE(first_line, std::string::npos) << "no crash line at all";
  EXPECT_LT(written, first_line);
  EXPECT_TRUE(has(c.err, "*** CRASH: SIGSEGV (segmentation fault) 11 at 0x")) << c.err;
  EXPECT_TRUE(has(c.err, "minidump written: ./crash_minidump_")) << c.err;
}

// A thread that waits to be told to end; it ends as soon as the first entry
// of a report is written, so it is among the threads the report lists but
// gone when its own turn comes.
struct EndingThread {
  std::atomic<bool> ready{false}, end{false};
  std::atomic<long> tid{0};
  pthread_t thread;
};

void* ending_thread(void* arg) {
  EndingThread* t = static_cast<EndingThread*>(arg);
  pthread_setname_np(pthread_self(), "pm-ending");
  t->tid = (long)gettid();
  mark_ready(&t->ready);
  t->end.wait(false);
  return nullptr;
}

struct EndOnFirstEntry {
  std::string text;
  EndingThread* thread;
  bool ended = false;
};

ssize_t end_on_first_entry(void* cookie, const char* data, size_t size) {
  EndOnFirstEntry* e = static_cast<EndOnFirstEntry*>(cookie);
  e->text.append(data, size);
  if (!e->ended && has(e->text, "{\"tid\":")) {
    e->ended = true;
    e->thread->end = true;
    e->thread->end.notify_one();
    pthread_join(e->thread->thread, nullptr);
    // Joined, its id may still name a task on its way out for a moment.
    while (syscall(SYS_tgkill, (long)getpid(), e->thread->tid.load(), 0) == 0) sched_yield();
  }
  return (ssize_t)size;
}

// A thread that has ended left no stack to miss: it is not among those that
// did not answer, whether it was asked or the budget was spent before its
// turn.
TEST(PostMortemMembers, AThreadThatEndedIsNotListedAsUnanswered) {
  for (const u64 budget : {kPostMortemThreadBudgetNs, (u64)0}) {
    SCOPED_TRACE(budget ? "asked" : "budget spent");
    TempDir dir;
    Child c = run_child(dir.path(), [budget] {
      EndingThread ending;
      pthread_create(&ending.thread, nullptr, ending_thread, &ending);
      ending.ready.wait(false);
      printf("ending %ld\n", ending.tid.load());
      fflush(stdout);
      EndOnFirstEntry cookie = {"", &ending};
      FILE* f = fopencookie(&cookie, "w", {nullptr, end_on_first_entry, nullptr, nullptr});
      setvbuf(f, nullptr, _IONBF, 0);
      fputs("{\n", f);
      post_mortem_threads_within(f, nullptr, budget);
      fputs("}\n", f);
      fclose(f);
      FILE* out = fopen("threads.json", "w");
      fputs(cookie.text.c_str(), out);
      fclose(out);
      _exit(0);
    });
    ASSERT_TRUE(c.exited()) << c.status << "\n" << c.out;
    const std::string report = read_text_file(dir.path() + "/threads.json");
    ASSERT_TRUE(JsonCheck::valid(report)) << report;
    const std::vector<long> ending = tids_after(c.out, "ending ");
    ASSERT_EQ(ending.size(), 1u) << c.out;
    EXPECT_FALSE(has(report, "{\"tid\":" + std::to_string(ending[0]) + ",")) << report;
    EXPECT_EQ(thread_entries(report).size(), 1u) << report;
  }
}

// Once the budget is spent no other thread is asked; each is listed, and
// the reporting thread is still read.
TEST(PostMortemMembers, ASpentBudgetListsTheThreadsNotRead) {
  TempDir dir;
  Child c = run_child(dir.path(), [] {
    start_thread(parked_thread);
    FILE* f = fopen("threads.json", "w");
    fputs("{\n", f);
    post_mortem_threads_within(f, nullptr, 0);
    fputs("}\n", f);
    fclose(f);
    _exit(0);
  });
  const std::string report = read_text_file(dir.path() + "/threads.json");
  ASSERT_TRUE(JsonCheck::valid(report)) << report;
  const ParkedInfo parked = parked_info(c.out);
  const std::vector<ThreadEntry> entries = thread_entries(report);
  ASSERT_EQ(entries.size(), 1u) << report;
  EXPECT_NE(entries[0].tid, parked.tid);
  EXPECT_FALSE(entries[0].frames.empty()) << report;
  EXPECT_TRUE(has(report, "  \"threads_unanswered\": [{\"tid\":" + std::to_string(parked.tid) +
                              ",\"name\":\"pm-parked\"}]\n}"))
      << report;
}

// ---- Members -------------------------------------------------------------------------

#if defined(__x86_64__)
// Answers on a signal stack of its own, with its stack pointer moved into
// a page that cannot be read, so walking its stack faults.
void* broken_stack_thread(void* ready) {
  static char signal_stack[256 * 1024];
  stack_t alt = {};
  alt.ss_sp = signal_stack;
  alt.ss_size = sizeof signal_stack;
  sigaltstack(&alt, nullptr);
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  char* bad_sp = static_cast<char*>(page) + 2048;
  fprintf(stderr, "broken %ld %llu\n", (long)gettid(), (unsigned long long)(uintptr_t)bad_sp);
  fflush(stderr);
  mark_ready(ready);
  // Both: with frame pointers the walk finds each frame through rbp.
  asm volatile("mov %0, %%rsp\n mov %0, %%rbp\n1: pause\n jmp 1b" : : "r"(bad_sp) : "memory");
  __builtin_unreachable();
}
#endif

void* named_thread(void* ready) {
  pthread_setname_np(pthread_self(), "pm-helper");
  mark_ready(ready);
  for (;;) pause();  // a signal ends a pause
  return nullptr;
}

TEST(PostMortemMembers, KeysComeInOrderWithTheGuestStateAndEveryThread) {
  TempDir dir;
  Child c = run_child(dir.path(), [] {
    seed_guest_registers();
    const u32 offsets[] = {0x0100, 0x0080, 0x0000, 0x009E, 0x14C8, 0x1925, 0x18000};
    for (u32 o : offsets)
      for (u32 i = 0; i < 32 && o + i < kWramSize; i++) g_wram[o + i] = (u8)(o + i * 3);
    recomp_stack_reset();
    recomp_stack_push("outer");
    recomp_stack_push("in\"ner\\");
    start_thread(named_thread);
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
  // Both threads have their registers and a walked stack.
  const std::vector<ThreadEntry> entries = thread_entries(c.report);
  ASSERT_EQ(entries.size(), 2u) << c.report;
  for (const ThreadEntry& t : entries) {
    EXPECT_NE(t.rip, 0u) << t.name;
    EXPECT_FALSE(t.frames.empty()) << t.name;
  }
  EXPECT_NE(entry_named(entries, "pm-helper"), nullptr) << c.report;
}

// Threads whose picture cannot be taken are left out, and the others are
// still read: one blocks every signal (it never answers), one has a stack
// pointer into no memory (its walk faults).
#if defined(__x86_64__)
TEST(PostMortemMembers, ThreadsThatCannotBeReadAreLeftOutOrListedWithoutFrames) {
  TempDir dir;
  Child c = run_child(dir.path(), [] {
    post_mortem_install();
    start_thread(deaf_thread);
    start_thread(broken_stack_thread);
    start_thread(parked_thread);
    post_mortem_write("atexit", nullptr);
    _exit(0);
  });
  ASSERT_TRUE(c.exited()) << c.status << "\n" << c.out;
  ASSERT_TRUE(JsonCheck::valid(c.report)) << c.report;
  const std::vector<ThreadEntry> entries = thread_entries(c.report);
  long deaf = 0, broken = 0;
  unsigned long long broken_rsp = 0;
  if (size_t at = c.out.find("deaf "); at != std::string::npos) sscanf(c.out.c_str() + at, "deaf %ld", &deaf);
  if (size_t at = c.out.find("broken "); at != std::string::npos)
    sscanf(c.out.c_str() + at, "broken %ld %llu", &broken, &broken_rsp);
  ASSERT_NE(deaf, 0) << c.out;
  ASSERT_NE(broken, 0) << c.out;
  const ThreadEntry* broken_entry = nullptr;
  for (const ThreadEntry& t : entries) {
    EXPECT_NE(t.tid, deaf) << c.report;
    if (t.tid == broken) broken_entry = &t;
  }
  ASSERT_NE(broken_entry, nullptr) << c.report;
  EXPECT_EQ(broken_entry->rsp, broken_rsp);
  EXPECT_TRUE(broken_entry->frames.empty()) << c.report;
  // The thread read after the fault is still read whole.
  const ThreadEntry* parked = entry_named(entries, "pm-parked");
  ASSERT_NE(parked, nullptr) << c.report;
  EXPECT_NE(frame_in(*parked, "(anonymous namespace)::parked_in_known_function()"), nullptr) << c.report;
}
#endif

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

#if defined(__x86_64__)
// Captures this frame's context, rbp replaced unless keep_rbp, and walks
// from it.
__attribute__((noinline)) void walk_from_here(bool keep_rbp, u64 rbp, ThreadSample* out, u64* rip, void** caller) {
  ucontext_t uc;
  getcontext(&uc);
  *rip = (u64)uc.uc_mcontext.gregs[REG_RIP];
  if (!keep_rbp) uc.uc_mcontext.gregs[REG_RBP] = (greg_t)rbp;
  *caller = __builtin_return_address(0);
  post_mortem_sample_captured(&uc, out);
  asm volatile("" ::: "memory");  // no tail call: this frame stays live during the walk
}

// The reporting thread's own walk leaves out the walk's frames below its
// stack pointer, and only those: the captured frame and its caller follow,
// whatever rbp holds (its own frame, or in a build without frame pointers
// anything: a zero, some caller's frame).
TEST(PostMortemMembers, TheReportingThreadsWalkIsCutAtItsStackPointer) {
  const struct {
    const char* name;
    bool keep;
    u64 rbp;
  } cases[] = {
      {"its frame pointer", true, 0},
      {"zero", false, 0},
      {"a caller's frame", false, (u64)(uintptr_t)__builtin_frame_address(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadSample sample;
    u64 rip = 0;
    void* caller = nullptr;
    walk_from_here(c.keep, c.rbp, &sample, &rip, &caller);
    EXPECT_EQ(sample.rip, rip);
    if (!c.keep) {
      EXPECT_EQ(sample.rbp, c.rbp);
    }
    ASSERT_GE(sample.count, 2);
    EXPECT_EQ((u64)(uintptr_t)sample.pcs[0], rip);
    EXPECT_EQ(sample.pcs[1], caller);
  }
}
#endif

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

// Standard error is a pipe that is full and that nobody reads, where any
// write would wait for ever. The report and its copy are written all the
// same, every line that cannot go out is dropped, and the crash ends the
// process by its own signal; a writer that never finishes, by the alarm.
TEST(PostMortemWriter, AFullPipeAtStandardErrorStopsNeitherTheReportNorTheEnd) {
  struct Case {
    const char* name;
    void (*crash)();
    int exit_code;       // 128 + the signal for one that ends the process
    const char* reason;  // null: no report can be finished
  } cases[] = {
      {"fault", [] { write_to_null(); }, 128 + SIGSEGV, "SIGSEGV"},
      {"abort", [] { abort(); }, 134, "signal"},
      {"writer that never finishes",
       [] {
         post_mortem_set_extra_members(blocking_members);
         raise(SIGSEGV);
       },
       128 + SIGALRM, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TempDir dir;
    ChildOptions options = with_exit_handlers();
    options.stderr_full_pipe = true;
    options.give_up_seconds = 120;
    Child c = run_child(dir.path(), [&] {
      post_mortem_install();
      full_stderr_buffer();
      fputs("left in the buffer\n", stderr);
      k.crash();
    }, options);
    ASSERT_FALSE(c.gave_up) << "still running";
    EXPECT_EQ(c.exit_code(), k.exit_code) << c.status;
    if (!k.reason) continue;
    ASSERT_TRUE(JsonCheck::valid(c.report)) << c.report;
    EXPECT_TRUE(has(c.report, std::string("\"reason\": \"") + k.reason + "\"")) << c.report;
    const std::vector<std::string> copies = files_starting(dir.path(), "crash_report_");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(read_text_file(dir.path() + "/" + copies[0]), c.report);
  }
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
