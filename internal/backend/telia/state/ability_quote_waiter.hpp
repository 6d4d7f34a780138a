#pragma once
// Waiting for the answer to a pending Ability quote: the webhook stores Telia's
// reply and the database announces it on "telia_ability_quote_ready" with the
// quote's reference. A caller registers under the reference and is woken with the
// rest of the payload; it reads the quote itself afterwards.
//
// Like the AF34 cache waiter it keeps no history: register first (RegisterReference),
// look at the stored quote once more, then block; WaitForReference does
// register-and-block in one call.

#include <memory>
#include <string>
#include <string_view>

#include "internal/backend/telia/state/channel_waiter.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

inline constexpr std::string_view kAbilityQuoteReadyChannel = "telia_ability_quote_ready";

class AbilityQuoteWaiter {
 public:
  // Not listening yet: Start does that. Listener failures are logged as the
  // warning "Ability quote waiter listener event" with the field error.
  explicit AbilityQuoteWaiter(std::string connection_string, ReconnectIntervals intervals = {});

  // LISTENs on "telia_ability_quote_ready" and starts the dispatch thread. On
  // failure nothing is started and the waiter is of no use.
  [[nodiscard]] core::Status Start(const core::Context& ctx) { return waiter_.Start(ctx); }
  // Stops listening and joins the waiter's threads; pending waits end with their
  // contexts. Later calls do nothing.
  void Stop() { waiter_.Stop(); }

  // Registers a wait for the quote with this reference, taken as given. The
  // waiter must outlive the returned wait.
  [[nodiscard]] PendingWait RegisterReference(std::string reference) { return waiter_.Register(std::move(reference)); }

  // Registers and blocks until the notification's value arrives, or fails with
  // the context's error when `ctx` ends first.
  [[nodiscard]] core::Result<std::string> WaitForReference(const core::Context& ctx, std::string reference);

 private:
  ChannelWaiter waiter_;
};

// The waiter the server builds over its database connection string.
std::unique_ptr<AbilityQuoteWaiter> NewAbilityQuoteWaiter(std::string connection_string);

}  // namespace korvane::telia
