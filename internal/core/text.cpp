/*
 * Turns text and numbers into the forms that messages and JSON output need, and reads decimal
 * integers strictly. Quote steps through its input one DecodeRune result at a time and escapes
 * what should not appear raw; ParseInt64 uses it to show the rejected text in its errors.
 * AppendJSONNumber first tries the quick two-decimal path and falls back to std::to_chars, and
 * FormatJSONNumber wraps it. Trimming and case folding work on single ASCII bytes. No state is
 * kept between calls.
 */
#include "internal/core/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "internal/core/utf8.hpp"

namespace korvane::core {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Code points that print as blanks or nothing, or are reserved: quoted as \u escapes.
bool isPrintable(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r <= 0xA0) return false;  // C1 controls and no-break space
  if (r == 0xAD) return false;               // soft hyphen
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;  // private use
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  if (r == 0xFFFE || r == 0xFFFF) return false;
  return true;
}

// Writes the lowest `digits` hex digits, highest first, padding with zeros: value 0x1B with two
// digits takes shift 4 for "1", then shift 0 for "b". Higher bits of a larger value would be
// dropped.
void appendHexEscape(std::string& out, char kind, std::uint32_t value, int digits) {
  out.push_back('\\');
  out.push_back(kind);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHexDigits[(value >> shift) & 0xF]);
  }
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const auto d = DecodeRune(text);
    if (!d.valid) {
      appendHexEscape(out, 'x', static_cast<unsigned char>(text[0]), 2);
      // Only the offending byte is consumed, so decoding resumes at the very next one: byte C3
      // followed by "(" gives \xc3 and then a plain "(".
      text.remove_prefix(1);
      continue;
    }
    const char32_t r = d.rune;
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (isPrintable(r)) {
          out.append(text.substr(0, d.size));
        } else if (r < 0x80) {
          // Control characters without a short form in the cases above, such as escape (0x1B),
          // which becomes \x1b.
          appendHexEscape(out, 'x', r, 2);
        } else if (r < 0x10000) {
          appendHexEscape(out, 'u', r, 4);
        } else {
          appendHexEscape(out, 'U', r, 8);
        }
    }
    text.remove_prefix(d.size);
  }
  out.push_back('"');
  return out;
}

// Gathers the magnitude unsigned and applies the sign last, so that both ends of the int64 range
// can be reached without signed overflow.
Result<std::int64_t> ParseInt64(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Catches empty text and a lone sign, which the loop below would otherwise accept as 0.
  if (digits.empty()) {
    return Fail(Errorf("invalid integer {}", Quote(text)));
  }
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      return Fail(Errorf("invalid integer {}", Quote(text)));
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. After
    // 1844674407370955161 a digit 5 still fits (the uint64 maximum), while a 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return Fail(Errorf("integer out of range {}", Quote(text)));
    }
    value = value * 10 + digit;
  }
  const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative side reaches one further than the positive: 9223372036854775808 is accepted
    // only with a minus sign.
    if (value > max + 1) {
      return Fail(Errorf("integer out of range {}", Quote(text)));
    }
    // Negates in unsigned arithmetic, because 9223372036854775808 has no positive int64 form to
    // negate.
    return static_cast<std::int64_t>(~value + 1);
  }
  if (value > max) {
    return Fail(Errorf("integer out of range {}", Quote(text)));
  }
  return static_cast<std::int64_t>(value);
}

namespace {

// Prices and most other numbers we write have at most two decimals. Below 1e9 the
// doubles lie far closer together than 0.01, so when `value` is the double nearest
// to a decimal with two decimals, that decimal without its trailing zeros is the
// shortest text that reads back as `value`: the text to_chars would give, written
// here without its general search. False for any other value.
bool appendCents(std::string& out, double value) {
  const double magnitude = std::fabs(value);
  // Zero falls below the lower bound and is left to the general path.
  if (!(magnitude >= 0.01 && magnitude < 1e9)) {
    return false;
  }
  const double cents = std::round(magnitude * 100);
  // Dividing back proves that the cents stand for exactly this double: 0.25 gives 25 and returns
  // 0.25, but 0.125 rounds to 13, and 0.13 differs.
  if (cents / 100 != magnitude) {
    return false;
  }
  const auto whole = static_cast<std::int64_t>(cents);
  char buf[24];
  char* p = buf;
  if (value < 0) {
    *p++ = '-';
  }
  p = std::to_chars(p, buf + sizeof buf, whole / 100).ptr;
  // 1.5 is 150 cents, so the fraction 50 is written as ".5"; 1.05 leaves 5 and keeps its leading
  // zero as ".05"; 15 gets no point at all.
  if (const auto frac = static_cast<int>(whole % 100); frac != 0) {
    *p++ = '.';
    *p++ = static_cast<char>('0' + frac / 10);
    if (frac % 10 != 0) {
      *p++ = static_cast<char>('0' + frac % 10);
    }
  }
  out.append(buf, p);
  return true;
}

}  // namespace

void AppendJSONNumber(std::string& out, double value) {
  // to_chars would write "inf" or "nan" here, which JSON does not allow.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (appendCents(out, value)) {
    return;
  }
  const double magnitude = std::fabs(value);
  // Zero is excluded by name, as it would otherwise count as below 1e-6 and take the exponent
  // form.
  const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buf[64];
  const auto res = exponent ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific)
                            : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::size_t n = static_cast<std::size_t>(res.ptr - buf);
  // Positive exponents start at 21 here, so only negative ones can carry a padding zero.
  if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    // "1e-07" reads better as "1e-7"; two-digit exponents stay.
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
}

std::string FormatJSONNumber(double value) {
  std::string out;
  AppendJSONNumber(out, value);
  return out;
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // Bytes are read as unsigned: where char is signed, one from 0x80 up would shift to a negative
  // index.
  for (unsigned char c : bytes) {
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 0xF]);
  }
  return out;
}

// Returns a view into the caller's text, which must outlive it; text of blanks alone gives an
// empty view.
std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Bytes of multi-byte UTF-8 characters lie outside A-Z, so "Ö" passes through unchanged.
std::string ToLowerASCII(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ToUpperASCII(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace korvane::core
