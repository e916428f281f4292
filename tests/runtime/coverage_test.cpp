/*
 * Checks the coverage capture from its on/off switch through its bounded tables to the two files
 * it leaves, a journal of one JSON row per line and a checkpoint manifest. Table tests run in this
 * process under CoverageOn, which starts and ends a run around each one. CoverageRun tests run the
 * capture in child processes that exit or are killed, and the parent then reads what is on disk.
 * Switch settings live in environment variables and process-wide state, so they have to be cleared
 * between tests.
 */
#include "runtime/coverage.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/digest.h"
#include "runtime/floor.h"
#include "runtime/guest_bus.h"
#include "support/asm65816.h"
#include "support/death_test_dir.h"
#include "support/file_helpers.h"
#include "support/json_check.h"
#include "support/publish_check.h"
#include "support/runtime_fixture.h"
#include "support/temp_dir.h"

namespace {

const char* const kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Splits at newlines and keeps an unterminated tail as a row: "a\nb" gives two rows, "a\n" gives
// one and empty text none. The crash tests count on the tail being included.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  if (at < text.size()) lines.push_back(text.substr(at));  // a torn last line
  return lines;
}

// Puts each source of the switch back to its unset state. For the config and launch values that is
// -1, because 0 there is an explicit off.
void clear_switch_sources() {
  for (const char* name : {"VANTOR_TIER2", "VANTOR_TIER2_CAPTURE", "VANTOR_TIER2_JOURNAL",
                           "VANTOR_TIER2_MANIFEST", "VANTOR_COVERAGE_DIR"})
    unsetenv(name);
  coverage_set_flush_hook(nullptr);
  coverage_set_mod_request(0);
  coverage_set_title_default(0);
  coverage_set_overrides(0, -1, -1);
}

// Capture switched on from the command line's value, files in a fresh
// folder, a run with an identity; everything off again afterwards.
struct CoverageOn : testing::Test {
  TempDir tmp;
  void SetUp() override {
    clear_switch_sources();
    RomSpec spec;
    ASSERT_NE(load_test_rom(build_rom(spec)), nullptr);  // work RAM for the snapshots
    // Repeated after the load, so that no hook set while loading stays in place.
    coverage_set_flush_hook(nullptr);
    // The folder is named before the run begins, so that the run's files land in the temporary
    // folder.
    setenv("VANTOR_COVERAGE_DIR", tmp.path().c_str(), 1);
    testing::internal::CaptureStderr();
    coverage_set_overrides(0, -1, 1);
    coverage_begin_run(kSha, "main", "", "lorom");
    testing::internal::GetCapturedStderr();
  }
  // The run ends while its settings still stand, and they are cleared afterwards. The temporary
  // folder goes last, since fixture members are destroyed after TearDown.
  void TearDown() override {
    testing::internal::CaptureStderr();
    coverage_end_run();
    clear_switch_sources();
    testing::internal::GetCapturedStderr();
  }
  // Writes the present state of the capture to a file in the temporary folder and returns its
  // text, keeping the messages out of the test output.
  std::string checkpoint(const char* name) {
    std::string path = tmp.path() + "/" + name;
    testing::internal::CaptureStderr();
    coverage_write_checkpoint_file(path.c_str(), "runtime-test");
    testing::internal::GetCapturedStderr();
    return file_or_empty(path);
  }
};

}  // namespace

// ---- The switch -----------------------------------------------------------------------

