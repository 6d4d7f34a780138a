#pragma once
// TeliaHandler: the nine Telia endpoints of the API. Two look an address up at
// Telia directly (the NEBI AF34 search, and the wholesale portal, whose answer is
// also stored in the AF34 cache); seven pass Ability quote requests and orders
// through to Telia and read back what was stored about them.
//
// Built once at assembly and shared by every request task; it holds only borrowed
// seams (which must outlive it) and settings, and changes nothing after assembly.
// Every optional seam is checked before use: a missing one gives the endpoint's
// fixed answer.

#include <chrono>
#include <string>

#include "internal/server/handlers/request.hpp"
#include "internal/server/handlers/response.hpp"
#include "internal/server/handlers/seams.hpp"
#include "internal/server/handlers/telia/bff_search_seams.hpp"
#include "internal/server/handlers/telia/telia_request_bodies.hpp"

namespace korvane::handlers {

// How long one portal search may take at most. It also ends with the request, and
// early enough before the request's deadline for its answer to be delivered.
inline constexpr std::chrono::seconds kBFFSearchTimeout{60};

class TeliaHandler {
 public:
  TeliaHandler(TeliaClient& client, TeliaIdentity identity) : client_(client), identity_(std::move(identity)) {}

  void SetOrderStore(OrderLedger* store) { orderStore_ = store; }
  void SetAbilityQuoteStore(QuoteLedger* store) { abilityQuoteStore_ = store; }
  // Present only when a portal user and password are configured.
  void SetBFFSearcher(BFFSearcher* searcher) { bffSearcher_ = searcher; }
  // Where portal results are stored; present only with the searcher and a database.
  void SetAF34Cache(AF34CacheUpserter* cache) { af34Cache_ = cache; }

  // GET /api/v1/telia/af34
  Response AF34Search(Request& r);
  // GET /api/v1/telia/bff
  Response BFFSearch(Request& r);
  // POST /api/v1/telia/ability
  Response AbilityCheck(Request& r);
  // GET /api/v1/telia/ability/{reference}
  Response GetAbilityQuote(Request& r);
  // POST /api/v1/telia/orders
  Response PlaceOrder(Request& r);
  // GET /api/v1/telia/orders/{id}
  Response GetOrderStatus(Request& r);
  // DELETE /api/v1/telia/orders/{id}
  Response CancelOrder(Request& r);
  // GET /api/v1/telia/orders
  Response ListOrders(Request& r);
  // GET /api/v1/telia/orders/{id}/events
  Response GetOrderEvents(Request& r);

 private:
  // Stores what a portal search found; a failure is logged and changes nothing.
  void upsertAF34CacheBest(const core::Context& ctx, const telia::BFFSearchResult& found);

  TeliaClient& client_;
  const TeliaIdentity identity_;
  OrderLedger* orderStore_ = nullptr;
  QuoteLedger* abilityQuoteStore_ = nullptr;
  BFFSearcher* bffSearcher_ = nullptr;
  AF34CacheUpserter* af34Cache_ = nullptr;
};

// The `limit` of ListOrders: an integer from 1 to 200, else 50.
std::int64_t parseOrderListLimit(std::string_view text);

}  // namespace korvane::handlers
