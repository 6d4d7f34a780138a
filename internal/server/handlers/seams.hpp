#pragma once
// What handlers use of the Telia client and the Telia state, as interfaces: the
// server leaves any of them out when the feature behind it is not configured, and a
// handler test fills them with fakes. Every call takes the request's context first.
// A handler checks for presence before each use and answers as its route says (as a
// rule 503, the feature not configured) when one is missing.
//
// The adapters at the end bind each interface to the concrete type that fills it;
// they borrow it, and it must outlive them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/telia/ability_records.hpp"
#include "internal/backend/telia/af34_result.hpp"
#include "internal/backend/telia/order_records.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/models/telia.hpp"

namespace korvane::telia {
class Client;
class OrderStore;
class AbilityQuoteStore;
class AbilityQuoteWaiter;
}  // namespace korvane::telia

namespace korvane::handlers {

class TeliaClient {
 public:
  virtual ~TeliaClient() = default;
  [[nodiscard]] virtual core::Status CancelTWFOrder(core::Context& ctx, std::string_view supplier_order_id,
                                                    std::string_view buyer_order_id, std::string_view reason) = 0;
  [[nodiscard]] virtual core::Result<telia::TWFOrderResponse> GetOrderStatus(core::Context& ctx,
                                                                             std::string_view supplier_order_id) = 0;
  [[nodiscard]] virtual core::Result<telia::TWFAbilityResponse> GetTWFAvailability(
      core::Context& ctx, const telia::TWFAbilityRequest& req) = 0;
  [[nodiscard]] virtual core::Result<telia::TWFOrderResponse> PlaceOrder(core::Context& ctx,
                                                                         const telia::TWFOrderRequest& req) = 0;
  [[nodiscard]] virtual core::Result<telia::TeliaAF34Result> SearchByAddressAF34(core::Context& ctx,
                                                                                 std::string_view city,
                                                                                 std::string_view street,
                                                                                 std::string_view number,
                                                                                 std::string_view entrance) = 0;
  [[nodiscard]] virtual core::Result<telia::TeliaAF34Result> SearchByPropertyAF34(core::Context& ctx,
                                                                                  std::string_view municipality,
                                                                                  std::string_view tract,
                                                                                  std::string_view block,
                                                                                  std::string_view unit) = 0;
};

// The orders placed through the API and the events Telia sent about them.
class OrderLedger {
 public:
  virtual ~OrderLedger() = default;
  [[nodiscard]] virtual core::Status CreateOrder(core::Context& ctx, const telia::TWFOrderResponse& reply,
                                                 std::string_view quote_id, std::string_view address_summary) = 0;
  [[nodiscard]] virtual core::Result<std::vector<models::TeliaOrderEvent>> GetEvents(
      core::Context& ctx, std::string_view supplier_order_id) = 0;
  [[nodiscard]] virtual core::Result<models::TeliaOrderInfo> GetOrder(core::Context& ctx,
                                                                      std::string_view supplier_order_id) = 0;
  [[nodiscard]] virtual core::Result<std::vector<models::TeliaOrderInfo>> ListOrders(core::Context& ctx,
                                                                                     std::int64_t limit) = 0;
  [[nodiscard]] virtual core::Status UpdateFromWebhook(core::Context& ctx, const telia::TWFOrderResponse& message,
                                                       std::string_view event_type, std::string_view message_id) = 0;
};

// The Ability quotes asked for and Telia's answers to them.
class QuoteLedger {
 public:
  virtual ~QuoteLedger() = default;
  [[nodiscard]] virtual core::Status CreatePendingQuote(core::Context& ctx, std::string_view reference,
                                                        std::string_view buyer_reference,
                                                        const telia::TWFAbilityRequest& request) = 0;
  // A refresh's quote, which may lack a street or a city.
  [[nodiscard]] virtual core::Status CreateRefreshQuote(core::Context& ctx, std::string_view reference,
                                                        std::string_view buyer_reference,
                                                        const telia::TWFAbilityRequest& request) = 0;
  [[nodiscard]] virtual core::Result<std::vector<models::TeliaAbilityQuoteInfo>> FindByAddress(
      core::Context& ctx, std::string_view street, std::string_view number, std::string_view city) = 0;
  [[nodiscard]] virtual core::Result<std::optional<models::TeliaAbilityQuoteInfo>> FindLatestPricedByAddressCI(
      core::Context& ctx, std::string_view street, std::string_view number, std::string_view city) = 0;
  [[nodiscard]] virtual core::Result<models::TeliaAbilityQuoteInfo> GetByReference(core::Context& ctx,
                                                                                   std::string_view reference) = 0;
  [[nodiscard]] virtual core::Result<std::optional<telia::TWFAbilityResponse>> GetFullResponseByReference(
      core::Context& ctx, std::string_view reference) = 0;
  [[nodiscard]] virtual core::Status UpdateFromWebhook(core::Context& ctx, std::string_view reference,
                                                       const telia::TWFAbilityResponse& answer) = 0;
};

// One registered wait for a quote's answer. An announcement made after the
// registration is kept for Wait, so a caller can read the stored quote once more
// between registering and blocking without missing the answer.
class AbilityQuoteWait {
 public:
  virtual ~AbilityQuoteWait() = default;
  // The announced status, at once when it came already; nullopt when `ctx` ends
  // first.
  virtual std::optional<std::string> Wait(const core::Context& ctx) = 0;
};

// Hands out waits for the answer to a quote.
class QuoteAnswerWatch {
 public:
  virtual ~QuoteAnswerWatch() = default;
  // Registers a wait for the answer to the quote with this reference. The wait
  // ends its registration when destroyed; the waiter must outlive it.
  [[nodiscard]] virtual std::unique_ptr<AbilityQuoteWait> RegisterReference(std::string reference) = 0;
};

std::unique_ptr<TeliaClient> BindTeliaClient(telia::Client& client);
std::unique_ptr<OrderLedger> BindOrderStore(telia::OrderStore& store);
std::unique_ptr<QuoteLedger> BindAbilityQuoteStore(telia::AbilityQuoteStore& store);
std::unique_ptr<QuoteAnswerWatch> BindAbilityQuoteWaiter(telia::AbilityQuoteWaiter& waiter);

}  // namespace korvane::handlers
