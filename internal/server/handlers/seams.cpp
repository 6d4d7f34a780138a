/*
 * Connects the handlers' interfaces to the concrete Telia client, stores and quote waiter. The
 * client and store adapters hold a reference and pass each call on with its arguments in the same
 * order, adding no checks, retries or locking of their own. The quote wait differs: it owns the
 * wait object it was given and takes it along when the handler drops its pointer. The adapter
 * classes sit in an unnamed namespace, so other code gets them only as interface pointers from the
 * Bind functions.
 */
#include "internal/server/handlers/seams.hpp"

#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/state/ability_quote_store.hpp"
#include "internal/backend/telia/state/ability_quote_waiter.hpp"
#include "internal/backend/telia/state/order_store.hpp"

namespace korvane::handlers {
namespace {

// Keeps no state besides the reference, so whether calls may overlap depends on telia::Client
// alone.
class BoundTeliaClient final : public TeliaClient {
 public:
  explicit BoundTeliaClient(telia::Client& c) : c_(c) {}
  // The supplier's order id comes before the buyer's. Both are string views, so swapping them
  // would still compile.
  core::Status CancelTWFOrder(core::Context& ctx, std::string_view supplier_order_id, std::string_view buyer_order_id,
                              std::string_view reason) override {
    return c_.CancelTWFOrder(ctx, supplier_order_id, buyer_order_id, reason);
  }
  core::Result<telia::TWFOrderResponse> GetOrderStatus(core::Context& ctx, std::string_view id) override {
    return c_.GetOrderStatus(ctx, id);
  }
  core::Result<telia::TWFAbilityResponse> GetTWFAvailability(core::Context& ctx,
                                                             const telia::TWFAbilityRequest& req) override {
    return c_.GetTWFAvailability(ctx, req);
  }
  core::Result<telia::TWFOrderResponse> PlaceOrder(core::Context& ctx, const telia::TWFOrderRequest& req) override {
    return c_.PlaceOrder(ctx, req);
  }
  // The city comes first here, whereas the address lookups of the quote store take street, number,
  // city. All are string views, so the compiler does not catch a mix-up.
  core::Result<telia::TeliaAF34Result> SearchByAddressAF34(core::Context& ctx, std::string_view city,
                                                           std::string_view street, std::string_view number,
                                                           std::string_view entrance) override {
    return c_.SearchByAddressAF34(ctx, city, street, number, entrance);
  }
  core::Result<telia::TeliaAF34Result> SearchByPropertyAF34(core::Context& ctx, std::string_view municipality,
                                                            std::string_view tract, std::string_view block,
                                                            std::string_view unit) override {
    return c_.SearchByPropertyAF34(ctx, municipality, tract, block, unit);
  }

 private:
  // A reference cannot be empty or rebound, so a feature that is left out has no adapter at all
  // rather than one with nothing behind it.
  telia::Client& c_;
};

class BoundOrderStore final : public OrderLedger {
 public:
  explicit BoundOrderStore(telia::OrderStore& s) : s_(s) {}
  core::Status CreateOrder(core::Context& ctx, const telia::TWFOrderResponse& reply, std::string_view quote_id,
                           std::string_view address_summary) override {
    return s_.CreateOrder(ctx, reply, quote_id, address_summary);
  }
  // The id here and in GetOrder is the supplier's order id, as the interface names it, not the
  // buyer's.
  core::Result<std::vector<models::TeliaOrderEvent>> GetEvents(core::Context& ctx, std::string_view id) override {
    return s_.GetEvents(ctx, id);
  }
  core::Result<models::TeliaOrderInfo> GetOrder(core::Context& ctx, std::string_view id) override {
    return s_.GetOrder(ctx, id);
  }
  core::Result<std::vector<models::TeliaOrderInfo>> ListOrders(core::Context& ctx, std::int64_t limit) override {
    return s_.ListOrders(ctx, limit);
  }
  core::Status UpdateFromWebhook(core::Context& ctx, const telia::TWFOrderResponse& message,
                                 std::string_view event_type, std::string_view message_id) override {
    return s_.UpdateFromWebhook(ctx, message, event_type, message_id);
  }

