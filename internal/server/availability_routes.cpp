// The availability route of the route table: the engine built over the server's
// storage and graph, given whatever optional Telia pieces the server has, and
// mounted behind the API key.
#include "internal/backend/telia/state/af34_refresh.hpp"
#include "internal/server/server.hpp"

namespace korvane::server {

// The handler receives raw pointers and references, so each piece is kept in a member of the
// server. Optional pieces are tested once, here: the waiters, the Telia client, the quote store
// and the key check must be set up before this call to take part.
void Server::setupAvailabilityRoutes(Router& router) {
  // Comes first because the handler's constructor takes the bound queries by reference.
  availabilityQueries_ = handlers::BindAvailabilityQueries(storage_);
  availability_ = std::make_unique<handlers::AvailabilityHandler>(*availabilityQueries_, getGraphProvider());
  handlers::AvailabilityHandler& h = *availability_;

  // Built in its member, then bound, then handed over as a pointer; the native search below binds
  // to this same store object.
  availabilityAF34StoreImpl_.emplace(telia::NewAF34CacheStore(storage_.DB()));
  availabilityAF34Store_ = handlers::BindAvailabilityAF34Store(*availabilityAF34StoreImpl_);
  h.SetAF34Store(availabilityAF34Store_.get());
  availabilityQueueImpl_.emplace(telia::NewBFFQueueStore(storage_.DB()));
  availabilityQueue_ = handlers::BindBFFQueueStore(*availabilityQueueImpl_);
  h.SetQueueStore(availabilityQueue_.get());
  if (af34Waiter_) {
    availabilityAF34Waiter_ = handlers::BindAF34CacheWaiter(*af34Waiter_);
    h.SetAF34CacheWaiter(availabilityAF34Waiter_.get());
  }

  h.SetOutboundWebhookSecret(config_.Server.OutboundWebhookSecret);
  h.SetDevelopmentMode(config_.Server.DevelopmentMode);
  h.SetRefreshTimeouts(config_.Server.AvailabilityRefreshTimeout, config_.Server.AvailabilityRefreshCallbackRetry);
  // May be null: a background refresh then confirms without a stored quote.
  h.SetAbilityQuoteStore(abilityQuoteStore_.get());
  // Without this waiter a background refresh does not wait for a pending Telia answer and reports
  // a time-out straight away.
  if (abilityWaiter_) {
    availabilityQuoteWaiter_ = handlers::BindAbilityQuoteWaiter(*abilityWaiter_);
    h.SetAbilityQuoteWaiter(availabilityQuoteWaiter_.get());
  }
  if (teliaClient_) {
    const config::TeliaConfig& tc = config_.Backends.Telia;
    availabilityTelia_ = handlers::BindTeliaClient(*teliaClient_);
    h.SetTeliaClient(availabilityTelia_.get());
    h.SetTeliaIdentity(handlers::TeliaIdentity{tc.AccountID, tc.BuyerName, tc.ContactID},
                       tc.AgreementTWF3Y.empty() ? tc.AgreementTWF1Y : tc.AgreementTWF3Y);
    // Needs both a client and the configuration flag; otherwise no searcher is set on the handler.
    if (tc.AF34NativeSearch) {
      af34Searcher_ = std::make_unique<telia::ClientAF34Searcher>(*teliaClient_);
      availabilityAF34Search_ = handlers::BindAF34SyncSearcher(*af34Searcher_, *availabilityAF34StoreImpl_);
      h.SetAF34Searcher(availabilityAF34Search_.get());
    }
  }

  // The route keeps a reference to the handler, so `availability_` must not be replaced while the
  // router can still serve.
  router.Handle("POST", "/api/v1/pricing/availability",
                apiKeys_->Middleware([&h](Request& r) { return h.HandleAvailability(r); }));
}

}  // namespace korvane::server
