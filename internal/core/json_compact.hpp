#pragma once
// Embedding JSON text that came from elsewhere (stored jsonb, GeoJSON, request
// bodies) into a document we write. The text is checked against the JSON grammar and
// copied without insignificant white space, with <, >, & and U+2028/U+2029 escaped
// and invalid UTF-8 and escapes of lone surrogates replaced by U+FFFD, as
// JSONWriter escapes strings, so an embedded value reads like the rest of the
// document and can never break it.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/core/byte_words.hpp"
#include "internal/core/json_input.hpp"
#include "internal/core/utf8.hpp"

namespace korvane::core {

// The deepest nesting embedded JSON may have: a scalar or an empty array or object
// is one level, each enclosing array or object adds one. It bounds the recursion
// of every reader and writer of outside JSON.
inline constexpr int kMaxJSONDepth = 512;

// Appends the compact form of the single JSON value in `raw` (surrounding white
// space allowed) and returns true; returns false and leaves `out` as it was when
// `raw` is not one valid JSON value or nests deeper than kMaxJSONDepth levels.
bool AppendCompactJSON(std::string& out, std::string_view raw);

// The compact form of `raw`, or nullopt when it is not one valid JSON value.
std::optional<std::string> CompactJSON(std::string_view raw);

namespace json_detail {
inline constexpr int kMaxDepth = kMaxJSONDepth;
inline constexpr char kHex[] = "0123456789abcdef";

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline void appendUnicodeEscape(std::string& out, unsigned value) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> shift) & 0xF]);
  }
}

