// Code regeneration: the project and pack search, the tool probe, pack
// installs, the generator run with its progress protocol, and the rebuild
// script, all over trees and fake tools the tests write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/cmdline.h"
#include "host/codegen.h"
#include "host/desktop_main.h"
#include "host/launcher_bridge.h"
#include "host/launcher_window.h"
#include "host/title_glue.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

// A file that cannot be opened reads as an empty string rather than an error, and the relaunch
// test counts on that when no rom.cfg was written. Opening a FIFO here blocks until a writer opens
// it, which the rebuild test uses as its wait.
std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The path needs a slash: without one, rfind returns npos and the whole name would be taken as the
// folder to create.
void write_file(const std::string& path, const std::string& text, bool executable = false) {
  std::string folder = path.substr(0, path.rfind('/'));
  codegen_mkdir_p(folder.c_str());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before chmod and before anything can run it.
  std::ofstream(path, std::ios::binary) << text;
  if (executable) chmod(path.c_str(), 0755);
}

// Writes the two files that mark a folder as a project root. The search looks for their presence,
// so an empty bank00.cfg is enough, and removing it makes the root unusable.
void make_project(const std::string& root) {
  write_file(root + "/vantor/vantor_cli.py", "# generator\n");
  write_file(root + "/recomp/bank00.cfg", "");
}

// A pack with a cmake, a clang and a python (scripts that do nothing).
void make_pack(const std::string& pack) {
  write_file(pack + "/bin/cmake", "#!/bin/sh\nexit 0\n", true);
  write_file(pack + "/bin/clang", "#!/bin/sh\nexit 0\n", true);
  write_file(pack + "/python/bin/python3", "#!/bin/sh\nexit 0\n", true);
}

// The set-up keeps a pointer to its description, so it outlives each test.
CodegenDesc& shared_desc() {
  static CodegenDesc desc;
  return desc;
}

// Gives each test its own temporary folder and an environment without the machine's own settings.
// SetUp prepares the variables and the description; a test then builds its tree, sets what it
// needs and calls setup() itself, or calls the search functions directly.
class Codegen : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv env;
  CodegenDesc& desc = shared_desc();
  CodegenLauncherFields fields = {};

  void SetUp() override {
    // Any of these set on the machine running the tests could lead a search to a real project,
    // pack or compiler, and the expected paths would no longer hold.
    for (const char* v : {"VANTOR_PROJECT_ROOT", "VANTOR_BUILD_DIR", "VANTOR_FORCE_SETUP", "KELMAR_TOOLCHAIN_DIR",
                          "KELMAR_TOOLCHAIN_CACHE", "KELMAR_DATA_HOME", "LOCALAPPDATA", "XDG_DATA_HOME", "CMAKE",
                          "PYTHON", "PYTHONNOUSERSITE", "CC", "CXX", "SDL3_DIR", "ZLIB_ROOT"})
      env.clear(v);
    env.set("HOME", dir.path() + "/home");
    // getenv returns null for an unset variable, so the usual system folders take its place.
    env.set("PATH", getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    // The description is shared by all tests of the process, so it is reset here. Otherwise the
    // odd display name of the rebuild script test would reach whichever test runs next.
    desc = {};
    desc.display_name = "Orvale";
    desc.cmake_target = "orvale";
    desc.executable_name = "orvale";
    desc.cfg_roots = 1;
  }
  // Kept apart from SetUp because codegen_setup looks at the folders and variables as they are
  // when it is called, so the test must arrange them first. Clearing the fields lets a test call
  // it repeatedly without an earlier result passing for a new one.
  void setup() {
    fields = {};
    codegen_setup(&fields, &desc);
  }
};

// ---- Tables ---------------------------------------------------------------------------

TEST(CodegenTables, ComparesVersions) {
  // Parts compare as numbers, not as text: "V1.2" is older than "1.10" because 2 < 10. A leading v
  // or V is ignored, and an absent part counts as zero, so "1.2.0" is not older than "1.2", while
  // "1.2" is older than "1.2.1".
  const struct {
    const char* current;
    const char* latest;
    bool older;
  } cases[] = {
      {"V1.2", "1.10", true}, {"1.2.0", "1.2", false}, {"1.2", "1.2.1", true}, {"v2.0", "v1.9", false},
      {"1.2", "1.2", false},  {"1.9.9", "1.10.0", true},
  };
  for (auto& c : cases) EXPECT_EQ(codegen_version_older(c.current, c.latest), c.older) << c.current << " " << c.latest;
}

