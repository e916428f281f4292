// The script runner: reading every command form and its refusals, the button
// names, and the frame-by-frame timeline over work RAM with the steps that
// reach beyond it counted by stubs.
#include "host/script.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "support/temp_dir.h"

namespace {

struct Counts {
  int loads, last_slot, resets, dumps, renderer_toggles, turbo_on, turbo_off;
  bool line_renderer;
  u32 frame;
  std::string dump_names;
};
Counts g_counts;

const ScriptHostOps kStubs = {
    [](int slot, char* why, u32 why_size) {
      g_counts.loads++;
      g_counts.last_slot = slot;
      if (slot != 9) return 0;
      snprintf(why, why_size, "it is cut short");
      return -1;
    },
    [] { g_counts.resets++; },
    [](const char* name, u32, char*, u32) {
      g_counts.dumps++;
      g_counts.dump_names += std::string(name) + ";";
      return 0;
    },
    [] {
      g_counts.renderer_toggles++;
      g_counts.line_renderer = !g_counts.line_renderer;
      return g_counts.line_renderer;
    },
    [](bool on) { (on ? g_counts.turbo_on : g_counts.turbo_off)++; },
    [] { return g_counts.frame; },
};

class Script : public testing::Test {
 protected:
  TempDir dir;
  std::string path = dir.path() + "/s.txt";

  void SetUp() override {
    g_counts = {};
    script_set_host_ops(&kStubs);
    memset(g_wram, 0, kWramSize);
  }
  void TearDown() override {
    script_unload();
    script_set_host_ops(nullptr);
  }
  // Loads the text; its messages.
  std::string load(const std::string& text) {
    std::ofstream(path) << text;
    testing::internal::CaptureStderr();
    script_load(path.c_str());
    return testing::internal::GetCapturedStderr();
  }
  // One step per frame, its messages appended to *messages when given.
  u32 step(std::string* messages = nullptr) {
    g_counts.frame++;
    testing::internal::CaptureStderr();
    u32 bits = script_step();
    std::string out = testing::internal::GetCapturedStderr();
    if (messages) *messages += out;
    return bits;
  }
};

}  // namespace

