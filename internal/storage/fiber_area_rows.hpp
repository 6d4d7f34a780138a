#pragma once
// Inputs and row records of the fibre-area queries: the areas at or near a point,
// a counted page of current areas, and the newest synchronisation time. Nothing
// here is serialised; the handlers map the records to their own API records.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/storage/json_object.hpp"

namespace korvane::storage {

// The point query. A point is given when Lat or Lon is not 0; an empty list means
// no filter on that column.
struct FiberAreaQuery {
  double Lat = 0;
  double Lon = 0;
  std::int64_t RadiusM = 0;
  std::vector<std::string> Sources;    // wanted source_type values
  std::vector<std::string> AreaTypes;  // wanted area_type values
};

// One area of the point query.
struct FiberAreaResult {
  std::string ID;  // row id as text
  std::string Source;
  std::string AreaType;
  std::string ProviderAreaID;
  std::string Name;
  std::string ConnectivityStatus;
  std::optional<double> DistanceM;  // present only when the query measured distances
  JSONObject Properties;            // empty when the stored value is no JSON object
  // The GeoJSON geometry as compact JSON text; absent when NULL, empty or undecodable.
  std::optional<std::string> Geometry;
};

struct FiberAreaListQuery {
  std::string Provider;  // empty: no filter
  std::string OrgID;     // empty: no filter
  std::vector<std::string> Sources;
  std::vector<std::string> AreaTypes;
  std::int64_t Page = 0;
  std::int64_t PageSize = 0;
};

// One area of a list page.
struct FiberAreaRow {
  std::string ID;
  std::string SourceType;
  std::string ProviderAreaID;
  std::string AreaType;
  std::string Name;
  JSONObject Properties;  // empty when the stored value is no JSON object
  std::chrono::system_clock::time_point SyncedAt;
  // GeoJSON as compact JSON text; absent when NULL or undecodable.
  std::optional<std::string> Geometry;
  std::optional<std::string> Geometry3D;
};

struct FiberAreaListResult {
  std::vector<FiberAreaRow> Areas;
  std::int64_t Total = 0;  // rows matching the filters, all pages
};

}  // namespace korvane::storage
