// The Telia endpoints of the route table: built and mounted only when the Telia
// client exists, each behind the API key.
#include "internal/logging/logging.hpp"
#include "internal/portal/bff_session.hpp"
#include "internal/server/server.hpp"

namespace korvane::server {

// Needs teliaClient_ and apiKeys_ built beforehand, since both are used here without a null check.
// The handler gets raw pointers to pieces that members of the server own; those are declared
// before telia_, so they are destroyed after it.
void Server::setupTeliaRoutes(Router& router) {
  const config::TeliaConfig& tc = config_.Backends.Telia;
  teliaClientSeam_ = handlers::BindTeliaClient(*teliaClient_);
  telia_ = std::make_unique<handlers::TeliaHandler>(*teliaClientSeam_,
                                                    handlers::TeliaIdentity{tc.AccountID, tc.BuyerName, tc.ContactID});
  telia_->SetOrderStore(orderStore_.get());
  telia_->SetAbilityQuoteStore(abilityQuoteStore_.get());

  // No login happens here: the session logs in on its first search.
  if (!tc.TWFBFFUser.empty() && !tc.TWFBFFPass.empty()) {
    // Both the user and the password must be set. With either one empty, bffSession_ stays null
    // and HasBFFSession() reports false, yet the /bff route is still mounted below.
    bffSession_ = telia::NewBFFSession(
        telia::BFFAuthConfig{tc.TWFBFFUser, tc.TWFBFFPass, tc.TWFBFFHeadless, tc.TWFBFFSessionFile});
    bffSearcher_ = handlers::BindBFFSearcher(*bffSession_);
    telia_->SetBFFSearcher(bffSearcher_.get());
    // The store is built inside the optional member rather than as a local, because the binding
    // made from it next must not outlive it.
    bffCacheStore_.emplace(telia::NewAF34CacheStore(storage_.DB()));
    bffCache_ = handlers::BindAF34CacheUpserter(*bffCacheStore_);
    telia_->SetAF34Cache(bffCache_.get());
    logging::Info("Telia BFF synchronous search enabled at /api/v1/telia/bff");
  } else {
    logging::Info("Telia BFF synchronous search disabled (TWF_BFF_USER/PASS not set)");
  }

  handlers::TeliaHandler* h = telia_.get();
  const APIKeyAuth* keys = apiKeys_.get();
  // The route closures outlive this function, so they copy the handler pointer and the method
  // pointer. Only mount itself, which is used just here, holds the router by reference. Middleware
  // wraps each operation at mount time, so no route below can be registered without the key check.
  const auto mount = [&router, h, keys](std::string_view method, std::string_view pattern,
                                        Response (handlers::TeliaHandler::*op)(Request&)) {
    router.Handle(method, pattern, keys->Middleware([h, op](Request& r) { return (h->*op)(r); }));
  };
  mount("GET", "/api/v1/telia/af34", &handlers::TeliaHandler::AF34Search);
  mount("GET", "/api/v1/telia/bff", &handlers::TeliaHandler::BFFSearch);
  mount("POST", "/api/v1/telia/ability", &handlers::TeliaHandler::AbilityCheck);
  mount("GET", "/api/v1/telia/ability/{reference}", &handlers::TeliaHandler::GetAbilityQuote);
  mount("POST", "/api/v1/telia/orders", &handlers::TeliaHandler::PlaceOrder);
  mount("GET", "/api/v1/telia/orders/{id}", &handlers::TeliaHandler::GetOrderStatus);
  mount("DELETE", "/api/v1/telia/orders/{id}", &handlers::TeliaHandler::CancelOrder);
  mount("GET", "/api/v1/telia/orders/{id}/events", &handlers::TeliaHandler::GetOrderEvents);
  mount("GET", "/api/v1/telia/orders", &handlers::TeliaHandler::ListOrders);
  logging::Info("Telia API endpoints registered at /api/v1/telia/");
}

}  // namespace korvane::server
