#pragma once
// Filling the AF34 cache from Telia's AF34 address search, for an address the
// cache does not hold: search by address, resolve an ambiguous answer by a second
// search by point id, map the answer to a cache row, merge it into the cache and
// return the stored row.
//
// The refresh keeps no state and takes no lock; two refreshes of one address may
// run at once and both merge into the same row. The caller bounds the time through
// the context.

#include <optional>
#include <string_view>
#include <vector>

#include "internal/backend/telia/af34_result.hpp"
#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

class Client;

// What the refresh needs of the Telia client; a test gives it a fake.
class AF34Searcher {
 public:
  virtual ~AF34Searcher() = default;
  [[nodiscard]] virtual core::Result<TeliaAF34Result> SearchByAddressAF34(core::Context& ctx, std::string_view city,
                                                                          std::string_view street,
                                                                          std::string_view number,
                                                                          std::string_view entrance) = 0;
  [[nodiscard]] virtual core::Result<TeliaAF34Result> SearchByPointIDAF34(core::Context& ctx,
                                                                          std::string_view point_id) = 0;
};

// The searcher of a Telia client, which it borrows.
class ClientAF34Searcher final : public AF34Searcher {
 public:
  explicit ClientAF34Searcher(Client& client) : client_(client) {}
  [[nodiscard]] core::Result<TeliaAF34Result> SearchByAddressAF34(core::Context& ctx, std::string_view city,
                                                                  std::string_view street, std::string_view number,
                                                                  std::string_view entrance) override;
  [[nodiscard]] core::Result<TeliaAF34Result> SearchByPointIDAF34(core::Context& ctx,
                                                                  std::string_view point_id) override;

 private:
  Client& client_;
};

// Telia answered "address not found" (error code "052"). Callers write a
// negative row.
inline constexpr core::ErrorCode ErrAF34AddressNotFound{"af34: address not found (felkod 052)"};
// The answer named no connection point the cache could be keyed on.
inline constexpr core::ErrorCode ErrAF34NoPointID{"af34: result has no point id"};

// Searches, merges the answer into the cache (UpsertAF34SearchRow) and returns
// the row as it then stands, TWF data kept from earlier writes included. `source`
// is recorded on the row ("af34-sync", "af34-queue"). Search and store errors come
// back unchanged; nothing is stored on ErrAF34AddressNotFound or
// ErrAF34NoPointID. A failed re-read leaves the row stored.
[[nodiscard]] core::Result<std::optional<AF34CacheRow>> RefreshAF34ByAddress(
    core::Context& ctx, AF34Searcher& searcher, AF34CacheStore& store, std::string_view city, std::string_view street,
    std::string_view number, std::string_view entrance, std::string_view source);

// The cache row of an AF34 answer for the address asked: the asked address
// (street and city upper-cased, all trimmed), then Telia's spelling and point id
// from the matching fibre address, else the matching address detail (with its
// postal code), else the answer's own point id; coordinates, the first FMO area
// and the first copper station; the answer as JSON. ErrAF34NoPointID when no point
// id is found.
[[nodiscard]] core::Result<AF34CacheRow> MapAF34ResultToCacheRow(const TeliaAF34Result& result, std::string_view city,
                                                                 std::string_view street, std::string_view number,
                                                                 std::string_view entrance, std::string_view source);

// The three matchers compare trimmed texts: streets and entrances without regard
// to case, numbers exactly; an empty entrance matches only an empty one. Entries
// without a point id are never chosen.

// A candidate of a type-2 answer: street, number and entrance equal; else the
// first with street and number equal; else the first with a point id.
std::optional<SwedishAddress> pickMatchingAddress(const std::vector<SwedishAddress>& candidates,
                                                  std::string_view street, std::string_view number,
                                                  std::string_view entrance);
// The first entry whose street, number and entrance are equal; else the first
// with a point id.
std::optional<FiberAddress> matchFiberAddress(const std::vector<FiberAddress>& addresses, std::string_view street,
                                              std::string_view number, std::string_view entrance);
std::optional<TeliaAddressDetail> matchAddressDetail(const std::vector<TeliaAddressDetail>& details,
                                                     std::string_view street, std::string_view number,
                                                     std::string_view entrance);

}  // namespace korvane::telia
