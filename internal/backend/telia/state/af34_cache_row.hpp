#pragma once
// One row of telia_af34_cache, the address cache of Telia access data: what Telia's
// AF34 address search, its wholesale portal and Ability quotes said about the
// connection point at an address, keyed by Telia's point id. Rows may also record
// that a lookup found nothing (negative rows, under a made-up point id).
//
// The record has the table's columns in their order (af34_cache_table.hpp).
// Read from the database, NULL text is "", a NULL number 0, a NULL flag false; the
// two free-fibre counts stay absent for NULL, because "unknown" and "no free
// fibre" lead to different answers. How the fields are written back is the
// store's business (af34_cache_store.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/time_format.hpp"

namespace korvane::telia {

struct TeliaAF34Result;

// Values of the source column: who wrote the row last.
inline constexpr std::string_view kSourceCSV = "csv";  // also the full upsert's default
inline constexpr std::string_view kSourceBFF = "bff";
inline constexpr std::string_view kSourceBFFSync = "bff-sync";
inline constexpr std::string_view kSourceBFFQueue = "bff-queue";
inline constexpr std::string_view kSourceAF34Sync = "af34-sync";
inline constexpr std::string_view kSourceAF34Queue = "af34-queue";
inline constexpr std::string_view kSourceAbility = "ability";
inline constexpr std::string_view kSourceAF34NotFound = "af34-not-found";
inline constexpr std::string_view kSourceBFFNotFound = "bff-not-found";

struct AF34CacheRow {
  std::int64_t ID = 0;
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
  std::int64_t TWFCapacityColor = 0;  // 1 green, 2 yellow, 3 red
  std::string TWFOffers;              // "<product> MRC=<level> NRC=<level>" joined by "; "
  std::string TWFWalkway;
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
  std::int64_t CoordX = 0;  // RT90, as Telia reports it
  std::int64_t CoordY = 0;
  std::string RawResponse;  // JSON text; empty for NULL
  std::string TWFONodeSiteID;
  std::int64_t TWFDistance = 0;
  // Free single fibres and fibre pairs towards the O-node; absent when unknown.
  std::optional<std::int64_t> TWFFreeSingle;
  std::optional<std::int64_t> TWFFreePair;
  // Both counts were non-NULL in the row read. Set by reading, never written.
  bool TWFFreeCapacityKnown = false;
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
  std::string Source;
  core::TimePoint ImportedAt = core::kZeroTime;
  core::TimePoint UpdatedAt = core::kZeroTime;
  std::optional<core::TimePoint> TWFRefreshedAt;  // absent for negative and unconfirmed rows

  // The address has TWF fibre access: an O-node is known.
  bool HasTWF() const { return !TWFONode.empty(); }
  bool HasCopper() const { return !CopperCoverageArea.empty(); }

  // The row in the shape of an AF34 search result: status "yes", one fibre
  // address (active fibre with an O-node, none without), with an O-node one FMO
  // area built from the TWF columns, with copper one copper station.
  TeliaAF34Result ToTeliaAF34Result() const;

  bool operator==(const AF34CacheRow&) const = default;
};

// True for the two sources of negative rows, "af34-not-found" and "bff-not-found".
bool isNegativeCacheSource(std::string_view source);

// The point id of a negative row: "NF-<STREET>-<number>-<entrance>-<CITY>", street
// and city upper-cased (Swedish letters included), number and entrance as queried;
// an empty entrance leaves two hyphens in a row.
std::string NegativeCachePointID(std::string_view street, std::string_view number, std::string_view entrance,
                                 std::string_view city);

// The distinct product names of an offers text, in order of first appearance:
// each "; "-separated entry up to its first " MRC=", trimmed; empty names are
// skipped, and names compare case-sensitively.
std::vector<std::string> parseTWFOffers(std::string_view offers);

}  // namespace korvane::telia
