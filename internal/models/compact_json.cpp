/*
 * Checks JSON text and writes its compact form in one pass, without building a tree. One cursor
 * moves over the input while recursive calls, one per nested value, append each accepted token to
 * the caller's string. A failure therefore leaves half a value behind, which the entry function
 * cuts off again.
 */
#include "internal/models/compact_json.hpp"

#include <cstddef>

namespace korvane::models::detail {
namespace {

// Bounds the recursion, so hostile or broken nesting cannot exhaust the stack. Only objects and
// arrays count: 512 nested arrays pass, the 513th is refused.
constexpr int kMaxDepth = 512;

// A recursive-descent checker that copies tokens as it accepts them.
class Compactor {
 public:
  Compactor(std::string_view in, std::string& out) : in_(in), out_(out) {}

  // Requires the value to use up the input. For "1 2" the number ends at position 1, the space
  // moves the cursor to 2, and 2 is not the size 3, so the result is false.
  bool Run() {
    skipSpace();
    if (!value(0)) {
      return false;
    }
    skipSpace();
    return pos_ == in_.size();
  }

 private:
  bool atEnd() const { return pos_ >= in_.size(); }
  // Needs a cursor inside the input, so callers test atEnd() first.
  char peek() const { return in_[pos_]; }

  void skipSpace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
      ++pos_;
    }
  }

  bool value(int depth) {
    if (atEnd()) {
      return false;
    }
    switch (peek()) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      // Anything else goes to number(), which refuses a character that cannot start one.
      default: return number();
    }
  }

  bool object(int depth) {
    if (depth > kMaxDepth) {
      return false;
    }
    out_.push_back('{');
    ++pos_;
    skipSpace();
    if (!atEnd() && peek() == '}') {
      out_.push_back('}');
      ++pos_;
      return true;
    }
    while (true) {
      skipSpace();
      if (atEnd() || peek() != '"' || !string()) {
        return false;
      }
      skipSpace();
      if (atEnd() || peek() != ':') {
        return false;
      }
      out_.push_back(':');
      ++pos_;
      skipSpace();
      if (!value(depth)) {
        return false;
      }
      skipSpace();
      if (atEnd()) {
        return false;
      }
      // After a comma the loop demands another key, so a trailing comma as in {"a":1,} is refused.
      if (peek() == ',') {
        out_.push_back(',');
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        out_.push_back('}');
        ++pos_;
        return true;
      }
      return false;
    }
  }

  bool array(int depth) {
    if (depth > kMaxDepth) {
      return false;
    }
    out_.push_back('[');
    ++pos_;
    skipSpace();
    if (!atEnd() && peek() == ']') {
      out_.push_back(']');
      ++pos_;
      return true;
    }
    while (true) {
      skipSpace();
      if (!value(depth)) {
        return false;
      }
      skipSpace();
      if (atEnd()) {
        return false;
      }
      if (peek() == ',') {
        out_.push_back(',');
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        out_.push_back(']');
        ++pos_;
        return true;
      }
      return false;
    }
  }

  static bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

  // Expects the cursor on the opening quote.
  bool string() {
    out_.push_back('"');
    ++pos_;
    while (!atEnd()) {
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        out_.push_back('"');
        ++pos_;
        return true;
      }
      // JSON allows control characters in strings only as escapes.
      if (c < 0x20) {
        return false;
      }
      if (c == '\\') {
        if (pos_ + 1 >= in_.size()) {
          return false;
        }
        const char e = in_[pos_ + 1];
        if (e == 'u') {
          // An escape of this kind is six characters long, a backslash, u and four hex digits, and
          // must fit before the end.
          if (pos_ + 6 > in_.size()) {
            return false;
          }
          for (std::size_t k = pos_ + 2; k < pos_ + 6; ++k) {
            if (!isHex(in_[k])) {
              return false;
            }
          }
          out_.append(in_.substr(pos_, 6));
          pos_ += 6;
          continue;
        }
        if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return false;
        }
        out_.append(in_.substr(pos_, 2));
        pos_ += 2;
        continue;
      }
      if (c == '<') {
        out_ += "\\u003c";
      } else if (c == '>') {
        out_ += "\\u003e";
      } else if (c == '&') {
        // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9. All three bytes are
        // consumed together; an E2 that starts another character is copied as it is.
        out_ += "\\u0026";
      } else if (c == 0xE2 && pos_ + 2 < in_.size() && static_cast<unsigned char>(in_[pos_ + 1]) == 0x80 &&
                 (static_cast<unsigned char>(in_[pos_ + 2]) == 0xA8 ||
                  static_cast<unsigned char>(in_[pos_ + 2]) == 0xA9)) {
        out_ += static_cast<unsigned char>(in_[pos_ + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        pos_ += 3;
        continue;
      } else {
        out_.push_back(static_cast<char>(c));
      }
      ++pos_;
    }
    return false;
  }

  bool literal(std::string_view word) {
    // Near the end substr returns a shorter piece, which then compares unequal.
    if (in_.substr(pos_, word.size()) != word) {
      return false;
    }
    out_.append(word);
    pos_ += word.size();
    return true;
  }

  bool digits() {
    const std::size_t start = pos_;
    while (!atEnd() && peek() >= '0' && peek() <= '9') {
      ++pos_;
    }
    return pos_ > start;
  }

  bool number() {
    const std::size_t start = pos_;
    if (!atEnd() && peek() == '-') {
      ++pos_;
    }
    if (atEnd()) {
      return false;
    }
    // A leading zero must stand alone: "01" leaves the 1 unread, and the caller refuses it.
    if (peek() == '0') {
      ++pos_;
    } else if (!digits()) {
      return false;
    }
    if (!atEnd() && peek() == '.') {
      ++pos_;
      if (!digits()) {
        return false;
      }
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      if (!atEnd() && (peek() == '+' || peek() == '-')) {
        ++pos_;
      }
      if (!digits()) {
        return false;
      }
    }
    // The digits are copied as text, so no precision is lost.
    out_.append(in_.substr(start, pos_ - start));
    return true;
  }

  std::string_view in_;
  std::string& out_;
  std::size_t pos_ = 0;
};

}  // namespace

bool AppendCompactJSON(std::string& out, std::string_view raw) {
  const std::size_t mark = out.size();
  // `raw` must not point into `out`, whose buffer may move as it grows.
  if (!Compactor(raw, out).Run()) {
    out.resize(mark);
    return false;
  }
  return true;
}

}  // namespace korvane::models::detail
