#pragma once
// The records of the availability endpoint (POST /api/v1/pricing/availability):
// the request with its queries, one result per query, one provider result per
// supplier, the products they price, and the JSON form of each.
//
// Which members are always written, which are left out when empty and which are
// written as null is part of the API and is decided by each record's key list
// (availability_records.cpp):
//   - a member "omitted when absent" is an std::optional that is skipped when empty;
//   - a member "null when absent" (queried_at, access_otc, access_mrc) is an
//     std::optional written as null;
//   - `providers` is written as null when the list is empty, `products` as [].
// Texts from callers or the database are written through core::JSONWriter, which
// replaces invalid UTF-8 with U+FFFD, so no caller text can break an answer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/backend/telia/state/ntp_status.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/core/time_format.hpp"

namespace korvane::handlers {

// ---- Request ----

struct AvailabilityQuery {
  std::string Type;        // type: "point", "address" or "property"
  std::string Value;       // value: street with number and entrance, or a property designation
  std::string City;        // city (for a property: its municipality)
  std::string PostalCode;  // postal_code
  double Lat = 0;          // lat, WGS84; 0 is unknown
  double Lon = 0;          // lon
  std::string Ref;         // ref, echoed in the result

  bool operator==(const AvailabilityQuery&) const = default;
};

// A stored Ability quote younger than this many hours is reused when the request
// does not say otherwise.
inline constexpr std::int64_t kDefaultMaxAgeHours = 168;

struct AvailabilityRequest {
  std::vector<AvailabilityQuery> Queries;   // queries
  bool Refresh = false;                     // refresh
  std::optional<std::int64_t> MaxAgeHours;  // max_age_hours; absent or null: kDefaultMaxAgeHours
  std::string CallbackURL;                  // callback_url
  bool IncludeAltScenario = false;          // include_alt_scenario

  bool operator==(const AvailabilityRequest&) const = default;
};

// ---- Provider result members ----

// Whether a product's end point reaches a presence station of the operator.
struct BMPathInfo {
  bool Feasible = false;
  std::string Reason;        // "ok", "no_colocation_at_endpoint" or "unknown_path"
  std::string DeliveryNode;  // omitted when empty

  bool operator==(const BMPathInfo&) const = default;
};

// One priced product, shared by the CESAR2 and TWF results.
struct ProductInfo {
  std::string Type;
  std::string Name;
  std::optional<double> AccessOTC;  // null when absent
  std::optional<double> AccessMRC;  // null when absent
  std::string Currency;
  bool DirectOrder = false;
  std::int64_t TermMonths = 0;      // omitted when 0
  std::string Availability;         // "onnet" or "nearnet"; omitted when empty
  std::string Subtype;              // omitted when empty
  std::string ServiceLevel;         // omitted when empty
  std::int64_t ContractMonths = 0;  // omitted when 0
  bool Redundant = false;           // omitted when false
  std::int64_t DeliveryDays = 0;    // omitted when 0
  std::optional<BMPathInfo> BMPath;

  bool operator==(const ProductInfo&) const = default;
};

// The node an exact match points at.
struct ConnectionNodeInfo {
  std::string Name;
  std::string PropertyDesignation;  // omitted when empty
  std::string ConnectionState;
  double Lat = 0;
  double Lon = 0;

  bool operator==(const ConnectionNodeInfo&) const = default;
};

// The node a looser match found.
struct NearestNodeInfo {
  std::string Name;
  std::string PropertyDesignation;  // omitted when empty
  std::string ConnectionState;
  std::string Match;                // "street" or "nearby_point"
  std::optional<double> DistanceM;  // omitted when unknown
  double Lat = 0;
  double Lon = 0;
  std::int64_t DpOid = 0;  // omitted when 0

  bool operator==(const NearestNodeInfo&) const = default;
};

// The organisation's hub for a node, from the curated mapping table.
inline constexpr std::string_view kHubSourceCurated = "curated_mapping";

struct HubInfo {
  std::string Name;
  std::int64_t DpOid = 0;  // omitted when 0
  std::string NodeRole;
  std::string Street;  // omitted when empty, as are the three below
  std::string PostalCode;
  std::string City;
  std::string Notes;
  std::string Source{kHubSourceCurated};

  bool operator==(const HubInfo&) const = default;
};

struct AreaInfo {
  std::string Name;
  std::string AreaType;

