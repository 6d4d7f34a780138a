#pragma once
// Records of the sync program's fibre-area writers: one area to upsert into
// fiber_areas, and one area found at a point by LookupFiberAreas.

#include <optional>
#include <string>

#include "internal/storage/json_object.hpp"

namespace korvane::storage {

// The SRID a record's geometry is in when it names none: SWEREF 99 TM.
inline constexpr int kDefaultAreaSRID = 3006;

struct FiberAreaUpsert {
  std::string SourceType;  // source_type, e.g. "cesar2_dark_fiber"
  std::string Provider;
  std::string ProviderAreaID;  // the provider's key of the area
  std::string AreaType;
  std::string Name;
  // Written as a JSON object with its keys sorted at every level; absent: the JSON
  // literal null.
  std::optional<JSONObject> Properties;
  std::string BackendID;
  // A GeoJSON geometry in SourceSRID; empty for none.
  std::string GeometryJSON;
  // EPSG code of GeometryJSON; 0 means kDefaultAreaSRID.
  int SourceSRID = 0;
};

struct FiberAreaMatch {
  std::string ID;  // row id as decimal text
  std::string Provider;
  std::string ProviderAreaID;
  std::string AreaType;
  std::string Name;       // empty when NULL
  JSONObject Properties;  // empty when not a JSON object
  std::string Status;     // "onnet", "nearnet", "offnet" or "unknown"
};

}  // namespace korvane::storage
