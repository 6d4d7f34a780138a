#include "internal/tui/interval.hpp"

#include <limits>

#include <fmt/format.h>

#include "internal/core/text.hpp"

namespace korvane::tui {
namespace {

// Hours per unit letter; 0 when the character is no unit.
std::int64_t unitHours(char c) {
  switch (c) {
    case 'h': return 1;
    case 'd': return 24;
    case 'w': return 168;
    case 'm': return 720;
    default: return 0;
  }
}

}  // namespace

std::optional<std::int64_t> parseInterval(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  std::int64_t factor = unitHours(text.back());
  if (factor == 0) {
    factor = 1;
  } else {
    text.remove_suffix(1);
  }
  auto n = core::ParseInt64(text);
  if (!n) {
    return std::nullopt;
  }
  // A product past the integer range would wrap: refuse it like any other bad text.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (*n > kMax / factor || *n < kMin / factor) {
    return std::nullopt;
  }
  return *n * factor;
}

std::string formatInterval(std::int64_t hours) {
  if (hours <= 0) {
    return "off";
  }
  if (hours < 24) {
    return fmt::format("{}h", hours);
  }
  const std::int64_t days = hours / 24;
  const std::int64_t rest = hours % 24;
  if (rest == 0) {
    return days == 1 ? "daily" : fmt::format("{}d", days);
  }
  return fmt::format("{}d{}h", days, rest);
}

}  // namespace korvane::tui
