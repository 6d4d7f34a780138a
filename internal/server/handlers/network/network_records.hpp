#pragma once
// The records of the network and catchment endpoints and their JSON forms: stations
// and links of the graph, the resolution of a point to its zone and transport, and
// the catchment of one station or of all of them.
//
// Stations, links, addresses and counts are written from the records that hold
// them (the graph's station and link, storage's catchment rows); only what the
// endpoints put together themselves has a record here. Which members are always
// written and which are left out when empty is part of the API: a nullable member
// is an std::optional written as null; the rest is said per record.

#include <optional>
#include <string>
#include <vector>

#include "internal/core/json_writer.hpp"
#include "internal/graph/graph.hpp"
#include "internal/storage/catchment_rows.hpp"

namespace korvane::handlers {

// One station as the node list shows it (NodeResponse): its parent under
// "parent_id"; the parent, the prices and the texts after them are left out when
// empty or absent.
void WriteNodeResponse(core::JSONWriter& w, const graph::Node& v);

// One link as the link list shows it (EdgeResponse): unlike the graph's own form,
// "type" is left out when empty, like "comment".
void WriteEdgeResponse(core::JSONWriter& w, const graph::ExportedEdge& v);

struct ResolveRequest {
  double Lat = 0;
  double Lon = 0;
};

// The zone at a point, its access-point station and the transport to it. The six
// nullable members are always written; the rest is left out when empty or 0.
struct ResolveResponse {
  std::optional<std::string> ZoneID;
  std::optional<std::string> ZoneName;
  std::optional<std::string> ZoneSource;
  std::optional<std::string> AreaType;
  std::optional<std::string> AccessPointStation;
  std::optional<std::string> ServingPresenceNode;
  std::vector<std::string> Path;
  double PathKm = 0;
  double TransportMRC = 0;
  double TransportNRC = 0;
  std::vector<std::string> DataQualityNotes;
};

// A station's colocation prices, written from the station itself; each is left out
// when the station has none. The station belongs to the graph, which the handler
// holds until the answer is written.
struct CatchmentColocation {
  const graph::Node* Station = nullptr;
};

CatchmentColocation ToColocation(const graph::Node& n);

// "data_quality_notes" is left out when empty; the rest is always written.
struct CatchmentTransport {
  std::string PresenceNode;
  // Null when no path was found.
  std::optional<std::vector<std::string>> Path;
  double PathKm = 0;
  double TransportMRC = 0;
  double TransportNRC = 0;
  std::vector<std::string> DataQualityNotes;
};

// One station's catchment. `colocation` and `transport` are written as null when
// absent; `addresses` as [] when empty. Of the summary the seven counts are
// written, never its station id; each address leaves out what is empty, absent or 0.
struct CatchmentData {
  std::string StationID;
  bool HasPresence = false;
  std::optional<CatchmentColocation> Colocation;
  std::optional<CatchmentTransport> Transport;
  storage::BulkCatchmentSummary Summary;
  std::vector<storage::CatchmentAddress> Addresses;
};

// One station of the all-stations summary; `colocation` and `transport` are left
// out when absent.
struct bulkNodeResponse {
  std::string StationID;
  bool HasPresence = false;
  std::optional<CatchmentColocation> Colocation;
  std::optional<CatchmentTransport> Transport;
  storage::BulkCatchmentSummary Summary;
};

void WriteJSON(core::JSONWriter& w, const ResolveResponse& v);
void WriteJSON(core::JSONWriter& w, const CatchmentData& v);
void WriteJSON(core::JSONWriter& w, const bulkNodeResponse& v);

}  // namespace korvane::handlers