TEST(CoverageSwitch, LaterSourcesWin) {
  // The rows climb through the sources: title default, mod request, config, environment, launch. A
  // later source that has a say replaces the earlier result and its label, so title 1 with config
  // 0 ends off, labelled "config". A mod request of 0 has no say: title 1 with mod 0 stays on.
  // Within the environment the switch variable beats the journal path, as "off" with a path shows.
  struct Case {
    int title, mod, config;
    const char* tier2;    // null: unset
    const char* journal;  // null: unset
    int launch;
    int enabled;
    const char* label;
    // The message expected on stderr. "maybe" is reported and leaves the config's 1 standing;
    // "12345678" and an empty value are passed over without a message.
    const char* line;
  } cases[] = {
      {0, 0, -1, nullptr, nullptr, -1, 0, "default", ""},
      {1, 0, -1, nullptr, nullptr, -1, 1, "default", ""},
      {0, 1, -1, nullptr, nullptr, -1, 1, "mod", ""},
      {1, 0, 0, nullptr, nullptr, -1, 0, "config", ""},
      {0, 0, -1, "YES", nullptr, -1, 1, "environment", ""},
      {0, 0, 1, "maybe", nullptr, -1, 1, "config",
       "[coverage] invalid boolean 'maybe'; override ignored\n"},
      {0, 0, -1, "12345678", nullptr, -1, 0, "default", ""},
      {1, 0, -1, "", nullptr, -1, 1, "default", ""},
      {1, 0, -1, "0", nullptr, -1, 0, "environment", ""},
      {0, 0, -1, nullptr, "0", -1, 0, "default", ""},
      {0, 0, -1, nullptr, "/tmp/j.jsonl", -1, 1, "journal environment", ""},
      {0, 0, -1, "off", "/tmp/j.jsonl", -1, 0, "environment", ""},
      {0, 0, -1, "1", nullptr, 0, 0, "launch", ""},
  };
  for (const Case& c : cases) {
    clear_switch_sources();
    coverage_set_title_default(c.title);
    coverage_set_mod_request(c.mod);
    coverage_set_overrides(0, c.config, c.launch);
    if (c.tier2) setenv("VANTOR_TIER2", c.tier2, 1);
    if (c.journal) setenv("VANTOR_TIER2_JOURNAL", c.journal, 1);
    testing::internal::CaptureStderr();
    // The variables are set after the setters ran, so the switch has to be resolved again here to
    // take them in.
    coverage_resolve_enabled();
    std::string said = testing::internal::GetCapturedStderr();
    // A std::string must not be built from a null pointer, so an unset variable shows as "-".
    const std::string what = std::string(c.tier2 ? c.tier2 : "-") + "/" + (c.journal ? c.journal : "-");
    EXPECT_EQ(coverage_is_enabled(), c.enabled) << what;
    EXPECT_STREQ(coverage_enable_source(), c.label) << what;
    EXPECT_EQ(said, c.line) << what;
  }
  clear_switch_sources();
  EXPECT_EQ(coverage_is_enabled(), 0);
}

// ---- Tables -----------------------------------------------------------------------------

TEST_F(CoverageOn, FullTablesCountWhatTheyDrop) {
  // Fills the table to its 65536 rows with distinct pairs. ASSERT stops at the first refusal,
  // where EXPECT could print thousands of failures.
  for (u32 k = 0; k < 65536; ++k) ASSERT_GE(coverage_add_discovery(k, 0x10000 + k, 3, kSiteCallGap, 0), 0);
  // The pair was added at k = 5 and comes back as index 5, so a full table still finds the rows it
  // has. A new pair gets -1 and is counted as overflow, while the number of distinct sites stays
  // put.
  EXPECT_EQ(coverage_add_discovery(5, 0x10005, 3, kSiteCallGap, 0), 5);  // found again
  EXPECT_EQ(coverage_add_discovery(0xFFFFFF, 0xFFFFFF, 3, kSiteCallGap, 0), -1);
  EXPECT_EQ(coverage_counts().overflowed_tuples, 1u);
  EXPECT_EQ(coverage_counts().distinct_sites, 65536);

  // Sixty-four different entry addresses, $7E0000 to $7E007E, fill this table exactly. The next
  // one, $7F0000, is dropped and counted.
  for (u32 k = 0; k < 64; ++k) coverage_record_ram_routine(0x7E0000 + 2 * k, 0x008000, 3);
  EXPECT_EQ(coverage_counts().ram_routine_overflow, 0u);
  coverage_record_ram_routine(0x7F0000, 0x008000, 3);
  EXPECT_EQ(coverage_counts().ram_routines, 64);
  EXPECT_EQ(coverage_counts().ram_routine_overflow, 1u);

  // Addresses $20000 apart share their first slot: the 33rd finds no room.
  for (u32 k = 0; k < 33; ++k) coverage_record_cpu_cost(k * 0x20000, 3, 0, 2);
  EXPECT_EQ(coverage_counts().dropped_cost_samples, 1u);
  // Address 0 was the first of the 33 samples, so it has a slot already and the dropped count
  // stays at 1.
  coverage_record_cpu_cost(0, 3, 0, 2);  // a known one still counts
  EXPECT_EQ(coverage_counts().dropped_cost_samples, 1u);
}