TEST_F(Script, EveryCommandFormAndItsRefusals) {
  struct Case {
    const char* text;
    int entries;  // entries made (the first is checked)
    u32 kind;
    i32 repeat, delay;
    u32 address;
    i32 length;
    u8 width, not_equal;
    u16 value;
    i32 timeout, command;
    const char* message;  // expected on standard error (null: nothing but the loaded line)
    bool stops;           // quit and timed-out set at once
  };
  const Case cases[] = {
      {"wait 3\nwait 2\npress a+b 4\n", 1, 0x101, 4, 5, 0, 0, 1, 0, 0, 0, 0, nullptr, false},
      {"press p2:start\n", 1, 0x8000, 1, 0, 0, 0, 1, 0, 0, 0, 0, nullptr, false},
      {"turbo on\n", 1, kScriptSwitch + 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, nullptr, false},
      {"turbo off  # comment\n", 1, kScriptSwitch, 1, 0, 0, 0, 1, 0, 0, 0, 0, nullptr, false},
      {"renderer toggle\n", 1, kScriptSwitch, 1, 0, 0, 0, 1, 0, 0, 0, 73, nullptr, false},
      {"loadstate 15\n", 1, kScriptLoadState + 15, 1, 0, 0, 0, 1, 0, 0, 0, 0, nullptr, false},
      // A slot number the entry cannot hold, or none, is refused rather than
      // taken as some other slot.
      {"loadstate 16\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: bad loadstate line: loadstate 16\n", false},
      {"loadstate x\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: bad loadstate line: loadstate x\n", false},
      {"loadstate 2x\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: bad loadstate line: loadstate 2x\n", false},
      {"loadstate -1\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: bad loadstate line: loadstate -1\n", false},
      {"loadstate\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: bad loadstate line: loadstate\n", false},
      {"reset\n", 1, kScriptReset, 1, 0, 0, 0, 1, 0, 0, 0, 0, nullptr, false},
      {"forcepoke 1F000 0a0B\n", 1, kScriptForcePoke, 1, 0, 0x1F000, 2, 1, 0, 0, 0, 0, nullptr, false},
      {"poke 0100 FF\n", 1, kScriptPoke, 1, 0, 0x100, 1, 1, 0, 0, 0, 0, nullptr, false},
      {"pokefor 1FFFE 0102 5\n", 1, kScriptPoke, 5, 0, 0x1FFFE, 2, 1, 0, 0, 0, 0, nullptr, false},
      {"pokefor 0100 FF 0\n", 1, kScriptPoke, 1, 0, 0x100, 1, 1, 0, 0, 0, 0, nullptr, false},
      {"until 0010 == 3C\n", 1, kScriptUntil, 1, 0, 0x10, 0, 1, 0, 0x3C, 36000, 0, nullptr, false},
      {"until16 1FFFE != BEEF 60\n", 1, kScriptUntil, 1, 0, 0x1FFFE, 0, 2, 1, 0xBEEF, 60, 0, nullptr, false},
      {"dump snap\n", 1, kScriptDump, 1, 0, 0, 0, 1, 0, 0, 0, 0, nullptr, false},
      {"wait 7\nquit\n", 1, kScriptQuit, 1, 7, 0, 0, 1, 0, 0, 0, 0, nullptr, false},
      {"turbo maybe\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: expected 'turbo on' or 'turbo off': turbo maybe\n",
       true},
      {"renderer flip\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: expected 'renderer toggle': renderer flip\n",
       true},
      // Addresses are work-RAM offsets: a bank-$7E address is out of range.
      {"until 7E0100 == 1\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: bad until line: until 7E0100 == 1\n", false},
      {"until 0100 < 1\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: bad until line: until 0100 < 1\n", false},
      {"until 0100 ==\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: bad until line: until 0100 ==\n", false},
      {"until16 1FFFF == 1\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: bad until16 line: until16 1FFFF == 1\n", false},
      // Poke data that cannot be written goes without a word.
      {"poke 0100 ABC\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, false},
      {"poke 0100\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, false},
      {"forcepoke 0100 0G\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, false},
      {"pokefor 1FFFF 0102 3\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, false},
      {"jump 3\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: unknown command 'jump'\n", false},
      // A wait that would take the pending total past 32 bits is refused.
      {"wait 2147483647\nwait 1\nquit\n", 1, kScriptQuit, 1, 2147483647, 0, 0, 1, 0, 0, 0, 0,
       "script: line 2: wait total out of range: wait 1\n", false},
      {"wait -2147483647\nwait -2147483647\nquit\n", 1, kScriptQuit, 1, -2147483647, 0, 0, 1, 0, 0, 0, 0,
       "script: line 2: wait total out of range: wait -2147483647\n", false},
      // A dump name stays one file name inside the dump folder.
      {"dump ../../../x\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: bad dump name: dump ../../../x\n",
       false},
      {"dump a/b\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: bad dump name: dump a/b\n", false},
      {"dump ..\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: bad dump name: dump ..\n", false},
      {"dump\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "script: line 1: bad dump name: dump\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out = load(c.text);
    ASSERT_EQ(script_entry_count(), c.entries) << out;
    std::string loaded = "script: loaded 1 entries from '" + path + "'\n";
    if (c.entries) {
      EXPECT_NE(out.find(loaded), std::string::npos) << out;
    }
    else EXPECT_EQ(out.find("script: loaded"), std::string::npos) << out;
    if (c.message) {
      EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
    else EXPECT_EQ(out, c.entries ? loaded : "");
    EXPECT_EQ(script_has_quit(), c.stops);
    EXPECT_EQ(script_timed_out(), c.stops);
    if (!c.entries) continue;
    const ScriptEntry& e = *script_entry(0);
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.repeat, c.repeat);
    EXPECT_EQ(e.delay, c.delay);
    EXPECT_EQ(e.address, c.address);
    EXPECT_EQ(e.length, c.length);
    EXPECT_EQ(e.width, c.width);
    EXPECT_EQ(e.not_equal, c.not_equal);
    EXPECT_EQ(e.value, c.value);
    EXPECT_EQ(e.timeout, c.timeout);
    EXPECT_EQ(e.command, c.command);
  }
  EXPECT_EQ(load("dump snap\n"), "script: loaded 1 entries from '" + path + "'\n");
  EXPECT_STREQ(script_entry(0)->dump_name, "snap");
  EXPECT_EQ(load("forcepoke 0100 0a0B\n"), "script: loaded 1 entries from '" + path + "'\n");
  EXPECT_EQ(script_entry(0)->data[0], 0x0A);
  EXPECT_EQ(script_entry(0)->data[1], 0x0B);

  // Scripted pads count as connected.
  load("press p2:a\npress b\n");
  EXPECT_EQ(script_players(), 3u);
  load("press up\n");
  EXPECT_EQ(script_players(), 1u);

  std::string missing = dir.path() + "/none.txt";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(script_load(missing.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "script: cannot open '" + missing + "': No such file or directory\n");
  EXPECT_EQ(script_step(), 0u);
  // A FIFO is refused like a missing file instead of blocking the open.
  std::string pipe = dir.path() + "/pipe.txt";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(script_load(pipe.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "script: cannot open '" + pipe + "': it is not a regular file\n");
  // An editor's byte-order mark does not spoil the first line.
  EXPECT_EQ(load("\xEF\xBB\xBFpress a\n"), "script: loaded 1 entries from '" + path + "'\n");
}

// A line longer than any valid command is refused whole: the rest of it is
// never read as a line of its own, however it is cut.
// Messages name the line they are about, and a refused line ends the run
// with a reason that names it (not as a timed-out until would).
TEST_F(Script, RefusalsNameTheirLineAndEndTheRunWithIt) {
  std::string out = load("press a\n# a comment\n\npress q\njump\nturbo maybe\nrenderer flip\nquit\n");
  EXPECT_NE(out.find("script: line 4: unknown button 'q'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("script: line 5: unknown command 'jump'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("script: line 6: expected 'turbo on' or 'turbo off': turbo maybe\n"), std::string::npos) << out;
  EXPECT_NE(out.find("script: line 7: expected 'renderer toggle': renderer flip\n"), std::string::npos) << out;
  EXPECT_TRUE(script_has_quit());
  EXPECT_STREQ(script_end_reason(), "script refused line 6 (expected 'turbo on' or 'turbo off')")
      << "the first refusal is the reason";
  testing::internal::CaptureStderr();
  script_parse_buttons("q");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "script: unknown button 'q'\n") << "no line outside a file";

  load("quit\n");
  EXPECT_EQ(script_end_reason(), nullptr);
  step();
  EXPECT_STREQ(script_end_reason(), "script quit");
  load("until 0100 == 5 0\n");
  step();
  step();
  EXPECT_STREQ(script_end_reason(), "script until timed out");
}

TEST_F(Script, OverlongLineIsRefusedWhole) {
  std::string comment = "#";
  while (comment.size() < 400) comment += " quit";
  std::string longest = "forcepoke 1F000 " + std::string(254, 'A');
  std::string out = load(comment + "\n" + longest + "\nreset\n");
  EXPECT_NE(out.find("script: line 1 is longer than "), std::string::npos) << out;
  EXPECT_EQ(out.find("unknown command"), std::string::npos) << out;
  ASSERT_EQ(script_entry_count(), 2) << out;
  EXPECT_EQ(script_entry(0)->kind, kScriptForcePoke);
  EXPECT_EQ(script_entry(0)->length, 127);
  EXPECT_EQ(script_entry(1)->kind, kScriptReset);
}

// The limit counts a line's characters, not its CR LF ending.
TEST_F(Script, LineOneCharacterOverTheLimitIsRefused) {
  struct Case {
    const char* name;
    int characters;
    const char* ending;
    bool refused;
  };
  const Case cases[] = {
      {"at the limit", kScriptLineMax, "\n", false},
      {"at the limit with CR", kScriptLineMax, "\r\n", false},
      {"one over", kScriptLineMax + 1, "\n", true},
      {"one over with CR", kScriptLineMax + 1, "\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = load("#" + std::string((size_t)c.characters - 1, 'x') + c.ending + "reset\n");
    EXPECT_EQ(out.find("script: line 1 is longer than ") != std::string::npos, c.refused) << out;
    ASSERT_EQ(script_entry_count(), 1) << out;
    EXPECT_EQ(script_entry(0)->kind, kScriptReset);
  }
}

// A NUL byte does not end a line early: the line holding one is refused
// whole, and the longest line is measured to its real end.
TEST_F(Script, LinesHoldingNulBytesAreRefusedWhole) {
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::string text;
    const char* message;
    int entries;  // the last is the reset
  };
  const Case cases[] = {
      {"short line", "press a" + nul + "quit\nreset\n", "script: line 1 holds a NUL byte; skipped\n", 1},
      {"long line", "#" + nul + std::string(400, 'x') + "\nquit\nreset\n", "script: line 1 is longer than ", 2},
      {"tail past the cut", "#" + std::string(200, ' ') + nul + std::string(200, ' ') + "quit\nreset\n",
       "script: line 1 is longer than ", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = load(c.text);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    ASSERT_EQ(script_entry_count(), c.entries) << out;
    EXPECT_EQ(script_entry(c.entries - 1)->kind, kScriptReset);
  }
}

TEST_F(Script, ButtonNames) {
  const std::string long_name(32, 'a');
  struct Case {
    std::string text;
    u32 mask;
    const char* message;
  } cases[] = {
      {"p2:start", 0x8000, nullptr},
      {"p1:x", 0x200, nullptr},
      {"a+b", 0x101, nullptr},
      {"up|left,r", 0x850, nullptr},
      {"b,", 1, nullptr},  // a separator at the very end is allowed
      {"a,", 0x100, nullptr},
      {"p2:a+p2:b", 0x101000, nullptr},
      {"a++b", 0, nullptr},
      {"+a", 0, nullptr},
      {"A", 0, "script: unknown button 'A'\n"},
      {long_name + "+b", 0, nullptr},
      {long_name, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(script_parse_buttons(c.text.c_str()), c.mask);
    std::string out = testing::internal::GetCapturedStderr();
    if (c.message) {
      EXPECT_EQ(out, c.message);
    }
  }
}

TEST_F(Script, PressesFollowTheirDelayWithAGapBetweenThem) {
  load("wait 10\npress a 2\npress b\n");
  std::vector<u32> bits;
  for (int k = 0; k < 15; k++) bits.push_back(step());
  const std::vector<u32> expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 256, 256, 0, 1, 0};
  EXPECT_EQ(bits, expected);
}

TEST_F(Script, ImmediateEntriesActTogetherAndQuitStopsTheRun) {
  load("wait 2\ndump one\ndump two\nrenderer toggle\nturbo on\npress x\nturbo off\nquit\npress a\n");
  std::string messages;
  EXPECT_EQ(step(&messages), 0u);
  EXPECT_EQ(step(&messages), 0u);
  EXPECT_EQ(g_counts.dumps, 0);
  // The third frame: both dumps, the renderer and turbo, then the press.
  EXPECT_EQ(step(&messages), 0x200u);
  EXPECT_EQ(g_counts.dump_names, "one;two;");
  EXPECT_EQ(g_counts.renderer_toggles, 1);
  EXPECT_EQ(g_counts.turbo_on, 1);
  for (const char* line : {"script f=3 dump one ok\n", "script f=3 dump two ok\n", "script f=3 renderer=new\n",
                           "script f=3 turbo on\n"})
    EXPECT_NE(messages.find(line), std::string::npos) << line << messages;
  EXPECT_FALSE(script_has_quit());
  EXPECT_EQ(step(&messages), 0u);  // the press ran out
  EXPECT_EQ(step(&messages), 0u);  // turbo off and quit, in one frame
  EXPECT_EQ(g_counts.turbo_off, 1);
  EXPECT_TRUE(script_has_quit());
  EXPECT_FALSE(script_timed_out());
  EXPECT_NE(messages.find("script f=5 turbo off\nscript f=5 quit\n"), std::string::npos) << messages;
  EXPECT_EQ(step(), 0u);  // nothing after the quit
}

TEST_F(Script, SlotLoadsResetsAndPokesOverWorkRam) {
  load("loadstate 3\nreset\npokefor 0300 0102 2\npoke 0400 7F\n");
  step();
  EXPECT_EQ(g_counts.loads, 1);
  EXPECT_EQ(g_counts.last_slot, 3);
  step();  // the load's one frame ran out
  step();
  EXPECT_EQ(g_counts.resets, 1);
  step();
  for (int k = 0; k < 2; k++) {
    g_wram[0x300] = g_wram[0x301] = 0;
    step();
    EXPECT_EQ(g_wram[0x300], 1);
    EXPECT_EQ(g_wram[0x301], 2);
  }
  g_wram[0x300] = 0;
  step();  // pokefor ran out
  step();
  EXPECT_EQ(g_wram[0x300], 0);
  EXPECT_EQ(g_wram[0x400], 0x7F);
  EXPECT_EQ(g_counts.loads, 1);
  EXPECT_EQ(g_counts.resets, 1);
}

// A slot that does not load is said with its reason, and the run goes on.
TEST_F(Script, LoadstateSaysOkOrFailedWithTheReason) {
  load("loadstate 9\nloadstate 2\npoke 0400 7F\n");
  std::string messages;
  step(&messages);
  EXPECT_EQ(messages, "script f=1 loadstate 9 failed: it is cut short\n");
  messages.clear();
  for (int k = 0; k < 4; k++) step(&messages);
  EXPECT_EQ(messages, "script f=3 loadstate 2 ok\n");
  EXPECT_EQ(g_counts.loads, 2);
  EXPECT_EQ(g_wram[0x400], 0x7F);
  EXPECT_FALSE(script_has_quit());
}

TEST_F(Script, UntilWaitsForItsValueOrGivesUp) {
  load("until 0100 == 5\nuntil16 0200 != 1234 3\n");
  g_wram[0x200] = 0x34;
  g_wram[0x201] = 0x12;
  std::string messages;
  for (int k = 0; k < 5; k++) EXPECT_EQ(step(&messages), 0u);
  g_wram[0x100] = 5;
  step(&messages);
  EXPECT_NE(messages.find("script f=6 until 00100 ok after 5 frames\n"), std::string::npos) << messages;
  // The word still equals $1234: its wait began in that same frame, two more
  // frames wait, and the fourth waiting frame gives up.
  EXPECT_FALSE(script_has_quit());
  for (int k = 0; k < 2; k++) {
    step(&messages);
    EXPECT_FALSE(script_has_quit()) << k;
  }
  step(&messages);
  EXPECT_TRUE(script_has_quit());
  EXPECT_TRUE(script_timed_out());
  EXPECT_NE(messages.find("script f=9 until 00200 timed out after 3 frames\n"), std::string::npos) << messages;

  load("until 0100 == 6 60\n");
  for (int k = 0; k < 60; k++) step();
  EXPECT_FALSE(script_has_quit());
  step();
  EXPECT_TRUE(script_timed_out());
}

TEST_F(Script, ForcedPokeStaysInForce) {
  load("forcepoke 1F000 AB\n");
  step();
  script_apply_forced_pokes();
  EXPECT_EQ(g_wram[0x1F000], 0xAB);
  g_wram[0x1F000] = 0;  // the game overwrites it ...
  script_apply_forced_pokes();  // ... and the next frame's end puts it back
  EXPECT_EQ(g_wram[0x1F000], 0xAB);
  g_wram[0x1F000] = 0;
  for (int k = 0; k < 3; k++) step();  // long after its entry
  EXPECT_EQ(g_wram[0x1F000], 0xAB);
}
