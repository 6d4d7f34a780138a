#pragma once
// Waiting, for a few seconds, for the AF34 cache row of an address that has just
// been queued for lookup: the queue worker of another program writes the row and
// the database announces it on "af34_cache_ready". Instead of polling the table, a
// caller registers under the address's key and is woken with the row's point id.
//
// The waiter keeps no history: a notification sent before a caller registered is
// not seen by it. Callers that must not miss a row register first, look at the
// table once more, and only then block (RegisterAddress, then PendingWait::Wait);
// WaitForAddress does register-and-block in one call.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/backend/telia/state/channel_waiter.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

inline constexpr std::string_view kAF34CacheReadyChannel = "af34_cache_ready";

class AF34CacheWaiter {
 public:
  // Not listening yet: Start does that. The listener reconnects by itself,
  // waiting `intervals` (10 s at least, 60 s at most between attempts by default),
  // and logs every connection failure as the warning "AF34 cache waiter listener
  // event" with the field error.
  explicit AF34CacheWaiter(std::string connection_string, ReconnectIntervals intervals = {});

  // LISTENs on "af34_cache_ready" on a connection of its own and starts the
  // dispatch thread. On failure nothing is started and the waiter is of no use.
  [[nodiscard]] core::Status Start(const core::Context& ctx) { return waiter_.Start(ctx); }
  // Stops listening and joins the waiter's threads; pending waits end with their
  // contexts. Called once at shutdown; later calls do nothing.
  void Stop() { waiter_.Stop(); }

  // Registers a wait for the address (key: normalizeAddressKey). Works in any
  // state; the waiter must outlive the returned wait.
  [[nodiscard]] PendingWait RegisterAddress(std::string_view street, std::string_view number, std::string_view entrance,
                                            std::string_view city);

  // Registers and blocks until the row's point id arrives (it may be empty) or
  // `ctx` ends (nullopt).
  std::optional<std::string> WaitForAddress(const core::Context& ctx, std::string_view street, std::string_view number,
                                            std::string_view entrance, std::string_view city);

 private:
  ChannelWaiter waiter_;
};

// The waiter the server builds over its database connection string.
std::unique_ptr<AF34CacheWaiter> NewAF34CacheWaiter(std::string connection_string);

}  // namespace korvane::telia
