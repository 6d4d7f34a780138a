// AF34 refresh: search, resolve, map, merge, re-read.

#include "internal/backend/telia/state/af34_refresh.hpp"

#include <string>

#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/state/address_key.hpp"
#include "internal/core/text.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::telia {
namespace {

// The error code of an AF34 answer for an address Telia does not know.
constexpr std::string_view kAddressNotFoundCode = "052";

// Folds both sides, so " Storgatan" equals "STORGATAN" whichever spelling the caller or the answer
// uses.
bool sameFolded(std::string_view a, std::string_view b) {
  return UpperText(core::TrimSpace(a)) == UpperText(core::TrimSpace(b));
}

bool sameStreet(std::string_view a, std::string_view b) { return sameFolded(a, b); }
// Numbers are trimmed but not folded: "5A" and "5a" count as different, unlike entrances "A" and
// "a".
bool sameNumber(std::string_view a, std::string_view b) { return core::TrimSpace(a) == core::TrimSpace(b); }
bool sameEntrance(std::string_view a, std::string_view b) { return sameFolded(a, b); }

// The twin matchers of fibre addresses and address details.
template <typename Entry>
std::optional<Entry> matchEntry(const std::vector<Entry>& entries, std::string_view street, std::string_view number,
                                std::string_view entrance) {
  // Points into entries, so it is valid only during this call; the return copies the entry.
  const Entry* first = nullptr;
  for (const auto& e : entries) {
    // The point id is the cache key, so an entry without one is no use even when its address fits.
    if (e.PointID.empty()) {
      continue;
    }
    // An exact match wins at once, even over an earlier entry already kept as the fallback.
    if (sameStreet(e.Street, street) && sameNumber(e.Number, number) && sameEntrance(e.Entrance, entrance)) {
      return e;
    }
    if (first == nullptr) {
      first = &e;
    }
  }
  return first != nullptr ? std::optional<Entry>(*first) : std::nullopt;
}

// Telia's spelling of the address and its point id, from a matched entry.
template <typename Entry>
void takeAddress(AF34CacheRow& row, const Entry& e) {
  // Replaces the asked spelling that MapAF34ResultToCacheRow filled in beforehand. The postal code
  // is left to the caller, which takes it from an address detail.
  row.Street = e.Street;
  row.StreetNumber = e.Number;
  row.City = e.City;
  // An entry without an entrance leaves the one that was asked for, so a later lookup with that
  // entrance still finds the row.
  if (!e.Entrance.empty()) {
    row.Entrance = e.Entrance;
  }
  row.PointID = e.PointID;
}

// Text that does not parse becomes 0, so a bad coordinate does not cost the rest of the answer.
std::int64_t coordinate(std::string_view text) {
  auto v = core::ParseInt64(core::TrimSpace(text));
  return v ? *v : 0;
}

}  // namespace

core::Result<TeliaAF34Result> ClientAF34Searcher::SearchByAddressAF34(core::Context& ctx, std::string_view city,
                                                                      std::string_view street, std::string_view number,
                                                                      std::string_view entrance) {
  return client_.SearchByAddressAF34(ctx, city, street, number, entrance);
}

core::Result<TeliaAF34Result> ClientAF34Searcher::SearchByPointIDAF34(core::Context& ctx, std::string_view point_id) {
  return client_.SearchByPointIDAF34(ctx, point_id);
}

// Three tiers, each taking the earliest candidate. For Storgatan 5 B among Storgatan 3, Storgatan
// 5 A and Storgatan 5 B the last one wins; without it, 5 A is taken for its street and number;
// with Storgatan 3 alone, that one is returned. The caller detects this last case by comparing
// street and number again.
std::optional<SwedishAddress> pickMatchingAddress(const std::vector<SwedishAddress>& candidates,
                                                  std::string_view street, std::string_view number,
                                                  std::string_view entrance) {
  const SwedishAddress* same_number = nullptr;
  const SwedishAddress* first = nullptr;
  for (const auto& c : candidates) {
    // The caller needs the point id for its second search, so a candidate without one cannot serve
    // in any tier.
    if (c.PointID.empty()) {
      continue;
    }
    const bool street_and_number = sameStreet(c.Street, street) && sameNumber(c.Number, number);
    if (street_and_number && sameEntrance(c.Entrance, entrance)) {
      return c;
    }
    if (street_and_number && same_number == nullptr) {
      same_number = &c;
    }
    if (first == nullptr) {
      first = &c;
    }
  }
  if (same_number != nullptr) {
    return *same_number;
  }
  return first != nullptr ? std::optional<SwedishAddress>(*first) : std::nullopt;
}

std::optional<FiberAddress> matchFiberAddress(const std::vector<FiberAddress>& addresses, std::string_view street,
                                              std::string_view number, std::string_view entrance) {
  return matchEntry(addresses, street, number, entrance);
}

std::optional<TeliaAddressDetail> matchAddressDetail(const std::vector<TeliaAddressDetail>& details,
                                                     std::string_view street, std::string_view number,
                                                     std::string_view entrance) {
  return matchEntry(details, street, number, entrance);
}

