// The exact bytes of the network and catchment records: key order, which members
// are always written (null when absent) and which are left out when empty, and the
// lists written as [] where an absent list is null.
#include "internal/server/handlers/network/network_records.hpp"

#include <string>

#include <gtest/gtest.h>

namespace korvane::handlers {
namespace {

// The unqualified WriteJSON call is resolved by the type of v, so one helper serves the resolve,
// catchment and bulk records. Stations and links are written by functions with other names, and
// their tests drive the writer themselves.
template <typename T>
std::string jsonOf(const T& v) {
  core::JSONWriter w;
  WriteJSON(w, v);
  return w.Take();
}

// The six prices all differ, so two values written under each other's keys would show up. RackNRC
// is set to 0 on purpose: a price that is set but zero must still be written, while an unset one
// is left out.
graph::Node fullStation() {
  return graph::Node{.StationID = "O2",
                     .HasPresence = true,
                     .NodeType = "O",
                     .ParentStationID = "O1",
                     .Lat = 59.1,
                     .Lon = 18.25,
                     .RackNRC = 0,
                     .RackMRC = 500,
                     .TrunkNRC = 1.5,
                     .TrunkMRC = 2,
                     .VillaTrunkNRC = 3,
                     .VillaTrunkMRC = 4,
                     .PowerType = "AC",
                     .PowerTier = "B",
                     .Provider = "ravlin",
                     .TeliaInstanceID = "T-1",
                     .ColoPartner = "partner",
                     .ColoPartnerInterest = "ja"};
}

// The bare row sets only the id and type, yet has_presence, lat and lon still appear as false, 0
// and 0; the parent, prices, power and partner keys vanish. The full row fixes the order of the
// keys once everything is present, including ParentStationID written under the shorter key
// parent_id.
TEST(NetworkRecordsJSON, Stations) {
  struct Case {
    const char* name;
    graph::Node node;
    std::string want;
  } cases[] = {
      {"bare", graph::Node{.StationID = "A", .NodeType = "A"},
       R"({"station_id":"A","has_presence":false,"node_type":"A","lat":0,"lon":0})"},
      {"full", fullStation(),
       R"({"station_id":"O2","has_presence":true,"node_type":"O","parent_id":"O1","lat":59.1,"lon":18.25,)"
       R"("rack_nrc":0,"rack_mrc":500,"trunk_nrc":1.5,"trunk_mrc":2,"villa_trunk_nrc":3,"villa_trunk_mrc":4,)"
       R"("power_type":"AC","power_tier":"B","provider":"ravlin","telia_instance_id":"T-1",)"
       R"("colo_partner":"partner","colo_partner_interest":"ja"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core::JSONWriter w;
    WriteNodeResponse(w, c.node);
    EXPECT_EQ(w.Take(), c.want);
  }
}

// Numbers and the rented flag are written even when unset: the second row gives no MRC, NRC or
// IsRented and still expects 0, 0 and false. The type and comment keys depend on their text, so
// the first row, which sets neither, has no such keys, and in the second they stand before
// is_rented.
TEST(NetworkRecordsJSON, Links) {
  struct Case {
    graph::ExportedEdge edge;
    std::string want;
  } cases[] = {
      {{.SourceStation = "A", .TargetStation = "B", .Km = 1.5, .MRC = 10, .NRC = 0, .IsRented = true},
       R"({"source":"A","target":"B","km":1.5,"mrc":10,"nrc":0,"is_rented":true})"},
      {{.SourceStation = "B", .TargetStation = "C", .Km = 0, .EdgeType = "fiber", .Comment = "old"},
       R"({"source":"B","target":"C","km":0,"mrc":0,"nrc":0,"type":"fiber","comment":"old","is_rented":false})"},
  };
  for (const auto& c : cases) {
    // The rows have no name, so the expected text identifies the failing one.
    SCOPED_TRACE(c.want);
    core::JSONWriter w;
    WriteEdgeResponse(w, c.edge);
    EXPECT_EQ(w.Take(), c.want);
  }
}

// Six members are written as null when nothing was found, so a client can read them without
// checking for the key; the path, its length, the costs and the notes are left out instead. In the
// second row TransportNRC is 0 and no transport_nrc key is expected, while the catchment transport
// below does write its zero costs. The quotes in the zone name show that text values are escaped.
TEST(NetworkRecordsJSON, Resolve) {
  struct Case {
    const char* name;
    ResolveResponse resolved;
    std::string want;
  } cases[] = {
      {"nothing found",
       {},
       R"({"zone_id":null,"zone_name":null,"zone_source":null,"area_type":null,"access_point_station":null,)"
       R"("serving_presence_node":null})"},
      {"a path",
       {.ZoneID = "Z1",
        .ZoneName = "Zon \"1\"",
        .ZoneSource = "telia_twf",
        .AreaType = "villa",
        .AccessPointStation = "A3",
        .ServingPresenceNode = "O1",
        .Path = {"O1", "A3"},
        .PathKm = 12,
        .TransportMRC = 150.5,
        .TransportNRC = 0,
        .DataQualityNotes = {"estimated"}},
       R"({"zone_id":"Z1","zone_name":"Zon \"1\"","zone_source":"telia_twf","area_type":"villa",)"
       R"("access_point_station":"A3","serving_presence_node":"O1","path":["O1","A3"],"path_km":12,)"
       R"("transport_mrc":150.5,"data_quality_notes":["estimated"]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jsonOf(c.resolved), c.want);
  }
}

// Covers both shapes built from the same parts: one station with its addresses, and an entry of
// the all-stations list. The shared pieces of expected JSON are spliced in, so a change to the
// summary or colocation format has to hold for both shapes.
TEST(NetworkRecordsJSON, Catchments) {
  const graph::Node station = fullStation();
  // The counts add up as real ones would: 2 on-net, 0 near-net and 1 off-net make 3, and 4 with
  // fiber plus 1 without make 5.
  const storage::BulkCatchmentSummary counts{.StationID = "O2",
                                             .CESAR2Total = 3,
                                             .CESAR2Onnet = 2,
                                             .CESAR2Nearnet = 0,
                                             .CESAR2Offnet = 1,
                                             .BFFTotal = 5,
                                             .BFFFiber = 4,
                                             .BFFNoFiber = 1};
  const std::string summary =
      R"("summary":{"cesar2_total":3,"cesar2_onnet":2,"cesar2_nearnet":0,"cesar2_offnet":1,"bff_total":5,)"
      R"("bff_fiber":4,"bff_no_fiber":1})";
  // The summary of a station without any counts: the object stays, with each count written as 0,
  // rather than turning into null.
  const std::string zero_summary =
      R"("summary":{"cesar2_total":0,"cesar2_onnet":0,"cesar2_nearnet":0,"cesar2_offnet":0,"bff_total":0,)"
      R"("bff_fiber":0,"bff_no_fiber":0})";
  // The colocation of fullStation, whose six prices are all set, so the zero rack_nrc is included.
  const std::string colocation =
      R"({"rack_nrc":0,"rack_mrc":500,"trunk_nrc":1.5,"trunk_mrc":2,"villa_trunk_nrc":3,"villa_trunk_mrc":4})";

  // A station outside the graph: colocation and transport null, no addresses [].
  EXPECT_EQ(jsonOf(CatchmentData{.StationID = "X"}),
            R"({"station_id":"X","has_presence":false,"colocation":null,"transport":null,)" + zero_summary +
                R"(,"addresses":[]})");

  // Only one price is set, so ToColocation has to give an object with the single key rack_mrc, and
  // the five unset prices must not come out as 0 or null.
  const graph::Node priced{.StationID = "B", .RackMRC = 7};
  // Path is given as an empty vector, which differs from leaving it unset. The transport's length
  // and both costs are left at their defaults and still appear as 0, while the missing notes leave
  // no key.
  CatchmentData data{.StationID = "O2",
                     .HasPresence = false,
                     .Colocation = ToColocation(priced),
                     .Transport = CatchmentTransport{.PresenceNode = "O1", .Path = std::vector<std::string>{}},
                     .Summary = counts};
  // FiberAvailable is set to false and must be written, as false is an answer and not a gap. Lon
  // is unset, so the address ends after lat.
  data.Addresses.push_back(storage::CatchmentAddress{
      .Source = "bff", .Street = "Vag", .StreetNumber = "1", .City = "MALMO", .FiberAvailable = false, .Lat = 55.5});
  // The second source fills other fields: no street number and no fiber flag, so neither key may
  // appear here, though the address before it has both. The list keeps the order in which the
  // addresses were added.
  data.Addresses.push_back(storage::CatchmentAddress{.Source = "cesar2",
                                                     .PropertyDesignation = "LUND 1:2",
                                                     .Street = "Gata",
                                                     .City = "LUND",
                                                     .PostalCode = "22100",
                                                     .ConnectionState = "onnet",
                                                     .OrgID = "46",
                                                     .PointID = "P9",
                                                     .Lat = 55.7,
                                                     .Lon = 13.2});
  // A path found empty is [], unlike an absent one.
  EXPECT_EQ(jsonOf(data),
            R"({"station_id":"O2","has_presence":false,"colocation":{"rack_mrc":7},)"
            R"("transport":{"presence_node":"O1","path":[],"path_km":0,"transport_mrc":0,"transport_nrc":0},)" +
                summary +
                R"(,"addresses":[{"source":"bff","street":"Vag","street_number":"1","city":"MALMO",)"
                R"("fiber_available":false,"lat":55.5},{"source":"cesar2","property_designation":"LUND 1:2",)"
                R"("street":"Gata","city":"LUND","postal_code":"22100","connection_state":"onnet","org_id":"46",)"
                R"("point_id":"P9","lat":55.7,"lon":13.2}]})");

  // The all-stations list leaves colocation and transport out rather than null.
  EXPECT_EQ(jsonOf(bulkNodeResponse{.StationID = "T", .Summary = storage::BulkCatchmentSummary{}}),
            R"({"station_id":"T","has_presence":false,)" + zero_summary + "}");
  // With everything present the list entry has the same members in the same order as the single
  // station, apart from the addresses, which it doesn't carry. Two notes in the transport add
  // data_quality_notes as its last key.
  EXPECT_EQ(jsonOf(bulkNodeResponse{.StationID = "O2",
                                    .HasPresence = true,
                                    .Colocation = ToColocation(station),
                                    .Transport = CatchmentTransport{.PresenceNode = "O1",
                                                                    .Path = std::vector<std::string>{"O1", "O2"},
                                                                    .PathKm = 2.5,
                                                                    .TransportMRC = 10,
                                                                    .TransportNRC = 100,
                                                                    .DataQualityNotes = {"a", "b"}},
                                    .Summary = counts}),
            R"({"station_id":"O2","has_presence":true,"colocation":)" + colocation +
                R"(,"transport":{"presence_node":"O1","path":["O1","O2"],"path_km":2.5,"transport_mrc":10,)"
                R"("transport_nrc":100,"data_quality_notes":["a","b"]},)" +
                summary + "}");
}

}  // namespace
}  // namespace korvane::handlers
