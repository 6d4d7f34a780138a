/*
 * Stands in for the database and the AF34 cache with answers held in memory, so a test decides
 * what each lookup returns. A recorded lookup first adds a line to calls, then fails if its error
 * is set, and otherwise answers from its preset value or map; failed lookups therefore show up in
 * calls too. Left untouched, the fakes succeed and find nothing. The members are plain data
 * without a lock, so set them before the code under test starts its lookups.
 */
#pragma once
// Fakes of what the availability engine reads: the storage queries and the AF34
// cache. Each answer is set per test; a lookup given an error fails with it. Calls
// are recorded by name so tests can tell which lookups ran.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/server/handlers/availability/availability_seams.hpp"

namespace korvane::handlers::testing {

// One preset answer. A set error wins over the value, and get() returns a copy, so the same answer
// can be given any number of times. By default it is a success with an empty T, such as an empty
// list.
template <typename T>
struct Answer {
  T value{};
  // Being set is what counts: even an empty text here makes get() fail.
  std::optional<std::string> error;

  core::Result<T> get() const {
    if (error) {
      return core::Fail(core::Error(*error));
    }
    return value;
  }
};

// Lookups whose answer ignores the arguments use an Answer; those that depend on an organisation
// or an area use a map, where an absent key means nothing found and not a failure.
class FakeQueries final : public AvailabilityQueries {
 public:
  using Nodes = std::vector<storage::AvailabilityNode>;
  using Products = std::vector<storage::CachedProductRow>;

  Answer<Nodes> nearest, exact, by_address, by_property;
  Answer<std::vector<storage::CESARAreaMatch>> areas;
  // Products by organisation for FindProductsByOrg; FindProductsForAreas answers
  // the rows of every area asked, by area object id.
  std::map<std::string, Products> org_products;
  std::map<std::int64_t, Products> area_products;
  // Fails FindProductsForAreas alone, while org_products_error fails FindProductsByOrg alone, so a
  // test can break one product source and keep the other.
  std::optional<std::string> products_error;
  std::optional<std::string> org_products_error;
  std::map<std::string, storage::HubMapping> hubs;  // by organisation
  std::optional<std::string> hub_error;
  std::map<std::string, std::chrono::system_clock::time_point> synced;  // by organisation

  // Names of the lookups run, in order, with their main arguments.
  std::vector<std::string> calls;

