// Parsing the wake-up payloads.

#include "internal/backend/telia/state/payloads.hpp"

#include <string>

namespace korvane::telia {

std::optional<KeyedValue> parseAF34CachePayload(std::string_view payload) {
  const auto bar = payload.find('|');
  if (bar == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view address = payload.substr(bar + 1);
  // Parts two to five are the address; it needs three more bars of its own.
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    pos = address.find('|', pos);
    if (pos == std::string_view::npos) {
      return std::nullopt;
    }
    ++pos;
  }
  return KeyedValue{std::string(address), std::string(payload.substr(0, bar))};
}

std::optional<KeyedValue> parseAbilityQuotePayload(std::string_view payload) {
  const auto bar = payload.find('|');
  if (bar == std::string_view::npos || bar == 0) {
    return std::nullopt;
  }
  return KeyedValue{std::string(payload.substr(0, bar)), std::string(payload.substr(bar + 1))};
}

}  // namespace korvane::telia
