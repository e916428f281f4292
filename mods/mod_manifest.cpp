// mods/mod_manifest.cpp — manifest records, value parsers and the reader.
//
// Both mod text files are read line by line in one small dialect: key = value
// lines, [[section]] headers, "#" comments outside double quotes and
// double-quoted strings with five escapes. Nothing is nested, so no input can
// make the reader recurse. The manifest is read strictly (the first fault
// ends the parse), keys apply to the record the latest header created, and a
// key written twice keeps its last value.
#include "mods/mod_manifest.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/file_open.h"

// Turns a manifest.toml into a checked ModManifest and supplies the value parsers and lookups that
// go with it. ModTextReader cuts the file into headers and entries, and ManifestReader appends a
// record per header and stores typed values in the newest one. Once the last line is read,
// validate checks ids, uniqueness and references between records and fills in defaults. The order
// matters: a reference can be judged only when the records it may name are known.
void mod_manifest_init(ModManifest* manifest) { *manifest = ModManifest{}; }
void mod_feature_init(ModFeature* feature) { *feature = ModFeature{}; }
void mod_option_init(ModOption* option) { *option = ModOption{}; }
void mod_resource_init(ModResource* resource) { *resource = ModResource{}; }
void mod_variant_init(ModVariant* variant) { *variant = ModVariant{}; }

// The id becomes a folder name under "packages", so slashes, colons and capitals are out, and the
// ban on a dot at either end rules out "." and "..". Dots inside stay legal: "a.b" passes, ".a"
// and "a." fail.
bool mod_is_valid_id(const std::string& text) {
  if (text.empty() || text.size() > 96) return false;
  if (text.front() == '.' || text.back() == '.') return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Capitals are refused rather than folded, so two accepted digests are equal exactly when their
// texts are.
static bool is_lower_hex(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool mod_is_sha256_hex(const std::string& text) { return is_lower_hex(text, 64); }

// A linear search that answers the first match. The pointer leads into the manifest's vector and
// dies when that vector grows or the manifest goes away.
const ModFeature* mod_manifest_find_feature(const ModManifest& manifest, const std::string& feature_id) {
  for (const ModFeature& f : manifest.features)
    if (f.id == feature_id) return &f;
  return nullptr;
}

// Option ids are unique within a feature, not within the package, so both ids are needed to find
// one.
const ModOption* mod_manifest_find_option(const ModManifest& manifest, const std::string& feature_id,
                                          const std::string& option_id) {
  for (const ModOption& o : manifest.options)
    if (o.feature == feature_id && o.id == option_id) return &o;
  return nullptr;
}

const ModResource* mod_manifest_find_resource(const ModManifest& manifest, const std::string& feature_id,
                                              const std::string& resource_id) {
  for (const ModResource& r : manifest.resources)
    if (r.feature == feature_id && r.id == resource_id) return &r;
  return nullptr;
}

bool mod_resource_is_folder(const ModResource& resource) {
  return resource.format == "directory" || resource.format == "folder";
}

// An empty list answers false, so a caller that needs at least one choice has to test for that
// itself.
bool mod_choices_incomplete(const std::vector<ModChoice>& choices) {
  for (const ModChoice& c : choices)
    if (c.value.empty() || c.label.empty()) return true;
  return false;
}

// ---- value parsers ---------------------------------------------------------

static bool is_c_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Also takes off the carriage return that a CRLF file leaves at the end of a line. A text of
// spaces alone comes back empty.
std::string mod_toml_trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && is_c_space(text[begin])) begin++;
  while (end > begin && is_c_space(text[end - 1])) end--;
  return text.substr(begin, end - begin);
}

