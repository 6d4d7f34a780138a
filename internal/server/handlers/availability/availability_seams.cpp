/*
 * Hands each call on the two engine interfaces to the concrete store behind it, with arguments and
 * results unchanged. The adapter classes are private to this translation unit, so the two Bind
 * functions are the way to get one, and callers see only the interface. No retry, logging or error
 * translation happens here: a failed result reaches the engine as the store returned it, and the
 * engine decides what to leave out.
 */
#include "internal/server/handlers/availability/availability_seams.hpp"

#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::handlers {
namespace {

// Keeps no state beyond the reference, so concurrent calls share nothing but the Storage itself.
class StorageQueries final : public AvailabilityQueries {
 public:
  explicit StorageQueries(storage::Storage& s) : s_(s) {}

  // The argument order matters, since the compiler cannot catch a swap within either pair: a
  // radius of 500 and a limit of 10, exchanged, would ask for up to 500 nodes within a radius of
  // 10.
  core::Result<std::vector<storage::AvailabilityNode>> FindNearestNodes(const core::Context& ctx, double lat,
                                                                        double lon, std::int64_t radius_m,
                                                                        std::int64_t limit) override {
    return s_.FindNearestNodes(ctx, lat, lon, radius_m, limit);
  }
  core::Result<std::vector<storage::AvailabilityNode>> FindNodeByExactAddress(const core::Context& ctx,
                                                                              std::string_view street,
                                                                              std::string_view postal_code) override {
    return s_.FindNodeByExactAddress(ctx, street, postal_code);
  }
  // Has the same parameter types as FindNodeByExactAddress, so forwarding to the wrong one would
  // still compile; this one takes the start of a street, not the whole.
  core::Result<std::vector<storage::AvailabilityNode>> FindNodesByAddress(const core::Context& ctx,
                                                                          std::string_view street_prefix,
                                                                          std::string_view postal_code) override {
    return s_.FindNodesByAddress(ctx, street_prefix, postal_code);
  }
  core::Result<std::vector<storage::AvailabilityNode>> FindNodesByProperty(const core::Context& ctx,
                                                                           std::string_view designation,
                                                                           std::string_view city) override {
    return s_.FindNodesByProperty(ctx, designation, city);
  }
  core::Result<std::vector<storage::CESARAreaMatch>> FindCESAR2AreasAtPoint(const core::Context& ctx, double lat,
                                                                            double lon) override {
    return s_.FindCESAR2AreasAtPoint(ctx, lat, lon);
  }
  // An empty area list is passed on too; there is no shortcut for it here.
  core::Result<std::vector<storage::CachedProductRow>> FindProductsForAreas(
      const core::Context& ctx, const std::vector<storage::AreaRef>& areas) override {
    return s_.FindProductsForAreas(ctx, areas);
  }
  core::Result<std::vector<storage::CachedProductRow>> FindProductsByOrg(const core::Context& ctx,
                                                                         std::string_view org) override {
    return s_.FindProductsByOrg(ctx, org);
  }
  // Two layers to check: a failed Result is an error, while a successful one holding nullopt means
  // no mapping was found.
  core::Result<std::optional<storage::HubMapping>> LookupHubForNode(const core::Context& ctx, std::string_view org,
                                                                    std::int64_t dp_oid) override {
    return s_.LookupHubForNode(ctx, org, dp_oid);
  }
  // Without a Result there is no error to pass on, and nothing is logged here either.
  std::optional<std::chrono::system_clock::time_point> MaxFiberAreaSyncedAt(const core::Context& ctx,
                                                                            std::string_view provider,
                                                                            std::string_view org) override {
    return s_.MaxFiberAreaSyncedAt(ctx, provider, org);
  }
  core::Result<std::optional<storage::TWFZone>> LookupTWFZone(const core::Context& ctx, double lat,
                                                              double lon) override {
    return s_.LookupTWFZone(ctx, lat, lon);
  }
  core::Result<storage::TWFPriceByMonths> LookupTWFAccessMRCs(const core::Context& ctx, std::string_view price_category,
                                                              std::string_view offering,
                                                              std::string_view connection_type) override {
    return s_.LookupTWFAccessMRCs(ctx, price_category, offering, connection_type);
  }
  core::Result<storage::TWFOTCFees> LookupTWFOTCFees(const core::Context& ctx, std::string_view engangsniva) override {
    return s_.LookupTWFOTCFees(ctx, engangsniva);
  }
  // The number may be empty: for a property query the engine passes the designation as the street
  // and no number.
  core::Result<std::optional<storage::TWFAvailability>> LookupTWFAvailability(const core::Context& ctx,
                                                                              std::string_view street,
                                                                              std::string_view number,
                                                                              std::string_view city) override {
    return s_.LookupTWFAvailability(ctx, street, number, city);
  }

 private:
  // A reference cannot be null or reseated, so an adapter stays with one Storage for life.
  storage::Storage& s_;
};

class CacheStore final : public AvailabilityAF34Store {
 public:
  explicit CacheStore(telia::AF34CacheStore& s) : s_(s) {}

  // City comes first here but last in LookupTWFAvailability, and all are string views, so a mix-up
  // compiles. The engine passes the postal code as city when the query has none.
  core::Result<std::optional<telia::AF34CacheRow>> LookupByAddress(const core::Context& ctx, std::string_view city,
                                                                   std::string_view street, std::string_view number,
                                                                   std::string_view entrance) override {
    return s_.LookupByAddress(ctx, city, street, number, entrance);
  }
  core::Result<std::optional<telia::AF34CacheRow>> LookupByPointID(const core::Context& ctx,
                                                                   std::string_view point_id) override {
    return s_.LookupByPointID(ctx, point_id);
  }
  // The one write among the adapters' methods; its Status is the only sign that the row was not
  // stored.
  core::Status Upsert(const core::Context& ctx, const telia::AF34CacheRow& row) override { return s_.Upsert(ctx, row); }

 private:
  telia::AF34CacheStore& s_;
};

}  // namespace

// The caller owns the adapter alone: destroying it, through the interface's virtual destructor,
// leaves the Storage untouched.
std::unique_ptr<AvailabilityQueries> BindAvailabilityQueries(storage::Storage& store) {
  return std::make_unique<StorageQueries>(store);
}

std::unique_ptr<AvailabilityAF34Store> BindAvailabilityAF34Store(telia::AF34CacheStore& store) {
  return std::make_unique<CacheStore>(store);
}

}  // namespace korvane::handlers
