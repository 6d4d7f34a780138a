#pragma once
// The records of the network and catchment endpoints and their JSON forms: stations
// and links of the graph, the resolution of a point to its zone and transport, and
// the catchment of one station or of all of them.
//
// Which members are always written and which are left out when empty is part of
// the API: a nullable member is an std::optional written as null; a member left
// out when empty is skipped by its WriteJSON.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/json_writer.hpp"
#include "internal/graph/graph.hpp"
#include "internal/storage/catchment_rows.hpp"

namespace korvane::handlers {

// One link, listed once.
struct EdgeResponse {
  std::string Source;
  std::string Target;
  double Km = 0;
  double MRC = 0;
  double NRC = 0;
  std::string Type;
  std::string Comment;
  bool IsRented = false;
};

EdgeResponse ToEdgeResponse(const graph::ExportedEdge& e);

struct ResolveRequest {
  double Lat = 0;
  double Lon = 0;
};

// The zone at a point, its access-point station and the transport to it. The six
// nullable members are always written.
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

// A station's colocation prices; each left out when the station has none.
struct CatchmentColocation {
  std::optional<double> RackNRC;
  std::optional<double> RackMRC;
  std::optional<double> TrunkNRC;
  std::optional<double> TrunkMRC;
  std::optional<double> VillaTrunkNRC;
  std::optional<double> VillaTrunkMRC;
};

CatchmentColocation ToColocation(const graph::Node& n);

struct CatchmentTransport {
  std::string PresenceNode;
  // Null when no path was found.
  std::optional<std::vector<std::string>> Path;
  double PathKm = 0;
  double TransportMRC = 0;
  double TransportNRC = 0;
  std::vector<std::string> DataQualityNotes;
};

struct CatchmentSummaryResponse {
  std::int64_t CESAR2Total = 0;
  std::int64_t CESAR2Onnet = 0;
  std::int64_t CESAR2Nearnet = 0;
  std::int64_t CESAR2Offnet = 0;
  std::int64_t BFFTotal = 0;
  std::int64_t BFFFiber = 0;
  std::int64_t BFFNoFiber = 0;
};

CatchmentSummaryResponse ToSummary(const storage::BulkCatchmentSummary& s);

// One address of a catchment; every member is left out when empty, absent or 0.
struct CatchmentAddressResponse {
  std::string Source;
  std::string PropertyDesignation;
  std::string Street;
  std::string StreetNumber;
  std::string City;
  std::string PostalCode;
  std::string ConnectionState;
  std::string OrgID;
  std::string PointID;
  std::optional<bool> FiberAvailable;
  double Lat = 0;
  double Lon = 0;
};

CatchmentAddressResponse ToAddressResponse(const storage::CatchmentAddress& a);

// One station's catchment. `colocation` and `transport` are written as null when
// absent; `addresses` as [] when empty.
struct CatchmentData {
  std::string StationID;
  bool HasPresence = false;
  std::optional<CatchmentColocation> Colocation;
  std::optional<CatchmentTransport> Transport;
  CatchmentSummaryResponse Summary;
  std::vector<CatchmentAddressResponse> Addresses;
};

// One station of the all-stations summary; `colocation` and `transport` are left
// out when absent.
struct bulkNodeResponse {
  std::string StationID;
  bool HasPresence = false;
  std::optional<CatchmentColocation> Colocation;
  std::optional<CatchmentTransport> Transport;
  CatchmentSummaryResponse Summary;
};

// One station as the node list shows it (NodeResponse): every member of the graph's
// station, its parent under "parent_id"; the parent, the prices and the texts after
// them are left out when empty or absent.
void WriteJSON(core::JSONWriter& w, const graph::Node& v);
void WriteJSON(core::JSONWriter& w, const EdgeResponse& v);
void WriteJSON(core::JSONWriter& w, const ResolveResponse& v);
void WriteJSON(core::JSONWriter& w, const CatchmentColocation& v);
void WriteJSON(core::JSONWriter& w, const CatchmentTransport& v);
void WriteJSON(core::JSONWriter& w, const CatchmentSummaryResponse& v);
void WriteJSON(core::JSONWriter& w, const CatchmentAddressResponse& v);
void WriteJSON(core::JSONWriter& w, const CatchmentData& v);
void WriteJSON(core::JSONWriter& w, const bulkNodeResponse& v);

}  // namespace korvane::handlers