// The result is built aside and moved to out at the end, so a refused value leaves out untouched.
// The default of an option relies on this when it tries one type after another.
bool mod_toml_parse_string(const std::string& value, std::string* out) {
  std::string v = mod_toml_trim(value);
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return false;
  std::string result;
  for (size_t i = 1; i + 1 < v.size(); i++) {
    char c = v[i];
    if (c != '\\') {
      result += c;
      continue;
    }
    // In "ab\" the last quote is the escaped character, so the string has no end. Without this
    // test the escape would swallow the closing quote.
    if (i + 2 >= v.size()) return false;  // a backslash right before the closing quote
    char e = v[++i];
    switch (e) {
      case '"': result += '"'; break;
      case '\\': result += '\\'; break;
      case 'n': result += '\n'; break;
      case 'r': result += '\r'; break;
      case 't': result += '\t'; break;
      default: return false;
    }
  }
  *out = std::move(result);
  return true;
}

bool mod_toml_parse_bool(const std::string& value, u8* out) {
  std::string v = mod_toml_trim(value);
  if (v == "true") {
    *out = 1;
    return true;
  }
  if (v == "false") {
    *out = 0;
    return true;
  }
  return false;
}

// Base 10 throughout, so "010" is 10 here but 8 in mod_toml_parse_uint. The whole text has to be
// used up: "12px" fails because parsing stops at the "p", and an empty text is refused beforehand
// since strtoll would answer 0 for it.
bool mod_toml_parse_int(const std::string& value, i64* out) {
  std::string v = mod_toml_trim(value);
  if (v.empty()) return false;
  // strtoll sets errno on overflow but doesn't clear it on success, so a stale ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  char* end = nullptr;
  long long n = strtoll(v.c_str(), &end, 10);
  if (errno == ERANGE || end != v.c_str() + v.size()) return false;
  *out = n;
  return true;
}

// Takes the number bare or in double quotes, with spaces allowed inside the quotes. Base 0 lets
// the prefix choose: "0x10" is 16, "010" is 8, "10" is 10.
bool mod_toml_parse_uint(const std::string& value, u32* out) {
  std::string v = mod_toml_trim(value);
  if (v.size() > 1 && (v.front() == '"' || v.front() == '\'')) {
    std::string unquoted;
    if (!mod_toml_parse_string(v, &unquoted)) return false;
    v = mod_toml_trim(unquoted);
  }
  if (v.empty()) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long n = strtoull(v.c_str(), &end, 0);
  // The parse is 64 bits wide, so a value such as 0x100000000 is seen here and refused instead of
  // being cut to 0.
  if (errno == ERANGE || end != v.c_str() + v.size() || n > 0xFFFFFFFFull) return false;
  *out = static_cast<u32>(n);
  return true;
}

// Splits "ADDR=VALUE" at the first "=" and reads both halves.
static bool parse_pair(const std::string& text, u32* address, u32* value) {
  // The address may already be written when the value half fails, so callers parse into locals and
  // copy them after both halves have passed.
  size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  return mod_toml_parse_uint(text.substr(0, eq), address) && mod_toml_parse_uint(text.substr(eq + 1), value);
}

// The address is an offset into the 128 KiB of work RAM, so 0x1FFFF is the last one accepted.
// "0x1F00=3" gives address 7936 and value 3; "0x1F00=256" fails because the value must fit a byte.
bool mod_parse_selector_wram(const std::string& text, u32* address, u8* value) {
  u32 a = 0, v = 0;
  if (!parse_pair(text, &a, &v) || a >= 0x20000 || v > 255) return false;
  *address = a;
  *value = static_cast<u8>(v);
  return true;
}

// Reads "ADDR=VALUE" pairs parted by commas, with addresses up to 24 bits. Empty pieces are
// skipped, so "0x10=1,,0x11=2," gives two pokes and an empty text gives none. The list is cleared
// first, so a repeated key replaces the earlier pokes. On failure out keeps the pairs read before
// the fault.
bool mod_parse_boot_pokes(const std::string& text, std::vector<ModBootPoke>* out) {
  out->clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string piece = mod_toml_trim(text.substr(start, comma - start));
    // When no comma is left, comma equals the text's size, so start moves one past it and the loop
    // ends.
    start = comma + 1;
    if (piece.empty()) continue;
    u32 a = 0, v = 0;
    if (!parse_pair(piece, &a, &v) || a > 0xFFFFFF || v > 255) return false;
    // Tested before the push, so a list of exactly kModMaxBootPokes entries still passes.
    if (out->size() == kModMaxBootPokes) return false;
    out->push_back({a, static_cast<u8>(v)});
  }
  return true;
}

