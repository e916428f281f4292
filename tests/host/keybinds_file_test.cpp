// "keybinds.ini": created with the defaults, read back, its sections and
// key names, and the keyboard mask it gives each player.
#include <gtest/gtest.h>

#include <SDL3/SDL_scancode.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "host/keybinds.h"
#include "lumenkit/key_names.h"
#include "support/hostile_names.h"
#include "support/publish_check.h"
#include "support/temp_dir.h"

namespace {

// Key bindings files are written into temporary folders, passed through keybinds_init,
// keybinds_read and keybinds_write, and checked by the exact text on disk, the exact messages and
// the resulting g_keybinds. That table is shared by the tests, and reading lays a file's lines
// over whatever it holds, so most tests call keybinds_reset_defaults first. The mask tests skip
// the files and fill g_keybinds directly. This helper returns an empty string for a file it cannot
// open, which then fails the comparison that uses it.
std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces any earlier content. The stream is a temporary and closes at the end of the statement,
// so the text is on disk before the next call reads it.
void spit(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Compared byte for byte with the file written, so a change to the writer's wording or blank lines
// has to be made here too.
const char* const kHeaderLines =
    "# SNES Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

// Names are padded to seven characters before the equals sign, as keybinds_write lays them out.
const char* const kDefaultPlayerLines =
    "a       = X\n"
    "b       = Z\n"
    "x       = S\n"
    "y       = A\n"
    "l       = C\n"
    "r       = V\n"
    "start   = Return\n"
    "select  = Right Shift\n"
    "up      = Up\n"
    "down    = Down\n"
    "left    = Left\n"
    "right   = Right\n"
    "\n";

TEST(KeybindsFile, MissingFileIsCreatedWithPlayersOneAndTwo) {
  TempDir dir;
  // No such program exists in the folder; the path serves only to find the folder the file belongs
  // in.
  std::string program = dir.path() + "/orvale";
  testing::internal::CaptureStdout();
  keybinds_init(program.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  std::string path = dir.path() + "/keybinds.ini";
  EXPECT_EQ(keybinds_path(), path);
  EXPECT_EQ(out, "[Keybinds] Wrote " + path + "\n");
  // g_keybinds has tables for eight players, but a fresh file lists only the first two. The others
  // appear only once they are in use.
  EXPECT_EQ(slurp(path), std::string(kHeaderLines) + "[player1]\n" + kDefaultPlayerLines + "[player2]\n" +
                             kDefaultPlayerLines);

  // Started again, the program reads what it wrote.
  g_keybinds.keys[0][kBindA] = 0;
  testing::internal::CaptureStdout();
  keybinds_init(program.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + path + "\n");
  EXPECT_EQ(g_keybinds.keys[0][kBindA], SDL_SCANCODE_X);
  EXPECT_EQ(g_keybinds.keys[1][kBindSelect], SDL_SCANCODE_RSHIFT);
  EXPECT_EQ(g_keybinds.extra_players, 0);
}

TEST(KeybindsFile, FileNextToTheProgramPath) {
  // This one folder name makes the full path longer than a buffer of kKeybindPathSize can hold.
  // The expected result is the bare file name, not a path cut short.
  std::string long_folder(600, 'd');
  // Both kinds of slash end the folder, and the last one of either kind counts:
  // "C:\\Games/bin\\orvale.exe" keeps everything up to the backslash after "bin".
  const struct {
    std::string program;
    const char* path;
  } cases[] = {
      {"/opt/game/orvale", "/opt/game/keybinds.ini"},
      {"C:\\Games\\orvale.exe", "C:\\Games\\keybinds.ini"},
      {"C:\\Games/bin\\orvale.exe", "C:\\Games/bin\\keybinds.ini"},
      {"orvale", "keybinds.ini"},
      {"/" + long_folder + "/orvale", "keybinds.ini"},  // too long: the working directory
  };
  for (const auto& c : cases) {
    char out[kKeybindPathSize];
    keybinds_path_for(c.program.c_str(), out, sizeof out);
    EXPECT_STREQ(out, c.path) << c.program;
  }
  char out[kKeybindPathSize];
  // A null program path is accepted and gives the bare name too.
  keybinds_path_for(nullptr, out, sizeof out);
  EXPECT_STREQ(out, "keybinds.ini");
}

TEST(KeybindsFile, SectionsNamesAndKeys) {
  struct Case {
    const char* name;
    const char* text;
    // Counted from 1 as in the section names; the check below subtracts 1 to index the table.
    int player;  // 1-8
    int button;
    u16 key;
    const char* message;  // on standard error after the file's path ("@" for a later line's), "" for none
  };
  const Case cases[] = {
      {"None unbinds", "[player1]\nstart = None\n", 1, kBindStart, 0, ""},
      {"nothing unbinds", "[player1]\nstart =\n", 1, kBindStart, 0, ""},
      // A typo keeps the key the button had: its default, or an earlier line's.
      {"unknown key keeps the default", "[player1]\na = Banana\n", 1, kBindA, SDL_SCANCODE_X,
       ":2: Unknown key 'Banana' for a in [player1]; keeping X\n"},
      {"unknown key keeps the earlier line's", "[player2]\nb = Q\n\nb = Bananas\n", 2, kBindB, SDL_SCANCODE_Q,
       ":4: b given again in [player2] (first on line 2); this later line's value is used\n"
       "@:4: Unknown key 'Bananas' for b in [player2]; keeping Q\n"},
      {"an extra player's typo stays unbound", "[player4]\nr = Banana\n", 4, kBindR, 0,
       ":2: Unknown key 'Banana' for r in [player4]; keeping None\n"},
      {"names are case-insensitive", "[player1]\n  START =  Space  \n", 1, kBindStart, SDL_SCANCODE_SPACE, ""},
      {"sections are matched exactly", "[Player1]\na = Q\n", 1, kBindA, SDL_SCANCODE_X,
       ":1: Unknown section [Player1]; its lines are ignored\n"},
      {"other sections are skipped", "[other]\na = Q\n[player2]\nb = W\n", 1, kBindA, SDL_SCANCODE_X,
       ":1: Unknown section [other]; its lines are ignored\n"},
      {"a later section applies", "[other]\na = Q\n[player2]\nb = W\n", 2, kBindB, SDL_SCANCODE_W,
       ":1: Unknown section [other]; its lines are ignored\n"},
      {"no ninth player", "[player9]\na = Q\n", 1, kBindA, SDL_SCANCODE_X,
       ":1: Unknown section [player9]; its lines are ignored\n"},
      // A button given twice in a player's section: the later line counts.
      {"a button given twice", "[player1]\na = Q\nb = W\nA = E\n", 1, kBindA, SDL_SCANCODE_E,
       ":4: a given again in [player1] (first on line 2); this later line's value is used\n"},
      {"given again in a second section of the player", "[player2]\nup = W\n[player1]\nup = I\n[player2]\nup = K\n",
       2, kBindUp, SDL_SCANCODE_K, ":6: up given again in [player2] (first on line 2); this later line's value is used\n"},
      {"the same button of another player", "[player1]\nup = W\n[player2]\nup = K\n", 2, kBindUp, SDL_SCANCODE_K, ""},
      {"text after the bracket is ignored", "[player3] keys\nl = 1\n", 3, kBindL, SDL_SCANCODE_1, ""},
      {"comments", "[player1]\n# a = Q\n; b = Q\n", 1, kBindA, SDL_SCANCODE_X, ""},
      {"unknown button name", "[player1]\nturbo = Q\na=Q\n", 1, kBindA, SDL_SCANCODE_Q,
       ":2: Unknown button 'turbo' in [player1]; line ignored\n"},
      {"alias esc", "[player1]\nselect = esc\n", 1, kBindSelect, SDL_SCANCODE_ESCAPE, ""},
      {"alias lshift", "[player1]\nselect = LShift\n", 1, kBindSelect, SDL_SCANCODE_LSHIFT, ""},
      {"alias enter", "[player2]\nstart = enter\n", 2, kBindStart, SDL_SCANCODE_RETURN, ""},
      {"SDL's own name", "[player1]\nup = Keypad 8\n", 1, kBindUp, SDL_SCANCODE_KP_8, ""},
      // Bytes that steer a terminal are shown escaped.
      {"control bytes in a key", "[player1]\na = \x1b]0;owned\x07\n", 1, kBindA, SDL_SCANCODE_X,
       ":2: Unknown key '\\x1b]0;owned\\x07' for a in [player1]; keeping X\n"},
      {"control bytes in a button", "[player1]\n\x1b[2Ja = Q\n", 1, kBindA, SDL_SCANCODE_X,
       ":2: Unknown button '\\x1b[2Ja' in [player1]; line ignored\n"},
  };
  // The tail of an over-long line is not a line of its own.
  std::string long_comment = "[player1]\n#" + std::string(254, '-') + " a = W\n";
  TempDir dir;
  std::string path = dir.path() + "/keybinds.ini";
  for (const Case& c : cases) {
    spit(path, c.text);
    // The rows share one table, so without this a key set by one row would pass as the default of
    // the next.
    keybinds_reset_defaults();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(keybinds_read(path.c_str()));
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_keybinds.keys[c.player - 1][c.button], c.key) << c.name;
    // A row that expects no message compares against an empty string, without the prefix, so a
    // stray warning fails it.
    std::string expected = *c.message ? "[Keybinds] " + path + c.message : "";
    // Each "@" in the expected text becomes the prefix and path that begin a further message. The
    // loop runs until no "@" is left, so the temporary path must not contain one.
    for (size_t at; (at = expected.find('@')) != std::string::npos;) expected.replace(at, 1, "[Keybinds] " + path);
    EXPECT_EQ(err, expected) << c.name;
    // The launcher's look at the file says nothing.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // With false as the second argument the same file is read again without a word, even in rows
    // that have just produced warnings.
    keybinds_read(path.c_str(), false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    testing::internal::GetCapturedStdout();
  }
  // The "#" and 254 dashes come to 255 characters. A reader taking the line in pieces of that
  // length would find " a = W" at the start of the next piece and bind W, so A must still be X.
  spit(path, long_comment);
  keybinds_reset_defaults();
  testing::internal::CaptureStdout();
  keybinds_read(path.c_str());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_keybinds.keys[0][kBindA], SDL_SCANCODE_X);
}

TEST(KeybindsFile, AtMostTwentyMessagesAboutOneFile) {
  TempDir dir;
  std::string path = dir.path() + "/keybinds.ini";
  std::string text = "[player1]\n";
  for (int i = 0; i < 30; i++) text += "turbo" + std::to_string(i) + " = Q\n";
  spit(path, text);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(keybinds_read(path.c_str()));
  const std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_NE(err.find(path + ":21: Unknown button 'turbo19'"), std::string::npos) << err;
  EXPECT_EQ(err.find("turbo20"), std::string::npos) << err;
  // The leading line break in the search text makes sure the count starts a line of its own.
  EXPECT_NE(err.find("\n[Keybinds] " + path + ": 10 more messages about this file not shown\n"), std::string::npos)
      << err;
}

TEST(KeybindsFile, WritesBackWhatWasRead) {
  TempDir dir;
  std::string path = dir.path() + "/keybinds.ini";
  // Three things have to survive the round trip: a key unbound on purpose, the defaults of buttons
  // not mentioned, and a section with no lines in it.
  spit(path, "[player1]\nstart = None\n[player5]\n");
  keybinds_reset_defaults();
  testing::internal::CaptureStdout();
  keybinds_read(path.c_str());
  keybinds_write(path.c_str());
  testing::internal::GetCapturedStdout();
  // Bit 0 stands for player 3, so player 5 is bit 5 - 3 = 2. The bit is set by the section's mere
  // presence, with no key bound.
  EXPECT_EQ(g_keybinds.extra_players, 1u << 2);
  std::string text = slurp(path);
  EXPECT_NE(text.find("[player1]\na       = X\n"), std::string::npos);
  EXPECT_NE(text.find("\nstart   = None\n"), std::string::npos);
  // An empty [player5] keeps its section; players 3, 4 and 6-8 do not appear.
  std::string none_player = "[player5]\n";
  // Built from the program's own list of names, so the order of the buttons is checked along with
  // the None values.
  for (const char* name : kKeybindButtonNames) {
    char line[32];
    snprintf(line, sizeof line, "%-7s = None\n", name);
    none_player += line;
  }
  EXPECT_NE(text.find(none_player), std::string::npos) << text;
  for (const char* absent : {"[player3]", "[player4]", "[player6]", "[player8]"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent;

  // A binding alone is enough to write an extra player.
  g_keybinds.extra_players = 0;
  // Index 6 is player 7. Its bit in extra_players stays clear, so only the bound key can bring the
  // section into the file.
  g_keybinds.keys[6][kBindA] = SDL_SCANCODE_K;
  testing::internal::CaptureStdout();
  keybinds_write(path.c_str());
  testing::internal::GetCapturedStdout();
  text = slurp(path);
  EXPECT_NE(text.find("[player7]\na       = K\n"), std::string::npos);
  // With its bit cleared and no key bound, player 5 drops out of the file again.
  EXPECT_EQ(text.find("[player5]"), std::string::npos);
}

TEST(KeybindsFile, UnreadableFileChangesNothing) {
  keybinds_reset_defaults();
  // Moved off its default, so a failed read that reset the table would show up as X.
  g_keybinds.keys[0][kBindA] = SDL_SCANCODE_Q;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(keybinds_read("/nonexistent-folder/keybinds.ini"));
  keybinds_write("/nonexistent-folder/keybinds.ini");  // skipped: nothing on standard output
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g_keybinds.keys[0][kBindA], SDL_SCANCODE_Q);
}

// Only a missing file is replaced by the defaults: one that is there but
// cannot be read (a FIFO here, said as what it is; the same holds for a
// file without read permission) stays on disk and never blocks start-up.
TEST(KeybindsFile, FileThatCannotBeReadIsLeftAlone) {
  TempDir dir;
  std::string program = dir.path() + "/orvale";
  std::string path = dir.path() + "/keybinds.ini";
  // Opening a FIFO for reading normally waits until something opens it for writing, and nothing
  // here does. Start-up must recognise it beforehand.
  ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  keybinds_init(program.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Keybinds] Unable to read " + path + " (it is not a regular file); using the default keys\n");
  // No "Wrote" line either: the defaults are used in memory only, and stat below confirms that the
  // FIFO was not replaced.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(g_keybinds.keys[0][kBindA], SDL_SCANCODE_X);
}

// A file far larger than any key bindings file is refused by its size,
// before any of it is read, and left on disk; one just within the bound is
// read.
TEST(KeybindsFile, FilesTooLargeAreRefusedUnread) {
  TempDir dir;
  std::string program = dir.path() + "/orvale";
  std::string path = dir.path() + "/keybinds.ini";
  // The bound itself is still accepted, one byte more is not, and 1 GiB shows that the refusal
  // costs no reading time.
  for (const u64 size : {u64(kKeybindMaxFileSize), u64(kKeybindMaxFileSize) + 1, u64(1) << 30}) {
    SCOPED_TRACE(size);
    spit(path, "[player1]\na = Q\n");
    // Growing a file this way fills it with zero bytes, normally without using disk space for
    // them. The two real lines stay at the front, so the accepted file must still yield Q despite
    // the zeros after them.
    ASSERT_EQ(truncate(path.c_str(), off_t(size)), 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // clock() counts processor time, not time on the wall, so a busy machine does not fail the
    // limit below, whereas working through 1 GiB would use up processor time.
    const clock_t start = clock();
    keybinds_init(program.c_str());
    const double seconds = double(clock() - start) / CLOCKS_PER_SEC;
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The refused file keeps its full length, so it was not overwritten with defaults, which would
    // be far shorter.
    EXPECT_EQ(u64(st.st_size), size);
    if (size <= kKeybindMaxFileSize) {
      EXPECT_EQ(g_keybinds.keys[0][kBindA], SDL_SCANCODE_Q) << err;
      continue;
    }
    EXPECT_EQ(err, "[Keybinds] Unable to read " + path +
                       " (it is more than 1048576 bytes, more than a key bindings file can be); using the default keys\n");
    EXPECT_EQ(g_keybinds.keys[0][kBindA], SDL_SCANCODE_X);
    EXPECT_LT(seconds, 0.5);
  }
}

// A link to a missing file at the name is there too: start-up neither
// writes through it (which would make a file wherever it points) nor
// replaces it.
TEST(KeybindsFile, ALinkToAMissingFileIsLeftAlone) {
  // The link points into a second folder, so a file created through it would appear away from the
  // one being tested.
  TempDir dir, outside;
  std::string program = dir.path() + "/orvale";
  std::string path = dir.path() + "/keybinds.ini";
  std::string target = outside.path() + "/elsewhere.ini";
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  keybinds_init(program.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Keybinds] Unable to read " + path + " (it is a link to a missing file); using the default keys\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  struct stat st;
  // The target must still be missing: had start-up written through the link, lstat would find a
  // file here.
  EXPECT_NE(lstat(target.c_str(), &st), 0);
  // lstat looks at the link itself. stat would follow it and fail, since the target does not
  // exist.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(g_keybinds.keys[0][kBindA], SDL_SCANCODE_X);
}

// The file is published whole: whatever stands at its name (a FIFO, a link)
// is replaced, never waited on or written through, and a write that fails
// leaves the previous file and says why.
TEST(KeybindsFile, WrittenWholeOverWhateverStandsThere) {
  TempDir dir;
  // The test works with a bare file name and so moves into the temporary folder. The old working
  // directory is kept here and entered again at the end, before the temporary folder goes.
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  keybinds_reset_defaults();
  // The lambda is the action under test and reports whether it worked. "[player2]" heads the
  // second section, so finding it shows that the writer got past the first.
  expect_hostile_name_handled("keybinds.ini", AtTheName::replaced, [] {
    keybinds_write("keybinds.ini");
    return slurp("keybinds.ini").find("[player2]\n") != std::string::npos;
  });
  // This capture spans both writes, so the single "Wrote" line expected further down belongs to
  // the first and shows that the second claimed no success.
  testing::internal::CaptureStdout();
  keybinds_write("keybinds.ini");
  // Changed between the two writes so that the contents tell them apart: the file still has X only
  // if the failed write left it alone.
  g_keybinds.keys[0][kBindA] = SDL_SCANCODE_Q;
  {
    // Blocks the second write until the end of this scope. The failure must come with the system's
    // reason.
    NoTemporaryFiles blocked;
    testing::internal::CaptureStderr();
    keybinds_write("keybinds.ini");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Keybinds] Unable to write keybinds.ini: Permission denied\n");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote keybinds.ini\n");
  EXPECT_NE(slurp("keybinds.ini").find("a       = X\n"), std::string::npos);
  ASSERT_EQ(chdir(here), 0);
}

TEST(KeybindsFile, LeadingByteOrderMarkIsSkipped) {
  TempDir dir;
  std::string path = dir.path() + "/keybinds.ini";
  // The three bytes are the UTF-8 byte order mark. If they were taken as text, the first line
  // would not start with a bracket, and the key below would belong to no player.
  spit(path, "\xEF\xBB\xBF[player1]\na = K\n");
  keybinds_reset_defaults();
  testing::internal::CaptureStdout();
  ASSERT_TRUE(keybinds_read(path.c_str()));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_keybinds.keys[0][kBindA], SDL_SCANCODE_K);
}

TEST(KeybindsMask, HeldKeysBecomeEachPlayersButtons) {
  keybinds_reset_defaults();
  // Players 1 and 2 share the same default keys. With A moved to K, which is not held, the held X
  // counts for player 1 only, while Up and Right Shift count for both.
  g_keybinds.keys[1][kBindA] = SDL_SCANCODE_K;  // player 2's A moved
  // The array is indexed by player number minus 1. Players from 3 up have no default keys, so R is
  // all that player 3 can report, and player 4 reports nothing.
  g_keybinds.keys[2][kBindR] = SDL_SCANCODE_P;  // player 3 has only R
  // One entry for each scancode, in the layout SDL uses for its own keyboard state, with true for
  // a held key.
  bool keys[SDL_SCANCODE_COUNT] = {};
  keys[SDL_SCANCODE_X] = keys[SDL_SCANCODE_UP] = keys[SDL_SCANCODE_RSHIFT] = keys[SDL_SCANCODE_P] = true;
  const u16 A = 1u << 8, UP = 1u << 4, SELECT = 1u << 2, R = 1u << 11;
  const struct {
    int player;
    u16 word;
  } cases[] = {
      {1, A | UP | SELECT}, {2, UP | SELECT}, {3, R}, {4, 0},
      {0, A | UP | SELECT}, {9, A | UP | SELECT},  // outside 2-8: player 1's keys
  };
  for (auto c : cases) EXPECT_EQ(keybinds_joypad_mask(keys, c.player), c.word) << "player " << c.player;
  // Without a keyboard state no button is held; the null pointer is not read.
  EXPECT_EQ(keybinds_joypad_mask(nullptr, 1), 0);
}

// Every player from 2 to 8 reads its own table; only players outside that
// range fall back to player 1's.
TEST(KeybindsMask, PlayersOneTwoSevenAndEightUseTheirOwnKeys) {
  keybinds_reset_defaults();
  // Each of the four players gets one button on a digit key, which no default uses.
  g_keybinds.keys[0][kBindStart] = SDL_SCANCODE_1;
  g_keybinds.keys[1][kBindX] = SDL_SCANCODE_2;
  g_keybinds.keys[6][kBindY] = SDL_SCANCODE_7;
  g_keybinds.keys[7][kBindL] = SDL_SCANCODE_8;
  bool keys[SDL_SCANCODE_COUNT] = {};
  // All four keys are held at once. A player reading another's table would show that player's bit,
  // so each expected word has exactly one.
  keys[SDL_SCANCODE_1] = keys[SDL_SCANCODE_2] = keys[SDL_SCANCODE_7] = keys[SDL_SCANCODE_8] = true;
  const u16 START = 1u << 3, X = 1u << 9, Y = 1u << 1, L = 1u << 10;
  const struct {
    int player;
    u16 word;
  } cases[] = {{1, START}, {2, X}, {7, Y}, {8, L}};
  for (auto c : cases) EXPECT_EQ(keybinds_joypad_mask(keys, c.player), c.word) << "player " << c.player;
}

TEST(KeybindsText, TrimAndKeyNames) {
  // Blanks go from both ends, line endings and tabs included, while the spaces around the equals
  // sign inside the text stay.
  char text[] = " \t a = b \r\n";
  EXPECT_STREQ(keybinds_trim(text), "a = b");
  // Text made only of blanks must come back as an empty string; trimming has to stop at its end.
  char empty[] = "   ";
  EXPECT_STREQ(keybinds_trim(empty), "");
  EXPECT_EQ(lmk_key_from_name("Right Shift"), SDL_SCANCODE_RSHIFT);
  // SDL's names are matched without regard to case, and short forms such as "rctrl" work too.
  EXPECT_EQ(lmk_key_from_name("BACKSPACE"), SDL_SCANCODE_BACKSPACE);
  EXPECT_EQ(lmk_key_from_name("rctrl"), SDL_SCANCODE_RCTRL);
  // "None" and an empty name both give 0, the value of an unbound button.
  EXPECT_EQ(lmk_key_from_name("None"), 0);
  EXPECT_EQ(lmk_key_from_name(""), 0);
}

}  // namespace