TEST(CodegenTables, ReadsJsonStringMembers) {
  const struct {
    const char* json;
    const char* name;
    u32 size;
    bool found;
    const char* value;
  } cases[] = {
      {R"({"version":"1.2"})", "version", 64, true, "1.2"},
      {R"({"a":"x\ty\n\"q\"\\"})", "a", 64, true, "x\ty\n\"q\"\\"},
      {R"({"a":"\u0041\u00e9\uZZ12!"})", "a", 64, true, "A??ZZ12!"},
      {R"({"a":"end\u00"})", "a", 64, true, "end?00"},
      {R"({"a":""})", "a", 64, false, ""},
      {R"({"b":"x"})", "a", 64, false, ""},
      {R"({"a":"abcdef"})", "a", 4, true, "abc"},
      {"{\n  \"tag_name\" : \"v1.3\"\n}", "tag_name", 64, true, "v1.3"},
      {R"({"tag_name": "v2"})", "tag_name", 64, true, "v2"},
      {R"({"x":"\"tag_name\"","tag_name":"v3"})", "tag_name", 64, true, "v3"},
  };
  for (auto& c : cases) {
    // The starting text shows that a failed lookup also writes: the cases that are not found
    // expect an empty string, not "unchanged".
    char out[64] = "unchanged";
    EXPECT_EQ(codegen_json_get_string(c.json, c.name, out, c.size), c.found) << c.json;
    EXPECT_STREQ(out, c.value) << c.json;
  }
}

struct Seen {
  std::vector<std::pair<float, std::string>> calls;
};
// The user pointer must be a Seen. The text is copied during the call, so the test can compare it
// later, and null gets a visible marker because a std::string cannot be built from a null pointer.
void record(void* user, float fraction, const char* text) {
  static_cast<Seen*>(user)->calls.push_back({fraction, text ? text : "(null)"});
}