// Checks a value's text against the option's type; a type that is neither boolean nor choice is
// handled as integer. Steps count from min, not from zero: with min 3, max 20 and step 5, 13
// passes because 13 - 3 = 10, while 15 leaves a remainder of 2. The message opens with the
// option's label, and error may be null.
bool mod_option_validate_value(const ModOption& option, const std::string& value, std::string* error) {
  const char* fault = nullptr;
  if (option.type == kModOptionBoolean) {
    if (value != "true" && value != "false") fault = " must be true or false";
  } else if (option.type == kModOptionChoice) {
    bool found = false;
    for (const ModChoice& c : option.choices) found = found || c.value == value;
    if (!found) fault = " has an unknown choice";
  } else {
    i64 v = 0;
    // The step is checked first and the distance from min is taken unsigned
    // once v >= min, so extreme bounds from a manifest cannot overflow.
    bool ok = mod_toml_parse_int(value, &v) && option.step > 0 && v >= option.min && v <= option.max &&
              (static_cast<u64>(v) - static_cast<u64>(option.min)) % static_cast<u64>(option.step) == 0;
    if (!ok) fault = " is outside its allowed range";
  }
  if (!fault) return true;
  if (error) *error = option.label + fault;
  return false;
}

// ---- the line reader of both mod text files ---------------------------------

std::string mod_toml_strip_comment(const std::string& line) {
  // The quote state decides what "#" means: name = "a#b" # note keeps "a#b" and loses the note.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (quoted && c == '\\') {
      // Steps over the escaped character, so an escaped quote doesn't end the string and expose a
      // later "#".
      i++;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == '#' && !quoted) {
      return line.substr(0, i);
    }
  }
  return line;
}

ModTextReader::ModTextReader(FILE* file, ModTextMode mode) : file_(file), mode_(mode) {}

// getline grows this buffer with malloc, hence free. The file isn't closed here; that stays with
// whoever opened it.
ModTextReader::~ModTextReader() { free(buffer_); }

