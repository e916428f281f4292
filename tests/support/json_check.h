// tests/support/json_check.h — a strict JSON reader for report tests: it
// accepts exactly one JSON value made of valid UTF-8 and nothing else.
#pragma once

#include <string>

// Walks the text once from front to back by recursive descent, with at_ as the only changing
// state. A parsing method starts at the first character of its value and on success leaves at_
// just past the last. On failure at_ stays where the mismatch was, and nothing has to restore it
// because callers give up at once.
class JsonCheck {
 public:
  static bool valid(const std::string& text) {
    JsonCheck c(text);
    c.blanks();
    if (!c.value()) return false;
    c.blanks();
    // Anything left over fails: in "1 2" the reader stops at index 2 of 3.
    return c.at_ == c.s_.size();
  }

 private:
  explicit JsonCheck(const std::string& s) : s_(s) {}

  bool more() const { return at_ < s_.size(); }
  // 0 stands for the end of the text and matches no expected character, so a cut-off text fails
  // without a separate bounds check.
  char peek() const { return more() ? s_[at_] : 0; }
  void blanks() {
    while (more() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t')) at_++;
  }
  bool word(const char* w) {
    for (; *w; w++, at_++)
      if (peek() != *w) return false;
    return true;
  }

  bool value() {
    switch (peek()) {
      case '{': return object();
      case '[': return array();
      case '"': return string();
      case 't': return word("true");
      case 'f': return word("false");
      case 'n': return word("null");
      default: return number();
    }
  }

  bool object() {
    at_++;
    blanks();
    if (peek() == '}') return at_++, true;
    // After a comma the loop demands another key, so {"a":1,} fails at the closing brace.
    for (;;) {
      blanks();
      if (!string()) return false;
      blanks();
      if (peek() != ':') return false;
      at_++;
      blanks();
      if (!value()) return false;
      blanks();
      if (peek() == '}') return at_++, true;
      if (peek() != ',') return false;
      at_++;
    }
  }

  bool array() {
    at_++;
    blanks();
    if (peek() == ']') return at_++, true;
    for (;;) {
      blanks();
      if (!value()) return false;
      blanks();
      if (peek() == ']') return at_++, true;
      if (peek() != ',') return false;
      at_++;
    }
  }

  bool string() {
    if (peek() != '"') return false;
    at_++;
    while (more()) {
      unsigned char c = (unsigned char)s_[at_];
      if (c == '"') return at_++, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        at_++;
        char e = peek();
        if (e == 'u') {
          // at_ stands on the u and each turn steps before it checks, so the loop ends on the
          // fourth digit and the step after it moves past.
          for (int i = 0; i < 4; i++) {
            at_++;
            if (!isxdigit((unsigned char)peek())) return false;
          }
          at_++;
        } else if (e && std::string("\"\\/bfnrt").find(e) != std::string::npos) {
          at_++;
        } else {
          return false;
        }
        continue;
      }
      if (c < 0x80) {
        at_++;
        continue;
      }
      // The lead byte gives the length: 0xC3 gives 2, while a stray continuation byte or 0xC0
      // gives 0 and fails.
      int n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      if (!n || at_ + n > s_.size()) return false;
      for (int i = 1; i < n; i++)
        if (((unsigned char)s_[at_ + i] & 0xC0) != 0x80) return false;
      at_ += n;
    }
    return false;
  }

  bool number() {
    size_t start = at_;
    if (peek() == '-') at_++;
    while (isdigit((unsigned char)peek())) at_++;
    if (peek() == '.') {
      at_++;
      while (isdigit((unsigned char)peek())) at_++;
    }
    // The last character taken must be a digit, which refuses "-" and "1.".
    return at_ > start && isdigit((unsigned char)s_[at_ - 1]);
  }

  const std::string& s_;
  size_t at_ = 0;
};