TEST(CodegenTables, ReadsProgressLinesAndKeepsTheNewestErrorLines) {
  Seen seen;
  // Error lines are kept in state that outlives a call, so the test empties it before counting and
  // again at the end.
  codegen_clear_errors();
  testing::internal::CaptureStderr();
  codegen_progress_line(R"({"event":"phase","phase":"cfg","pct":0.5})", record, &seen);
  codegen_progress_line(R"({"event":"phase","phase":"cfg","message":"x","pct": 0.25})", record, &seen);
  codegen_progress_line(R"({"event":"phase","phase":"scan"})", record, &seen);
  codegen_progress_line(R"({"event":"phase"})", record, &seen);
  codegen_progress_line(R"({"event":"warn","message":"x"})", record, &seen);
  codegen_progress_line(R"({"event":"log","message":"hello"})", record, &seen);
  codegen_progress_line("error: y\r", record, &seen);
  // Without a callback a log record is dropped altogether: its message is absent from the captured
  // stderr below.
  codegen_progress_line(R"({"event":"log","message":"not for nobody"})", nullptr, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  // A message wins over the phase name, so the second line gives "x" and not "cfg". A record
  // without pct reports -1, and one with neither text passes null. The warn record and the plain
  // error line make no call.
  std::vector<std::pair<float, std::string>> expected = {
      {0.5f, "cfg"}, {0.25f, "x"}, {-1.0f, "scan"}, {-1.0f, "(null)"}, {-1.0f, "hello"}};
  EXPECT_EQ(seen.calls, expected);
  // Log messages and plain lines are echoed with two spaces in front, and the carriage return at
  // the end of "error: y" is removed. Phase and warn records print nothing.
  EXPECT_EQ(err, "  hello\n  error: y\n");
  const char* lines[8];
  ASSERT_EQ(codegen_error_lines(lines, 8), 1);
  EXPECT_STREQ(lines[0], "error: y");

  testing::internal::CaptureStderr();
  // With "error: y" already kept, these seven make eight lines. Six are retained, so "error: y"
  // and "error 1" fall out and the list runs from "error 2" to "error 7", oldest first.
  for (int i = 1; i <= 7; i++) codegen_log_line(("error " + std::to_string(i)).c_str());
  char text[512];
  // The failure text goes the other way from the list: it quotes the two newest lines with the
  // latest first.
  codegen_failure_text(text, sizeof text, "vantor generate", 5);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(codegen_error_lines(lines, 8), 6);
  EXPECT_STREQ(lines[0], "error 2");
  EXPECT_STREQ(lines[5], "error 7");
  EXPECT_STREQ(text, "vantor generate failed (exit 5).\nerror 7\nerror 6");
  codegen_clear_errors();
}

TEST_F(Codegen, ForceSetupVariableNeedsAValueNotStartingWithZero) {
  std::string root = dir.path() + "/project";
  make_project(root);
  // With this file present nothing but the variable asks for a set-up, so the loop sees its effect
  // alone. The file is empty: its presence is what counts.
  write_file(root + "/src/gen/dispatch_v2.c", "");
  env.set("VANTOR_PROJECT_ROOT", root);
  // Only the first character decides, so "0x" counts as off just like "0", and an empty value is
  // the same as none.
  const std::pair<const char*, int> cases[] = {{"0", 0}, {"0x", 0}, {"1", 1}, {"", 0}};
  for (auto& [value, needed] : cases) {
    env.set("VANTOR_FORCE_SETUP", value);
    setup();
    EXPECT_EQ(fields.available, 1);
    EXPECT_EQ(fields.setup_needed, needed) << value;
    EXPECT_EQ(fields.setup_needed_2, needed) << value;
  }
  // Without the generated dispatch file the set-up is needed anyway.
  env.clear("VANTOR_FORCE_SETUP");
  unlink((root + "/src/gen/dispatch_v2.c").c_str());
  setup();
  EXPECT_EQ(fields.setup_needed, 1);
  EXPECT_STREQ(fields.generate_label, "Generate & rebuild…");
  EXPECT_EQ(fields.schedule_rebuild, &codegen_schedule_rebuild);
}

// ---- Trees ----------------------------------------------------------------------------

TEST_F(Codegen, FindsTheRootThreeLevelsUpButNotEight) {
  std::string root = dir.path() + "/project";
  make_project(root);
  // The search climbs from the working directory. Three levels below the root are within its reach
  // and eight are beyond it, which keeps it from wandering up to an unrelated project.
  std::string near = root + "/a/b/c", far = root + "/1/2/3/4/5/6/7/8";
  codegen_mkdir_p(near.c_str());
  codegen_mkdir_p(far.c_str());
  char found[kCodegenPathSize];
  {
    WorkingDir at(near);
    ASSERT_TRUE(codegen_find_project_root(found, sizeof found));
    EXPECT_EQ(std::string(found), root);
  }
  {
    WorkingDir at(far);
    EXPECT_FALSE(codegen_find_project_root(found, sizeof found));
    // The variable needs both files.
    env.set("VANTOR_PROJECT_ROOT", root);
    // The variable names the root directly, so the depth limit does not apply, but the folder must
    // still hold both marker files. Removing one makes the same call fail.
    EXPECT_TRUE(codegen_find_project_root(found, sizeof found));
    unlink((root + "/recomp/bank00.cfg").c_str());
    EXPECT_FALSE(codegen_find_project_root(found, sizeof found));
  }
  // The variable still names the root, now without bank00.cfg, and climbing from here does not
  // reach it either. Set-up then leaves the page unavailable and the callbacks null.
  WorkingDir at(far);
  setup();
  EXPECT_EQ(fields.available, 0);
  EXPECT_EQ(fields.generate, nullptr);
}

TEST_F(Codegen, FindsThePackInTheToolchainFolderByItsSubfolders) {
  const struct {
    const char* sub;  // where bin/cmake lies below the folder
    const char* pack;
  } cases[] = {{"", ""}, {"latest", "/latest"}, {"offline", "/offline"}, {"custom", "/custom"}};
  for (auto& c : cases) {
    // Each case has a folder of its own, so a pack made for an earlier case cannot be the one
    // found.
    std::string folder = dir.path() + "/tc_" + (c.sub[0] ? c.sub : "self");
    make_pack(c.sub[0] ? folder + "/" + c.sub : folder);
    env.set("KELMAR_TOOLCHAIN_DIR", folder);
    char found[kCodegenPathSize];
    ASSERT_TRUE(codegen_find_toolchain(found, sizeof found)) << c.sub;
    EXPECT_EQ(std::string(found), folder + c.pack);
  }
  // "latest" comes before "offline" and the rest.
  std::string both = dir.path() + "/both";
  // "offline" is created first and "aaa" sorts first, so neither creation order nor alphabetical
  // order would pick "latest" by chance.
  make_pack(both + "/offline");
  make_pack(both + "/aaa");
  make_pack(both + "/latest");
  char found[kCodegenPathSize];
  ASSERT_TRUE(codegen_find_pack_in(both.c_str(), found, sizeof found));
  EXPECT_EQ(std::string(found), both + "/latest");
}

TEST_F(Codegen, CacheCandidatesComeInOrder) {
  // Each variable gets its own short value, so every result shows which one it came from. The
  // toolchain cache is used exactly as given, the data home gets a subfolder, and the general data
  // folders get a further "kelmar" level.
  env.set("KELMAR_TOOLCHAIN_CACHE", "/c");
  env.set("KELMAR_DATA_HOME", "/k");
  env.set("LOCALAPPDATA", "/l");
  env.set("XDG_DATA_HOME", "/x");
  env.set("HOME", "/h");
  char dirs[5][kCodegenPathSize];
  ASSERT_EQ(codegen_cache_dirs(dirs, 5), 5);
  EXPECT_STREQ(dirs[0], "/c");
  EXPECT_STREQ(dirs[1], "/k/toolchains/cmake-clang-v1");
  EXPECT_STREQ(dirs[2], "/l/kelmar/toolchains/cmake-clang-v1");
  EXPECT_STREQ(dirs[3], "/x/kelmar/toolchains/cmake-clang-v1");
  EXPECT_STREQ(dirs[4], "/h/.local/share/kelmar/toolchains/cmake-clang-v1");
  env.clear("KELMAR_TOOLCHAIN_CACHE");
  env.clear("LOCALAPPDATA");
  // Unset variables leave no gap: five candidates less two are three, and the data home moves up
  // to index 0.
  ASSERT_EQ(codegen_cache_dirs(dirs, 5), 3);
  EXPECT_STREQ(dirs[0], "/k/toolchains/cmake-clang-v1");
}

TEST_F(Codegen, ThePackGoesInFrontOfPathOnce) {
  std::string pack = dir.path() + "/pack";
  make_pack(pack);
  env.set("KELMAR_TOOLCHAIN_DIR", pack);
  // A fixed PATH makes the whole resulting string predictable, including the old entries that must
  // follow the pack's.
  env.set("PATH", "/usr/bin:/bin");
  codegen_apply_toolchain_env();
  std::string expected = pack + "/bin:" + pack + "/python/bin:" + pack + "/python:/usr/bin:/bin";
  EXPECT_EQ(std::string(getenv("PATH")), expected);
  EXPECT_EQ(std::string(getenv("CC")), pack + "/bin/clang");
  EXPECT_STREQ(getenv("PYTHONNOUSERSITE"), "1");
  // The call can come more than once in a process. A second one must find the pack already in
  // front, or PATH would grow each time.
  codegen_apply_toolchain_env();
  EXPECT_EQ(std::string(getenv("PATH")), expected);
}

TEST_F(Codegen, TheProbeNamesTheFirstMissingTool) {
  std::string bin = dir.path() + "/bin";
  // PATH holds this one folder, which does not exist yet, so the machine's own tools cannot
  // satisfy the probe. Tools are then added in the order the probe checks them: cmake, python3, a
  // C compiler. Each addition moves the error on to the next tool.
  env.set("PATH", bin);
  char error[256] = {};
  EXPECT_FALSE(codegen_probe_tools(error, sizeof error));
  EXPECT_STREQ(error, "cmake was not found (no toolchain pack, none on PATH).");
  write_file(bin + "/cmake", "#!/bin/sh\n", true);
  EXPECT_FALSE(codegen_probe_tools(error, sizeof error));
  EXPECT_STREQ(error, "python3 was not found (no toolchain pack, none on PATH).");
  write_file(bin + "/python3", "#!/bin/sh\n", true);
  EXPECT_FALSE(codegen_probe_tools(error, sizeof error));
  EXPECT_STREQ(error, "No C compiler found (toolchain pack incomplete?).");
  write_file(bin + "/gcc", "#!/bin/sh\n", true);
  EXPECT_TRUE(codegen_probe_tools(error, sizeof error));
  // A successful probe also records where it found the tools, and the later steps take their paths
  // from there.
  EXPECT_EQ(std::string(codegen_state_path("cmake")), bin + "/cmake");
  EXPECT_EQ(std::string(codegen_state_path("python")), bin + "/python3");
}

// ---- Generator ------------------------------------------------------------------------

class CodegenGenerator : public Codegen {
 protected:
  // These initialisers may use dir because the base class part, with its temporary folder, is
  // constructed first.
  std::string root = dir.path() + "/project";
  std::string args_file = dir.path() + "/args.txt";

  // The pack's python is a script that runs the fake generator: it records
  // its arguments one per line, prints what $OUTPUT names, exits with $CODE.
  void SetUp() override {
    // Must come first: it clears the toolchain and project variables that are set further down.
    Codegen::SetUp();
    make_project(root);
    std::string pack = dir.path() + "/pack";
    make_pack(pack);
    // Replaces the idle python from make_pack, so it has to follow that call. Printing one
    // argument per line between quotes keeps spaces and quote marks visible. The arguments file is
    // rewritten on each run, while the working directory is appended to a second file.
    write_file(pack + "/python/bin/python3",
               "#!/bin/sh\n"
               "shift\n"  // the generator script
               "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$ARGS_FILE\"\n"
               "pwd >> \"$ARGS_FILE.cwd\"\n"
               "cat \"$OUTPUT\"\n"
               "exit \"$CODE\"\n",
               true);
    env.set("KELMAR_TOOLCHAIN_DIR", pack);
    env.set("VANTOR_PROJECT_ROOT", root);
    env.set("ARGS_FILE", args_file);
    env.set("CODE", "0");
    setup();
    ASSERT_EQ(fields.available, 1);
  }
};

TEST_F(CodegenGenerator, PassesTheRomPathByteForByteAndReadsProgressAcrossReads) {
  // Progress records spread over several 512-byte reads, CR LF line ends and
  // an unterminated last line.
  std::string output;
  // Each record is 91 or 92 bytes long, which does not divide 512. A full first read therefore
  // ends inside the sixth record, and the reader has to join the two halves before parsing.
  for (int i = 0; i < 40; i++)
    output += "{\"event\":\"phase\",\"phase\":\"step" + std::to_string(i) + "\",\"pct\":0." + std::to_string(i % 10) +
              ",\"pad\":\"" + std::string(37, 'x') + "\"}\r\n";
  output += "{\"event\":\"log\",\"message\":\"last words\"}";
  write_file(dir.path() + "/out.txt", output);
  env.set("OUTPUT", dir.path() + "/out.txt");
  // Has a space, both kinds of quote, two command substitutions and a trailing backslash. Any pass
  // through a shell without proper quoting would alter it. The file itself is not created, as only
  // its path is under test.
  std::string rom = dir.path() + "/my rom 'x' \"q\" $(touch pwned) `id` back\\";
  Seen seen;
  char result[kCodegenPathSize] = {}, error[512] = {};
  testing::internal::CaptureStderr();
  bool ok = codegen_generate(rom.c_str(), result, sizeof result, error, sizeof error, record, &seen);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(std::string(result), rom);
  std::string args = read_all(args_file);
  EXPECT_EQ(args, "generate\n--project-root\n" + root + "\n--rom\n" + rom +
                      "\n--cfg-dir\nrecomp\n--out-dir\nsrc/gen\n--funcs-h\nrecomp/funcs.h\n--cfg-roots\n--json-progress\n");
  EXPECT_EQ(read_all(args_file + ".cwd"), root + "\n");
  // The generator runs in the project root, so a shell that expanded the $(touch pwned) part there
  // would have left this file.
  EXPECT_FALSE(std::ifstream(root + "/pwned").good());
  // One call for the start, 40 phases, one log message and one for the end. The log message comes
  // from the line without a line end, so what remains at end of output is parsed too.
  ASSERT_EQ(seen.calls.size(), 1 + 40 + 1 + 1u);
  EXPECT_EQ(seen.calls[0], std::make_pair(0.02f, std::string("Starting vantor generate…")));
  EXPECT_EQ(seen.calls[1].second, "step0");
  EXPECT_EQ(seen.calls[40].second, "step39");
  // The last phase is number 39, and 39 % 10 gives pct 0.9.
  EXPECT_FLOAT_EQ(seen.calls[40].first, 0.9f);
  EXPECT_EQ(seen.calls[41], std::make_pair(-1.0f, std::string("last words")));
  EXPECT_EQ(seen.calls[42], std::make_pair(1.0f, std::string("Generate complete")));
  std::string log = read_all(root + "/build/vantor_rebuild.log");
  // Log messages go to the log file under a heading for the step; phase records do not.
  EXPECT_EQ(log, "\n==== vantor generate ====\nlast words\n");
}

TEST_F(CodegenGenerator, ReportsTheGeneratorsExitCodes) {
  write_file(dir.path() + "/out.txt", "error: bad bank\nplain line\n");
  env.set("OUTPUT", dir.path() + "/out.txt");
  char error[512];
  testing::internal::CaptureStderr();
  env.set("CODE", "3");
  // Exit code 3 has its own text, which replaces the general failure message, error lines and log
  // path included. The result buffer may be null with size 0.
  EXPECT_FALSE(codegen_generate("rom.sfc", nullptr, 0, error, sizeof error, nullptr, nullptr));
  EXPECT_STREQ(error, "ROM verification failed (wrong dump).");
  env.set("CODE", "5");
  EXPECT_FALSE(codegen_generate("rom.sfc", nullptr, 0, error, sizeof error, nullptr, nullptr));
  std::string err = testing::internal::GetCapturedStderr();
  // Both runs printed "error: bad bank", yet the text quotes it once, so error lines from the
  // first run must not carry over. "plain line" is not taken for an error.
  EXPECT_EQ(std::string(error),
            "vantor generate failed (exit 5).\nerror: bad bank\nLog: " + root + "/build/vantor_rebuild.log");
  EXPECT_NE(err.find("vantor-codegen: vantor generate failed (exit 5)\n"), std::string::npos) << err;
  EXPECT_NE(err.find("vantor-codegen: full log: " + root + "/build/vantor_rebuild.log\n"), std::string::npos) << err;

  // An empty path is refused with its own message, not with that of exit code 5, which the script
  // would still return.
  EXPECT_FALSE(codegen_generate("", nullptr, 0, error, sizeof error, nullptr, nullptr));
  EXPECT_STREQ(error, "No ROM selected.");
}

// ---- Packs from zips ------------------------------------------------------------------

// A zip of a pack whose tools are scripts; without_cmake leaves bin/cmake out.
std::string make_pack_zip(const std::string& folder, const std::string& name, bool without_cmake) {
  std::string tree = folder + "/" + name + "-tree";
  make_pack(tree);
  write_file(tree + "/kelmar-toolchain.json", "{\n  \"version\": \"1.0\"\n}\n");
  if (without_cmake) unlink((tree + "/bin/cmake").c_str());
  std::string zip = folder + "/" + name + ".zip";
  // Zipping "." from inside the tree puts bin/ at the top of the archive instead of below a
  // "good-tree" folder. This needs the zip program; an empty name tells the caller that it failed.
  std::string command = "cd '" + tree + "' && zip -qr '" + zip + "' .";
  if (system(command.c_str()) != 0) return "";
  return zip;
}

TEST_F(Codegen, InstallsAPackFromAZipAndKeepsAWorkingOneOnABadUpdate) {
  std::string cache = dir.path() + "/cache";
  env.set("KELMAR_TOOLCHAIN_CACHE", cache);
  env.set("PATH", dir.path() + "/nothing:/usr/bin:/bin");  // unzip, but the pack's tools first
  std::string good = make_pack_zip(dir.path(), "good", false);
  std::string bad = make_pack_zip(dir.path(), "bad", true);
  ASSERT_FALSE(good.empty());
  Seen seen;
  char error[512] = {};
  // Mode 2: the system's own tools on PATH do not make the install a no-op.
  ASSERT_TRUE(codegen_toolchain_install(2, good.c_str(), error, sizeof error, record, &seen)) << error;
  ASSERT_FALSE(seen.calls.empty());
  EXPECT_EQ(seen.calls.front(), std::make_pair(0.05f, std::string("Installing toolchain from zip…")));
  EXPECT_TRUE(codegen_toolchain_ready());
  // A pack given as a zip lands in "offline", which leaves "latest" to downloads, as the next test
  // shows.
  EXPECT_EQ(std::string(codegen_state_path("pack")), cache + "/offline");
  EXPECT_EQ(seen.calls.back(), std::make_pair(1.0f, std::string("Toolchain ready")));

  // The same pack as "latest", then an update without bin/cmake: refused,
  // and "latest" still works.
  char dest[kCodegenPathSize];
  snprintf(dest, sizeof dest, "%s/latest", cache.c_str());
  ASSERT_TRUE(codegen_extract_zip(good.c_str(), dest, error, sizeof error)) << error;
  EXPECT_FALSE(codegen_extract_zip(bad.c_str(), dest, error, sizeof error));
  EXPECT_STREQ(error, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake).");
  EXPECT_TRUE(std::ifstream(std::string(dest) + "/bin/cmake").good());

  // Mode 0 without a zip and without tools fails with the probe's reason.
  env.set("KELMAR_TOOLCHAIN_CACHE", dir.path() + "/empty-cache");
  env.clear("KELMAR_TOOLCHAIN_DIR");  // the probe named the installed pack
  // With an empty cache and no tools on PATH there is nothing to fall back on. The system folders
  // used above could have satisfied mode 0.
  env.set("PATH", dir.path() + "/nothing");
  EXPECT_FALSE(codegen_toolchain_install(0, nullptr, error, sizeof error, nullptr, nullptr));
  EXPECT_NE(std::string(error).find("No portable toolchain found."), std::string::npos) << error;
  // No download source is configured in this build.
  EXPECT_FALSE(codegen_toolchain_install(1, nullptr, error, sizeof error, nullptr, nullptr));
}

TEST_F(Codegen, DownloadsOnlyAnArchiveWithTheConfiguredDigest) {
  std::string cache = dir.path() + "/cache";
  env.set("KELMAR_TOOLCHAIN_CACHE", cache);
  env.set("PATH", dir.path() + "/nothing:/usr/bin:/bin");
  std::string zip = make_pack_zip(dir.path(), "dl", false);
  ASSERT_FALSE(zip.empty());
  // 64 hexadecimal digits of a SHA-256 and the terminator.
  char digest[65];
  ASSERT_TRUE(codegen_sha256_file(zip.c_str(), digest));
  std::string url = "file://" + zip;
  // The sources are global and are about to point into url and digest, which live only as long as
  // this test.
  CodegenSources saved = g_codegen_sources;
  char error[512] = {};

  g_codegen_sources = {url.c_str(), nullptr, "0000000000000000000000000000000000000000000000000000000000000000"};
  EXPECT_FALSE(codegen_toolchain_install(2, nullptr, error, sizeof error, nullptr, nullptr));
  EXPECT_NE(std::string(error).find("checksum mismatch"), std::string::npos) << error;
  // A refused archive leaves neither an unpacked pack nor the downloaded zip in the cache.
  EXPECT_FALSE(std::ifstream(cache + "/latest/bin/cmake").good());
  EXPECT_FALSE(std::ifstream(cache + "/dl/" + kCodegenPackZip).good());

  g_codegen_sources = {url.c_str(), nullptr, digest};
  bool ok = codegen_toolchain_install(2, nullptr, error, sizeof error, nullptr, nullptr);
  // Restored before the assertion, because a failing ASSERT returns from the test at once and
  // would leave the global pointing at dead strings.
  g_codegen_sources = saved;
  ASSERT_TRUE(ok) << error;
  EXPECT_TRUE(std::ifstream(cache + "/latest/bin/cmake").good());
}

// ---- Rebuild script -------------------------------------------------------------------

TEST_F(Codegen, RebuildScriptQuotesEveryValueAndRunsTheBuild) {
  std::string root = dir.path() + "/project";
  make_project(root);
  std::string pack = dir.path() + "/pack";
  make_pack(pack);
  // The fake cmake records its arguments and prints a line; the fake
  // executable records its own.
  std::string calls = dir.path() + "/cmake-calls.txt";
  write_file(pack + "/bin/cmake", "#!/bin/sh\necho \"$@\" >> '" + calls + "'\necho \"cmake says $1\"\n", true);
  env.set("KELMAR_TOOLCHAIN_DIR", pack);
  env.set("VANTOR_PROJECT_ROOT", root);
  // The percent sign would upset a printf format, and the quotes, dollar and backticks would upset
  // a shell that saw them unquoted.
  desc.display_name = "100% 'Or$vale' `x`";
  setup();
  ASSERT_EQ(fields.available, 1);
  std::string build = root + "/build";
  // The stand-in program hands its arguments through a FIFO, so the test
  // reads them when it has started, however late that is.
  const std::string exe_args = dir.path() + "/exe-args.fifo";
  ASSERT_EQ(mkfifo(exe_args.c_str(), 0600), 0);
  // The fake cmake builds nothing, so the program it should have produced is put in place
  // beforehand, under the executable_name from the description.
  write_file(build + "/orvale", "#!/bin/sh\necho \"$@\" > '" + exe_args + "'\n", true);

  char error[256] = {}, result[kCodegenPathSize] = {};
  ASSERT_TRUE(codegen_schedule_rebuild(nullptr, result, sizeof result, error, sizeof error, nullptr, nullptr)) << error;
  EXPECT_EQ(std::string(result), build + "/recomp_deferred_rebuild.sh");
  std::string script = read_all(result);
  EXPECT_EQ(script.find('\r'), std::string::npos);
  // Values stand in single quotes, where the shell expands nothing. A single quote in the value is
  // written as '\'': close the string, add an escaped quote, open it again.
  EXPECT_NE(script.find("\nDISPLAY_NAME='100% '\\''Or$vale'\\'' `x`'\n"), std::string::npos) << script;
  EXPECT_NE(script.find("\nROOT='" + root + "'\n"), std::string::npos) << script;
  EXPECT_NE(script.find("\nPACK='" + pack + "'\n"), std::string::npos) << script;

  // A parent that has exited already.
  pid_t gone = fork();
  // _exit skips destructors and exit handlers, so the child does not run the test program's
  // clean-up.
  if (gone == 0) _exit(0);
  // Reaping matters: until then the exited child remains as a zombie and its process id still
  // counts as existing.
  waitpid(gone, nullptr, 0);
  char text[16384];
  codegen_rebuild_script_text(text, sizeof text, (long)gone);
  std::string path = dir.path() + "/rebuild.sh";
  write_file(path, text);
  std::string command = "sh '" + path + "' > '" + dir.path() + "/script-out.txt' 2>&1";
  EXPECT_EQ(system(command.c_str()), 0) << read_all(dir.path() + "/script-out.txt");
  // The script starts the program in the background: reading the FIFO waits
  // for it (the test's time limit ends a start that never comes).
  const std::string args = read_all(exe_args);
  // Exactly two calls in this order: configure, then build the one target.
  EXPECT_EQ(read_all(calls), "-S " + root + " -B " + build + " -G Ninja -DCMAKE_BUILD_TYPE=Release\n--build " + build +
                                 " --parallel --target orvale\n");
  std::string log = read_all(build + "/vantor_rebuild.log");
  EXPECT_NE(log.find("cmake says -S"), std::string::npos) << log;
  EXPECT_NE(log.find("cmake says --build"), std::string::npos) << log;
  EXPECT_EQ(args, "--launcher\n");
  EXPECT_NE(read_all(dir.path() + "/script-out.txt").find("Starting 100% 'Or$vale' `x`..."), std::string::npos);
}

}  // namespace

