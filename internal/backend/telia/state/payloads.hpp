#pragma once
// The payload forms of the two wake-up channels, as the database sends them.
//
//   af34_cache_ready           point id|STREET|number|entrance|CITY
//   telia_ability_quote_ready  reference|value
//
// Each parser gives the key the waiting callers registered under and the value
// they are handed, or nullopt for a payload that wakes nobody.

#include <optional>
#include <string_view>

#include "internal/backend/telia/state/channel_waiter.hpp"

namespace korvane::telia {

// Split at the first four bars (the last part keeps any further bar); fewer than
// five parts wake nobody. Key: parts two to five joined by bars exactly as received
// (no case change, no trimming); value: the point id, even when empty.
std::optional<KeyedValue> parseAF34CachePayload(std::string_view payload);

// Split at the first bar; without one, or with an empty reference, nobody wakes.
// Key: the reference; value: everything after the first bar.
std::optional<KeyedValue> parseAbilityQuotePayload(std::string_view payload);

}  // namespace korvane::telia
