#include "internal/core/duration.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace korvane::core {
namespace {

constexpr std::uint64_t kNanosecond = 1;
constexpr std::uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kHour = 60 * kMinute;
constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;

// Writes the fraction of v / 10^prec (".125") in front of `out`, dropping trailing
// zeros and the point itself when the fraction is zero. Returns v / 10^prec.
std::uint64_t prependFraction(std::string& out, std::uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const auto digit = static_cast<char>('0' + v % 10);
    print = print || digit != '0';
    if (print) {
      digits.insert(digits.begin(), digit);
    }
    v /= 10;
  }
  if (print) {
    out.insert(0, "." + digits);
  }
  return v;
}

void prependInt(std::string& out, std::uint64_t v) { out.insert(0, std::to_string(v)); }

std::optional<std::uint64_t> unitOf(std::string_view unit) {
  if (unit == "ns") return kNanosecond;
  if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return kMicrosecond;
  if (unit == "ms") return kMillisecond;
  if (unit == "s") return kSecond;
  if (unit == "m") return kMinute;
  if (unit == "h") return kHour;
  return std::nullopt;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

Error invalid(std::string_view text) { return Errorf("invalid duration \"{}\"", text); }

// One term's number, "12.5" of "12.5ms": the whole part, and the fraction as its
// digits over a power of ten.
struct TermNumber {
  std::uint64_t whole = 0;
  std::uint64_t fraction = 0;
  double scale = 1;
};

// Reads the digits at the front of `text` into `whole`; false when they pass 2^63.
bool readWhole(std::string_view& text, std::uint64_t& whole) {
  std::size_t i = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    if (whole > kLimit / 10) {
      return false;
    }
    whole = whole * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (whole > kLimit) {
      return false;
    }
  }
  text.remove_prefix(i);
  return true;
}

// Reads the digits after a point into n's fraction and scale; digits past what
// fits are read but ignored. Returns how many digits there were.
std::size_t readFraction(std::string_view& text, TermNumber& n) {
  bool overflow = false;
  std::size_t j = 0;
  for (; j < text.size() && isDigit(text[j]); ++j) {
    if (overflow) {
      continue;
    }
    if (n.fraction > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
      overflow = true;
      continue;
    }
    n.fraction = n.fraction * 10 + static_cast<std::uint64_t>(text[j] - '0');
    n.scale *= 10;
  }
  text.remove_prefix(j);
  return j;
}

// Reads the number at the front of `text`: digits, a point and digits, or both.
// Nothing when there is no digit or the whole part passes 2^63.
std::optional<TermNumber> readNumber(std::string_view& text) {
  TermNumber n;
  const std::size_t before = text.size();
  if (!readWhole(text, n.whole)) {
    return std::nullopt;
  }
  const bool have_whole = text.size() < before;
  bool have_fraction = false;
  if (!text.empty() && text[0] == '.') {
    text.remove_prefix(1);
    have_fraction = readFraction(text, n) > 0;
  }
  if (!have_whole && !have_fraction) {
    return std::nullopt;
  }
  return n;
}

// Reads the unit after a number (everything up to the next number) as its length
// in nanoseconds.
Result<std::uint64_t> readUnit(std::string_view& text, std::string_view original) {
  std::size_t k = 0;
  while (k < text.size() && !(text[k] == '.' || isDigit(text[k]))) {
    ++k;
  }
  if (k == 0) {
    return Fail(Errorf("missing unit in duration \"{}\"", original));
  }
  const auto unit = unitOf(text.substr(0, k));
  if (!unit) {
    return Fail(Errorf("unknown unit \"{}\" in duration \"{}\"", text.substr(0, k), original));
  }
  text.remove_prefix(k);
  return *unit;
}

// The term's length in nanoseconds; nothing when it passes 2^63.
std::optional<std::uint64_t> termLength(const TermNumber& n, std::uint64_t unit) {
  if (n.whole > kLimit / unit) {
    return std::nullopt;
  }
  std::uint64_t length = n.whole * unit;
  if (n.fraction > 0) {
    length += static_cast<std::uint64_t>(static_cast<double>(n.fraction) * (static_cast<double>(unit) / n.scale));
    if (length > kLimit) {
      return std::nullopt;
    }
  }
  return length;
}

}  // namespace

std::string FormatDuration(Duration d) {
  const auto count = d.count();
  const bool negative = count < 0;
  // Two's complement negation keeps the most negative value exact.
  std::uint64_t u = static_cast<std::uint64_t>(count);
  if (negative) {
    u = ~u + 1;
  }

  std::string out;
  if (u < kSecond) {
    if (u == 0) {
      return "0s";
    }
    int prec = 0;
    if (u < kMicrosecond) {
      out = "ns";
    } else if (u < kMillisecond) {
      prec = 3;
      out = "\xC2\xB5s";
    } else {
      prec = 6;
      out = "ms";
    }
    u = prependFraction(out, u, prec);
    prependInt(out, u);
  } else {
    out = "s";
    u = prependFraction(out, u, 9);
    prependInt(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      prependInt(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        prependInt(out, u);
      }
    }
  }
  if (negative) {
    out.insert(0, "-");
  }
  return out;
}

Result<Duration> ParseDuration(std::string_view text) {
  const std::string_view original = text;
  std::uint64_t total = 0;
  bool negative = false;

  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") {
    return Duration::zero();
  }
  if (text.empty()) {
    return Fail(invalid(original));
  }

  while (!text.empty()) {
    const auto number = readNumber(text);
    if (!number) {
      return Fail(invalid(original));
    }
    const auto unit = readUnit(text, original);
    if (!unit) {
      return Fail(unit.error());
    }
    const auto term = termLength(*number, *unit);
    // Checked before adding: two terms of 2^63 would wrap the sum to 0.
    if (!term || *term > kLimit - total) {
      return Fail(invalid(original));
    }
    total += *term;
  }

  if (negative) {
    return Duration(static_cast<std::int64_t>(~total + 1));
  }
  if (total > kLimit - 1) {
    return Fail(invalid(original));
  }
  return Duration(static_cast<std::int64_t>(total));
}

}  // namespace korvane::core
