// The Ability quote waiter: the channel and its payload.

#include "internal/backend/telia/state/ability_quote_waiter.hpp"

#include <utility>

#include "internal/backend/telia/state/payloads.hpp"

namespace korvane::telia {

// ChannelWaiter does the listening and waking; the channel, the log text and the payload parser
// given here are what tie it to Ability quotes.
AbilityQuoteWaiter::AbilityQuoteWaiter(std::string connection_string, ReconnectIntervals intervals)
    : waiter_(std::move(connection_string), std::string(kAbilityQuoteReadyChannel),
              "Ability quote waiter listener event", parseAbilityQuotePayload, intervals) {}

// An announcement made before the registration is not seen, so the wait can last until the context
// ends even though the answer is stored.
core::Result<std::string> AbilityQuoteWaiter::WaitForReference(const core::Context& ctx, std::string reference) {
  auto wait = RegisterReference(std::move(reference));
  if (auto value = wait.Wait(ctx)) {
    return std::move(*value);
  }
  // Falls back to kCanceled when the wait ended without a value and the context holds no error.
  return core::Fail(ctx.Err().value_or(core::Error(core::kCanceled)));
}

std::unique_ptr<AbilityQuoteWaiter> NewAbilityQuoteWaiter(std::string connection_string) {
  return std::make_unique<AbilityQuoteWaiter>(std::move(connection_string));
}

}  // namespace korvane::telia
