/*
 * Holds one level of a JSON object as decoded keys mapped to the JSON text of their values, and
 * turns single members into plain text on request. ParseJSONObject builds that map and ToJSON
 * writes it back; nested values are checked on the way in but stay text. ForEachMember walks the
 * same grammar without a map and hands out slices of its input instead. Syntax checks go through
 * core::JSONCompactor, and the decoding of escapes depends on them, since it indexes ahead without
 * testing for the end of the token.
 */
#include "internal/storage/json_object.hpp"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "internal/core/json_compact.hpp"
#include "internal/core/utf8.hpp"

namespace korvane::storage {
namespace {

using core::json_detail::appendUnicodeEscape;
using core::json_detail::hexValue;
using core::json_detail::isDigit;

// The text of a JSON string token (quotes included), or nullopt when `token` is not
// exactly one valid string token. Member texts normally come from the compactor, but
// JSONObject takes any members, so the token is checked before its escapes are read.
std::optional<std::string> decodeString(std::string_view token) {
  core::JSONCompactor check(token);
  if (!check.String() || !check.AtEnd()) {
    return std::nullopt;
  }
  std::string out;
  token = token.substr(1, token.size() - 2);
  for (std::size_t i = 0; i < token.size();) {
    const char c = token[i];
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    // The check above guarantees a character after the backslash, and four hex digits after a "u".
    const char e = token[i + 1];
    if (e != 'u') {
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        // Only the quote, the backslash and the slash are left here, and each stands for itself.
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
  // Without a precision argument, to_chars writes the fewest digits that read back as the same
  // double; the code below only rearranges them. For 1234.5 it gives "1.2345e+03", hence digits
  // "12345" and exp 3.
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
    // For 0.00025, exp is -4 and digits are "25", so three zeros go in between.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
    return out;
  }
  const auto int_digits = static_cast<std::size_t>(exp + 1);
  // Too few digits for the integer part are padded with zeros: 1200 has digits "12" and exp 3, so
  // two zeros follow.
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

// An absent key and a member that is not a string both give nullopt; use Find to tell them apart.
std::optional<std::string> JSONObject::String(std::string_view key) const {
  const std::string* raw = Find(key);
  if (raw == nullptr) {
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
    // The key is quoted first and then passed through the compactor, so it gets the same escaping
    // as keys and values the compactor wrote during parsing.
    core::JSONCompactor recopy(quoted);
    recopy.SetOutput(&out);
    recopy.String();
    out.push_back(':');
    // Values are copied as they stand, so the result is valid JSON only if each member's text is.
    out += value;
  }
  out.push_back('}');
  return out;
}

std::optional<JSONObject> ParseJSONObject(std::string_view text) {
  core::JSONCompactor in(text);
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
      // A repeated key keeps its last value: {"a":1,"a":2} yields 2. The dereference holds because
      // String() has just accepted the token.
      members.insert_or_assign(*decodeString(key_token), value);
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

// Only strings and numbers have a plain text; true, false, null, arrays and objects give nullopt.
// Numbers are reformatted, so 1e3 becomes "1000" and 1234567 becomes "1.234567e+06".
std::optional<std::string> PlainTextOfJSON(std::string_view raw) {
  if (raw.empty()) {
    return std::nullopt;
  }
  const char first = raw[0];
  if (first == '"') {
    return decodeString(raw);
  }
  if (first == '-' || isDigit(first)) {
    // from_chars stops quietly at the first character it cannot use, so "12abc" would pass as 12
    // without this full-token check.
    core::JSONCompactor check(raw);
    if (!check.Value(0) || !check.AtEnd()) {
      return std::nullopt;
    }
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

// Calls `fn` while still reading, so false can come back after some members were already
// delivered: {"a":1, reports "a" and then fails. Repeated keys are reported each time.
bool ForEachMember(std::string_view text,
                   const std::function<void(std::string_view key, std::string_view raw_value)>& fn) {
  core::JSONCompactor in(text);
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
      // Cuts off both quotes: in {"ab":1} the token spans bytes 1 to 5, so two bytes are taken
      // from byte 2.
      std::string_view key = text.substr(key_start + 1, in.Pos() - key_start - 2);
      if (key.find('\\') != std::string_view::npos) {
        decoded = *decodeString(text.substr(key_start, in.Pos() - key_start));
        // An escaped key points into `decoded`, which the next escaped key overwrites, so `fn`
        // must copy a key it wants to keep.
        key = decoded;
      }
      in.SkipBlanks();
      if (!in.Consume(':')) {
        return false;
      }
      // Blanks are skipped before the position is taken, so that the raw value starts at its first
      // byte.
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
