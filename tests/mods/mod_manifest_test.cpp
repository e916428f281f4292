// Reading "manifest.toml": the value parsers, option values, and the reader's
// messages and defaults on real files.
#include "mods/mod_manifest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace {

// ---- value parsers ---------------------------------------------------------

TEST(ModValueParsers, StringsAndBooleans) {
  // The first and last double quote delimit the string and the escapes between them are decoded.
  // In "ends in \" the final quote still counts as the delimiter, which leaves a backslash with
  // nothing to escape, so the text is refused.
  const struct {
    const char* in;
    bool ok;
    const char* out;
  } strings[] = {
      {"\"plain\"", true, "plain"},
      {"  \"padded\"\t", true, "padded"},
      {"\"a\\\"b\\\\c\\nd\\re\\tf\"", true, "a\"b\\c\nd\re\tf"},
      {"\"in\"side\"", true, "in\"side"},  // an unescaped inner quote is an ordinary byte
      {"\"bad \\x escape\"", false, ""},
      {"\"ends in \\\"", false, ""},  // backslash right before the closing quote
      {"\"", false, ""},
      {"'single'", false, ""},
      {"bare", false, ""},
  };
  for (const auto& c : strings) {
    std::string out;
    EXPECT_EQ(mod_toml_parse_string(c.in, &out), c.ok) << c.in;
    // The output is compared just for accepted text; these cases set no rule for what a refused
    // parse leaves in it.
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
  // Starts at a value that is neither 0 nor 1, so a parser that reports success without writing is
  // noticed.
  u8 flag = 7;
  EXPECT_TRUE(mod_toml_parse_bool(" true ", &flag));
  EXPECT_EQ(flag, 1);
  EXPECT_TRUE(mod_toml_parse_bool("false", &flag));
  EXPECT_EQ(flag, 0);
  EXPECT_FALSE(mod_toml_parse_bool("\"true\"", &flag));
  EXPECT_FALSE(mod_toml_parse_bool("True", &flag));
}

TEST(ModValueParsers, Integers) {
  const struct {
    const char* in;
    bool ok;
    // Signed integers are decimal with an optional sign. One past INT64_MAX is refused and not
    // clamped, and the whole text has to be a number, so "12abc" and "5.0" fail.
    i64 out;
  } signed_cases[] = {
      {" 5 ", true, 5},          {"-9223372036854775808", true, INT64_MIN}, {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0}, {"+7", true, 7},                  {"5.0", false, 0},
      {"", false, 0},            {"0x10", false, 0},                         {"12abc", false, 0},
  };
  for (const auto& c : signed_cases) {
    i64 v = 0;
    EXPECT_EQ(mod_toml_parse_int(c.in, &v), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.out) << c.in;
    }
  }
  const struct {
    const char* in;
    bool ok;
    // Unsigned values take their base from the prefix: 0x is hexadecimal and a leading 0 is octal,
    // so "010" is 8 and "08" is refused because 8 is no octal digit. Double quotes around the
    // number are allowed, also with blanks inside them. 4294967295 is the largest that fits 32
    // bits.
    u32 out;
  } unsigned_cases[] = {
      {"0x8000", true, 0x8000}, {"\"0x8000\"", true, 0x8000}, {"010", true, 8},   {"\" 42 \"", true, 42},
      {"4294967295", true, 0xFFFFFFFFu}, {"4294967296", false, 0}, {"-1", false, 0}, {"'7'", false, 0},
      {"\"\"", false, 0},       {"08", false, 0},
  };
  for (const auto& c : unsigned_cases) {
    u32 v = 0;
    EXPECT_EQ(mod_toml_parse_uint(c.in, &v), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.out) << c.in;
    }
  }
}

TEST(ModValueParsers, SelectorAndBootPokes) {
  u32 address = 0;
  u8 value = 0;
  // Both bounds are inclusive: 0x1FFFF is the last address and 255 the last value. The refusals
  // below are each one step past a bound, or lack the "=value" part.
  EXPECT_TRUE(mod_parse_selector_wram("0x1FFFF=255", &address, &value));
  EXPECT_EQ(address, 0x1FFFFu);
  EXPECT_EQ(value, 255);
  EXPECT_FALSE(mod_parse_selector_wram("0x20000=1", &address, &value));
  EXPECT_FALSE(mod_parse_selector_wram("0x10=256", &address, &value));
  EXPECT_FALSE(mod_parse_selector_wram("0x10", &address, &value));

  std::vector<ModBootPoke> pokes;
  // Blank items between commas are skipped, as is a trailing comma, so this text yields two pokes
  // and not four.
  ASSERT_TRUE(mod_parse_boot_pokes("0x7E0010=1, ,0x7E0011 = 0x20,", &pokes));
  ASSERT_EQ(pokes.size(), 2u);
  EXPECT_EQ(pokes[1].address, 0x7E0011u);
  EXPECT_EQ(pokes[1].value, 0x20);
  // Eight pokes are the limit, nine are refused. The count of 8 after the earlier 2 also shows
  // that the list is replaced and not appended to.
  EXPECT_TRUE(mod_parse_boot_pokes("1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8", &pokes));
  EXPECT_EQ(pokes.size(), 8u);
  EXPECT_FALSE(mod_parse_boot_pokes("1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8,9=9", &pokes));
  // Addresses have 24 bits, so 0x1000000 is the first one too large.
  EXPECT_FALSE(mod_parse_boot_pokes("0x1000000=1", &pokes));
  EXPECT_FALSE(mod_parse_boot_pokes("0x10", &pokes));
  // Empty text is valid and means no pokes. It must also empty a list filled by an earlier call.
  EXPECT_TRUE(mod_parse_boot_pokes("", &pokes));
  EXPECT_TRUE(pokes.empty());
}

