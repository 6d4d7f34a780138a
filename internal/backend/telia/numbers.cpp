// Strict number reading for NEBI replies.
#include "internal/backend/telia/numbers.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "internal/core/text.hpp"

namespace korvane::telia {

std::optional<std::int64_t> parseInteger(std::string_view text) {
  auto v = core::ParseInt64(text);
  if (!v) {
    return std::nullopt;
  }
  return *v;
}

std::optional<double> parseDecimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  if (text.empty()) {
    return std::nullopt;
  }
  // from_chars also reads "inf" and "nan", and takes a leading "-" itself; it
  // never skips blanks.
  double value = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value == 0 ? 0.0 : value;
}

}  // namespace korvane::telia