  // The coordinates are neither used nor recorded. A search with radius 500 and limit 10 is logged
  // as "nearest 500 10".
  core::Result<Nodes> FindNearestNodes(const core::Context&, double lat, double lon, std::int64_t radius_m,
                                       std::int64_t limit) override {
    calls.push_back("nearest " + std::to_string(radius_m) + " " + std::to_string(limit));
    (void)lat, (void)lon;
    return nearest.get();
  }
  core::Result<Nodes> FindNodeByExactAddress(const core::Context&, std::string_view street,
                                             std::string_view postal_code) override {
    calls.push_back("exact " + std::string(street) + "|" + std::string(postal_code));
    return exact.get();
  }
  core::Result<Nodes> FindNodesByAddress(const core::Context&, std::string_view street,
                                         std::string_view postal_code) override {
    // Logged under "street", not under the name of the by_address member that holds the answer.
    calls.push_back("street " + std::string(street) + "|" + std::string(postal_code));
    return by_address.get();
  }
  core::Result<Nodes> FindNodesByProperty(const core::Context&, std::string_view designation,
                                          std::string_view city) override {
    calls.push_back("property " + std::string(designation) + "|" + std::string(city));
    return by_property.get();
  }
  core::Result<std::vector<storage::CESARAreaMatch>> FindCESAR2AreasAtPoint(const core::Context&, double,
                                                                            double) override {
    calls.push_back("areas");
    return areas.get();
  }
  // Rows come back in the order of refs. An area listed twice contributes its rows twice, and an
  // unknown one contributes none.
  core::Result<Products> FindProductsForAreas(const core::Context&,
                                              const std::vector<storage::AreaRef>& refs) override {
    std::string call = "area products";
    Products out;
    for (const auto& r : refs) {
      call += " " + std::to_string(r.DpOid);
      if (auto it = area_products.find(r.DpOid); it != area_products.end()) {
        out.insert(out.end(), it->second.begin(), it->second.end());
      }
    }
    // Recorded after the loop and before the error check, so a failing call also lists its areas:
    // refs 7 and 9 give "area products 7 9".
    calls.push_back(call);
    if (products_error) {
      return core::Fail(core::Error(*products_error));
    }
    return out;
  }
  core::Result<Products> FindProductsByOrg(const core::Context&, std::string_view org) override {
    calls.push_back("org products " + std::string(org));
    if (org_products_error) {
      return core::Fail(core::Error(*org_products_error));
    }
    // The view is copied into a string because this map looks up by its own key type.
    auto it = org_products.find(std::string(org));
    return it == org_products.end() ? Products{} : it->second;
  }
  // Three outcomes are possible: an error, no mapping, or a mapping. The area id is recorded but
  // does not influence which.
  core::Result<std::optional<storage::HubMapping>> LookupHubForNode(const core::Context&, std::string_view org,
                                                                    std::int64_t dp_oid) override {
    calls.push_back("hub " + std::string(org) + " " + std::to_string(dp_oid));
    if (hub_error) {
      return core::Fail(core::Error(*hub_error));
    }
    auto it = hubs.find(std::string(org));
    return it == hubs.end() ? std::nullopt : std::optional(it->second);
  }
  // Returns a plain optional, so this lookup can say "unknown" but cannot fail. The provider is
  // logged, yet the answer depends on the organisation alone.
  std::optional<std::chrono::system_clock::time_point> MaxFiberAreaSyncedAt(const core::Context&,
                                                                            std::string_view provider,
                                                                            std::string_view org) override {
    calls.push_back("synced " + std::string(provider) + " " + std::string(org));
    auto it = synced.find(std::string(org));
    return it == synced.end() ? std::nullopt : std::optional(it->second);
  }
  core::Result<std::optional<storage::TWFZone>> LookupTWFZone(const core::Context&, double, double) override {
    calls.push_back("twf zone");
    return std::optional<storage::TWFZone>{};
  }
  // This lookup and the two after it leave no trace in calls, so a test cannot tell from there
  // whether they ran.
  core::Result<storage::TWFPriceByMonths> LookupTWFAccessMRCs(const core::Context&, std::string_view, std::string_view,
                                                              std::string_view) override {
    return storage::TWFPriceByMonths{};
  }
  core::Result<storage::TWFOTCFees> LookupTWFOTCFees(const core::Context&, std::string_view) override {
    return storage::TWFOTCFees{};
  }
  core::Result<std::optional<storage::TWFAvailability>> LookupTWFAvailability(const core::Context&, std::string_view,
                                                                              std::string_view,
                                                                              std::string_view) override {
    return std::optional<storage::TWFAvailability>{};
  }
};

class FakeAF34Store final : public AvailabilityAF34Store {
 public:
  // Untouched, this is a successful lookup that finds no row, which differs from a lookup that
  // fails.
  Answer<std::optional<telia::AF34CacheRow>> row;
  std::vector<std::string> calls;

  core::Result<std::optional<telia::AF34CacheRow>> LookupByAddress(const core::Context&, std::string_view city,
                                                                   std::string_view street, std::string_view number,
                                                                   std::string_view entrance) override {
    // The separators stay even around empty parts: without an entrance the entry ends in a bar, as
    // in "Kista|Storgatan|12|".
    calls.push_back(std::string(city) + "|" + std::string(street) + "|" + std::string(number) + "|" +
                    std::string(entrance));
    return row.get();
  }
  core::Result<std::optional<telia::AF34CacheRow>> LookupByPointID(const core::Context&, std::string_view) override {
    return std::optional<telia::AF34CacheRow>{};
  }
  // Accepts the row and drops it; later lookups still answer from the preset row.
  core::Status Upsert(const core::Context&, const telia::AF34CacheRow&) override { return {}; }
};

}  // namespace korvane::handlers::testing
