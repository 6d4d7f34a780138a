/*
 * Turns the loosely typed codelist entries of CESAR2 answers into plain booleans, numbers, texts
 * and month counts. An entry may be absent, and its value may be a number, a boolean, a string or
 * something else, so each reader falls back to a fixed default instead of failing. Delivery and
 * contract times try the number in the display text first and use the coded value only when the
 * text does not serve. Numeric values pass through truncateToInt64, which keeps them in range. The
 * functions share no state and can be called in any order.
 */
#include "internal/backend/cesar2/codelist.hpp"

#include <cmath>
#include <limits>
#include <string_view>

namespace korvane::cesar2 {
namespace {

using detail::AnyValue;

// Exact, upper-case match: "y" and "true" do not count.
bool isTrueWord(std::string_view s) { return s == "Y" || s == "YES" || s == "1" || s == "TRUE"; }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One decimal integer after leading blanks, with an optional sign; where it ends.
// Nothing when there are no digits or the number does not fit.
std::optional<std::int64_t> scanInt(std::string_view text, std::size_t& pos) {
  // `pos` is written only on success, so callers must not rely on it after an empty result.
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t digits_start = i;
  std::uint64_t magnitude = 0;
  // A negative number may be one larger in magnitude, because the lowest int64 is -2^63 and the
  // highest 2^63 - 1.
  const std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                       : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text[i] - '0');
    // Tests before multiplying, so the sum cannot overflow. After 922337203685477580 a positive
    // number may take a final 7, but 8 makes the right side 922337203685477579 and is refused.
    if (magnitude > (limit - digit) / 10) {
      return std::nullopt;
    }
    magnitude = magnitude * 10 + digit;
    ++i;
  }
  if (i == digits_start) {
    return std::nullopt;
  }
  pos = i;
  if (negative) {
    // 2^63 has no positive int64 counterpart to negate, so the minimum is returned directly.
    return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  return static_cast<std::int64_t>(magnitude);
}

// Only true numbers count; a string such as "12" gives 0.
std::int64_t valueToInt(const AnyValue& value) {
  return value.kind == AnyValue::Kind::Number ? truncateToInt64(value.number) : 0;
}

}  // namespace

std::int64_t truncateToInt64(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; anything at or past it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // Casting a double that does not fit is undefined, hence both range checks first. -2^63 itself
  // fits and passes the second one.
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);  // truncates toward zero
}

bool isCodelistTrue(const Codelist& entry) {
  if (!entry) return false;
  const AnyValue& value = entry->value;
  // A boolean, number or string settles the answer alone: value "N" with code "Y" is false. Code
  // and text are consulted only for the remaining kinds.
  switch (value.kind) {
    case AnyValue::Kind::Bool: return value.boolean;
    case AnyValue::Kind::Number: return value.number == 1;
    case AnyValue::Kind::String: return isTrueWord(value.text);
    default: break;
  }
  if (isTrueWord(entry->code)) return true;
  return entry->text == "Yes" || entry->text == "YES";
}

std::string getCodelistText(const Codelist& entry) { return entry ? entry->text : std::string(); }

std::int64_t parseCodelistValueToInt(const Codelist& entry) { return entry ? valueToInt(entry->value) : 0; }

// Takes the leading number and ignores what follows, unit included: "10 days" gives 10. A text
// that does not begin with a number falls through to the value.
std::int64_t parseDeliveryTime(const Codelist& entry) {
  if (!entry) return 0;
  if (!entry->text.empty()) {
    std::size_t end = 0;
    if (auto n = scanInt(entry->text, end)) {
      return *n;
    }
  }
  return valueToInt(entry->value);
}

// Codes 3 to 11 climb in steps of six months from 12 to 60. Codes outside the table count as
// years, so 12 gives 144 and 0 gives 0.
std::int64_t contractTimeValueToMonths(std::int64_t code) {
  switch (code) {
    case 1: return 1;
    case 2: return 3;
    case 3: return 12;
    case 4: return 18;
    case 5: return 24;
    case 6: return 30;
    case 7: return 36;
    case 8: return 42;
    case 9: return 48;
    case 10: return 54;
    case 11: return 60;
    default: break;
  }
  // Years; held within range rather than wrapping for absurd codes.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 12;
  if (code > kMax) return std::numeric_limits<std::int64_t>::max();
  if (code < -kMax) return std::numeric_limits<std::int64_t>::min();
  return code * 12;
}

std::int64_t parseContractTimeToMonths(const Codelist& entry) {
  if (!entry) return 0;
  const std::string_view text = entry->text;
  if (!text.empty()) {
    std::size_t end = 0;
    if (auto n = scanInt(text, end)) {
      std::size_t i = end;
      while (i < text.size() && isBlank(text[i])) ++i;
      // Needs at least one blank and then "months": "24 months" gives 24, but "24months" and "2
      // years" fall through to the value.
      if (i > end && text.substr(i).starts_with("months")) {
        return *n;
      }
    }
  }
  const AnyValue& value = entry->value;
  switch (value.kind) {
    case AnyValue::Kind::Number: return contractTimeValueToMonths(truncateToInt64(value.number));
    case AnyValue::Kind::String:
      // These three strings give the same months as codes 3, 7 and 11 in the table above; other
      // strings give 0.
      if (value.text == "1_3") return 12;
      if (value.text == "1_7") return 36;
      if (value.text == "1_11") return 60;
      return 0;
    default: return 0;
  }
}

// Keeps order and duplicates; the third field of each reference is left empty.
std::vector<models::NodeRef> parseNearestANodes(const std::vector<LinkedNodeRef>& refs) {
  std::vector<models::NodeRef> out;
  out.reserve(refs.size());
  for (const auto& ref : refs) {
    out.push_back(models::NodeRef{ref.dp_otype, ref.dp_oid, {}});
  }
  return out;
}

models::ConnectivityStatus parseConnectionState(const Codelist& entry) {
  // An absent entry or a value that is not a number reads as unknown.
  if (entry && entry->value.kind == AnyValue::Kind::Number) {
    return std::string(models::ConnectionStateName(truncateToInt64(entry->value.number)));
  }
  return std::string(models::kConnectivityUnknown);
}

}  // namespace korvane::cesar2
