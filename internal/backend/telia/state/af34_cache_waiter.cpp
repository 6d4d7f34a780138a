// The AF34 cache waiter: the channel, its payload and the address key.

#include "internal/backend/telia/state/af34_cache_waiter.hpp"

#include <utility>

#include "internal/backend/telia/state/address_key.hpp"
#include "internal/backend/telia/state/payloads.hpp"

namespace korvane::telia {

// Only hands the settings to the channel waiter; no connection is opened until Start. The payload
// parser has to yield the same key form as RegisterAddress, or no wait would ever be woken.
AF34CacheWaiter::AF34CacheWaiter(std::string connection_string, ReconnectIntervals intervals)
    : waiter_(std::move(connection_string), std::string(kAF34CacheReadyChannel), "AF34 cache waiter listener event",
              parseAF34CachePayload, intervals) {}

// The order is street, number, entrance, city, while the store's lookups take the city first. All
// are string views, so the compiler does not notice a swap.
PendingWait AF34CacheWaiter::RegisterAddress(std::string_view street, std::string_view number,
                                             std::string_view entrance, std::string_view city) {
  return waiter_.Register(normalizeAddressKey(street, number, entrance, city));
}

std::optional<std::string> AF34CacheWaiter::WaitForAddress(const core::Context& ctx, std::string_view street,
                                                           std::string_view number, std::string_view entrance,
                                                           std::string_view city) {
  auto wait = RegisterAddress(street, number, entrance, city);
  return wait.Wait(ctx);
}

// Uses the default reconnect intervals; the caller still has to call Start.
std::unique_ptr<AF34CacheWaiter> NewAF34CacheWaiter(std::string connection_string) {
  return std::make_unique<AF34CacheWaiter>(std::move(connection_string));
}

}  // namespace korvane::telia