// Whether a JSON string carries byte `c` as it is: printable ASCII other than the
// quote, the backslash and the HTML-unsafe <, > and &.
inline constexpr struct PlainBytes {
  bool plain[256] = {};
  constexpr PlainBytes() {
    for (int c = 0x20; c < 0x80; ++c) {
      plain[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
    }
  }
  bool operator[](char c) const { return plain[static_cast<unsigned char>(c)]; }
} kPlainByte;

// The end of the run of bytes from `i` on that a JSON string carries as they are
// (kPlainByte). Exported stored JSON is mostly such runs, so they are scanned
// sixteen bytes at a time where SSE2 is there (every x86-64), else eight; the first
// byte of interest in a block is found from its mask rather than byte by byte.
// Keys and most values are shorter than a block: their bytes go through the table,
// which costs less than a word's tests and the byte-by-byte search after them.
inline std::size_t plainRunEnd(std::string_view s, std::size_t i) {
#if defined(__SSE2__)
  // Compared as signed bytes, those of 0x80 and above are negative: one comparison
  // finds them and the control bytes below 0x20.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  while (i + 16 <= s.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)), _mm_cmpeq_epi8(v, amp)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
    if (mask != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
    i += 16;
  }
#else
  using words::Holds;
  using words::kHighs;
  using words::kOnes;
  while (i + 8 <= s.size()) {
    const std::uint64_t w = words::Load(s.data() + i);
    // Bytes of 0x80 and above, bytes below 0x20, then the five characters.
    const std::uint64_t special = (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | Holds(w, '"') | Holds(w, '\\') |
                                  Holds(w, '<') | Holds(w, '>') | Holds(w, '&');
    if (special != 0) {
      break;
    }
    i += 8;
  }
#endif
  while (i < s.size() && kPlainByte[s[i]]) {
    ++i;
  }
  return i;
}

inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace json_detail

// A validating copier: reads one JSON value from `in_` and writes its compact,
// HTML-safe form to `*out_`. Without an output it only validates, and notes whether
// the compact form would differ from the input at all (most GeoJSON is compact
// already and can then be copied whole). Recursive descent, depth-limited.
class JSONCompactor {
 public:
  explicit JSONCompactor(std::string_view in, std::string* out = nullptr) : in_(in), out_(out) {}

  void SetOutput(std::string* out) { out_ = out; }
  std::size_t Pos() const { return pos_; }
  // Whether anything was dropped or escaped so far.
  bool Changed() const { return changed_; }

  void SkipBlanks() {
    const std::size_t start = pos_;
    while (pos_ < in_.size() && json_detail::isBlank(in_[pos_])) {
      ++pos_;
    }
    changed_ |= pos_ != start;
  }
  bool AtEnd() const { return pos_ >= in_.size(); }
  bool Consume(char c) {
    if (pos_ < in_.size() && in_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  char Peek() const { return pos_ < in_.size() ? in_[pos_] : '\0'; }

  bool Value(int depth) {
    if (depth >= json_detail::kMaxDepth) {  // at most kMaxDepth levels of nesting
      return false;
    }
    SkipBlanks();
    switch (Peek()) {
      case '{': return object(depth);
      case '[': return array(depth);
      case '"': return String();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  // A string token, copied with its escapes kept and the HTML-unsafe characters
  // escaped. Runs of bytes that need nothing are copied in one piece.
  bool String() {
    if (!Consume('"')) {
      return false;
    }
    // The quotes go out with the runs next to them: most strings are one append.
    std::size_t run = pos_ - 1;
    auto flush = [&] { put(in_.substr(run, pos_ - run)); };
    while (pos_ < in_.size()) {
      pos_ = json_detail::plainRunEnd(in_, pos_);
      if (pos_ >= in_.size()) {
        break;
      }
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        flush();
        return true;
      }
      if (c < 0x20) {
        return false;
      }
      if (c == '\\') {
        if (pos_ + 1 >= in_.size()) {
          return false;
        }
        const char e = in_[pos_ + 1];
        if (e == 'u') {
          const JSONEscape esc = ReadJSONEscape(in_.substr(pos_));
          if (esc.size < 6) {
            return false;
          }
          if (esc.lone_surrogate) {
            flush();
            changed_ = true;
            put("\\ufffd");
            pos_ += esc.size;
            run = pos_;
            continue;
          }
          pos_ += esc.size;
          continue;
        }
        if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return false;
        }
        pos_ += 2;
        continue;
      }
      if (c == '<' || c == '>' || c == '&') {
        flush();
        escape(c);
        run = ++pos_;
        continue;
      }
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      const auto d = DecodeRune(in_.substr(pos_));
      if (!d.valid) {
        flush();
        changed_ = true;
        put("\\ufffd");
        run = ++pos_;
        continue;
      }
      if (d.rune == 0x2028 || d.rune == 0x2029) {
        flush();
        escape(static_cast<unsigned>(d.rune));
        pos_ += d.size;
        run = pos_;
        continue;
      }
      pos_ += d.size;
    }
    return false;
  }

 private:
  void put(char c) {
    if (out_ != nullptr) out_->push_back(c);
  }
  void put(std::string_view text) {
    if (out_ != nullptr) out_->append(text);
  }
  void escape(unsigned value) {
    changed_ = true;
    if (out_ != nullptr) json_detail::appendUnicodeEscape(*out_, value);
  }

  bool object(int depth) {
    ++pos_;
    put('{');
    SkipBlanks();
    if (Consume('}')) {
      put('}');
      return true;
    }
    for (;;) {
      SkipBlanks();
      if (!String()) {
        return false;
      }
      SkipBlanks();
      if (!Consume(':')) {
        return false;
      }
      put(':');
      if (!Value(depth + 1)) {
        return false;
      }
      SkipBlanks();
      if (Consume(',')) {
        put(',');
        continue;
      }
      if (Consume('}')) {
        put('}');
        return true;
      }
      return false;
    }
  }

  bool array(int depth) {
    ++pos_;
    put('[');
    SkipBlanks();
    if (Consume(']')) {
      put(']');
      return true;
    }
    for (;;) {
      if (!Value(depth + 1)) {
        return false;
      }
      SkipBlanks();
      if (Consume(',')) {
        put(',');
        continue;
      }
      if (Consume(']')) {
        put(']');
        return true;
      }
      return false;
    }
  }

  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) {
      return false;
    }
    put(word);
    pos_ += word.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, copied as written.
  bool number() {
    const std::size_t start = pos_;
    Consume('-');
    if (Consume('0')) {
      // no further integer digits after a leading zero
    } else if (json_detail::isDigit(Peek())) {
      while (json_detail::isDigit(Peek())) ++pos_;
    } else {
      return false;
    }
    if (Consume('.')) {
      if (!json_detail::isDigit(Peek())) return false;
      while (json_detail::isDigit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!json_detail::isDigit(Peek())) return false;
      while (json_detail::isDigit(Peek())) ++pos_;
    }
    put(in_.substr(start, pos_ - start));
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string* out_ = nullptr;
  bool changed_ = false;
};

}  // namespace korvane::core