// ---- Launcher record and relaunch -------------------------------------------------------

namespace {

// Built outside the game from inside a project tree (a stand-in generator
// and a stand-in pack), the launcher record carries the project, its tools
// and the texts; in game, or outside any project, it carries none of them.
TEST_F(Codegen, LauncherRecordBuiltOutsideTheGameCarriesTheProject) {
  std::string root = dir.path() + "/project";
  make_project(root);
  std::string pack = dir.path() + "/pack";
  make_pack(pack);
  env.set("KELMAR_TOOLCHAIN_DIR", pack);
  // Two levels below the root, which is within reach of the climb. The project variable is unset
  // here, so only the working directory can lead to the project.
  std::string inside = root + "/build/run";
  codegen_mkdir_p(inside.c_str());
  DesktopDescriptor d = g_title_descriptor;
  const DesktopDescriptor* saved = g_host_descriptor;
  g_host_descriptor = &d;
  LmkSettings s = {};
  LmkGameInfo info = {};
  // The folder counts only while the record is built. All three builds fill the same info, so what
  // one leaves behind would show in the next.
  auto build_at = [&](const std::string& folder, bool in_game) {
    WorkingDir at(folder);
    launcher_settings_build(&s, &info, nullptr, in_game);
  };

  build_at(inside, false);
  const CodegenLauncherFields& f = info.codegen;
  EXPECT_EQ(f.available, 1);
  EXPECT_EQ(f.page_enabled, 1);
  EXPECT_EQ(f.generate, &codegen_generate);
  EXPECT_EQ(f.schedule_rebuild, &codegen_schedule_rebuild);
  EXPECT_EQ(f.toolchain_ready, &codegen_toolchain_ready);
  EXPECT_EQ(f.toolchain_install, &codegen_toolchain_install);
  EXPECT_EQ(f.update_check, &codegen_update_check);
  EXPECT_STREQ(f.page_action_label, "2. Generate C sources & rebuild");
  EXPECT_STREQ(f.generate_label, "Generate & rebuild…");
  EXPECT_STREQ(f.generated_text, "Sources ready — building…");
  EXPECT_EQ(f.setup_needed, 1) << "no generated sources yet";
  EXPECT_EQ(std::string(codegen_state_path("root")), root);
  EXPECT_EQ(std::string(codegen_state_path("script")), root + "/vantor/vantor_cli.py");
  EXPECT_EQ(std::string(codegen_state_path("cmake")), pack + "/bin/cmake");
  EXPECT_EQ(std::string(codegen_state_path("python")), pack + "/python/bin/python3");
  char base[256];
  ASSERT_TRUE(exe_base_name(base, sizeof base));
  // Here the program name comes from the running executable, not from a fixed name, so the
  // expected value is derived the same way.
  EXPECT_EQ(std::string(codegen_state_path("exe")), root + "/build/" + base) << "the program's own name";

  build_at(inside, true);
  EXPECT_EQ(info.codegen.available, 0) << "never inside a running game";
  EXPECT_EQ(info.codegen.generate, nullptr);
  build_at(dir.path(), false);
  EXPECT_EQ(info.codegen.available, 0) << "no project around";
  g_host_descriptor = saved;
}

// codegen_relaunch writes rom.cfg here and starts the launcher's relaunch
// target in the project root: the rebuilt program with --launcher, or the
// rebuild helper through the shell once a rebuild was scheduled. The target
// reports on a pipe it inherits, which ends when it does.
TEST_F(Codegen, RelaunchWritesRomCfgAndStartsTheTarget) {
  std::string root = dir.path() + "/project";
  make_project(root);
  std::string pack = dir.path() + "/pack";
  make_pack(pack);
  env.set("KELMAR_TOOLCHAIN_DIR", pack);
  env.set("VANTOR_PROJECT_ROOT", root);
  // The space shows whether the path reaches the new process as one piece.
  std::string target = dir.path() + "/stand in";
  // Reports its working directory and arguments on descriptor 9, so the root and the presence of
  // --launcher can be checked together.
  write_file(target, "#!/bin/sh\nprintf '%s|%s\\n' \"$(pwd)\" \"$*\" >&9\n", true);
  const std::string rom = dir.path() + "/roms/My Game (USA).sfc";
  const struct {
    const char* name;
    bool set_target, scheduled;
    int code;
    const char* said;
    std::string seen;
  } cases[] = {
      {"relaunch", true, false, 0, "vantor-codegen: relaunching ", root + "|--launcher\n"},
      {"rebuild", true, true, 0, "vantor-codegen: starting deferred rebuild helper\n", root + "|\n"},
      {"no target", false, false, 1, "vantor-codegen: relaunch requested but no path\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setup();
    ASSERT_EQ(fields.available, 1);
    if (c.scheduled) {
      char result[kCodegenPathSize] = {}, error[256] = {};
      ASSERT_TRUE(codegen_schedule_rebuild(nullptr, result, sizeof result, error, sizeof error, nullptr, nullptr))
          << error;
    }
    launcher_set_relaunch_path(c.set_target ? target.c_str() : nullptr);
    // A folder for each case keeps one case's rom.cfg from being read in another.
    std::string here = dir.path() + "/run_" + c.name;
    codegen_mkdir_p(here.c_str());
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    ChildRun child = run_in_child(here, [&] {
      // A descriptor made by dup2 stays open across exec, so the started target can still write to
      // it.
      dup2(report[1], 9);
      codegen_relaunch(rom.c_str());
      // Reached only if codegen_relaunch returns. The expected codes 0 and 1 mean that it ends the
      // process itself.
      return 99;
    });
    // The parent's own copy of the write end must go, or the loop below would never see the end of
    // the pipe.
    close(report[1]);
    std::string seen;
    char chunk[256];
    // read returns 0 once the last holder of the write end has finished, so this also waits for a
    // target that outlives the child. Its one short line fits in the pipe until then.
    for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) seen.append(chunk, (size_t)n);
    close(report[0]);
    EXPECT_EQ(child.exit_code(), c.code) << child.out;
    EXPECT_NE(child.out.find(c.said), std::string::npos) << child.out;
    EXPECT_EQ(seen, c.seen);
    // Without a target nothing is written, and the absent file reads as an empty string.
    EXPECT_EQ(read_all(here + "/rom.cfg"), c.set_target ? rom + "\n" : "");
  }
  launcher_set_relaunch_path(nullptr);
}

}  // namespace
