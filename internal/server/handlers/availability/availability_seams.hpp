#pragma once
// What the availability engine reads, as interfaces: the storage queries over the
// cached CESAR2 data, the TWF zones and the price list, and the AF34 address cache.
// The server binds them to Storage and AF34CacheStore; engine tests fill them with
// fakes. Every method has the meaning, results and errors of the Storage or
// AF34CacheStore method of the same name; nothing found is an empty list or nullopt,
// never an error.
//
// The adapters borrow what they bind, which must outlive them; both are as
// thread-safe as what they bind (Storage and AF34CacheStore may be shared by every
// request thread).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/availability_rows.hpp"
#include "internal/storage/twf_rows.hpp"

namespace korvane::storage {
class Storage;
}
namespace korvane::telia {
class AF34CacheStore;
}

namespace korvane::handlers {

class AvailabilityQueries {
 public:
  virtual ~AvailabilityQueries() = default;

  // Location resolution.
  [[nodiscard]] virtual core::Result<std::vector<storage::AvailabilityNode>> FindNearestNodes(const core::Context& ctx,
                                                                                              double lat, double lon,
                                                                                              std::int64_t radius_m,
                                                                                              std::int64_t limit) = 0;
  [[nodiscard]] virtual core::Result<std::vector<storage::AvailabilityNode>> FindNodeByExactAddress(
      const core::Context& ctx, std::string_view street, std::string_view postal_code) = 0;
  [[nodiscard]] virtual core::Result<std::vector<storage::AvailabilityNode>> FindNodesByAddress(
      const core::Context& ctx, std::string_view street_prefix, std::string_view postal_code) = 0;
  [[nodiscard]] virtual core::Result<std::vector<storage::AvailabilityNode>> FindNodesByProperty(
      const core::Context& ctx, std::string_view designation, std::string_view city) = 0;

  // CESAR2 results.
  [[nodiscard]] virtual core::Result<std::vector<storage::CESARAreaMatch>> FindCESAR2AreasAtPoint(
      const core::Context& ctx, double lat, double lon) = 0;
  [[nodiscard]] virtual core::Result<std::vector<storage::CachedProductRow>> FindProductsForAreas(
      const core::Context& ctx, const std::vector<storage::AreaRef>& areas) = 0;
  [[nodiscard]] virtual core::Result<std::vector<storage::CachedProductRow>> FindProductsByOrg(
      const core::Context& ctx, std::string_view org_backend_id) = 0;
  [[nodiscard]] virtual core::Result<std::optional<storage::HubMapping>> LookupHubForNode(
      const core::Context& ctx, std::string_view org_backend_id, std::int64_t dp_oid) = 0;
  // Absent when unknown and on any failure.
  virtual std::optional<std::chrono::system_clock::time_point> MaxFiberAreaSyncedAt(const core::Context& ctx,
                                                                                    std::string_view provider,
                                                                                    std::string_view org_unit_id) = 0;

  // TWF zone and prices.
  [[nodiscard]] virtual core::Result<std::optional<storage::TWFZone>> LookupTWFZone(const core::Context& ctx,
                                                                                    double lat, double lon) = 0;
  [[nodiscard]] virtual core::Result<storage::TWFPriceByMonths> LookupTWFAccessMRCs(
      const core::Context& ctx, std::string_view price_category, std::string_view offering,
      std::string_view connection_type) = 0;
  [[nodiscard]] virtual core::Result<storage::TWFOTCFees> LookupTWFOTCFees(const core::Context& ctx,
                                                                           std::string_view engangsniva) = 0;
  [[nodiscard]] virtual core::Result<std::optional<storage::TWFAvailability>> LookupTWFAvailability(
      const core::Context& ctx, std::string_view street, std::string_view number, std::string_view city) = 0;
};

// The AF34 cache as the engine reads it, and the negative row the TWF result
// writes for an address Telia does not know.
class AvailabilityAF34Store {
 public:
  virtual ~AvailabilityAF34Store() = default;
  [[nodiscard]] virtual core::Result<std::optional<telia::AF34CacheRow>> LookupByAddress(const core::Context& ctx,
                                                                                         std::string_view city,
                                                                                         std::string_view street,
                                                                                         std::string_view number,
                                                                                         std::string_view entrance) = 0;
  [[nodiscard]] virtual core::Result<std::optional<telia::AF34CacheRow>> LookupByPointID(const core::Context& ctx,
                                                                                         std::string_view point_id) = 0;
  // The full upsert: the row replaces whatever is stored under its point id.
  [[nodiscard]] virtual core::Status Upsert(const core::Context& ctx, const telia::AF34CacheRow& row) = 0;
};

std::unique_ptr<AvailabilityQueries> BindAvailabilityQueries(storage::Storage& store);
std::unique_ptr<AvailabilityAF34Store> BindAvailabilityAF34Store(telia::AF34CacheStore& store);

}  // namespace korvane::handlers