// Delivers the next line that has content, or false at the end of the file; a read error looks the
// same. The caller's record is reused between calls, so its name and value are cleared each time.
bool ModTextReader::next(ModTextLine* line) {
  for (;;) {
    ssize_t got = getline(&buffer_, &capacity_, file_);
    if (got < 0) return false;
    // Counted before blank and comment lines are skipped, so the number in a message matches the
    // line in an editor.
    number_++;
    // Built from the length and not from the terminator, so a NUL byte inside a line stays in the
    // text and makes a number parser refuse it.
    std::string text(buffer_, (size_t)got);
    // Editors on Windows may start the file with a UTF-8 byte-order mark.
    if (number_ == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    text = mod_toml_trim(mod_toml_strip_comment(text));
    if (text.empty()) continue;
    line->number = number_;
    line->name.clear();
    line->value.clear();
    if (mode_ == ModTextMode::strict && text.size() >= 4 && text.compare(0, 2, "[[") == 0 &&
        text.compare(text.size() - 2, 2, "]]") == 0) {
      // Headers are told apart before "=" is looked for, so "[[a=b]]" is a header. Outside strict
      // mode the same line would be an entry.
      line->kind = ModTextLine::header;
      line->name = mod_toml_trim(text.substr(2, text.size() - 4));
    } else if (size_t eq = text.find('='); eq != std::string::npos) {
      // The first "=" splits the line, so a value may hold more of them: selector_wram = "0x10=1"
      // keeps its pair whole.
      line->kind = ModTextLine::entry;
      line->name = mod_toml_trim(text.substr(0, eq));
      line->value = mod_toml_trim(text.substr(eq + 1));
    } else {
      line->kind = ModTextLine::other;
    }
    line->text = std::move(text);
    return true;
  }
}

// ---- reading ---------------------------------------------------------------

namespace {

enum class Section { top, target, feature, option, choice, resource, variant, patch, plugin };

// Typed readers of one value; false when the value does not fit.
bool read_string(const std::string& v, std::string* out) { return mod_toml_parse_string(v, out); }
bool read_int(const std::string& v, i64* out) { return mod_toml_parse_int(v, out); }
bool read_bool(const std::string& v, u8* out) { return mod_toml_parse_bool(v, out); }

// A state machine whose state is the current section. Keys go to the last record of that section,
// so one header is enough to open a record and none is needed to close it, except for plugins,
// which are held back until both of their fields can be known. The methods write through error
// without testing it, so it must not be null.
class ManifestReader {
 public:
  explicit ManifestReader(ModManifest* m) : m_(m) {}

  // Runs the lines in file order; false with the message of the first fault.
  bool run(ModTextReader& lines, std::string* error) {
    ModTextLine line;
    while (lines.next(&line)) {
      const std::string number = std::to_string(line.number);
      if (line.kind == ModTextLine::header) {
        // An open plugin has to be settled before the new section replaces its pending fields.
        if (!close_plugin(error) || !open_section(line.name, error)) return false;
      } else if (line.kind == ModTextLine::other) {
        *error = "invalid manifest line " + number;
        return false;
      } else if (!apply(line.name, line.value)) {
        *error = "invalid or unsupported manifest field '" + line.name + "' on line " + number;
        return false;
      }
    }
    // The last plugin has no header after it to close it, so the end of the file does.
    return close_plugin(error);
  }

 private:
  // Appends an empty record and makes it the target of the keys that follow. Section never goes
  // back to top, so package fields must stand before the first header.
  bool open_section(const std::string& name, std::string* error) {
    if (name == "target") {
      m_->targets.emplace_back();
      section_ = Section::target;
    } else if (name == "feature") {
      m_->features.emplace_back();
      section_ = Section::feature;
    } else if (name == "option") {
      m_->options.emplace_back();
      section_ = Section::option;
    } else if (name == "resource" || name == "external_rom") {
      m_->resources.emplace_back();
      section_ = Section::resource;
    } else if (name == "variant") {
      m_->variants.emplace_back();
      section_ = Section::variant;
    } else if (name == "patch") {
      m_->patches.emplace_back();
      section_ = Section::patch;
    } else if (name == "option.choice") {
      if (m_->options.empty()) {
        *error = "option.choice appears before option";
        return false;
      }
      // A choice belongs to the latest option, even with other sections in between. After it,
      // "label" names the choice, so further option fields can't follow without opening another
      // option.
      m_->options.back().choices.emplace_back();
      section_ = Section::choice;
    } else if (name == "plugin") {
      // No record is made yet: the plugin ends up as an id in its feature's list, and its two keys
      // may come in either order.
      plugin_open_ = true;
      plugin_feature_.clear();
      plugin_id_.clear();
      section_ = Section::plugin;
    } else {
      *error = "unsupported manifest section [[" + name + "]]";
      return false;
    }
    return true;
  }

  // A plugin joins the first feature above it with its feature id.
  bool close_plugin(std::string* error) {
    // Called at each header, so most calls find nothing open.
    if (!plugin_open_) return true;
    plugin_open_ = false;
    // A plugin header without any filled field is dropped without an error.
    if (plugin_feature_.empty() && plugin_id_.empty()) return true;
    // Every feature is closed while a plugin is open, so its id is final.
    for (; indexed_features_ < m_->features.size(); indexed_features_++)
      feature_index_.emplace(m_->features[indexed_features_].id, indexed_features_);
    // The index covers the features read so far, so a plugin that names one declared further down
    // is refused. It stores positions because the vector may move its elements as it grows.
    auto found = feature_index_.find(plugin_feature_);
    if (found != feature_index_.end() && mod_is_valid_id(plugin_id_)) {
      m_->features[found->second].plugins.push_back(plugin_id_);
      return true;
    }
    *error = "plugin has an invalid feature or id";
    return false;
  }

  // False for an unknown key as well as for a bad value, and run turns either into the same
  // message. A key that is valid in another section counts as unknown here.
  bool apply(const std::string& key, const std::string& v) {
    switch (section_) {
      case Section::top: return apply_top(key, v);
      case Section::target: return apply_target(m_->targets.back(), key, v);
      case Section::feature: return apply_feature(m_->features.back(), key, v);
      case Section::option: return apply_option(m_->options.back(), key, v);
      case Section::choice: return apply_choice(m_->options.back().choices.back(), key, v);
      case Section::resource: return apply_resource(m_->resources.back(), key, v);
      case Section::variant: return apply_variant(m_->variants.back(), key, v);
      case Section::patch: return apply_patch(m_->patches.back(), key, v);
      case Section::plugin:
        if (key == "feature") return read_string(v, &plugin_feature_);
        if (key == "id") return read_string(v, &plugin_id_);
        return false;
    }
    return false;
  }

  bool apply_top(const std::string& key, const std::string& v) {
    if (key == "format_version") {
      i64 n = 0;
      // Has to be a bare integer; the quoted "1" is refused.
      if (!read_int(v, &n) || n != 1) return false;
      m_->format_version = 1;
      return true;
    }
    if (key == "id") return read_string(v, &m_->id);
    if (key == "version") return read_string(v, &m_->version);
    if (key == "name") return read_string(v, &m_->name);
    if (key == "author") return read_string(v, &m_->author);
    if (key == "description") return read_string(v, &m_->description);
    if (key == "license") return read_string(v, &m_->license);
    std::string s;
    // The one accepted value is checked but not stored, and save_compatibility below has to be a
    // string but is then dropped.
    if (key == "resolver") return read_string(v, &s) && s == "declarative";
    if (key == "save_compatibility") return read_string(v, &s);
    return false;
  }

  static bool apply_target(ModTarget& t, const std::string& key, const std::string& v) {
    if (key == "game_id") return read_string(v, &t.game_id);
    if (key == "rom_sha256") return read_string(v, &t.rom_sha256);
    return false;
  }

  static bool apply_feature(ModFeature& f, const std::string& key, const std::string& v) {
    if (key == "id") return read_string(v, &f.id);
    if (key == "name") return read_string(v, &f.name);
    if (key == "description") return read_string(v, &f.description);
    if (key == "group") return read_string(v, &f.group);
    if (key == "default_enabled") return read_bool(v, &f.default_enabled);
    if (key == "presentation_only") return read_bool(v, &f.presentation_only);
    return false;
  }

  static bool apply_option(ModOption& o, const std::string& key, const std::string& v) {
    if (key == "feature") return read_string(v, &o.feature);
    if (key == "id") return read_string(v, &o.id);
    if (key == "label") return read_string(v, &o.label);
    if (key == "description") return read_string(v, &o.description);
    if (key == "group") return read_string(v, &o.group);
    // The type may stand after the default, min or max, so none of them is checked against it
    // here; validate_options does that once the record is complete.
    if (key == "type") {
      std::string s;
      if (!read_string(v, &s)) return false;
      if (s == "boolean") o.type = kModOptionBoolean;
      else if (s == "choice") o.type = kModOptionChoice;
      else if (s == "integer") o.type = kModOptionInteger;
      else return false;
      return true;
    }
    if (key == "default") {
      // A string as it stands, else a boolean as "true"/"false", else an
      // integer as its decimal text.
      u8 b = 0;
      i64 n = 0;
      // The order settles the type by its spelling: "5" in quotes stays the string 5, bare true
      // becomes "true", and bare 010 becomes "10".
      if (read_string(v, &o.default_value)) return true;
      if (read_bool(v, &b)) {
        o.default_value = b ? "true" : "false";
        return true;
      }
      if (read_int(v, &n)) {
        o.default_value = std::to_string(n);
        return true;
      }
      return false;
    }
    if (key == "min") return read_int(v, &o.min);
    if (key == "max") return read_int(v, &o.max);
    if (key == "step") return read_int(v, &o.step);
    return false;
  }

  static bool apply_choice(ModChoice& c, const std::string& key, const std::string& v) {
    if (key == "value") return read_string(v, &c.value);
    if (key == "label") return read_string(v, &c.label);
    return false;
  }

  static bool apply_resource(ModResource& r, const std::string& key, const std::string& v) {
    // Picks the field for a text key, so the string fields share one read. The formats of the
    // digests and ids among them are checked later, in validate_resources.
    std::string* text = key == "feature"              ? &r.feature
                        : key == "id"                 ? &r.id
                        : key == "label"              ? &r.label
                        : key == "description"        ? &r.description
                        : key == "format"             ? &r.format
                        : key == "identity"           ? &r.identity
                        : key == "normalized_sha1"    ? &r.normalized_sha1
                        : key == "sha256"             ? &r.sha256
                        : key == "normalized_sha256"  ? &r.normalized_sha256
                        : key == "shared_key"         ? &r.shared_key
                        : key == "file_patterns"      ? &r.file_patterns
                        : key == "file_description"   ? &r.file_description
                                                      : nullptr;
    if (text) return read_string(v, text);
    // Zero and negative sizes fail the parse, so a size that was given is at least 1.
    if (key == "size") return read_int(v, &r.size) && r.size > 0;
    if (key == "required") return read_bool(v, &r.required);
    return false;
  }

  static bool apply_variant(ModVariant& var, const std::string& key, const std::string& v) {
    std::string* text = key == "feature"          ? &var.feature
                        : key == "id"             ? &var.id
                        : key == "display_name"   ? &var.display_name
                        : key == "module"         ? &var.module
                        : key == "save_namespace" ? &var.save_namespace
                        : key == "selector_group" ? &var.selector_group
                        : key == "source_rom"     ? &var.source_rom
                        : key == "patch"          ? &var.patch
                                                  : nullptr;
    if (text) return read_string(v, text);
    if (key == "selector_order") return read_int(v, &var.selector_order);
    std::string s;
    if (key == "selector_wram") {
      if (!read_string(v, &s) || !mod_parse_selector_wram(s, &var.selector_wram_address, &var.selector_wram_value))
        return false;
      // Set after address and value have both parsed, which lets offset 0 with value 0 be told
      // from no selector at all.
      var.selector_wram_present = 1;
      return true;
    }
    if (key == "boot_pokes") return read_string(v, &s) && mod_parse_boot_pokes(s, &var.boot_pokes);
    if (key == "boot_entry") {
      // Read as C reads an unsigned number, quoted or not ("010" is 8).
      u32 u = 0;
      // Keeps the entry within 24 bits: 0xFFFFFF is the highest accepted.
      if (!mod_toml_parse_uint(v, &u) || u >= 0x1000000) return false;
      var.boot_entry = u;
      return true;
    }
    return false;
  }

  static bool apply_patch(ModPatch& p, const std::string& key, const std::string& v) {
    if (key == "feature") return read_string(v, &p.feature);
    if (key == "id") return read_string(v, &p.id);
    if (key == "file") return read_string(v, &p.file);
    if (key == "target_sha256") return read_string(v, &p.target_sha256);
    return false;
  }

  ModManifest* m_;
  Section section_ = Section::top;
  bool plugin_open_ = false;
  std::string plugin_feature_;
  std::string plugin_id_;
  std::unordered_map<std::string, size_t> feature_index_;  // id -> first feature with it
  // Features below this position are in feature_index_, so each is added once however many plugins
  // there are. For a repeated id emplace keeps the first.
  size_t indexed_features_ = 0;
};

bool is_sha1_hex(const std::string& text) { return is_lower_hex(text, 40); }

// What validation has seen so far: the feature ids and the (feature, id)
// pairs of the resources and patches, for the uniqueness rules and for the
// records that name others. The views point into the manifest's records.
using RecordKey = std::pair<std::string_view, std::string_view>;
// As the keys are views, validation must not add, remove or move records, nor change an id or
// feature text, while this exists. The defaults it fills in go to other fields.
struct SeenRecords {
  std::unordered_set<std::string_view> features;
  std::set<RecordKey> resources, patches;
};

bool validate_options(const ModManifest& m, const SeenRecords& seen, std::string* error) {
  std::set<RecordKey> options;
  for (const ModOption& o : m.options) {
    // Inserted before the other tests, so a short-circuit in the condition can't skip the
    // registration.
    const bool unique = options.emplace(o.feature, o.id).second;
    bool ok = seen.features.count(o.feature) && mod_is_valid_id(o.id) && !o.label.empty() && unique &&
              mod_option_validate_value(o, o.default_value, error);
    if (!ok) {
      // mod_option_validate_value comes last in the chain and writes its own, more exact message,
      // which is kept. The other faults leave error empty and get the general one, so error has to
      // be empty on entry.
      if (error->empty()) *error = "manifest has an invalid option";
      return false;
    }
    // Needed besides the default's check, since a default that matches one choice says nothing
    // about a missing label or value on another.
    if (o.type == kModOptionChoice && (o.choices.empty() || mod_choices_incomplete(o.choices))) {
      *error = "choice option has no valid choices";
      return false;
    }
  }
  return true;
}

// Fills the set of resources that validate_variants searches, so it has to run before it. Digests
// and the shared key are optional: empty means not given, and anything else must have the full
// form.
bool validate_resources(ModManifest& m, SeenRecords* seen, std::string* error) {
  for (ModResource& r : m.resources) {
    if ((!r.shared_key.empty() && !mod_is_valid_id(r.shared_key)) ||
        (!r.normalized_sha256.empty() && !mod_is_sha256_hex(r.normalized_sha256))) {
      *error = "manifest has an invalid shared resource key or sha256";
      return false;
    }
    const bool unique = seen->resources.emplace(r.feature, r.id).second;
    if (!seen->features.count(r.feature) || !mod_is_valid_id(r.id) || r.label.empty() || !unique) {
      *error = "manifest has an invalid resource";
      return false;
    }
    if (!r.normalized_sha1.empty() && !is_sha1_hex(r.normalized_sha1)) {
      *error = "manifest has an invalid resource sha1";
      return false;
    }
    if (!r.sha256.empty() && !mod_is_sha256_hex(r.sha256)) {
      *error = "manifest has an invalid resource sha256";
      return false;
    }
    // Goes before the general defaults, which would otherwise put "*" into the empty pattern and
    // leave nothing to fill here. A folder resource gets no defaults.
    if (r.format == "n64") {
      if (r.file_patterns.empty()) r.file_patterns = "*.z64,*.v64,*.n64";
      if (r.file_description.empty()) r.file_description = "Nintendo 64 ROM";
    }
    if (!mod_resource_is_folder(r)) {
      if (r.file_patterns.empty()) r.file_patterns = "*";
      if (r.file_description.empty()) r.file_description = "Owner resource";
    }
  }
  return true;
}

bool validate_patches(const ModManifest& m, SeenRecords* seen, std::string* error) {
  for (const ModPatch& p : m.patches) {
    const bool unique = seen->patches.emplace(p.feature, p.id).second;
    // The file has to be a relative path without a drive letter. Two dots in a row are refused
    // wherever they stand, so "a..b" fails too. The empty test comes first because file[0] is read
    // after it.
    bool file_ok = !p.file.empty() && p.file.find("..") == std::string::npos && p.file[0] != '/' &&
                   p.file[0] != '\\' && p.file.find(':') == std::string::npos;
    if (!file_ok || !seen->features.count(p.feature) || !mod_is_valid_id(p.id) || !unique) {
      *error = "manifest has an invalid patch";
      return false;
    }
    if (!p.target_sha256.empty() && !mod_is_sha256_hex(p.target_sha256)) {
      *error = "manifest has an invalid patch target_sha256";
      return false;
    }
  }
  return true;
}

// Runs last, because it looks up resources and patches that the earlier steps collected.
bool validate_variants(ModManifest& m, const SeenRecords& seen, std::string* error) {
  std::unordered_set<std::string_view> ids;
  for (ModVariant& v : m.variants) {
    // Unlike options, resources and patches, a variant id must be unique in the whole package, so
    // two features can't both declare "hard".
    const bool unique = ids.insert(v.id).second;
    if (!seen.features.count(v.feature) || !mod_is_valid_id(v.id) || v.module.empty() || !unique) {
      *error = "manifest has an invalid or duplicate variant";
      return false;
    }
    if (v.display_name.empty()) v.display_name = v.id;
    if (v.save_namespace.empty()) v.save_namespace = v.id;
    // The lookup pairs the name with the variant's own feature, so a resource of the same id under
    // another feature doesn't count.
    if (!v.source_rom.empty() && !seen.resources.count({v.feature, v.source_rom})) {
      *error = "variant '" + v.id + "' names a source_rom that is not an external_rom of its feature";
      return false;
    }
    if (!v.patch.empty() && !seen.patches.count({v.feature, v.patch})) {
      *error = "variant '" + v.id + "' names a patch that is not declared by its feature";
      return false;
    }
  }
  return true;
}

// Each rule looks records up in sets, so a manifest of many records (an
// archive may hold a large one) is checked in n log n.
bool validate(ModManifest& m, std::string* error) {
  // The cheap package-wide conditions go first; past this point there is at least one target and
  // one feature.
  if (m.format_version != 1 || !mod_is_valid_id(m.id) || m.version.empty() || m.name.empty() || m.targets.empty() ||
      m.features.empty()) {
    *error = "manifest is missing required package fields";
    return false;
  }
  for (const ModTarget& t : m.targets) {
    if (t.game_id.empty() || !mod_is_sha256_hex(t.rom_sha256)) {
      *error = "manifest has an invalid target";
      return false;
    }
  }
  SeenRecords seen;
  seen.features.reserve(m.features.size());
  for (const ModFeature& f : m.features) {
    const bool unique = seen.features.insert(f.id).second;
    if (!mod_is_valid_id(f.id) || f.name.empty() || !unique) {
      *error = "manifest has an invalid or duplicate feature";
      return false;
    }
  }
  if (!validate_options(m, seen, error) || !validate_resources(m, &seen, error) ||
      !validate_patches(m, &seen, error) || !validate_variants(m, seen, error))
    return false;
  // Reached when all rules have passed; the notice goes to standard error and the manifest is
  // still accepted.
  if (!m.patches.empty())
    fprintf(stderr,
            "vantor: package '%s': [[patch]] patched-ROM recompilation is deprecated; reimplement ROM-hack behavior "
            "as stock-ROM mods. Legacy manifest accepted for compatibility.\n",
            m.id.c_str());
  return true;
}

}  // namespace


// Fills the manifest in place and appends to its lists, so the caller passes a fresh one. On
// failure it may hold part of the file and has to be discarded. On success error isn't touched.
bool mod_manifest_parse(const std::filesystem::path& path, ModManifest* manifest, std::string* error) {
  // The reader and the rules always write to this local text, which is what allows the caller's
  // error to be null.
  std::string message;
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  FILE* in = file_open_read(path.c_str());
  if (!in) return fail("cannot open manifest: " + path.string());
  ModTextReader lines(in, ModTextMode::strict);
  ManifestReader reader(manifest);
  bool read = reader.run(lines, &message);
  fclose(in);
  // validate is skipped after a failed read, so the message of the first fault survives.
  if (!read || !validate(*manifest, &message)) return fail(std::move(message));
  return true;
}
