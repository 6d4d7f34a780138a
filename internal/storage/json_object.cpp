#include "internal/storage/json_object.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "internal/core/utf8.hpp"

namespace korvane::storage {
namespace {

constexpr int kMaxDepth = 512;
constexpr char kHex[] = "0123456789abcdef";

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUnicodeEscape(std::string& out, unsigned value) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> shift) & 0xF]);
  }
}

// A validating copier: reads one JSON value from `in_` and writes its compact,
// HTML-safe form to `*out_`. Without an output it only validates, and notes whether
// the compact form would differ from the input at all (most GeoJSON is compact
// already and can then be copied whole). Recursive descent, depth-limited.
class Compactor {
 public:
  explicit Compactor(std::string_view in, std::string* out = nullptr) : in_(in), out_(out) {}

  void SetOutput(std::string* out) { out_ = out; }
  std::size_t Pos() const { return pos_; }
  // Whether anything was dropped or escaped so far.
  bool Changed() const { return changed_; }

  void SkipBlanks() {
    const std::size_t start = pos_;
    while (pos_ < in_.size() && isBlank(in_[pos_])) {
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
    if (depth > kMaxDepth) {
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
    put('"');
    std::size_t run = pos_;
    auto flush = [&] { put(in_.substr(run, pos_ - run)); };
    while (pos_ < in_.size()) {
      const auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        flush();
        ++pos_;
        put('"');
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
          if (pos_ + 6 > in_.size()) {
            return false;
          }
          for (std::size_t i = pos_ + 2; i < pos_ + 6; ++i) {
            if (hexValue(in_[i]) < 0) {
              return false;
            }
          }
          pos_ += 6;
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
      const auto d = core::DecodeRune(in_.substr(pos_));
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
    if (out_ != nullptr) appendUnicodeEscape(*out_, value);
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
    } else if (isDigit(Peek())) {
      while (isDigit(Peek())) ++pos_;
    } else {
      return false;
    }
    if (Consume('.')) {
      if (!isDigit(Peek())) return false;
      while (isDigit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!isDigit(Peek())) return false;
      while (isDigit(Peek())) ++pos_;
    }
    put(in_.substr(start, pos_ - start));
    return true;
  }

  std::string_view in_;
  std::size_t pos_ = 0;
  std::string* out_ = nullptr;
  bool changed_ = false;
};

// The text of a compact JSON string token (quotes included, escapes valid).
std::string decodeString(std::string_view token) {
  std::string out;
  token = token.substr(1, token.size() - 2);
  for (std::size_t i = 0; i < token.size();) {
    const char c = token[i];
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    const char e = token[i + 1];
    if (e != 'u') {
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        default: out.push_back(e);
      }
      i += 2;
      continue;
    }
    auto hex4 = [&](std::size_t at) {
      unsigned v = 0;
      for (std::size_t k = at; k < at + 4; ++k) v = v * 16 + static_cast<unsigned>(hexValue(token[k]));
      return v;
    };
    unsigned r = hex4(i + 2);
    i += 6;
    if (r >= 0xD800 && r < 0xDC00) {
      // A high surrogate counts only when a low one follows; alone it is U+FFFD.
      if (i + 6 <= token.size() && token[i] == '\\' && token[i + 1] == 'u') {
        const unsigned low = hex4(i + 2);
        if (low >= 0xDC00 && low < 0xE000) {
          r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else {
          r = core::kReplacementChar;
        }
      } else {
        r = core::kReplacementChar;
      }
    } else if (r >= 0xDC00 && r < 0xE000) {
      r = core::kReplacementChar;
    }
    core::AppendRune(out, static_cast<char32_t>(r));
  }
  return out;
}

// Go's %v of a float64: the shortest digits, in exponent form when the exponent is
// below -4 or at least 6 ("1e+06", "1.5e-05"), plain otherwise ("100000", "0.25").
std::string goFloatText(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const auto epos = sci.find('e');
  std::string mantissa = sci.substr(0, epos);
  const int exp = std::atoi(sci.c_str() + epos + 1);
  bool negative = false;
  if (!mantissa.empty() && mantissa[0] == '-') {
    negative = true;
    mantissa.erase(0, 1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits.push_back(c);
  }
  std::string out = negative ? "-" : "";
  if (exp < -4 || exp >= 6) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exp < 0 ? '-' : '+');
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
    return out;
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  const auto int_digits = static_cast<std::size_t>(exp + 1);
  if (digits.size() <= int_digits) {
    out += digits;
    out.append(int_digits - digits.size(), '0');
    return out;
  }
  out.append(digits, 0, int_digits);
  out.push_back('.');
  out.append(digits, int_digits);
  return out;
}

}  // namespace

const std::string* JSONObject::Find(std::string_view key) const {
  auto it = members_.find(key);
  return it == members_.end() ? nullptr : &it->second;
}

std::optional<std::string> JSONObject::String(std::string_view key) const {
  const std::string* raw = Find(key);
  if (raw == nullptr || raw->empty() || (*raw)[0] != '"') {
    return std::nullopt;
  }
  return decodeString(*raw);
}

std::optional<std::string> JSONObject::PlainText(std::string_view key) const {
  const std::string* raw = Find(key);
  if (raw == nullptr) {
    return std::nullopt;
  }
  return PlainTextOfJSON(*raw);
}

std::string JSONObject::ToJSON() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : members_) {
    if (!first) out.push_back(',');
    first = false;
    std::string quoted;
    quoted.reserve(key.size() + 2);
    // Keys were decoded from valid JSON; re-encode them with the same escaping.
    quoted.push_back('"');
    for (char c : key) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '"' || c == '\\') {
        quoted.push_back('\\');
        quoted.push_back(c);
      } else if (u < 0x20) {
        appendUnicodeEscape(quoted, u);
      } else {
        quoted.push_back(c);
      }
    }
    quoted.push_back('"');
    Compactor recopy(quoted);
    recopy.SetOutput(&out);
    recopy.String();
    out.push_back(':');
    out += value;
  }
  out.push_back('}');
  return out;
}