TEST_F(CoverageOn, ChangedRoutineBytesMarkItNondeterministicWithTheFirstSnapshot) {
  // Byte k holds $A0 + k, which lets the snapshot be recognised by position: offset 5 must read
  // $A5.
  for (int k = 0; k < 16; ++k) g_wram[0x2000 + k] = (u8)(0xA0 + k);
  g_cpu.open_bus = 0x5A;
  coverage_record_ram_routine(0x7E2000, 0x008123, 3);
  coverage_record_ram_routine(0x7E2000, 0x008123, 3);
  // The pointer is kept across the later records, so the fields read below are those of the row as
  // it is updated in place.
  const CoverageRamRoutine* r = coverage_ram_routine_at(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->nondeterministic, 0);
  // Two records have seen the same bytes by now. This change makes the third differ, which sets
  // the flag and raises hits to 3, but the snapshot keeps $A5 from the first sight.
  g_wram[0x2005] = 0x00;
  coverage_record_ram_routine(0x7E2000, 0x008123, 3);
  EXPECT_EQ(r->nondeterministic, 1);
  EXPECT_EQ(r->hits, 3u);
  EXPECT_EQ(r->snapshot[5], 0xA5);
  EXPECT_EQ(g_cpu.open_bus, 0x5A);  // capture reads without touching the bus
  coverage_record_ram_routine(0x008000, 0x008123, 3);  // not work RAM: ignored
  EXPECT_EQ(coverage_counts().ram_routines, 1);

  std::string text = checkpoint("routine.json");
  EXPECT_TRUE(JsonCheck::valid(text)) << text;
  EXPECT_NE(text.find("\"entry_pc24\":\"0x7E2000\",\"likely_len\":512,\"terminated\":false"), std::string::npos);
  // The exported bytes come from the stored snapshot: A5 stands at offset 5 although work RAM
  // holds 00 there now.
  EXPECT_NE(text.find("\"first_caller\":\"0x008123\",\"entry_mx\":\"M1X1\",\"emulation\":0,"
                      "\"nondeterministic\":true,\"bytes\":\"A0A1A2A3A4A5A6"),
            std::string::npos)
      << text;
}

// Empty tables must still be written as [] so that a reader finds every array. The
// checkpoint_complete member comes last, so a file cut short lacks it.
TEST_F(CoverageOn, AnEmptyCaptureHoldsThreeEmptyArrays) {
  std::string text = checkpoint("empty.json");
  EXPECT_TRUE(JsonCheck::valid(text)) << text;
  EXPECT_NE(text.find("\"total_tier_hits\":0,\"distinct_sites\":0,\"overflowed_tuples\":0,"
                      "\"journal_write_failures\":0,\"discoveries\":[],\"ram_routines_overflow\":0,"
                      "\"ram_routines\":[],\"dropped_cost_samples\":0,\"costs\":[],"
                      "\"checkpoint_complete\":true}\n"),
            std::string::npos)
      << text;
  // This hash is the one SetUp gave to coverage_begin_run, not one computed from the test ROM.
  EXPECT_NE(text.find("\"identity\":{\"rom_sha256\":\"" + std::string(kSha) + "\",\"module_id\":\"main\""),
            std::string::npos);
}