core::Result<AF34CacheRow> MapAF34ResultToCacheRow(const TeliaAF34Result& result, std::string_view city,
                                                   std::string_view street, std::string_view number,
                                                   std::string_view entrance, std::string_view source) {
  AF34CacheRow row;
  // Starts from the asked address, which stands when no entry of the answer is matched. Street and
  // city are put in upper case, number and entrance only trimmed.
  row.Street = UpperText(core::TrimSpace(street));
  row.StreetNumber = core::TrimSpace(number);
  row.Entrance = core::TrimSpace(entrance);
  row.City = UpperText(core::TrimSpace(city));
  row.Source = source;

  // Fibre addresses come first; details are consulted only when no fibre address has a point id.
  // After a fibre match the postal code stays empty, and the merge then keeps the stored one.
  if (auto fiber = matchFiberAddress(result.FiberAddresses, street, number, entrance)) {
    takeAddress(row, *fiber);
  } else if (auto detail = matchAddressDetail(result.AddressDetails, street, number, entrance)) {
    takeAddress(row, *detail);
    row.PostalCode = detail->PostalCode;
  }
  // The last source of a point id is the answer itself; the row then keeps the asked address.
  if (row.PointID.empty()) {
    row.PointID = result.PointID2;
  }
  // The merge upsert finds its row by point id, so a result without one cannot be stored.
  if (row.PointID.empty()) {
    return core::Fail(core::Error(ErrAF34NoPointID));
  }

  row.CoordX = coordinate(result.CoordinateX);
  row.CoordY = coordinate(result.CoordinateY);
  // Only the first area is mapped. Without any, the fibre fields stay unset and the merge leaves
  // the stored area alone.
  if (!result.FMOAreas.empty()) {
    const FMOArea& area = result.FMOAreas.front();
    row.FiberArea = area.AreaCode;
    row.FiberAreaPhase = area.Phase;
    if (!area.AvailableProducts.empty()) {
      row.FiberAreaProducts = area.AvailableProducts;
    }
  }
  // Likewise only the first station counts. Its name goes to copper_coverage_area, the column that
  // decides whether the merge replaces the copper group.
  if (!result.CopperInfo.empty()) {
    const CopperStation& copper = result.CopperInfo.front();
    row.CopperCoverageArea = copper.Station;
    row.CopperLineLength = copper.Length;
    row.CopperCabinet = copper.KC;
    row.CopperPeriod = copper.CopperShutdownPeriod;
  }
  // The whole result is serialised, so further areas and stations that have no column of their own
  // remain in the stored JSON.
  row.RawResponse = ToJSON(result);
  return row;
}

// Makes one search, or two when the first answer only offers candidates, then maps, merges and
// re-reads. Nothing is written until a search has succeeded and given a point id, so an earlier
// failure leaves the cache as it was.
core::Result<std::optional<AF34CacheRow>> RefreshAF34ByAddress(core::Context& ctx, AF34Searcher& searcher,
                                                               AF34CacheStore& store, std::string_view city,
                                                               std::string_view street, std::string_view number,
                                                               std::string_view entrance, std::string_view source) {
  auto result = searcher.SearchByAddressAF34(ctx, city, street, number, entrance);
  if (!result) {
    return core::Fail(std::move(result.error()));
  }
  // Checked before the candidates, so that an unknown address is reported as not found and not as
  // lacking a point id.
  if (result->ErrorCode == kAddressNotFoundCode) {
    return core::Fail(core::Error(ErrAF34AddressNotFound));
  }
  if (result->IsType2Response()) {
    auto chosen = pickMatchingAddress(result->MatchingAddresses, street, number, entrance);
    if (!chosen || chosen->PointID.empty()) {
      return core::Fail(core::Error(ErrAF34NoPointID));
    }
    // Only the last tier takes a candidate of another street or number: the
    // cache then stores that address's data for the address asked.
    if (!sameStreet(chosen->Street, street) || !sameNumber(chosen->Number, number)) {
      logging::WithField("asked_street", std::string(street))
          .WithField("asked_number", std::string(number))
          .WithField("asked_entrance", std::string(entrance))
          .WithField("asked_city", std::string(city))
          .WithField("found_street", chosen->Street)
          .WithField("found_number", chosen->Number)
          .WithField("found_entrance", chosen->Entrance)
          .WithField("found_city", chosen->City)
          .WithField("point_id", chosen->PointID)
          .Warn("AF34 refresh: no candidate of the asked street and number; taking the first candidate");
    }
    // Replaces the first answer, so the mapper sees only the second; chosen is a copy and outlives
    // it. The new answer is not resolved again, which limits a refresh to two searches.
    result = searcher.SearchByPointIDAF34(ctx, chosen->PointID);
    if (!result) {
      return core::Fail(std::move(result.error()));
    }
    if (result->ErrorCode == kAddressNotFoundCode) {
      return core::Fail(core::Error(ErrAF34AddressNotFound));
    }
  }
  // Matching uses the address that was asked, not the chosen candidate; the row takes another
  // spelling only from an entry of the answer.
  auto row = MapAF34ResultToCacheRow(*result, city, street, number, entrance, source);
  if (!row) {
    return core::Fail(std::move(row.error()));
  }
  if (auto st = store.UpsertAF34SearchRow(ctx, *row); !st) {
    return core::Fail(std::move(st.error()));
  }
  // The mapped row holds just what this answer knew. Reading it back adds the columns the merge
  // kept, such as capacity data, and the result is nullopt if the row was deleted in between.
  return store.LookupByPointID(ctx, row->PointID);
}

}  // namespace korvane::telia
