#pragma once
// Records and output seam of the streamed area and zone exports.
//
// An export writes one JSON array straight into a ByteSink as rows arrive from the
// database: "[", then each record as compact JSON followed by a line feed, with ","
// before every record but the first, then "]". The sink is the only thing the
// exports know of their client (the HTTP handler passes the response body); it
// returns false when the client has gone, and the export stops. An export that
// fails part-way never writes the closing "]", so a client can tell a cut-short
// array from a complete one.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::storage {

// Receives the export's bytes in order; returns false to stop the export.
using ByteSink = std::function<bool(std::string_view chunk)>;

// The identity of a sink that refused bytes.
inline constexpr core::ErrorCode kSinkClosed{"export sink closed"};

// The outcome of an export: how many records reached the sink completely, and
// whether the export finished.
struct StreamResult {
  std::int64_t count = 0;
  core::Status status;
};

// One record of the fibre-area and CESAR2 area streams. JSON keys, in order: id,
// source, area_type, provider_area_id, name, connectivity_status, distance_meters
// (null when absent, never omitted), properties (raw JSON, always present),
// geometry (raw GeoJSON, omitted when empty).
struct StreamFiberAreaJSON {
  std::string ID;
  std::string Source;
  std::string AreaType;
  std::string ProviderAreaID;
  std::string Name;
  std::string ConnectivityStatus;
  std::optional<double> DistanceMeters;
  std::string Properties = "{}";
  std::string Geometry;
};

// One record of the TWF zone export. JSON keys, in order: zone_name, station_id,
// o_node, a_node (omitted when empty), area_type, bbox ([xmin, ymin, xmax, ymax]),
// geometry (lower-case hex of the simplified geometry's well-known binary).
struct TWFZoneRow {
  std::string ZoneName;
  std::string StationID;
  std::string ONode;
  std::string ANode;
  std::string AreaType;
  std::array<double, 4> BBox{};
  std::string GeometryWKB;
};

}  // namespace korvane::storage
