/*
 * Takes one address through the portal in a fixed order: a client for the session, the address
 * search, the choice of one hit, its product accesses, and a cache row made from both. A call
 * refused for its cookies is repeated once with a client from Reauth, which then also serves the
 * next phase. A failure before a hit is chosen gives an error alone.
 */
#include "internal/portal/bff_search.hpp"

#include "internal/portal/bff_best_hit.hpp"
#include "internal/portal/bff_cache_row.hpp"

namespace korvane::telia {
namespace {

AF34CacheRow rowOf(const BFFAddressHit& hit, const BFFProductAccesses* accs) {
  return ToAF34CacheRow(accs, kSourceBFFSync, hit.StreetName, hit.StreetNumber, hit.Entrance, hit.City, hit.PostNumber,
                        hit.PointID.text);
}

BFFSearchOutcome failed(core::Error err) { return BFFSearchOutcome{std::nullopt, std::move(err)}; }

}  // namespace

// Each phase (search, accesses) may log in again once when the portal refuses the
// session; the new client serves the rest of the call.
BFFSearchOutcome BFFSession::SearchAndFetch(core::Context& caller, const BFFSearchInput& in) {
  // Shutdown ends a search under way.
  core::Context ctx = caller.WithCancel();
  const auto stopping = stop_.OnCancel([ctx] { ctx.Cancel(); });
  auto client = Client(ctx);
  if (!client) return failed(core::Wrap(client.error(), "bff: obtain session"));

  const std::vector<BFFAddressQuery> queries{{in.Street, in.StreetNumber, in.Entrance, in.City}};
  auto hits = client->SearchAddresses(ctx, queries);
  // Only refused cookies lead to a new login. If the repeated search is refused too, its error
  // falls through to the check below, so there is no loop.
  if (!hits && IsBFFAuthError(hits.error())) {
    auto fresh = Reauth(ctx);
    if (!fresh) return failed(core::Wrap(fresh.error(), "bff: reauth"));
    client = std::move(fresh);
    hits = client->SearchAddresses(ctx, queries);
  }
  if (!hits) {
    if (hits.error().Is(kBFFAddressNotFound)) return failed(hits.error());
    return failed(core::Wrap(hits.error(), "bff: address search"));
  }

  auto best = pickBestHit(*hits, in.Street, in.StreetNumber, in.Entrance, in.City);
  if (!best) return failed(NewBFFAddressNotFoundError("no matching address with point_id"));

  auto accs = client->GetProductAccesses(ctx, *best);
  if (!accs && IsBFFAuthError(accs.error())) {
    auto fresh = Reauth(ctx);
    if (!fresh) return failed(core::Wrap(fresh.error(), "bff: reauth (accesses)"));
    client = std::move(fresh);
    accs = client->GetProductAccesses(ctx, *best);
  }
  if (!accs) {
    // The null accesses make rowOf build the row from the hit alone.
    BFFSearchResult partial{*best, std::nullopt, rowOf(*best, nullptr)};
    return BFFSearchOutcome{std::move(partial), accs.error()};
  }
  // Built before the moves in the next statement, which empty the hit and accesses it reads.
  AF34CacheRow row = rowOf(*best, &*accs);
  return BFFSearchOutcome{BFFSearchResult{std::move(*best), std::move(*accs), std::move(row)}, std::nullopt};
}

}  // namespace korvane::telia