std::optional<JSONObject> ParseJSONObject(std::string_view text) {
  Compactor in(text);
  in.SkipBlanks();
  if (!in.Consume('{')) {
    return std::nullopt;
  }
  JSONObject::Members members;
  std::string key_token;
  std::string value;
  in.SkipBlanks();
  if (!in.Consume('}')) {
    for (;;) {
      in.SkipBlanks();
      key_token.clear();
      in.SetOutput(&key_token);
      if (!in.String()) {
        return std::nullopt;
      }
      in.SkipBlanks();
      if (!in.Consume(':')) {
        return std::nullopt;
      }
      value.clear();
      in.SetOutput(&value);
      if (!in.Value(1)) {
        return std::nullopt;
      }
      members.insert_or_assign(decodeString(key_token), value);
      in.SkipBlanks();
      if (in.Consume(',')) {
        continue;
      }
      if (in.Consume('}')) {
        break;
      }
      return std::nullopt;
    }
  }
  in.SkipBlanks();
  if (!in.AtEnd()) {
    return std::nullopt;
  }
  return JSONObject(std::move(members));
}

bool AppendCompactJSON(std::string& out, std::string_view raw) {
  Compactor check(raw);
  if (!check.Value(0)) {
    return false;
  }
  check.SkipBlanks();
  if (!check.AtEnd()) {
    return false;
  }
  if (!check.Changed()) {
    out.append(raw);
    return true;
  }
  Compactor copy(raw, &out);
  copy.Value(0);
  return true;
}

std::optional<std::string> CompactJSON(std::string_view raw) {
  std::string out;
  if (!AppendCompactJSON(out, raw)) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::string> PlainTextOfJSON(std::string_view raw) {
  if (raw.empty()) {
    return std::nullopt;
  }
  const char first = raw[0];
  if (first == '"') {
    return decodeString(raw);
  }
  if (first == '-' || isDigit(first)) {
    double value = 0;
    const auto res = std::from_chars(raw.data(), raw.data() + raw.size(), value);
    if (res.ec != std::errc()) {
      // Out of a double's range; Go would not have decoded the object at all.
      return std::nullopt;
    }
    return goFloatText(value);
  }
  return std::nullopt;
}

bool ForEachMember(std::string_view text,
                   const std::function<void(std::string_view key, std::string_view raw_value)>& fn) {
  Compactor in(text);
  in.SkipBlanks();
  if (!in.Consume('{')) {
    return false;
  }
  in.SkipBlanks();
  if (!in.Consume('}')) {
    std::string decoded;
    for (;;) {
      in.SkipBlanks();
      const std::size_t key_start = in.Pos();
      if (!in.String()) {
        return false;
      }
      std::string_view key = text.substr(key_start + 1, in.Pos() - key_start - 2);
      if (key.find('\\') != std::string_view::npos) {
        decoded = decodeString(text.substr(key_start, in.Pos() - key_start));
        key = decoded;
      }
      in.SkipBlanks();
      if (!in.Consume(':')) {
        return false;
      }
      in.SkipBlanks();
      const std::size_t value_start = in.Pos();
      if (!in.Value(1)) {
        return false;
      }
      fn(key, text.substr(value_start, in.Pos() - value_start));
      in.SkipBlanks();
      if (in.Consume(',')) {
        continue;
      }
      if (in.Consume('}')) {
        break;
      }
      return false;
    }
  }
  in.SkipBlanks();
  return in.AtEnd();
}

}  // namespace korvane::storage
