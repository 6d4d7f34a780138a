#pragma once
// af34CacheEntry: one row of the AF34 address cache as the API exports it, and
// cacheEntryFromRow, which builds it from a row held in memory (the portal search
// answers with it; the cache exports build it from the table).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/models/raw_json.hpp"

namespace korvane::handlers {

// The zero time as an entry writes it.
inline constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

// Every key is always written, in this order, except twf_refreshed_at, which is
// left out when absent. fiber_area_products and raw_response are written as null
// when absent; readers of the table set them to [] and leave raw_response absent
// for an empty document.
struct af34CacheEntry {
  std::string Street;
  std::string StreetNumber;
  std::string Entrance;
  std::string City;
  std::string PostalCode;
  std::string PointID;
  std::string TWFConnectionPoint;
  std::string TWFONode;
  std::string TWFONodeFQN;
  std::int64_t TWFDeliveryNormal = 0;
  std::int64_t TWFDeliveryFast = 0;
  bool TWFFixedPrice = false;
  std::string TWFClass;
  std::int64_t TWFCapacityColor = 0;
  std::string TWFOffers;
  std::string TWFWalkway;
  std::string TWFONodeSiteID;
  std::int64_t TWFDistance = 0;
  std::int64_t TWFFreeSingle = 0;
  std::int64_t TWFFreePair = 0;
  std::int64_t TWCMaxBandwidth = 0;
  std::int64_t TWCDeliveryTime = 0;
  std::int64_t EthSEMaxBandwidth = 0;
  std::string EthSEMaxSLA;
  std::int64_t EthSEDeliveryTime = 0;
  std::string CopperCoverageArea;
  std::string CopperLineLength;
  std::string CopperCabinet;
  std::string CopperPeriod;
  std::int64_t IPSEMaxBandwidth = 0;
  std::int64_t CoordX = 0;
  std::int64_t CoordY = 0;
  std::string FiberArea;
  std::string FiberAreaPhase;
  std::optional<std::vector<std::string>> FiberAreaProducts;
  bool FiberAreaOrderable = false;
  std::int64_t EthNordicMaxBandwidth = 0;
  std::string EthNordicMaxSLA;
  std::int64_t EthNordicDeliveryTime = 0;
  std::string CapBasicMaxSLA;
  std::string CapBasicMunicipality;
  std::string CapBasicCounty;
  // The stored JSON document, embedded as it stands; empty for none (null).
  models::RawJSON RawResponse;
  std::string Source;
  // Times as written: RFC 3339 with the offset they were read in (see
  // af34_cache_scan.hpp), or in UTC for a row held in memory.
  std::string ImportedAt = std::string(kZeroTimeText);
  std::string UpdatedAt = std::string(kZeroTimeText);
  std::optional<std::string> TWFRefreshedAt;

  bool operator==(const af34CacheEntry&) const = default;
};

void WriteJSON(core::JSONWriter& w, const af34CacheEntry& v);

// The entry of a row held in memory; nullptr gives an entry with every field
// empty. Every field is copied as it stands except imported_at and updated_at,
// which stay the zero time; unknown free-fibre counts become 0.
af34CacheEntry cacheEntryFromRow(const telia::AF34CacheRow* row);

}  // namespace korvane::handlers