TEST_F(CoverageOn, AFailedReplaceKeepsWhatWasThere) {
  // The target is a directory, and a plain file cannot be renamed over one. The system's text for
  // that error ends the expected message.
  const std::string target = tmp.path() + "/taken";
  ASSERT_EQ(mkdir(target.c_str(), 0777), 0);
  { std::ofstream(target + "/inside") << "old"; }
  testing::internal::CaptureStderr();
  EXPECT_FALSE(coverage_write_checkpoint_file(target.c_str(), "runtime-test"));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("[coverage] checkpoint failed; previous export retained: " + target + " (Is a directory)\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(file_or_empty(target + "/inside"), "old");
  EXPECT_FALSE(exists(target + ".tmp"));
}

TEST_F(CoverageOn, TheCheckpointLeavesTheOldTemporaryNameAlone) {
  const std::string target = tmp.path() + "/checkpoint.json";
  expect_publish_leaves_old_temporary_alone(
      target, [&] { return coverage_write_checkpoint_file(target.c_str(), "runtime-test"); });
  EXPECT_TRUE(JsonCheck::valid(file_or_empty(target)));
}

TEST(CoverageShare, NeverAboveAHundredPercent) {
  RomSpec spec;
  ASSERT_NE(load_test_rom(build_rom(spec)), nullptr);
  // Bounds the interpreted stretch to about 2000 master cycles from now. The deadline is set back
  // to 0 afterwards so that it does not reach into later tests.
  interp_bridge_set_deadline(g_cpu.master_cycles + 2000);
  interp_bridge_run_scheduled(&g_cpu, 0x008000);  // some interpreted cycles
  interp_bridge_set_deadline(0);
  const u64 saved = g_cpu.cpu_cycles;
  // A total of 0 must give two zero shares and not a division by zero. A total of 1 is less than
  // the interpreted cycles just run, so the plain quotient would exceed 100; the share is held at
  // 100 and the compiled share at 0.
  for (u64 cycles : {0ull, 1ull}) {
    g_cpu.cpu_cycles = cycles;
    char* text = nullptr;
    size_t length = 0;
    // The stream's buffer and length are valid once it is closed, and the buffer then belongs to
    // the caller. That is why the text is copied to a string and freed after fclose.
    FILE* f = open_memstream(&text, &length);
    coverage_print_execution_share(f);
    fclose(f);
    std::string member(text, length);
    free(text);
    const char* expected = cycles ? "\"interp_cycle_pct\": 100.0000, \"aot_cycle_pct\": 0.0000},\n"
                                  : "\"interp_cycle_pct\": 0.0000, \"aot_cycle_pct\": 0.0000},\n";
    EXPECT_NE(member.find(expected), std::string::npos) << member;
    // The printed member ends in a comma and a newline. Dropping those two characters and adding
    // braces makes it an object the checker can parse.
    EXPECT_TRUE(JsonCheck::valid("{" + member.substr(0, member.size() - 2) + "}")) << member;
  }
  g_cpu.cpu_cycles = saved;
}

// ---- Whole runs in fresh processes ----------------------------------------------------

namespace {

// The order of the members matters: dir is built from tmp, and both file names from dir.
struct CoverageRun : testing::Test {
  std::optional<TempDir> tmp;
  // A child constructs this fixture anew, yet both processes must name the same folder, because
  // the parent reads the files the child wrote.
  std::string dir = death_test_dir(tmp);
  std::string manifest = dir + "/coverage.json";
  std::string journal = dir + "/coverage.jsonl";
  // In this style the child starts the test program again and runs the test from its top up to its
  // own EXPECT_EXIT. Capture state and exit handlers therefore start fresh.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Switches capture on with fixed file names (in the child).
void capture_to(const std::string& manifest, const std::string& journal) {
  setenv("VANTOR_TIER2", "1", 1);
  setenv("VANTOR_TIER2_MANIFEST", manifest.c_str(), 1);
  setenv("VANTOR_TIER2_JOURNAL", journal.c_str(), 1);
  // Comes after the three variables, which it reads. It runs in the child, so the parent's switch
  // is untouched.
  coverage_resolve_enabled();
}

// Calls to three bodiless targets, one of them in work RAM, and a table
// jump, each twice.
std::vector<u8> gap_rom() {
  RomSpec spec;
  std::vector<u8> image = build_rom(spec);
  // The addresses beside the instructions are the site addresses the journal test expects, so
  // inserting or resizing an instruction moves them.
  Asm a(0x8000);
  a.op_b(0xA2, 2);                        // $8000 LDX #2
  a.op_w(0x20, 0x9000);                   // $8002 JSR $9000
  a.op_l(0x22, 0x009100);                 // $8005 JSL $009100
  a.op_l(0x22, 0x7E2000);                 // $8009 JSL $7E2000
  a.op_w(0x6C, 0xA000);                   // $800D JMP ($A000) -> $8010
  // X goes 2, 1, 0, so the code from $8002 runs twice and each site is hit twice.
  a.b({0xCA}).branch(0xD0, 0x8002);       // $8010 DEX; BNE
  a.b({0xCB});                            // WAI
  rom_put(image, spec, 0x8000, a.bytes);
  rom_put(image, spec, 0x9000, {0x60});   // RTS
  rom_put(image, spec, 0x9100, {0x6B});   // RTL
  // The jump vector, low byte first: $10 $80 is $8010, the instruction right after the JMP.
  rom_put(image, spec, 0xA000, {0x10, 0x80});
  return image;
}

void run_gap_rom() {
  ASSERT_NE(load_test_rom(gap_rom()), nullptr);
  // This target lies in work RAM, outside the ROM image, so its return instruction is written
  // after loading. Without it the JSL would not come back.
  g_wram[0x2000] = 0x6B;  // RTL
  g_cpu.e = 0;
  // With x = 1 the LDX takes a one-byte operand, as assembled; with x = 0 it would swallow the
  // next opcode too. These flags with e = 0 also give the rows' M1X1 and emulation 0.
  g_cpu.m = g_cpu.x = 1;
  g_cpu.i = 1;
  g_cpu.S = 0x1FF;
  interp_bridge_run_scheduled(&g_cpu, 0x008000);
}

// Past this many bytes a write to any file ends the process with SIGXFSZ.
void limit_file_size(rlim_t bytes) {
  rlimit limit;
  // The hard limit drops along with the soft one and an ordinary process cannot raise it again, so
  // this belongs in a child about to die.
  limit.rlim_cur = limit.rlim_max = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

std::string rom_sha256(const std::vector<u8>& image) {
  u8 digest[32];
  // Room for 64 hex digits and the terminator.
  char hex[65];
  sha256_digest(image.data(), image.size(), digest);
  digest_to_hex(digest, 32, hex);
  return hex;
}

// The first position of each key, which must appear in this order.
void expect_in_order(const std::string& text, std::initializer_list<const char*> keys) {
  // Each search starts where the last key was found, so a key that stands too early is missed and
  // fails. The quotes and colon in the pattern keep a value with the same text from matching.
  size_t at = 0;
  for (const char* key : keys) {
    size_t found = text.find(std::string("\"") + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
}

}  // namespace

TEST_F(CoverageRun, GapsAreJournaledOnceAndCheckpointedWithTheRunsIdentity) {
  EXPECT_EXIT(
      {
        capture_to(manifest, journal);
        run_gap_rom();
        exit(0);  // the exit-time checkpoint writes the manifest
      },
      testing::ExitedWithCode(0), "");

  std::vector<std::string> rows = lines_of(file_or_empty(journal));
  // Eight hits give four rows, as a site is journaled when first seen. Its row says observed_hits
  // 1, while the manifest written at exit says 2.
  ASSERT_EQ(rows.size(), 4u);
  // Listed in the order in which one pass of the loop reaches them.
  const char* sites[] = {"\"row\":{\"site_pc24\":\"0x008002\",\"target_pc24\":\"0x009000\"",
                         "\"row\":{\"site_pc24\":\"0x008005\",\"target_pc24\":\"0x009100\"",
                         "\"row\":{\"site_pc24\":\"0x008009\",\"target_pc24\":\"0x7E2000\"",
                         "\"row\":{\"site_pc24\":\"0x00800D\",\"target_pc24\":\"0x008010\""};
  for (size_t k = 0; k < rows.size(); ++k) {
    EXPECT_TRUE(JsonCheck::valid(rows[k])) << rows[k];
    EXPECT_EQ(rows[k].rfind("{\"schema\":\"vantor tier2 discovery v2\"", 0), 0u);
    EXPECT_NE(rows[k].find(sites[k]), std::string::npos) << rows[k];
    EXPECT_NE(rows[k].find("\"observed_hits\":1,"), std::string::npos) << rows[k];
  }
  EXPECT_NE(rows[3].find("\"site_kind\":\"goto_gap\""), std::string::npos);
  EXPECT_NE(rows[0].find("\"entry_mx\":\"M1X1\",\"emulation\":0,\"site_kind\":\"call_gap\""),
            std::string::npos);

  std::string text = file_or_empty(manifest);
  ASSERT_TRUE(JsonCheck::valid(text)) << text;
  expect_in_order(text, {"schema", "capture_id", "rom_title", "sequence", "identity", "rom_sha256",
                         "module_id", "program_digest", "build_digest", "generation_digest", "mapper",
                         "total_tier_hits", "distinct_sites", "overflowed_tuples",
                         "journal_write_failures", "discoveries", "ram_routines_overflow",
                         "ram_routines", "dropped_cost_samples", "costs", "checkpoint_complete"});
  EXPECT_NE(text.find("\"schema\":\"vantor tier2 coverage v2\""), std::string::npos);
  EXPECT_NE(text.find("\"rom_title\":\"runtime-test\""), std::string::npos);
  EXPECT_NE(text.find("\"rom_sha256\":\"" + rom_sha256(gap_rom()) + "\",\"module_id\":\"main\""),
            std::string::npos);
  EXPECT_NE(text.find("\"mapper\":\"lorom\""), std::string::npos);
  // Looks for an empty digest and must not find it; the digest itself changes with the test
  // program, so no value can be expected.
  EXPECT_EQ(text.find("\"build_digest\":\"\""), std::string::npos);  // the test program's digest
  EXPECT_NE(text.find("\"distinct_sites\":4,"), std::string::npos);
  for (const char* site : sites) {
    size_t row = text.find(site + 6);  // without the "row": prefix
    ASSERT_NE(row, std::string::npos) << site;
    // The search starts at the row's own site, so it meets that row's count first. The 18 is the
    // length of the whole expected text, including the comma that keeps 2 from matching 20.
    EXPECT_EQ(text.compare(text.find("\"observed_hits\":", row), 18, "\"observed_hits\":2,"), 0);
  }
  EXPECT_NE(text.find("{\"entry_pc24\":\"0x7E2000\""), std::string::npos);
  EXPECT_NE(text.find("\"first_caller\":\"0x008009\""), std::string::npos);
  EXPECT_NE(text.find("{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"snes_cpu\""),
            std::string::npos);
}

// Three children in turn work on the same files, and each stage relies on what the last one left.
// The journal grows from 5 rows to 9, the last of them torn, and then to 11.
TEST_F(CoverageRun, ACrashLosesNeitherTheCheckpointNorTheFlushedJournal) {
  const std::string copy = dir + "/checkpoint-a.json";
  // The torn copy is the temporary file beside the manifest.
  auto torn_copy = [&] {
    // The end of the temporary name is not known here, so the file is found by its prefix. If
    // there is none, the empty path makes the size check below fail.
    const std::string stem = manifest + ".vantor-tmp-";
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(manifest).parent_path()))
      if (e.path().string().rfind(stem, 0) == 0) return e.path().string();
    return std::string();
  };
  constexpr int k = 5;

  // Killed by the file-size limit in the middle of the second checkpoint.
  EXPECT_EXIT(
      {
        capture_to(manifest, journal);
        RomSpec spec;
        if (!load_test_rom(build_rom(spec))) exit(3);
        for (u32 n = 0; n < k; ++n) coverage_add_discovery(0x8000 + n, 0x9000 + n, 3, kSiteCallGap, -1);
        coverage_checkpoint("runtime-test");  // checkpoint A; flushes the journal
        const std::string a = file_or_empty(manifest);
        std::ofstream(copy, std::ios::binary) << a;
        for (u32 n = 0; n < 4000; ++n) {
          // These 4000 discoveries and costs make the second checkpoint outgrow the first by far
          // more than the 4096 bytes the limit allows, so the signal comes during the write. Their
          // addresses are clear of the first five, so each adds a row.
          coverage_add_discovery(0x100000 + n, 0x200000 + n, 3, kSiteCallGap, 0);
          coverage_record_cpu_cost(0x300000 + n, 3, 0, 2);
        }
        limit_file_size(a.size() + 4096);
        coverage_checkpoint("runtime-test");
        exit(0);
      },
      testing::KilledBySignal(SIGXFSZ), "");
  // The child of a later EXPECT_EXIT passes through here too, when the files have moved on. In the
  // third child the journal has 9 rows and the check for 5 would fail.
  if (!in_death_test_child()) {
    const std::string a = file_or_empty(copy);
    ASSERT_FALSE(a.empty());
    // The manifest is still checkpoint A byte for byte: the new one was being written to another
    // file and had not replaced it.
    EXPECT_EQ(file_or_empty(manifest), a);
    EXPECT_TRUE(JsonCheck::valid(a));
    const std::string partial = file_or_empty(torn_copy());
    // The system writes up to the limit and signals at the next byte, so the torn file ends
    // exactly there.
    EXPECT_EQ(partial.size(), a.size() + 4096);
    EXPECT_FALSE(JsonCheck::valid(partial));
    std::vector<std::string> rows = lines_of(file_or_empty(journal));
    ASSERT_EQ(rows.size(), (size_t)k);
    for (const std::string& row : rows) EXPECT_TRUE(JsonCheck::valid(row)) << row;
  }

  // Killed inside a journal line.
  EXPECT_EXIT(
      {
        capture_to(manifest, journal);
        RomSpec spec;
        if (!load_test_rom(build_rom(spec))) exit(3);
        for (u32 n = 0; n < 3; ++n) coverage_add_discovery(0x8100 + n, 0x9100 + n, 3, kSiteCallGap, -1);
        coverage_flush_journal();
        struct stat st;
        stat(journal.c_str(), &st);
        limit_file_size((rlim_t)st.st_size + 100);
        for (u32 n = 0; n < 5; ++n) coverage_add_discovery(0x8200 + n, 0x9200 + n, 3, kSiteCallGap, -1);
        coverage_flush_journal();
        exit(0);
      },
      testing::KilledBySignal(SIGXFSZ), "");
  if (!in_death_test_child()) {
    const std::string text = file_or_empty(journal);
    ASSERT_FALSE(text.empty());
    // The limit left 100 bytes past the flushed journal, less than one row takes, so the file
    // stops inside a line.
    EXPECT_NE(text.back(), '\n');
    std::vector<std::string> rows = lines_of(text);
    // Five rows from the first child, three flushed by the second and one torn: 9. The loop below
    // leaves out the last.
    ASSERT_EQ(rows.size(), (size_t)k + 3 + 1);
    for (size_t n = 0; n + 1 < rows.size(); ++n) EXPECT_TRUE(JsonCheck::valid(rows[n])) << rows[n];
  }

  // A run after the crash: the checkpoint is published whole beside the torn
  // temporary file (which is nobody's to open again), and every new row
  // starts a line of its own.
  EXPECT_EXIT(
      {
        capture_to(manifest, journal);
        RomSpec spec;
        if (!load_test_rom(build_rom(spec))) exit(3);
        coverage_checkpoint("runtime-test");
        for (u32 n = 0; n < 2; ++n) coverage_add_discovery(0x8300 + n, 0x9300 + n, 3, kSiteCallGap, -1);
        exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_TRUE(JsonCheck::valid(file_or_empty(manifest)));
  std::vector<std::string> rows = lines_of(file_or_empty(journal));
  // 5 + 3 + 1 + 2 = 11. Had the first new row been joined to the torn line, there would be 10.
  ASSERT_EQ(rows.size(), (size_t)k + 3 + 1 + 2);
  EXPECT_FALSE(JsonCheck::valid(rows[k + 3]));  // the torn line stays as it was
  // Rows 9 and 10, the two added at $8300 and $8301.
  for (size_t n = k + 4; n < rows.size(); ++n) {
    EXPECT_TRUE(JsonCheck::valid(rows[n])) << rows[n];
    EXPECT_NE(rows[n].find("\"site_pc24\":\"0x0083"), std::string::npos) << rows[n];
  }
}

TEST_F(CoverageRun, ExitsCloseTheJournalAndWriteTheLastCheckpoint) {
  struct Case {
    // True ends the child through the watched-write halt, false through a plain exit.
    bool halt;
    int code;
  } cases[] = {{false, 0}, {true, 42}};
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          capture_to(manifest, journal);
          if (c.halt) {
            // Watches $1E00 to $1E7F and halts when $80 is written to $1E72, which the
            // guest_write8 below does. The expected code 42 proves that the halt ended the
            // process, since the exit(0) after it would give 0.
            setenv("VANTOR_WLOG_ADDR", ("1E00:1E7F:" + dir + "/w.log").c_str(), 1);
            setenv("VANTOR_WLOG_ADDR_HALT", "1E72:80", 1);
          }
          RomSpec spec;
          if (!load_test_rom(build_rom(spec))) exit(3);
          coverage_add_discovery(0x8000, 0x9000, 3, kSiteCallGap, -1);
          if (c.halt) guest_write8(&g_cpu, 0x7E, 0x1E72, 0x80);
          exit(0);
        },
        testing::ExitedWithCode(c.code), "")
        << c.code;
    // The child of the second case runs the first case's pass again, after the parent has removed
    // those files, so the checks would fail there.
    if (in_death_test_child()) continue;
    std::string text = file_or_empty(manifest);
    EXPECT_TRUE(JsonCheck::valid(text)) << text;
    EXPECT_NE(text.find("\"site_pc24\":\"0x008000\",\"target_pc24\":\"0x009000\""), std::string::npos);
    std::vector<std::string> rows = lines_of(file_or_empty(journal));
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(JsonCheck::valid(rows.back()));
    // Both files go, so the second case cannot pass on what the first one wrote.
    remove(manifest.c_str());
    remove(journal.c_str());
  }
}
