// The Telia Wholesale Fiber result of a located query: the TWF price zone at the
// point decides whether there is one. An address is then priced from its AF34
// cache row (NTP pricing, ntp_pricing.hpp), the row found, searched for or waited
// for as twf_af34_row.hpp says; otherwise the zone's list prices give an estimate
// (twf_zone_estimate.hpp). Transport comes from the operator's station graph.
//
// Nothing here fails the request: each failure is logged and leaves its part out.
#include <array>

#include "internal/logging/logging.hpp"
#include "internal/server/handlers/availability/availability_handler.hpp"
#include "internal/server/handlers/availability/ntp_pricing.hpp"
#include "internal/server/handlers/availability/twf_af34_row.hpp"
#include "internal/server/handlers/availability/twf_terms.hpp"
#include "internal/server/handlers/availability/twf_zone_estimate.hpp"
#include "internal/server/handlers/street_address.hpp"

namespace korvane::handlers {
namespace {

// Zone estimates look for transport only among these providers' stations (and
// stations of no provider).
const std::array<std::string, 2> kTWFTransportScope = {"telia_twf", "ravlin"};

constexpr std::string_view kAreaTypeOffer = "offer";

AvailZoneInfo zoneInfo(const storage::TWFZone& zone) {
  AvailZoneInfo z;
  z.Name = zone.Name;
  z.AreaType = zone.AreaType;
  z.PriceCategory = zone.PriceCategory;
  z.Engangsniva = zone.Engangsniva;
  z.AccessPointStation = zone.AccessPointStation;
  return z;
}

// The address of an address query as the AF34 cache keys it: the postal code
// stands in for a missing city.
AF34Address af34Address(const AvailabilityQuery& q) {
  StreetNumber parts = splitStreetNumber(q.Value);
  return AF34Address{.street = std::move(parts.street),
                     .number = std::move(parts.number),
                     .entrance = std::move(parts.entrance),
                     .city = q.City.empty() ? q.PostalCode : q.City};
}

// The products of a priced AF34 row, each with the row's BM path.
std::vector<ProductInfo> pricedProducts(const NTPPricingResult& priced, const std::optional<BMPathInfo>& bm_path) {
  std::vector<ProductInfo> out;
  for (const auto& p : priced.Products) {
    ProductInfo info;
    info.Type = std::string(kTWFProductType);
    info.Name = p.Name;
    info.Currency = std::string(kTWFCurrency);
    info.Subtype = p.Type;
    info.TermMonths = p.TermMonths;
    info.AccessMRC = p.AccessMRC;
    info.AccessOTC = p.AccessOTC;  // 0 is written as 0, not null
    info.BMPath = bm_path;
    out.push_back(std::move(info));
  }
  return out;
}

// Fibre availability of the address or property, from the AF34 cache.
void addFiberAvailability(core::Context& ctx, AvailabilityQueries& store, const AvailabilityQuery& q,
                          AvailZoneInfo& zone) {
  std::string street;
  std::string number;
  std::string city;
  if (q.Type == kQueryAddress) {
    AF34Address a = af34Address(q);
    street = std::move(a.street);
    number = std::move(a.number);
    city = std::move(a.city);
  } else if (q.Type == kQueryProperty) {
    street = q.Value;
    city = q.City;
  }
  if (!street.empty() && !city.empty()) {
    auto availability = store.LookupTWFAvailability(ctx, street, number, city);
    if (!availability) {
      logging::WithField("error", availability.error()).Warn("BFF availability lookup failed");
    } else if (*availability) {
      zone.FiberAvailable = (*availability)->FiberAvailable;
    }
  }
}

struct ZoneFees {
  storage::TWFOTCFees otc;
  storage::TWFPriceByMonths mrcs;
};

// The zone's one-time fees and monthly access prices; a lookup that fails is
// logged and leaves its part empty (every fee then counts as 0).
ZoneFees zoneFees(core::Context& ctx, AvailabilityQueries& store, const storage::TWFZone& zone) {
  ZoneFees out;
  if (auto got = store.LookupTWFOTCFees(ctx, zone.Engangsniva); got) {
    out.otc = std::move(*got);
  } else {
    logging::WithField("error", got.error()).Warn("TWF OTC fee lookup failed");
  }
  if (auto got = store.LookupTWFAccessMRCs(ctx, zone.PriceCategory, kZoneEstimateOffering, kTWFConnectionType); got) {
    out.mrcs = std::move(*got);
  } else {
    logging::WithField("error", got.error()).Warn("TWF MRC fee lookup failed");
  }
  return out;
}

}  // namespace

std::optional<ProviderResult> AvailabilityHandler::resolveTWF(core::Context& ctx, bool include_alt, double lat,
                                                              double lon, const AvailabilityQuery& q,
                                                              std::string_view request_id,
                                                              std::optional<core::Context::TimePoint> wait_until) {
  auto found = store_.LookupTWFZone(ctx, lat, lon);
  if (!found) {
    logging::WithField("error", found.error()).Error("TWF zone lookup failed");
    return std::nullopt;
  }
  if (!*found) {
    return std::nullopt;
  }
  const storage::TWFZone& zone = **found;

  ProviderResult r;
  r.Provider = std::string(kProviderTWF);
  r.Confidence = std::string(kConfidenceZoneBased);
  r.QueriedAt = now();
  r.Zone = zoneInfo(zone);

  if (q.Type == kQueryAddress && af34Store_ != nullptr) {
    const AF34RowSources sources{.store = *af34Store_,
                                 .searcher = af34Searcher_,
                                 .queue = queueStore_,
                                 .waiter = waiter_,
                                 .request_id = request_id,
                                 .wait_until = wait_until};
    const auto row = findAF34Row(ctx, af34Address(q), sources);
    if (!row) {
      r.BFFPending = true;
      r.DataSource = std::string(kDataSourceZoneEstimate);
    } else if (auto priced = resolveNTPPricing(ctx, *row, zone, store_, abilityQuoteStore_)) {
      r.QueriedAt = row->TWFRefreshedAt.value_or(row->UpdatedAt);
      r.NTP = priced->NTP;
      r.DataSource = priced->DataSource;
      r.Confidence = std::string(kConfidenceNTPConfirmed);
      if (!priced->QuoteOnly) {
        const auto g = currentGraph();
        const auto bm_path = twfBMPath(g.get(), row->HasTWF() ? row->TWFONode : zone.AccessPointStation);
        r.Products = pricedProducts(*priced, bm_path);
      }
      r.Transport = resolveTransportByNode(zone.AccessPointStation);
      return r;
    }
    // A row pricing rejects (a negative row among them) is neither pending nor
    // priced: the zone estimate below stands.
  }

  addFiberAvailability(ctx, store_, q, *r.Zone);

  if (zone.AreaType == kAreaTypeOffer) {
    return r;
  }

  auto [fees, mrcs] = zoneFees(ctx, store_, zone);
  const auto g = currentGraph();
  ZoneEstimate estimate = zoneEstimateProducts(mrcs, fees, twfBMPath(g.get(), zone.AccessPointStation), include_alt,
                                               r.Zone->FiberAvailable);
  r.Products = std::move(estimate.Products);
  r.AltProducts = std::move(estimate.AltProducts);
  r.AltConnectionState = std::move(estimate.AltConnectionState);
  r.Transport = resolveTransport(kTWFTransportScope, lat, lon);
  return r;
}

}  // namespace korvane::handlers