  bool operator==(const AreaInfo&) const = default;
};

// Transport over the operator's network to a presence station.
struct TransportInfo {
  std::string Status;                  // "mapped", "unmapped" or "unknown"
  std::vector<std::string> Path;       // omitted when empty
  std::optional<double> TransportMRC;  // omitted when absent; set only above 0
  std::optional<double> TransportOTC;  // likewise

  bool operator==(const TransportInfo&) const = default;
};

// The TWF price zone of a result.
struct AvailZoneInfo {
  std::string Name;
  std::string AreaType;
  std::string PriceCategory;
  std::string Engangsniva;
  std::string AccessPointStation;      // omitted when empty
  std::optional<bool> FiberAvailable;  // omitted when the AF34 cache has no row

  bool operator==(const AvailZoneInfo&) const = default;
};

// The state of a live Ability confirmation of a TWF result.
struct LiveConfirmation {
  std::string Status;                       // "queued" or "confirmed"
  std::optional<core::TimePoint> QueuedAt;  // omitted when absent

  bool operator==(const LiveConfirmation&) const = default;
};

// Provider names and confidence values of a ProviderResult.
inline constexpr std::string_view kProviderCESAR2 = "cesar2";
inline constexpr std::string_view kProviderTWF = "telia_twf";
inline constexpr std::string_view kConfidenceCached = "cached";
inline constexpr std::string_view kConfidenceZoneBased = "zone_based";
inline constexpr std::string_view kConfidenceNTPConfirmed = "ntp_confirmed";
inline constexpr std::string_view kConfidenceNTPStaleRefreshing = "ntp_stale_refreshing";
inline constexpr std::string_view kConfidenceAPIConfirmedCached = "api_confirmed_cached";

// One provider's answer for one query. Members never set keep their zero value
// and are omitted as commented.
struct ProviderResult {
  std::string Provider;  // "cesar2" or "telia_twf"
  std::string OrgID;     // omitted when empty
  std::string Confidence;
  std::optional<core::TimePoint> QueriedAt;          // null when absent
  std::optional<ConnectionNodeInfo> ConnectionNode;  // omitted when absent, as are all optionals below
  std::optional<NearestNodeInfo> NearestNode;
  std::optional<HubInfo> Hub;
  std::vector<AreaInfo> Areas;           // omitted when empty
  std::vector<ProductInfo> Products;     // always written, [] when empty
  std::vector<ProductInfo> AltProducts;  // omitted when empty
  std::string AltConnectionState;        // omitted when empty
  std::optional<AvailZoneInfo> Zone;
  std::optional<TransportInfo> Transport;
  std::optional<LiveConfirmation> Live;  // live_confirmation
  std::optional<telia::NTPInfo> NTP;
  bool BFFPending = false;        // omitted when false
  std::string DataSource;         // omitted when empty
  std::string TeliaReference;     // omitted when empty
  std::int64_t DeliveryDays = 0;  // omitted when 0

  bool operator==(const ProviderResult&) const = default;
};

// ---- Result ----

struct AvailabilityResult {
  std::string Ref;
  std::string QueryType;
  bool Resolved = false;                      // at least one provider result
  std::vector<ProviderResult> Providers;      // null when empty
  std::vector<std::string> DataQualityNotes;  // omitted when empty

  bool operator==(const AvailabilityResult&) const = default;
};

// The answer's `data.meta`.
struct AvailabilityMeta {
  std::int64_t Total = 0;   // queries in the request
  std::int64_t Queued = 0;  // TWF results whose refresh was queued
};

void WriteJSON(core::JSONWriter& w, const BMPathInfo& v);
void WriteJSON(core::JSONWriter& w, const ProductInfo& v);
void WriteJSON(core::JSONWriter& w, const ConnectionNodeInfo& v);
void WriteJSON(core::JSONWriter& w, const NearestNodeInfo& v);
void WriteJSON(core::JSONWriter& w, const HubInfo& v);
void WriteJSON(core::JSONWriter& w, const AreaInfo& v);
void WriteJSON(core::JSONWriter& w, const TransportInfo& v);
void WriteJSON(core::JSONWriter& w, const AvailZoneInfo& v);
void WriteJSON(core::JSONWriter& w, const LiveConfirmation& v);
void WriteJSON(core::JSONWriter& w, const ProviderResult& v);
void WriteJSON(core::JSONWriter& w, const AvailabilityResult& v);

// The whole answer: {"data":{"results":[...],"meta":{"total":..,"queued":..}}}.
// It has no "success" member.
void WriteAvailabilityAnswer(core::JSONWriter& w, const std::vector<AvailabilityResult>& results,
                             const AvailabilityMeta& meta);

}  // namespace korvane::handlers
