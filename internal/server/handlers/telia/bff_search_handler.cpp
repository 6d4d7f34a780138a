// The wholesale-portal lookup endpoint of TeliaHandler: the address's access data
// as an AF34 cache entry, stored in the AF34 cache on the way.
#include "internal/logging/logging.hpp"
#include "internal/portal/bff_client.hpp"
#include "internal/server/handlers/af34_cache_entry.hpp"
#include "internal/server/handlers/answer_budget.hpp"
#include "internal/server/handlers/telia/af34_search_query.hpp"
#include "internal/server/handlers/telia/telia_handler.hpp"
#include "internal/server/handlers/telia/telia_respond.hpp"

namespace korvane::handlers {

Response TeliaHandler::BFFSearch(Request& r) {
  Response w;
  if (bffSearcher_ == nullptr) {
    respondError(w, 503, "BFF search is not configured (set TWF_BFF_USER/TWF_BFF_PASS)");
    return w;
  }
  const AddressQuery addr = selectAddress(r);
  if (addr.city.empty() || addr.street.empty()) {
    respondError(w, 400, kAddressRequired);
    return w;
  }

  // A search (and a login it needs) ends in time for its answer to be delivered,
  // and with the request.
  auto end = core::Context::Clock::now() + kBFFSearchTimeout;
  if (auto budget = AnswerBudgetEnd(r.ctx); budget && *budget < end) {
    end = *budget;
  }
  core::Context ctx = r.ctx.WithDeadline(end);
  const telia::BFFSearchInput in{addr.street, addr.number, addr.entrance, addr.city};
  telia::BFFSearchOutcome out = bffSearcher_->SearchAndFetch(ctx, in);

  if (out.error) {
    if (out.error->Is(telia::kBFFAddressNotFound)) {
      respondError(w, 404, "address not found in Telia BFF");
      return w;
    }
    if (!out.result) {
      respondError(w, 502, "BFF lookup failed: " + out.error->Message());
      return w;
    }
    logging::WithField("error", *out.error).Warn("BFF product accesses failed; returning address-only row");
    upsertAF34CacheBest(r.ctx, *out.result);
    respondSuccess(w, 206, cacheEntryFromRow(&out.result->Row));
    return w;
  }
  if (!out.result) {
    // A searcher that gives neither a result nor an error found nothing usable.
    respondError(w, 502, "BFF lookup failed: no result");
    return w;
  }
  upsertAF34CacheBest(r.ctx, *out.result);
  respondSuccess(w, 200, cacheEntryFromRow(&out.result->Row));
  return w;
}

// A result without product accesses holds only the address's identity: it may
// fill a gap but must never replace a complete row that a passing portal fault
// kept us from reading again.
void TeliaHandler::upsertAF34CacheBest(const core::Context& ctx, const telia::BFFSearchResult& found) {
  if (af34Cache_ == nullptr) {
    return;
  }
  core::Status st;
  if (found.Accs) {
    st = af34Cache_->Upsert(ctx, found.Row);
  } else if (auto inserted = af34Cache_->InsertIdentityIfAbsent(ctx, found.Row); !inserted) {
    st = core::Fail(inserted.error());
  }
  if (!st) {
    logging::WithField("error", st.error()).Warn("Failed to upsert BFF result into AF34 cache");
  }
}

}  // namespace korvane::handlers