 private:
  telia::OrderStore& s_;
};

class BoundAbilityQuoteStore final : public QuoteLedger {
 public:
  explicit BoundAbilityQuoteStore(telia::AbilityQuoteStore& s) : s_(s) {}
  core::Status CreatePendingQuote(core::Context& ctx, std::string_view reference, std::string_view buyer_reference,
                                  const telia::TWFAbilityRequest& request) override {
    return s_.CreatePendingQuote(ctx, reference, buyer_reference, request);
  }
  // Has the same signature as CreatePendingQuote, so forwarding to the wrong one of the two would
  // compile unnoticed.
  core::Status CreateRefreshQuote(core::Context& ctx, std::string_view reference, std::string_view buyer_reference,
                                  const telia::TWFAbilityRequest& request) override {
    return s_.CreateRefreshQuote(ctx, reference, buyer_reference, request);
  }
  core::Result<std::vector<models::TeliaAbilityQuoteInfo>> FindByAddress(core::Context& ctx, std::string_view street,
                                                                         std::string_view number,
                                                                         std::string_view city) override {
    return s_.FindByAddress(ctx, street, number, city);
  }
  // The result has three outcomes: an error, a success holding a quote, and a success holding
  // nullopt. Callers must test the Result first and the optional second;
  // GetFullResponseByReference has the same shape, while GetByReference has no empty case in its
  // type.
  core::Result<std::optional<models::TeliaAbilityQuoteInfo>> FindLatestPricedByAddressCI(
      core::Context& ctx, std::string_view street, std::string_view number, std::string_view city) override {
    return s_.FindLatestPricedByAddressCI(ctx, street, number, city);
  }
  core::Result<models::TeliaAbilityQuoteInfo> GetByReference(core::Context& ctx, std::string_view reference) override {
    return s_.GetByReference(ctx, reference);
  }
  core::Result<std::optional<telia::TWFAbilityResponse>> GetFullResponseByReference(
      core::Context& ctx, std::string_view reference) override {
    return s_.GetFullResponseByReference(ctx, reference);
  }
  core::Status UpdateFromWebhook(core::Context& ctx, std::string_view reference,
                                 const telia::TWFAbilityResponse& answer) override {
    return s_.UpdateFromWebhook(ctx, reference, answer);
  }

 private:
  telia::AbilityQuoteStore& s_;
};

// Owns its PendingWait, which ties the registration to the life of this object. It holds no
// pointer to the adapter that made it.
class BoundQuoteWait final : public AbilityQuoteWait {
 public:
  explicit BoundQuoteWait(telia::PendingWait wait) : wait_(std::move(wait)) {}
  std::optional<std::string> Wait(const core::Context& ctx) override { return wait_.Wait(ctx); }

 private:
  telia::PendingWait wait_;
};

class BoundAbilityQuoteWaiter final : public QuoteAnswerWatch {
 public:
  explicit BoundAbilityQuoteWaiter(telia::AbilityQuoteWaiter& w) : w_(w) {}
  // The inner call registers before the wrapper is allocated, so the registration is already in
  // force when the handler gets the pointer and can read the stored quote again. The PendingWait
  // is moved into the wrapper, and should the allocation throw, the temporary is destroyed and
  // ends the registration.
  std::unique_ptr<AbilityQuoteWait> RegisterReference(std::string reference) override {
    return std::make_unique<BoundQuoteWait>(w_.RegisterReference(std::move(reference)));
  }

 private:
  telia::AbilityQuoteWaiter& w_;
};

}  // namespace

// The caller owns the adapter but not the client: destroying the returned pointer leaves the
// client untouched. Deleting through the interface is well defined because its destructor is
// virtual.
std::unique_ptr<TeliaClient> BindTeliaClient(telia::Client& client) {
  return std::make_unique<BoundTeliaClient>(client);
}
std::unique_ptr<OrderLedger> BindOrderStore(telia::OrderStore& store) {
  return std::make_unique<BoundOrderStore>(store);
}
std::unique_ptr<QuoteLedger> BindAbilityQuoteStore(telia::AbilityQuoteStore& store) {
  return std::make_unique<BoundAbilityQuoteStore>(store);
}
// The waiter has to outlive the waits handed out as well as this adapter. The adapter itself may
// go before its waits, since they do not refer to it.
std::unique_ptr<QuoteAnswerWatch> BindAbilityQuoteWaiter(telia::AbilityQuoteWaiter& waiter) {
  return std::make_unique<BoundAbilityQuoteWaiter>(waiter);
}

}  // namespace korvane::handlers
