/*
 * Lets a test drive the Telia endpoints with every answer and every record held in memory. The
 * test sets the public result fields first, runs the endpoint, then compares the recorded vectors
 * with the calls it expected. A result stays as set until the test changes it, so repeated calls
 * get the same answer whatever their arguments. Text arrives as string views and is copied into
 * owned strings, so the records stay readable after the request's own buffers are gone. The
 * methods that answer "not used" record nothing: an endpoint that reaches one shows it through the
 * failure it gets back.
 */
#pragma once
// Fakes of the seams the Telia endpoints use: each records its calls and answers
// what the test set. One request at a time: no locking.

#include <optional>
#include <string>
#include <vector>

#include "internal/server/handlers/seams.hpp"
#include "internal/server/handlers/telia/bff_search_seams.hpp"

namespace korvane::handlers::testing {

// The five recording methods each keep their arguments in a vector of their own but share the
// deadlines vector, so its size is the sum of the other five. A test can therefore check both what
// was asked and how long each call was allowed to take.
class FakeTeliaClient final : public TeliaClient {
 public:
  struct AF34Call {
    std::string city, street, number, entrance;
    // Whole-record equality lets a test compare the recorded vector with a list of expected calls
    // in one assertion.
    bool operator==(const AF34Call&) const = default;
  };
  // All three members are strings, so a swapped pair would compile; the order here must match the
  // braces in CancelTWFOrder.
  struct CancelCall {
    std::string id, buyer_order_id, reason;
    bool operator==(const CancelCall&) const = default;
  };

  core::Status CancelTWFOrder(core::Context& ctx, std::string_view id, std::string_view buyer_order_id,
                              std::string_view reason) override {
    // Recording comes before the answer is returned, so a call is on record even when the test set
    // a failure as its result.
    deadlines.push_back(ctx.Deadline());
    cancels.push_back({std::string(id), std::string(buyer_order_id), std::string(reason)});
    return cancel_result;
  }
  core::Result<telia::TWFOrderResponse> GetOrderStatus(core::Context& ctx, std::string_view id) override {
    deadlines.push_back(ctx.Deadline());
    status_ids.emplace_back(id);
    return status_result;
  }
  core::Result<telia::TWFAbilityResponse> GetTWFAvailability(core::Context& ctx,
                                                             const telia::TWFAbilityRequest& req) override {
    deadlines.push_back(ctx.Deadline());
    // Keeps a copy of the whole request, so a test can look at any member the endpoint filled in.
    abilities.push_back(req);
    return ability_result;
  }
  core::Result<telia::TWFOrderResponse> PlaceOrder(core::Context& ctx, const telia::TWFOrderRequest& req) override {
    deadlines.push_back(ctx.Deadline());
    orders.push_back(req);
    return order_result;
  }
  core::Result<telia::TeliaAF34Result> SearchByAddressAF34(core::Context& ctx, std::string_view city,
                                                           std::string_view street, std::string_view number,
                                                           std::string_view entrance) override {
    deadlines.push_back(ctx.Deadline());
    // The braces fill AF34Call by position: city, street, number, entrance. Keep both in step when
    // a member is added or moved.
    af34.push_back({std::string(city), std::string(street), std::string(number), std::string(entrance)});
    return af34_result;
  }
  core::Result<telia::TeliaAF34Result> SearchByPropertyAF34(core::Context&, std::string_view, std::string_view,
                                                            std::string_view, std::string_view) override {
    // Leaves deadlines alone too, so a stray call here does not shift the entries of the other
    // methods.
    return core::Fail(core::Error("not used"));
  }

  std::vector<AF34Call> af34;
  // Starts out holding a default-constructed value and not an error, so a test that only looks at
  // the recorded calls need not set it.
  core::Result<telia::TeliaAF34Result> af34_result = telia::TeliaAF34Result{};
  std::vector<telia::TWFAbilityRequest> abilities;
  core::Result<telia::TWFAbilityResponse> ability_result = telia::TWFAbilityResponse{};
  std::vector<telia::TWFOrderRequest> orders;
  core::Result<telia::TWFOrderResponse> order_result = telia::TWFOrderResponse{};
  std::vector<std::string> status_ids;
  core::Result<telia::TWFOrderResponse> status_result = telia::TWFOrderResponse{};
  std::vector<CancelCall> cancels;
  core::Status cancel_result;
  // The deadline of every call's context, in call order.
  std::vector<std::optional<core::Context::TimePoint>> deadlines;
};

// Covers order creation, event lookup and listing. Looking up one order and updating from a
// webhook always fail here, so an endpoint that needs them cannot be tested with this fake as it
// stands.
class FakeOrderStore final : public OrderLedger {
 public:
  core::Status CreateOrder(core::Context&, const telia::TWFOrderResponse& reply, std::string_view quote_id,
                           std::string_view address_summary) override {
    // Of the supplier's reply only SupplierOrderID is kept; a test that cares about another member
    // has to add it to Created.
    created.push_back({reply.SupplierOrderID, std::string(quote_id), std::string(address_summary)});
    return create_result;
  }
  core::Result<std::vector<models::TeliaOrderEvent>> GetEvents(core::Context&, std::string_view id) override {
    event_ids.emplace_back(id);
    // The same events come back for every id, so only event_ids shows which order was asked for.
    return events_result;
  }
  core::Result<models::TeliaOrderInfo> GetOrder(core::Context&, std::string_view) override {
    return core::Fail(core::Error("not used"));
  }
  core::Result<std::vector<models::TeliaOrderInfo>> ListOrders(core::Context&, std::int64_t limit) override {
    // The limit is recorded but not applied: with a limit of 1 and three orders in list_result,
    // all three come back.
    limits.push_back(limit);
    return list_result;
  }
  core::Status UpdateFromWebhook(core::Context&, const telia::TWFOrderResponse&, std::string_view,
                                 std::string_view) override {
    return core::Fail(core::Error("not used"));
  }

