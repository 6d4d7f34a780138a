#pragma once
// The Ability quotes the system asked Telia for, kept in telia_ability_quotes.
// Telia acknowledges an Ability request at once with a reference only; the store
// keeps a pending row under that reference, completes it when the priced answer
// arrives through the webhook, and reads quotes back by reference or by address so
// that a recent answer can be reused instead of asking Telia again.
//
// The store holds nothing but the borrowed entity client and a clock, takes no
// locks and may be used by request, webhook and background tasks at once. Errors
// of the entity layer are returned unchanged (a duplicate reference is
// ent::kConstraint, an empty required field ent::kValidation).

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/backend/telia/ability_records.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/ent/client.hpp"
#include "internal/models/telia.hpp"

namespace korvane::telia {

// The two states of a stored quote.
inline constexpr std::string_view kQuoteStatusPending = "pending";
inline constexpr std::string_view kQuoteStatusComplete = "complete";

// How many quotes FindByAddress gives at most.
inline constexpr std::int64_t kFindByAddressLimit = 10;

class AbilityQuoteStore {
 public:
  // Borrows `client`, which must outlive the store. `clock` gives the times the
  // store writes.
  explicit AbilityQuoteStore(const ent::Client& client, ent::Clock clock = ent::SystemNow)
      : client_(client), clock_(std::move(clock)) {}

  // Stores the pending quote of an acknowledged request: the reference, the A-side
  // street and city, the agreement, offer and service package as given, and the
  // buyer reference, A-side number, A-side point id and B-side node only when not
  // empty (the columns' defaults apply otherwise).
  // An empty street or city is refused (ent::kValidation).
  [[nodiscard]] core::Status CreatePendingQuote(core::Context& ctx, std::string_view reference,
                                                std::string_view buyer_reference, const TWFAbilityRequest& request);

  // The same for a quote the availability refresh asked for, whose query may have
  // no street or city (a point, an address known only by its postal code, an empty
  // value): it is stored with what the request has, empty texts included, so that
  // its answer can still be followed by reference. The address lookups below never
  // return such a quote.
  [[nodiscard]] core::Status CreateRefreshQuote(core::Context& ctx, std::string_view reference,
                                                std::string_view buyer_reference, const TWFAbilityRequest& request);

  // Completes every quote with this reference from Telia's answer: availability,
  // response time and the whole answer always; quote id and instance id when not
  // empty; the charges and delivery days only when not zero (a zero leaves the
  // stored value). An unknown reference changes nothing and is no error. A
  // pending answer never replaces a stored answer that is not pending: it is
  // logged and changes nothing (success all the same).
  [[nodiscard]] core::Status UpdateFromWebhook(core::Context& ctx, std::string_view reference,
                                               const TWFAbilityResponse& answer);

  // The quote with this reference; ent::kNotFound when there is none.
  [[nodiscard]] core::Result<models::TeliaAbilityQuoteInfo> GetByReference(core::Context& ctx,
                                                                           std::string_view reference);

  // The answer stored with the quote, exactly as UpdateFromWebhook was given it.
  // Nothing (and no error) when the quote is unknown or has no answer yet.
  [[nodiscard]] core::Result<std::optional<TWFAbilityResponse>> GetFullResponseByReference(core::Context& ctx,
                                                                                           std::string_view reference);

  // The most recently updated complete quote that carries a one-time charge, with
  // street and city (and the number, when given) equal ignoring letter case, å, ä
  // and ö included. Nothing (and no error) when there is none, or when the street
  // or the city given is empty.
  [[nodiscard]] core::Result<std::optional<models::TeliaAbilityQuoteInfo>> FindLatestPricedByAddressCI(
      core::Context& ctx, std::string_view street, std::string_view number, std::string_view city);

  // Up to kFindByAddressLimit complete quotes whose street and city (and number,
  // when given) are exactly these, the newest request first; empty when none, and
  // when the street or the city given is empty.
  [[nodiscard]] core::Result<std::vector<models::TeliaAbilityQuoteInfo>> FindByAddress(core::Context& ctx,
                                                                                       std::string_view street,
                                                                                       std::string_view number,
                                                                                       std::string_view city);

 private:
  [[nodiscard]] core::Status create(core::Context& ctx, std::string_view reference, std::string_view buyer_reference,
                                    const TWFAbilityRequest& request);

  // Writes the answer; with `stored_updated_at`, only over a row still updated
  // then. The number of rows changed.
  [[nodiscard]] core::Result<std::int64_t> writeAnswer(core::Context& ctx, std::string_view reference,
                                                       const TWFAbilityResponse& answer,
                                                       std::optional<core::TimePoint> stored_updated_at);

  const ent::Client& client_;
  ent::Clock clock_;
};

inline AbilityQuoteStore NewAbilityQuoteStore(const ent::Client& client) { return AbilityQuoteStore(client); }

}  // namespace korvane::telia