TEST(ModOptionValue, EachTypeAndExtremeBounds) {
  ModOption integer;
  integer.label = "Speed";
  integer.type = kModOptionInteger;
  integer.min = 0;
  integer.max = 10;
  integer.step = 5;
  ModOption boolean;
  // The type is left at its default, which the cases below show to be boolean.
  boolean.label = "Loud";
  ModOption choice;
  choice.label = "Mode";
  choice.type = kModOptionChoice;
  choice.choices = {{"a", "A"}, {"b", "B"}};
  // The full 64-bit range checks the step arithmetic: max - min is 2^64 - 1, which fits an
  // unsigned 64-bit number but no signed one.
  ModOption wide = integer;  // bounds that overflow a signed difference
  wide.min = INT64_MIN;
  wide.max = INT64_MAX;
  wide.step = 1;
  ModOption no_step = integer;
  // A step of 0 has no multiples, so even the minimum is refused; the check must come before any
  // division by the step.
  no_step.step = 0;

  const struct {
    // Allowed integers are min plus a multiple of step, up to max: 0, 5 and 10 here, so 3 is off
    // step and 11 too high, with one message for both. Blanks around an integer are accepted, but
    // a boolean has to match exactly, so " true" is refused.
    const ModOption* option;
    const char* value;
    const char* error;  // null: accepted
  } cases[] = {
      {&integer, "0", nullptr},
      {&integer, "5", nullptr},
      {&integer, " 5 ", nullptr},
      {&integer, "10", nullptr},
      {&integer, "3", "Speed is outside its allowed range"},
      {&integer, "11", "Speed is outside its allowed range"},
      {&integer, "5.0", "Speed is outside its allowed range"},
      {&integer, "", "Speed is outside its allowed range"},
      {&no_step, "0", "Speed is outside its allowed range"},
      {&wide, "9223372036854775807", nullptr},
      {&wide, "-9223372036854775808", nullptr},
      {&boolean, "true", nullptr},
      {&boolean, " true", "Loud must be true or false"},
      {&boolean, "1", "Loud must be true or false"},
      {&choice, "b", nullptr},
      {&choice, "c", "Mode has an unknown choice"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(mod_option_validate_value(*c.option, c.value, &error), c.error == nullptr) << c.value;
    // An accepted value has to leave the error text empty, not merely return true.
    EXPECT_EQ(error, c.error ? c.error : "") << c.value;
  }
  ModOption wide_step = wide;  // (v - min) is 2^64 - 1: not a multiple of 2
  wide_step.step = 2;
  EXPECT_FALSE(mod_option_validate_value(wide_step, "9223372036854775807", nullptr));
  // Here v - min is 2^64 - 2, a multiple of 2. Both calls pass a null error pointer, so the
  // message is optional for refused and accepted values alike.
  EXPECT_TRUE(mod_option_validate_value(wide_step, "9223372036854775806", nullptr));
}

// ---- the reader ------------------------------------------------------------

const std::string kSha(64, 'a');

// 31 lines; text appended at the end starts on line 32.
const std::string kBase =
    "format_version = 1\n"
    "id = \"demo.pack\"\n"
    "version = \"1.0.0\"\n"
    "name = \"Demo\"\n"
    "resolver = \"declarative\"\n"
    "\n"
    "[[target]]\n"
    "game_id = \"orvale\"\n"
    "rom_sha256 = \"" + kSha + "\"\n"
    "\n"
    "[[feature]]\n"
    "id = \"music\"\n"
    "name = \"Music\"\n"
    "default_enabled = true\n"
    "\n"
    "[[option]]\n"
    "feature = \"music\"\n"
    "id = \"volume\"\n"
    "label = \"Volume\"\n"
    "type = \"integer\"\n"
    "default = 5\n"
    "min = 0\n"
    "max = 10\n"
    "step = 5\n"
    "\n"
    "[[resource]]\n"
    "feature = \"music\"\n"
    "id = \"pack\"\n"
    "label = \"MSU-1 pack\"\n"
    "format = \"folder\"\n"
    "identity = \"snes.msu1.pack\"\n";

// Writes an edited copy of kBase to one temporary file and parses it. Since kBase itself is valid,
// a refusal can be traced to the edit. The expected line numbers in the tests count lines of
// kBase, so adding or removing a line there shifts them.
class ManifestFile : public testing::Test {
 protected:
  // Parses kBase with its first `from` replaced by `to` (appended when from is empty).
  bool parse_edit(const std::string& from, const std::string& to, ModManifest* m, std::string* error) {
    std::string text = kBase;
    if (from.empty()) {
      text += to;
    } else {
      // Only the first match is edited, and many keys occur in several sections. A row that means
      // a later one has to include enough neighbouring text, as in feature = "music" followed by
      // id = "volume".
      size_t at = text.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      // EXPECT_NE does not stop the function, and replace() at npos would throw, so a stale search
      // text is reported above and then parsed unedited.
      if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return parse_text(text, m, error);
  }
  bool parse_text(const std::string& text, ModManifest* m, std::string* error) {
    // The temporary stream is closed at the end of this statement, so the parser below opens a
    // complete file. Each call overwrites the previous text.
    std::ofstream(path()) << text;
    return mod_manifest_parse(path(), m, error);
  }
  std::string path() const { return dir_.path() + "/manifest.toml"; }
  TempDir dir_;
};

// The refusal tests rest on this one: if kBase were refused, their rows could fail to parse for a
// reason other than their own edit.
TEST_F(ManifestFile, TheBaseIsValid) {
  ModManifest m;
  std::string error;
  ASSERT_TRUE(parse_edit("", "", &m, &error)) << error;
  EXPECT_EQ(m.id, "demo.pack");
  EXPECT_EQ(m.format_version, 1u);
  ASSERT_EQ(m.options.size(), 1u);
  // Defaults are kept as text whatever the option's type; the file has a bare 5 here.
  EXPECT_EQ(m.options[0].default_value, "5");
  // kBase gives no group, so this is the reader's default, as is the resource's required flag
  // below.
  EXPECT_EQ(m.features[0].group, "General");
  EXPECT_EQ(m.features[0].default_enabled, 1);
  ASSERT_EQ(m.resources.size(), 1u);
  EXPECT_EQ(m.resources[0].required, 1);
  EXPECT_TRUE(m.resources[0].file_patterns.empty());  // folders get no file defaults
  // The parser leaves this field empty; it is not derived from the path that was read.
  EXPECT_TRUE(m.package_dir.empty());
}

TEST_F(ManifestFile, EveryFaultHasItsMessageAndLine) {
  // A valid patch section. Text added after it still belongs to that patch, which is how a row
  // gives the patch a bad target_sha256.
  const std::string patch_ok = "\n[[patch]]\nfeature = \"music\"\nid = \"fix\"\nfile = \"p.bps\"\n";
  const struct {
    const char* what;
    // Faults met while reading name their line, and the topmost is reported. Faults of a complete
    // manifest have messages without a line. A required line is replaced by an empty one and not
    // deleted, so the lines below keep their numbers.
    std::string from, to, message;
  } rows[] = {
      // reading
      {"choice with no option", "[[option]]\n", "[[option.choice]]\n", "option.choice appears before option"},
      {"unlisted array", "", "[[extra]]\n", "unsupported manifest section [[extra]]"},
      {"unlisted nested array", "", "[[feature.sub]]\nx = 1\n", "unsupported manifest section [[feature.sub]]"},
      {"plain table", "", "[feature]\nx = 1\n", "invalid manifest line 32"},
      {"plain sub-table", "", "[resource.more]\n", "invalid manifest line 32"},
      {"line without =", "", "oops\n", "invalid manifest line 32"},
      {"empty header", "", "[[]]\n", "unsupported manifest section [[]]"},
      {"header that is not closed", "", "[[feature]\n", "invalid manifest line 32"},
      {"literal string", "\"Demo\"", "'Demo'", "invalid or unsupported manifest field 'name' on line 4"},
      {"unicode escape", "\"Demo\"", "\"D\\u00e9mo\"", "invalid or unsupported manifest field 'name' on line 4"},
      {"quoted key", "name = ", "\"name\" = ", "invalid or unsupported manifest field '\"name\"' on line 4"},
      {"hex integer", "min = 0", "min = 0x0", "invalid or unsupported manifest field 'min' on line 22"},
      {"octal integer", "min = 0", "min = 0o7", "invalid or unsupported manifest field 'min' on line 22"},
      {"binary integer", "min = 0", "min = 0b1", "invalid or unsupported manifest field 'min' on line 22"},
      {"digit separators", "max = 10", "max = 1_0", "invalid or unsupported manifest field 'max' on line 23"},
      {"quoted boolean", "default_enabled = true", "default_enabled = \"true\"",
       "invalid or unsupported manifest field 'default_enabled' on line 14"},
      {"capitalised boolean", "default_enabled = true", "default_enabled = True",
       "invalid or unsupported manifest field 'default_enabled' on line 14"},
      {"text after the closing quote", "\"Demo\"", "\"Demo\" x", "invalid or unsupported manifest field 'name' on line 4"},
      {"key without a value", "", "label =\n", "invalid or unsupported manifest field 'label' on line 32"},
      {"value without a key", "", "= \"x\"\n", "invalid or unsupported manifest field '' on line 32"},
      {"unknown top key", "resolver", "resolverx", "invalid or unsupported manifest field 'resolverx' on line 5"},
      {"wrong resolver", "\"declarative\"", "\"smart\"", "invalid or unsupported manifest field 'resolver' on line 5"},
      {"format_version 2", "format_version = 1", "format_version = 2",
       "invalid or unsupported manifest field 'format_version' on line 1"},
      {"top key below a header", "default_enabled = true\n", "default_enabled = true\nlicense = \"MIT\"\n",
       "invalid or unsupported manifest field 'license' on line 15"},
      {"string where a boolean goes", "default_enabled = true", "default_enabled = \"yes\"",
       "invalid or unsupported manifest field 'default_enabled' on line 14"},
      {"unknown type", "\"integer\"", "\"float\"", "invalid or unsupported manifest field 'type' on line 20"},
      {"float default", "default = 5", "default = 1.5", "invalid or unsupported manifest field 'default' on line 21"},
      {"size 0", "", "size = 0\n", "invalid or unsupported manifest field 'size' on line 32"},
      {"size -5", "", "size = -5\n", "invalid or unsupported manifest field 'size' on line 32"},
      {"dotted key", "", "a.b = 1\n", "invalid or unsupported manifest field 'a.b' on line 32"},
      {"inline table", "", "x = { y = 1 }\n", "invalid or unsupported manifest field 'x' on line 32"},
      {"array value", "", "file_patterns = [\"*.sfc\"]\n",
       "invalid or unsupported manifest field 'file_patterns' on line 32"},
      {"the first of two faults", "", "description = 5\nlabel2 = 1\n",
       "invalid or unsupported manifest field 'description' on line 32"},
      {"topmost fault wins over map order", "\n\n[[feature]]\nid = \"music\"", "\nzz = 1\n\n[[feature]]\nid = 7",
       "invalid or unsupported manifest field 'zz' on line 10"},
      {"boot_entry too large", "", "\n[[variant]]\nfeature = \"music\"\nid = \"v\"\nmodule = \"m\"\nboot_entry = 0x1000000\n",
       "invalid or unsupported manifest field 'boot_entry' on line 37"},
      {"selector_wram too high", "",
       "\n[[variant]]\nfeature = \"music\"\nid = \"v\"\nmodule = \"m\"\nselector_wram = \"0x20000=1\"\n",
       "invalid or unsupported manifest field 'selector_wram' on line 37"},
      {"nine boot pokes", "",
       "\n[[variant]]\nfeature = \"music\"\nid = \"v\"\nmodule = \"m\"\nboot_pokes = \"1=1,2=2,3=3,4=4,5=5,6=6,7=7,8=8,9=9\"\n",
       "invalid or unsupported manifest field 'boot_pokes' on line 37"},
      {"poke address too high", "",
       "\n[[variant]]\nfeature = \"music\"\nid = \"v\"\nmodule = \"m\"\nboot_pokes = \"0x1000000=1\"\n",
       "invalid or unsupported manifest field 'boot_pokes' on line 37"},
      {"plugin above its feature", "[[feature]]\n", "[[plugin]]\nfeature = \"music\"\nid = \"p\"\n\n[[feature]]\n",
       "plugin has an invalid feature or id"},
      {"plugin with a bad id", "", "\n[[plugin]]\nfeature = \"music\"\nid = \"Bad\"\n",
       "plugin has an invalid feature or id"},
      {"plugin key outside the list", "", "\n[[plugin]]\nfeature = \"music\"\nname = \"p\"\n",
       "invalid or unsupported manifest field 'name' on line 35"},
      // validation, in order
      {"no format_version", "format_version = 1\n", "\n", "manifest is missing required package fields"},
      {"bad package id", "\"demo.pack\"", "\"Demo\"", "manifest is missing required package fields"},
      {"no name", "name = \"Demo\"\n", "\n", "manifest is missing required package fields"},
      {"uppercase target hash", kSha, std::string(63, 'a') + "A", "manifest has an invalid target"},
      {"empty game id", "\"orvale\"", "\"\"", "manifest has an invalid target"},
      {"duplicate feature", "", "\n[[feature]]\nid = \"music\"\nname = \"Again\"\n",
       "manifest has an invalid or duplicate feature"},
      {"feature without name", "name = \"Music\"\n", "\n", "manifest has an invalid or duplicate feature"},
      {"option of no feature", "feature = \"music\"\nid = \"volume\"", "feature = \"nope\"\nid = \"volume\"",
       "manifest has an invalid option"},
      {"option without label", "label = \"Volume\"\n", "\n", "manifest has an invalid option"},
      {"integer default off step", "default = 5", "default = 3", "Volume is outside its allowed range"},
      {"integer without default", "default = 5\n", "\n", "Volume is outside its allowed range"},
      {"boolean default", "type = \"integer\"\ndefault = 5", "type = \"boolean\"\ndefault = \"yes\"",
       "Volume must be true or false"},
      {"choice default unknown", "type = \"integer\"\ndefault = 5\nmin = 0\nmax = 10\nstep = 5\n",
       "type = \"choice\"\ndefault = \"x\"\n[[option.choice]]\nvalue = \"y\"\nlabel = \"Y\"",
       "Volume has an unknown choice"},
      {"choice with an empty label", "type = \"integer\"\ndefault = 5\nmin = 0\nmax = 10\nstep = 5\n",
       "type = \"choice\"\ndefault = \"x\"\n[[option.choice]]\nvalue = \"x\"\nlabel = \"X\"\n[[option.choice]]\nvalue = \"y\"\n",
       "choice option has no valid choices"},
      {"bad shared key", "", "shared_key = \"Key\"\n", "manifest has an invalid shared resource key or sha256"},
      {"bad normalized sha256", "", "normalized_sha256 = \"abc\"\n",
       "manifest has an invalid shared resource key or sha256"},
      {"resource without label", "label = \"MSU-1 pack\"\n", "\n", "manifest has an invalid resource"},
      {"duplicate resource", "", "\n[[external_rom]]\nfeature = \"music\"\nid = \"pack\"\nlabel = \"Again\"\n",
       "manifest has an invalid resource"},
      {"bad sha1", "", "normalized_sha1 = \"" + std::string(40, 'A') + "\"\n", "manifest has an invalid resource sha1"},
      {"bad resource sha256", "", "sha256 = \"" + std::string(65, 'a') + "\"\n",
       "manifest has an invalid resource sha256"},
      {"patch climbing out", "", "\n[[patch]]\nfeature = \"music\"\nid = \"fix\"\nfile = \"a/../b.bps\"\n",
       "manifest has an invalid patch"},
      {"patch from the root", "", "\n[[patch]]\nfeature = \"music\"\nid = \"fix\"\nfile = \"/b.bps\"\n",
       "manifest has an invalid patch"},
      {"patch with a drive", "", "\n[[patch]]\nfeature = \"music\"\nid = \"fix\"\nfile = \"c:b.bps\"\n",
       "manifest has an invalid patch"},
      {"patch target hash", "", patch_ok + "target_sha256 = \"xyz\"\n", "manifest has an invalid patch target_sha256"},
      {"variant without module", "", "\n[[variant]]\nfeature = \"music\"\nid = \"v\"\n",
       "manifest has an invalid or duplicate variant"},
      {"variant ids unique across features", "",
       "\n[[feature]]\nid = \"other\"\nname = \"Other\"\n"
       "\n[[variant]]\nfeature = \"music\"\nid = \"v\"\nmodule = \"m\"\n"
       "\n[[variant]]\nfeature = \"other\"\nid = \"v\"\nmodule = \"m\"\n",
       "manifest has an invalid or duplicate variant"},
      {"variant source_rom", "", "\n[[variant]]\nfeature = \"music\"\nid = \"v\"\nmodule = \"m\"\nsource_rom = \"rom\"\n",
       "variant 'v' names a source_rom that is not an external_rom of its feature"},
      {"variant patch", "", patch_ok + "\n[[variant]]\nfeature = \"music\"\nid = \"v\"\nmodule = \"m\"\npatch = \"nope\"\n",
       "variant 'v' names a patch that is not declared by its feature"},
  };
  // Two rules are easy to miss among the rows: [[external_rom]] and [[resource]] share one set of
  // ids within a feature, and a plugin needs its feature to stand above it in the file.
  for (const auto& r : rows) {
    ModManifest m;
    std::string error;
    // Rows with a [[patch]] can print the deprecation notice, which would clutter the test log.
    // googletest allows one capture of stderr at a time, so the text is fetched below even though
    // it is not used.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parse_edit(r.from, r.to, &m, &error)) << r.what;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, r.message) << r.what;
  }
}

TEST_F(ManifestFile, MissingFileAndNoErrorText) {
  ModManifest m;
  std::string error;
  EXPECT_FALSE(mod_manifest_parse(dir_.path() + "/none.toml", &m, &error));
  EXPECT_EQ(error, "cannot open manifest: " + dir_.path() + "/none.toml");
  // A FIFO is refused at once rather than waited on.
  const std::string fifo = dir_.path() + "/fifo.toml";
  // Opening a FIFO for reading normally blocks until something opens it for writing. Nothing does
  // so here, so a reader without a check of the file type would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_FALSE(mod_manifest_parse(fifo, &m, &error));
  EXPECT_EQ(error, "cannot open manifest: " + fifo);
  // The error pointer may be null; the refusal is then known from the return value alone.
  EXPECT_FALSE(parse_edit("", "oops\n", &m, nullptr));  // no error text: still false
}

TEST_F(ManifestFile, ValuesAndDefaultsAsWritten) {
  std::string text = kBase;
  // 13 is the length of name = "Demo". The # inside the quotes has to stay in the value, while the
  // one after them starts a comment.
  text.replace(text.find("name = \"Demo\""), 13, "name = \"A#B\"  # a comment");
  // Blanks are allowed between the brackets and the section name. 11 is the length of [[feature]].
  text.replace(text.find("[[feature]]"), 11, "[[ feature ]]");
  text +=
      "\n[[external_rom]]\nfeature = \"music\"\nid = \"stock\"\nlabel = \"Stock ROM\"\n"
      "\n[[option]]\nfeature = \"music\"\nid = \"loud\"\nlabel = \"Loud\"\ndefault = true\n"
      "\n[[option]]\nfeature = \"music\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"x\"\n"
      "[[option.choice]]\nvalue = \"x\"\nlabel = \"X\"\n"
      "\n[[resource]]\nfeature = \"music\"\nid = \"cart\"\nlabel = \"Cart\"\nformat = \"n64\"\n"
      "\n[[plugin]]\nfeature = \"music\"\nid = \"p.one\"\n"
      "\n[[plugin]]\nfeature = \"music\"\nid = \"p.one\"\n"
      "\n[[plugin]]\n"  // empty: ignored
      "\n[[variant]]\nfeature = \"music\"\nid = \"v1\"\nmodule = \"mod\"\nboot_entry = \"0x8000\"\n"
      "selector_wram = \"0x1FFFF=255\"\nboot_pokes = \"0x7E0000=1,,0x7E0001=2,\"\nsource_rom = \"stock\"\n"
      "selector_order = -1\n"
      "\n[[variant]]\nfeature = \"music\"\nid = \"v2\"\nmodule = \"mod\"\nboot_entry = 0x8000\n"
      "\n[[variant]]\nfeature = \"music\"\nid = \"v3\"\nmodule = \"mod\"\nboot_entry = \"010\"\n"
      "display_name = \"Three\"\n";
  ModManifest m;
  std::string error;
  ASSERT_TRUE(parse_text(text, &m, &error)) << error;
  EXPECT_EQ(m.name, "A#B");
  ASSERT_EQ(m.features.size(), 1u);
  // A plugin listed twice is kept twice, and the empty [[plugin]] section adds nothing.
  EXPECT_EQ(m.features[0].plugins, (std::vector<std::string>{"p.one", "p.one"}));
  ASSERT_EQ(m.resources.size(), 3u);  // [[resource]] and [[external_rom]] in file order
  EXPECT_EQ(m.resources[1].id, "stock");
  // No patterns or description are written for "stock", so an external_rom falls back to these
  // two. The resource with format "n64" gets defaults of its own, checked below.
  EXPECT_EQ(m.resources[1].file_patterns, "*");
  EXPECT_EQ(m.resources[1].file_description, "Owner resource");
  EXPECT_EQ(m.resources[2].file_patterns, "*.z64,*.v64,*.n64");
  EXPECT_EQ(m.resources[2].file_description, "Nintendo 64 ROM");
  ASSERT_EQ(m.options.size(), 3u);
  // The option "loud" names no type and is therefore boolean; its bare true is stored as text.
  EXPECT_EQ(m.options[1].default_value, "true");
  EXPECT_EQ(m.options[2].default_value, "x");
  ASSERT_EQ(m.options[2].choices.size(), 1u);
  ASSERT_EQ(m.variants.size(), 3u);
  const ModVariant& v1 = m.variants[0];
  EXPECT_EQ(v1.boot_entry, 0x8000u);
  EXPECT_EQ(v1.selector_wram_present, 1);
  EXPECT_EQ(v1.selector_wram_address, 0x1FFFFu);
  EXPECT_EQ(v1.selector_wram_value, 255);
  // The blank items in boot_pokes are skipped, which leaves two of the four comma-separated parts.
  EXPECT_EQ(v1.boot_pokes.size(), 2u);
  EXPECT_EQ(v1.selector_order, -1);
  // Without a display_name or save_namespace of its own, a variant takes its id for both. The
  // third variant below shows a written display_name winning.
  EXPECT_EQ(v1.display_name, "v1");
  EXPECT_EQ(v1.save_namespace, "v1");
  // boot_entry accepts 0x8000 bare as well as quoted, unlike an option's min, where 0x0 is
  // refused.
  EXPECT_EQ(m.variants[1].boot_entry, 0x8000u);
  EXPECT_EQ(m.variants[2].boot_entry, 8u);  // a quoted "010" is octal
  EXPECT_EQ(m.variants[2].display_name, "Three");
}

TEST_F(ManifestFile, TheDialectAsWritten) {
  // Accepted edits, each with a check of what was read. The base of a number depends on its key:
  // 010 is 10 as an option's default but 8 as a boot_entry. In """x""" only the outermost quotes
  // are removed, which leaves ""x"".
  const struct {
    const char* what;
    std::string from, to;
    std::function<void(const ModManifest&)> check;
  } rows[] = {
      {"a repeated key keeps its last value", "label = \"MSU-1 pack\"\n", "label = \"a\"\nlabel = \"b\"\n",
       [](const ModManifest& m) { EXPECT_EQ(m.resources[0].label, "b"); }},
      {"a bare 010 is decimal", "default = 5", "default = 010",
       [](const ModManifest& m) { EXPECT_EQ(m.options[0].default_value, "10"); }},
      {"a signed default keeps its decimal text", "default = 5", "default = +5",
       [](const ModManifest& m) { EXPECT_EQ(m.options[0].default_value, "5"); }},
      {"a value may hold =", "label = \"MSU-1 pack\"", "label = \"a=b\"",
       [](const ModManifest& m) { EXPECT_EQ(m.resources[0].label, "a=b"); }},
      {"an escaped quote does not end the string", "label = \"MSU-1 pack\"", "label = \"x\\\"#y\" # note",
       [](const ModManifest& m) { EXPECT_EQ(m.resources[0].label, "x\"#y"); }},
      {"an inner quote is an ordinary byte", "label = \"MSU-1 pack\"", "label = \"\"\"x\"\"\"",
       [](const ModManifest& m) { EXPECT_EQ(m.resources[0].label, "\"\"x\"\""); }},
      {"blanks around keys, values and header names", "[[option]]\nfeature = \"music\"",
       "\t[[  option\t]]  \n  feature\t=\t\"music\"  ",
       [](const ModManifest& m) { EXPECT_EQ(m.options[0].feature, "music"); }},
      {"a bare 010 boot_entry is octal", "",
       "\n[[variant]]\nfeature = \"music\"\nid = \"v\"\nmodule = \"m\"\nboot_entry = 010\n",
       [](const ModManifest& m) { EXPECT_EQ(m.variants[0].boot_entry, 8u); }},
      {"other control bytes stay in a string", "label = \"MSU-1 pack\"", "label = \"a\x01\x0b" "b\"",
       [](const ModManifest& m) { EXPECT_EQ(m.resources[0].label, "a\x01\x0b" "b"); }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ModManifest m;
    std::string error;
    // Has to be an ASSERT: the checks index into the manifest's lists, which may be empty after a
    // refused parse.
    ASSERT_TRUE(parse_edit(r.from, r.to, &m, &error)) << error;
    r.check(m);
  }
  // Lines may end in CR LF.
  std::string crlf;
  // Turns every line end into CR LF, blank lines and the last line included. Both arms are
  // std::string so that the conditional has one type.
  for (char c : kBase) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  ModManifest m;
  std::string error;
  EXPECT_TRUE(parse_text(crlf, &m, &error)) << error;
  // The value on the last line is compared in full, so a CR left over after the closing quote
  // would be noticed.
  EXPECT_EQ(m.resources[0].identity, "snes.msu1.pack");
}

// Deep nesting is no more than a long line: nothing recurses, and each form
// is refused at its line.
TEST_F(ManifestFile, TenThousandLevelsAreOneBadLine) {
  const int n = 10000;
  std::string dotted;
  // The first level has no dot, so the name is 10,000 letters and 9,999 dots: 19,999 characters.
  for (int i = 0; i < n; i++) dotted += i ? ".a" : "a";
  // Messages repeat the offending name in full, however long. The row of plain brackets reads as a
  // [[...]] header: two brackets are taken from each end and the 9,998 left on each side are its
  // name.
  const struct {
    const char* what;
    std::string line, message;
  } rows[] = {
      {"nested arrays", "x = " + std::string(n, '[') + std::string(n, ']'),
       "invalid or unsupported manifest field 'x' on line 32"},
      {"nested inline tables", [&] {
         std::string t = "x = ";
         // Each pass opens one more table as the value of the key before it. The innermost value
         // is 1, and n closing braces balance the line, so its depth is what is tested and not a
         // missing brace.
         for (int i = 0; i < n; i++) t += "{a=";
         return t + "1" + std::string(n, '}');
       }(),
       "invalid or unsupported manifest field 'x' on line 32"},
      {"dotted key", dotted + " = 1", "invalid or unsupported manifest field '" + dotted + "' on line 32"},
      {"dotted header", "[[" + dotted + "]]", "unsupported manifest section [[" + dotted + "]]"},
      {"nested plain headers", std::string(n, '[') + std::string(n, ']'), "unsupported manifest section [[" +
                                                                             std::string(n - 2, '[') +
                                                                             std::string(n - 2, ']') + "]]"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ModManifest m;
    std::string error;
    EXPECT_FALSE(parse_edit("", r.line + "\n", &m, &error));
    EXPECT_EQ(error, r.message);
  }
}

TEST_F(ManifestFile, ALeadingByteOrderMarkIsSkipped) {
  // The three bytes of the UTF-8 byte order mark.
  const std::string bom = "\xEF\xBB\xBF";
  std::string bad_name = kBase;
  bad_name.replace(bad_name.find("\"Demo\""), 6, "'Demo'");
  std::string inner = kBase;
  inner.insert(inner.find("id = "), bom);
  const struct {
    const char* what;
    std::string text, message;  // message empty: accepted
  } rows[] = {
      {"at the start", bom + kBase, ""},
      {"lines are counted as without it", bom + bad_name, "invalid or unsupported manifest field 'name' on line 4"},
      {"only at the start of the file", inner, "invalid or unsupported manifest field '" + bom + "id' on line 2"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ModManifest m;
    std::string error;
    EXPECT_EQ(parse_text(r.text, &m, &error), r.message.empty());
    EXPECT_EQ(error, r.message);
    if (r.message.empty()) {
      EXPECT_EQ(m.format_version, 1u);
    }
  }
}

// A manifest of many records: each rule still finds the one record that
// breaks it, with the same message. Records of different features may share
// an id; only the variants' ids are unique across the package.
TEST_F(ManifestFile, ManyRecordsKeepTheirRefusals) {
  const int n = 500;
  std::string many = kBase;
  // Every feature gets one record of each kind. The ids "volume", "rom", "fix" and "p" repeat from
  // feature to feature, which is allowed, while the variants count up as v0, v1 and so on. The
  // options have neither type nor default, so a boolean without a default is accepted, unlike an
  // integer.
  for (int i = 0; i < n; i++) {
    const std::string f = "\"f" + std::to_string(i) + "\"";
    many += "\n[[feature]]\nid = " + f + "\nname = \"F\"\n"
            "\n[[option]]\nfeature = " + f + "\nid = \"volume\"\nlabel = \"V\"\n"
            "\n[[external_rom]]\nfeature = " + f + "\nid = \"rom\"\nlabel = \"R\"\n"
            "\n[[patch]]\nfeature = " + f + "\nid = \"fix\"\nfile = \"p.bps\"\n"
            "\n[[variant]]\nfeature = " + f + "\nid = \"v" + std::to_string(i) +
            "\"\nmodule = \"m\"\nsource_rom = \"rom\"\npatch = \"fix\"\n"
            "\n[[plugin]]\nfeature = " + f + "\nid = \"p\"\n";
  }
  // The last feature, f499. Records added to it are referenced from f0, so a lookup by id alone
  // would find them and accept the reference.
  const std::string last = "\"f" + std::to_string(n - 1) + "\"";
  // Each tail adds records at the end of an otherwise valid manifest. The feature name "f" begins
  // all the generated names but equals none, so a lookup that matched prefixes would wrongly
  // accept it.
  const struct {
    const char* what;
    std::string tail, message;  // message empty: accepted
  } rows[] = {
      {"all of them", "", ""},
      {"a feature again", "\n[[feature]]\nid = \"f0\"\nname = \"Again\"\n",
       "manifest has an invalid or duplicate feature"},
      {"an option again", "\n[[option]]\nfeature = \"f0\"\nid = \"volume\"\nlabel = \"V\"\n",
       "manifest has an invalid option"},
      {"an option of no feature", "\n[[option]]\nfeature = \"f\"\nid = \"volume\"\nlabel = \"V\"\n",
       "manifest has an invalid option"},
      {"a resource again", "\n[[resource]]\nfeature = \"f0\"\nid = \"rom\"\nlabel = \"R\"\n",
       "manifest has an invalid resource"},
      {"a patch again", "\n[[patch]]\nfeature = \"f0\"\nid = \"fix\"\nfile = \"p.bps\"\n",
       "manifest has an invalid patch"},
      {"a variant id of another feature", "\n[[variant]]\nfeature = \"f1\"\nid = \"v0\"\nmodule = \"m\"\n",
       "manifest has an invalid or duplicate variant"},
      {"a source_rom of another feature",
       "\n[[external_rom]]\nfeature = " + last + "\nid = \"only\"\nlabel = \"R\"\n"
       "\n[[variant]]\nfeature = \"f0\"\nid = \"late\"\nmodule = \"m\"\nsource_rom = \"only\"\n",
       "variant 'late' names a source_rom that is not an external_rom of its feature"},
      {"a patch of another feature",
       "\n[[patch]]\nfeature = " + last + "\nid = \"only\"\nfile = \"p.bps\"\n"
       "\n[[variant]]\nfeature = \"f0\"\nid = \"late\"\nmodule = \"m\"\npatch = \"only\"\n",
       "variant 'late' names a patch that is not declared by its feature"},
      {"a plugin of no feature", "\n[[plugin]]\nfeature = \"f\"\nid = \"p\"\n", "plugin has an invalid feature or id"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ModManifest m;
    std::string error;
    // Every generated feature has a patch, so the deprecation notice is expected and kept out of
    // the test log.
    testing::internal::CaptureStderr();
    const bool ok = parse_text(many + r.tail, &m, &error);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, r.message.empty());
    EXPECT_EQ(error, r.message);
    if (!ok) continue;
    // The extra feature is "music" from kBase, at index 0 and without plugins. The generated ones
    // follow, so feature "f0" is at index 1, and the loop below runs from 1 to n inclusive.
    ASSERT_EQ(m.features.size(), (size_t)n + 1);
    EXPECT_TRUE(m.features[0].plugins.empty());
    // Each feature must hold just its own "p": the plugins share an id, so one attached to the
    // wrong feature would show as a list of two or none. ASSERT stops at the first mismatch
    // instead of reporting hundreds.
    for (int i = 1; i <= n; i++) ASSERT_EQ(m.features[i].plugins, std::vector<std::string>{"p"}) << i;
  }
}

// A package may carry a very large manifest: checking each feature against
// every earlier one would take minutes here, a set takes well under a second.
TEST_F(ManifestFile, ValidationOfManyFeaturesTakesLinearTime) {
  const int n = 160000;
  std::string many = kBase;
  // A record takes at most 39 bytes, with a six-digit number in its id, so 40 for each is enough
  // to build the text without reallocation.
  many.reserve(many.size() + (size_t)n * 40);
  for (int i = 0; i < n; i++) many += "\n[[feature]]\nid = \"g" + std::to_string(i) + "\"\nname = \"G\"\n";
  std::ofstream(path()) << many;
  ModManifest m;
  std::string error;
  // std::clock counts processor time, which a busy machine affects less than elapsed time. The
  // file is written before the clock starts, so only reading and validation are measured.
  const std::clock_t start = std::clock();
  ASSERT_TRUE(mod_manifest_parse(path(), &m, &error)) << error;
  const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
  EXPECT_EQ(m.features.size(), (size_t)n + 1);
  // The limit is far above what linear work needs, to leave room for slow builds. Comparing all
  // pairs would be about 160000 * 160000 / 2, or 12.8 billion id comparisons.
  EXPECT_LT(seconds, 20.0) << "processor time for " << n << " features";
}

TEST_F(ManifestFile, PatchesAreAcceptedWithOneDeprecationLine) {
  std::string two = "\n[[patch]]\nfeature = \"music\"\nid = \"a\"\nfile = \"a.bps\"\n"
                    "\n[[patch]]\nfeature = \"music\"\nid = \"b\"\nfile = \"b.bps\"\n";
  ModManifest m;
  std::string error;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(parse_edit("", two, &m, &error)) << error;
  // The whole captured text is compared, so two patches have to give exactly one notice and
  // nothing else may be printed to stderr.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vantor: package 'demo.pack': [[patch]] patched-ROM recompilation is deprecated; reimplement ROM-hack "
            "behavior as stock-ROM mods. Legacy manifest accepted for compatibility.\n");
  EXPECT_EQ(m.patches.size(), 2u);
}

}  // namespace