  struct Created {
    std::string supplier_order_id, quote_id, address_summary;
    bool operator==(const Created&) const = default;
  };
  std::vector<Created> created;
  core::Status create_result;
  std::vector<std::string> event_ids;
  core::Result<std::vector<models::TeliaOrderEvent>> events_result = std::vector<models::TeliaOrderEvent>{};
  std::vector<std::int64_t> limits;
  core::Result<std::vector<models::TeliaOrderInfo>> list_result = std::vector<models::TeliaOrderInfo>{};
};

// Each lookup has its own vector and its own result, so a test can tell which one the endpoint
// chose and give them different answers.
class FakeQuoteStore final : public QuoteLedger {
 public:
  core::Status CreatePendingQuote(core::Context&, std::string_view reference, std::string_view buyer_reference,
                                  const telia::TWFAbilityRequest& request) override {
    pending.push_back({std::string(reference), std::string(buyer_reference), request});
    return pending_result;
  }
  core::Status CreateRefreshQuote(core::Context&, std::string_view, std::string_view,
                                  const telia::TWFAbilityRequest&) override {
    return core::Fail(core::Error("not used"));
  }
  core::Result<std::vector<models::TeliaAbilityQuoteInfo>> FindByAddress(core::Context&, std::string_view street,
                                                                         std::string_view number,
                                                                         std::string_view city) override {
    // The order here is street, number, city, while FakeTeliaClient::AF34Call begins with the
    // city. Expected values cannot be copied from one to the other.
    finds.push_back({std::string(street), std::string(number), std::string(city)});
    return find_result;
  }
  core::Result<std::optional<models::TeliaAbilityQuoteInfo>> FindLatestPricedByAddressCI(
      core::Context&, std::string_view street, std::string_view number, std::string_view city) override {
    // Kept apart from finds although the arguments are the same, since the two lookups answer
    // differently: a list there, at most one quote here.
    latest_finds.push_back({std::string(street), std::string(number), std::string(city)});
    return latest_result;
  }
  core::Result<models::TeliaAbilityQuoteInfo> GetByReference(core::Context&, std::string_view reference) override {
    references.emplace_back(reference);
    return get_result;
  }
  core::Result<std::optional<telia::TWFAbilityResponse>> GetFullResponseByReference(
      core::Context&, std::string_view reference) override {
    full_references.emplace_back(reference);
    return full_result;
  }
  core::Status UpdateFromWebhook(core::Context&, std::string_view, const telia::TWFAbilityResponse&) override {
    return core::Fail(core::Error("not used"));
  }

  // Has no equality operator, unlike Find, so tests compare its members one at a time.
  struct Pending {
    std::string reference, buyer_reference;
    telia::TWFAbilityRequest request;
  };
  struct Find {
    std::string street, number, city;
    bool operator==(const Find&) const = default;
  };
  std::vector<Pending> pending;
  core::Status pending_result;
  std::vector<Find> finds;
  core::Result<std::vector<models::TeliaAbilityQuoteInfo>> find_result = std::vector<models::TeliaAbilityQuoteInfo>{};
  std::vector<std::string> references;
  // Starts as a found but blank quote; a test of the missing-quote path must put an error here.
  core::Result<models::TeliaAbilityQuoteInfo> get_result = models::TeliaAbilityQuoteInfo{};
  std::vector<Find> latest_finds;
  // Can hold three different answers: an error, a success with no quote, or a success with a
  // quote. It starts as an error, so a test whose endpoint makes this lookup must set it.
  core::Result<std::optional<models::TeliaAbilityQuoteInfo>> latest_result = core::Fail(core::Error("not used"));
  std::vector<std::string> full_references;
  // Starts as an error like latest_result; an empty optional is the separate answer for a lookup
  // that worked but had no response to give.
  core::Result<std::optional<telia::TWFAbilityResponse>> full_result = core::Fail(core::Error("not used"));
};

// Answers the outcome the test set and keeps what each search was given: its input,
// whether its context had already ended when it ran, and the time it had left.
class FakeSearcher final : public BFFSearcher {
 public:
  // The order of the steps matters: the input is kept first, then the hook runs, and only then is
  // the context read. A hook that cancels the context is thus seen as already done by the same
  // call.
  telia::BFFSearchOutcome SearchAndFetch(core::Context& ctx, const telia::BFFSearchInput& in) override {
    inputs.push_back(in);
    // Calling an empty std::function throws std::bad_function_call, so the hook is tested first
    // and may be left unset.
    if (before_search) before_search();
    done_when_called.push_back(ctx.Done());
    remaining.push_back(ctx.Remaining());
    return outcome;
  }

  telia::BFFSearchOutcome outcome;
  // Runs before the search looks at its context (a client that goes away).
  std::function<void()> before_search;
  std::vector<telia::BFFSearchInput> inputs;
  std::vector<bool> done_when_called;
  // Grows in step with inputs and done_when_called, so the same index in all three describes the
  // same search.
  std::vector<std::optional<std::chrono::nanoseconds>> remaining;
};

}  // namespace korvane::handlers::testing
