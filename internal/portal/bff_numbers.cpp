/*
 * Reads portal text as a 64-bit integer, with 0 for unreadable text and clamping for overflow.
 */
#include "internal/portal/bff_numbers.hpp"

#include <charconv>
#include <limits>

#include "internal/core/text.hpp"

namespace korvane::telia {

std::int64_t bffParseInt(std::string_view text) {
  using Int = std::int64_t;
  text = core::TrimSpace(text);
  // An explicit plus sign reads, as it does for decimal integers elsewhere.
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // std::from_chars takes no plus sign, so it was stripped above; this check stops "+-5" from then
  // reading as -5.
  if (digits.empty() || (digits.front() == '-' && text.front() == '+')) return 0;
  Int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Tested before the range, so an overlong number followed by letters gives 0, not a limit.
  if (end != digits.data() + digits.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    return digits.front() == '-' ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
  }
  if (ec != std::errc()) return 0;
  return value;
}

}  // namespace korvane::telia
