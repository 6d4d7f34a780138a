// The network and catchment endpoints over an in-memory graph and the real
// database: answers without a graph or storage, the resolution of a point, the
// paging of one station's catchment, the all-stations summary and the zone stream.
#include "internal/server/handlers/network/network_handler.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/handlers/storage_suite.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::handlers {
namespace {

using nlohmann::json;
using testsupport::ExecSQL;

using NetworkOp = Response (NetworkHandler::*)(Request&);

struct NetworkAnswer {
  int status = 0;
  json body;
};

NetworkAnswer callNetwork(NetworkHandler& h, NetworkOp op, Request r = {}) {
  Response res = (h.*op)(r);
  EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
  EXPECT_TRUE(res.body.ends_with("\n"));
  return {res.status, json::parse(res.body)};
}

Request withQuery(std::vector<std::pair<std::string, std::string>> query, std::string station = "S") {
  Request r;
  r.query = std::move(query);
  r.path_values = {{"station_id", std::move(station)}};
  return r;
}

Request resolveBody(std::string body) {
  Request r;
  r.method = "POST";
  r.body = std::move(body);
  return r;
}

json networkApiError(std::string_view message) {
  return json{{"success", false}, {"error", {{"code", "API_ERROR"}, {"message", message}}}};
}

// A current TWF zone of `station` covering a box, named after its id.
std::string zoneSQL(const std::string& id, const std::string& station, double lon1, double lat1, double lon2,
                    double lat2) {
  return fmt::format(
      "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,"
      " valid_from, is_current, created_at, updated_at, geometry) VALUES ('telia_twf', 'telia', '{}', 'fixed_price',"
      " 'Zon {}', 'h', '{{\"tillhorand\": \"{}\"}}', now(), true, now(), now(), ST_MakeEnvelope({}, {}, {}, {}, "
      "4326));",
      id, id, station, lon1, lat1, lon2, lat2);
}

std::string cachedNodeSQL(int i, double lon, double lat, int state) {
  return fmt::format(
      "INSERT INTO cached_nodes (backend, backend_id, org_backend_id, node_type, name, connection_state, street,"
      " postal_code, city, latitude, longitude, synced_at) VALUES ('cesar2', 'n{}', '100', 'connection', 'N', {},"
      " 'Gata {}', '222 22', 'LUND', {}, {}, now());",
      i, state, i, lat, lon);
}

std::string af34SQL(int i, const std::string& station) {
  return fmt::format(
      "INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id, twf_o_node, source)"
      " VALUES ('Vag {}', '{}', '', 'MALMO', '211 11', 'P{}', '{}', 'csv');",
      i, i, i, station);
}

// O1 (presence, at 59,18) - O2 - A3; O2 and A3 without presence; O2 at 59.1,18.1;
// ISO (no presence, no links) at 59.5,18.5; ZERO without presence or position, linked
// to O1.
std::shared_ptr<const graph::Graph> testGraph() {
  auto g = std::make_shared<graph::Graph>();
  g->AddNode({.StationID = "O1", .HasPresence = true, .NodeType = "O", .Lat = 59, .Lon = 18, .RackMRC = 500});
  g->AddNode({.StationID = "O2",
              .NodeType = "O",
              .ParentStationID = "O1",
              .Lat = 59.1,
              .Lon = 18.1,
              .RackNRC = 0,
              .Provider = "ravlin"});
  g->AddNode({.StationID = "A3", .NodeType = "A", .ParentStationID = "O2", .Lat = 59.2, .Lon = 18.2});
  g->AddNode({.StationID = "ISO", .NodeType = "O", .Lat = 59.5, .Lon = 18.5});
  g->AddNode({.StationID = "ZERO", .NodeType = "O"});
  g->AddEdge("O2", "O1", {.Km = 10, .MRC = 100, .NRC = 1000, .EdgeType = "fiber", .Comment = "estimated"});
  g->AddEdge("A3", "O2", {.Km = 2, .MRC = 50, .NRC = 200});
  g->AddEdge("O1", "ZERO", {.Km = 1, .MRC = 5, .NRC = 7});
  return g;
}

class NetworkHandlerTest : public testing::StorageSuite {
 protected:
  void SetUp() override {
    testsupport::TruncateTables({"cached_nodes", "fiber_areas", "telia_af34_cache", "network_nodes"});
  }

  NetworkHandler withGraph(std::shared_ptr<const graph::Graph> g) {
    return NetworkHandler([g] { return g; }, storage_);
  }
};

TEST_F(NetworkHandlerTest, BeforeTheFirstLoad) {
  ExecSQL(af34SQL(1, "S") + af34SQL(2, "S"));
  NetworkHandler h([] { return nullptr; }, storage_);
  struct Case {
    const char* name;
    NetworkOp op;
    Request r;
  } cases[] = {
      {"nodes", &NetworkHandler::ListNodes, {}},
      {"edges", &NetworkHandler::ListEdges, {}},
      {"resolve", &NetworkHandler::Resolve, resolveBody(R"({"lat":59,"lon":18})")},
      {"node catchment", &NetworkHandler::HandleNodeCatchment, withQuery({})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkAnswer a = callNetwork(h, c.op, c.r);
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body, networkApiError("network graph not loaded"));
  }

  // The summary answers from the database alone: no presence, colocation or transport.
  NetworkAnswer all = callNetwork(h, &NetworkHandler::HandleAllCatchments);
  EXPECT_EQ(all.status, 200);
  EXPECT_EQ(all.body, json::parse(R"({"success":true,"data":{"catchments":[{"station_id":"S","has_presence":false,
      "summary":{"cesar2_total":0,"cesar2_onnet":0,"cesar2_nearnet":0,"cesar2_offnet":0,"bff_total":2,"bff_fiber":2,
      "bff_no_fiber":0}}]},"meta":{"total":1,"page":0,"page_size":0,"total_pages":0},"errors":null})"));

  // The zone stream needs only the storage.
  Request r;
  Response res = h.StreamTWFZones(r);
  EXPECT_EQ(res.status, 200);
  ASSERT_TRUE(res.stream);
  std::string body;
  EXPECT_TRUE(res.stream([&](std::string_view chunk) {
    body.append(chunk);
    return true;
  }));
  EXPECT_EQ(body, "[]");
}

TEST_F(NetworkHandlerTest, WithoutStorageOrReload) {
  NetworkHandler h([] { return testGraph(); }, nullptr);
  struct Case {
    const char* name;
    NetworkOp op;
    Request r;
    int status;
    const char* message;
  } cases[] = {
      {"resolve", &NetworkHandler::Resolve, resolveBody(R"({"lat":59,"lon":18})"), 503, "storage not available"},
      {"node catchment", &NetworkHandler::HandleNodeCatchment, withQuery({}), 503, "storage not available"},
      {"all catchments", &NetworkHandler::HandleAllCatchments, {}, 503, "storage not available"},
      {"zones", &NetworkHandler::StreamTWFZones, {}, 503, "storage not available"},
      {"reload", &NetworkHandler::ReloadGraph, {}, 503, "graph reload not configured"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkAnswer a = callNetwork(h, c.op, c.r);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, networkApiError(c.message));
  }
  NetworkHandler with_storage([] { return testGraph(); }, storage_);
  NetworkAnswer a = callNetwork(with_storage, &NetworkHandler::HandleNodeCatchment, withQuery({}, ""));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, networkApiError("station_id is required"));
}

TEST_F(NetworkHandlerTest, NodesAndEdgesEachLinkOnce) {
  auto g = std::make_shared<graph::Graph>();
  g->AddNode({.StationID = "B",
              .HasPresence = true,
              .NodeType = "O",
              .Lat = 59,
              .Lon = 18,
              .RackNRC = 0,
              .TrunkMRC = 12.5,
              .Provider = "ravlin"});
  g->AddNode({.StationID = "A", .NodeType = "A", .ParentStationID = "B"});
  g->AddNode({.StationID = "C", .NodeType = "O"});
  g->AddEdge("B", "A", {.Km = 1.5, .MRC = 10, .NRC = 100, .EdgeType = "fiber", .IsRented = true});
  g->AddEdge("C", "B", {.Km = 2, .MRC = 20, .NRC = 0, .Comment = "old"});
  NetworkHandler h = withGraph(g);

  NetworkAnswer edges = callNetwork(h, &NetworkHandler::ListEdges);
  ASSERT_EQ(edges.status, 200);
  EXPECT_EQ(edges.body["meta"], json::parse(R"({"total":2,"page":0,"page_size":0,"total_pages":0})"));
  auto list = edges.body["data"]["edges"];
  std::sort(list.begin(), list.end(), [](const json& a, const json& b) { return a["source"] < b["source"]; });
  EXPECT_EQ(list, json::parse(R"([
      {"source":"A","target":"B","km":1.5,"mrc":10,"nrc":100,"type":"fiber","is_rented":true},
      {"source":"B","target":"C","km":2,"mrc":20,"nrc":0,"comment":"old","is_rented":false}])"));

  NetworkAnswer nodes = callNetwork(h, &NetworkHandler::ListNodes);
  ASSERT_EQ(nodes.status, 200);
  EXPECT_EQ(nodes.body["meta"]["total"], 3);
  json by_id;
  for (const auto& n : nodes.body["data"]["nodes"]) by_id[n["station_id"].get<std::string>()] = n;
  // A price of 0 is a price; an absent one is left out.
  EXPECT_EQ(by_id["B"], json::parse(R"({"station_id":"B","has_presence":true,"node_type":"O","lat":59,"lon":18,
      "rack_nrc":0,"trunk_mrc":12.5,"provider":"ravlin"})"));
  EXPECT_EQ(by_id["A"], json::parse(R"({"station_id":"A","has_presence":false,"node_type":"A","parent_id":"B",
      "lat":0,"lon":0})"));
}

TEST_F(NetworkHandlerTest, ResolveRequests) {
  // Zone Z1 of A3 (reached from O1 over two links), Z2 of O1 (presence), Z3 of ISO
  // (no path), Z4 without access point. They lie apart.
  ExecSQL(zoneSQL("Z1", "A3", 18.0, 59.0, 18.3, 59.3) + zoneSQL("Z2", "O1", 10.0, 55.0, 11.0, 56.0) +
          zoneSQL("Z3", "ISO", 12.0, 55.0, 13.0, 56.0) +
          "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash,"
          " properties, valid_from, is_current, created_at, updated_at, geometry) VALUES ('telia_twf', 'telia',"
          " 'Z4', 'offer', 'Zon Z4', 'h', '{}', now(), true, now(), now(), ST_MakeEnvelope(14, 55, 15, 56, 4326));");
  NetworkHandler h = withGraph(testGraph());
  const json nulls = json::parse(R"({"zone_id":null,"zone_name":null,"zone_source":null,"area_type":null,
      "access_point_station":null,"serving_presence_node":null})");
  struct Case {
    const char* name;
    std::string body;
    int status;
    json want;  // data, or the error message
  } cases[] = {
      {"no coordinates", R"({"lat":0,"lon":0})", 400, "lat and lon are required"},
      {"empty object", "{}", 400, "lat and lon are required"},
      {"one axis 0 is a place", R"({"lat":0,"lon":18})", 200, nulls},
      {"outside every zone", R"({"lat":40,"lon":5,"extra":[1]})", 200, nulls},
      {"path to the access point", R"({"lat":59.25,"lon":18.25})", 200,
       json::parse(R"({"zone_id":"Z1","zone_name":"Zon Z1","zone_source":"telia_twf","area_type":"fixed_price",
          "access_point_station":"A3","serving_presence_node":"O1","path":["O1","O2","A3"],"path_km":12,
          "transport_mrc":150,"transport_nrc":1200,"data_quality_notes":["estimated"]})")},
      {"access point with presence", R"({"lat":55.5,"lon":10.5})", 200,
       json::parse(R"({"zone_id":"Z2","zone_name":"Zon Z2","zone_source":"telia_twf","area_type":"fixed_price",
          "access_point_station":"O1","serving_presence_node":"O1","path":["O1"]})")},
      {"no path", R"({"lat":55.5,"lon":12.5})", 200,
       json::parse(R"({"zone_id":"Z3","zone_name":"Zon Z3","zone_source":"telia_twf","area_type":"fixed_price",
          "access_point_station":"ISO","serving_presence_node":"O1",
          "data_quality_notes":["No path: no path from \"O1\" to \"ISO\""]})")},
      {"zone without access point", R"({"lat":55.5,"lon":14.5})", 200,
       json::parse(R"({"zone_id":"Z4","zone_name":"Zon Z4","zone_source":"telia_twf","area_type":"offer",
          "access_point_station":null,"serving_presence_node":null})")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkAnswer a = callNetwork(h, &NetworkHandler::Resolve, resolveBody(c.body));
    ASSERT_EQ(a.status, c.status) << a.body.dump();
    if (c.status == 200) {
      EXPECT_EQ(a.body, (json{{"success", true}, {"data", c.want}, {"errors", nullptr}}));
    } else {
      EXPECT_EQ(a.body, networkApiError(c.want.get<std::string>()));
    }
  }

  for (const char* bad : {"", "{\"lat\":", "[1,2]", R"({"lat":"59","lon":18})", "{\"lat\":59}x"}) {
    SCOPED_TRACE(bad);
    NetworkAnswer a = callNetwork(h, &NetworkHandler::Resolve, resolveBody(bad));
    EXPECT_EQ(a.status, 400);
    EXPECT_TRUE(a.body["error"]["message"].get<std::string>().starts_with("invalid JSON: ")) << a.body.dump();
  }
  // Nesting far past any real body is refused before it is built.
  NetworkAnswer deep =
      callNetwork(h, &NetworkHandler::Resolve, resolveBody(std::string(100000, '[') + std::string(100000, ']')));
  EXPECT_EQ(deep.status, 400);
}

TEST_F(NetworkHandlerTest, NodeCatchmentPaging) {
  // Station O2: three CESAR2 nodes in its zone (onnet, nearnet, offnet) and two AF34
  // rows; five addresses in all.
  std::string sql = zoneSQL("Z", "O2", 13.0, 55.0, 14.0, 56.0);
  sql += cachedNodeSQL(1, 13.1, 55.1, 0) + cachedNodeSQL(2, 13.2, 55.2, 2) + cachedNodeSQL(3, 13.3, 55.3, 1);
  sql += af34SQL(1, "O2") + af34SQL(2, "O2");
  ExecSQL(sql);
  NetworkHandler h = withGraph(testGraph());
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> query;
    std::int64_t page, page_size, total_pages;
    std::size_t addresses;
  } cases[] = {
      {"defaults", {}, 1, 500, 1, 5},
      {"size above the cap", {{"page_size", "10000"}}, 1, 5000, 1, 5},
      {"size 0", {{"page_size", "0"}}, 1, 500, 1, 5},
      {"size not a number", {{"page_size", "abc"}, {"page", "x"}}, 1, 500, 1, 5},
      {"page 0", {{"page", "0"}, {"page_size", "2"}}, 1, 2, 3, 4},
      // Each list is paged on its own: the second page of two holds one CESAR2 address.
      {"second page", {{"page", "2"}, {"page_size", "2"}}, 2, 2, 3, 1},
      {"past the end", {{"page", "9223372036854775807"}, {"page_size", "5000"}}, 9223372036854775807, 5000, 1, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    NetworkAnswer a = callNetwork(h, &NetworkHandler::HandleNodeCatchment, withQuery(c.query, "O2"));
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["meta"],
              (json{{"total", 5}, {"page", c.page}, {"page_size", c.page_size}, {"total_pages", c.total_pages}}));
    EXPECT_EQ(a.body["data"]["addresses"].size(), c.addresses);
  }

  NetworkAnswer first = callNetwork(h, &NetworkHandler::HandleNodeCatchment, withQuery({}, "O2"));
  const json& data = first.body["data"];
  EXPECT_EQ(data["station_id"], "O2");
  EXPECT_EQ(data["has_presence"], false);
  EXPECT_EQ(data["colocation"], json::parse(R"({"rack_nrc":0})"));
  // From the station itself to its nearest presence station.
  EXPECT_EQ(data["transport"], json::parse(R"({"presence_node":"O1","path":["O2","O1"],"path_km":10,
      "transport_mrc":100,"transport_nrc":1000,"data_quality_notes":["estimated"]})"));
  EXPECT_EQ(data["summary"], json::parse(R"({"cesar2_total":3,"cesar2_onnet":1,"cesar2_nearnet":1,"cesar2_offnet":1,
      "bff_total":2,"bff_fiber":2,"bff_no_fiber":0})"));
  EXPECT_EQ(data["addresses"][0], json::parse(R"({"source":"cesar2","street":"Gata 1","city":"LUND",
      "postal_code":"222 22","connection_state":"onnet","org_id":"100","lat":55.1,"lon":13.1})"));
  EXPECT_EQ(data["addresses"][3], json::parse(R"({"source":"bff","street":"Vag 1","street_number":"1","city":"MALMO",
      "postal_code":"211 11","point_id":"P1","fiber_available":true})"));

  // No addresses: no pages, and an empty list rather than null.
  NetworkAnswer empty = callNetwork(h, &NetworkHandler::HandleNodeCatchment, withQuery({}, "O1"));
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body["meta"], json::parse(R"({"total":0,"page":1,"page_size":500,"total_pages":0})"));
  EXPECT_EQ(empty.body["data"]["addresses"], json::array());
  EXPECT_EQ(empty.body["data"]["has_presence"], true);
  EXPECT_EQ(empty.body["data"]["colocation"], json::parse(R"({"rack_mrc":500})"));
  EXPECT_EQ(empty.body["data"]["transport"], nullptr);
}

TEST_F(NetworkHandlerTest, StationsWithoutPositionOrPathOrGraphNode) {
  ExecSQL(af34SQL(1, "GHOST"));
  NetworkHandler h = withGraph(testGraph());
  struct Case {
    const char* station;
    json colocation;
    json transport;
  } cases[] = {
      // No position: no nearest presence station for its own catchment.
      {"ZERO", json::object(), nullptr},
      {"ISO", json::object(), json::parse(R"({"presence_node":"O1","path":null,"path_km":0,"transport_mrc":0,
           "transport_nrc":0,"data_quality_notes":["No path: no path from \"ISO\" to \"O1\""]})")},
      {"GHOST", nullptr, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.station);
    NetworkAnswer a = callNetwork(h, &NetworkHandler::HandleNodeCatchment, withQuery({}, c.station));
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body["data"]["colocation"], c.colocation);
    EXPECT_EQ(a.body["data"]["transport"], c.transport);
  }
  NetworkAnswer ghost = callNetwork(h, &NetworkHandler::HandleNodeCatchment, withQuery({}, "GHOST"));
  EXPECT_EQ(ghost.body["data"]["summary"]["bff_total"], 1);
  EXPECT_EQ(ghost.body["data"]["addresses"].size(), 1u);
}

TEST_F(NetworkHandlerTest, AllCatchments) {
  ExecSQL(zoneSQL("Z", "O2", 13.0, 55.0, 14.0, 56.0) + cachedNodeSQL(1, 13.1, 55.1, 0) + af34SQL(1, "O2") +
          af34SQL(2, "GHOST"));
  NetworkHandler h = withGraph(testGraph());
  NetworkAnswer a = callNetwork(h, &NetworkHandler::HandleAllCatchments);
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body["meta"]["total"], 6);
  json by_id;
  for (const auto& c : a.body["data"]["catchments"]) {
    ASSERT_FALSE(by_id.contains(c["station_id"].get<std::string>()));
    by_id[c["station_id"].get<std::string>()] = c;
  }
  ASSERT_EQ(by_id.size(), 6u);
  // From the presence station, notes left out.
  EXPECT_EQ(by_id["O2"], json::parse(R"({"station_id":"O2","has_presence":false,"colocation":{"rack_nrc":0},
      "transport":{"presence_node":"O1","path":["O1","O2"],"path_km":10,"transport_mrc":100,"transport_nrc":1000},
      "summary":{"cesar2_total":1,"cesar2_onnet":1,"cesar2_nearnet":0,"cesar2_offnet":0,"bff_total":1,"bff_fiber":1,
      "bff_no_fiber":0}})"));
  EXPECT_EQ(by_id["O1"]["colocation"], json::parse(R"({"rack_mrc":500})"));
  EXPECT_FALSE(by_id["O1"].contains("transport"));
  // A station at 0,0 gets its nearest presence station here, unlike in its own
  // catchment.
  EXPECT_EQ(by_id["ZERO"]["transport"]["path"], json::parse(R"(["O1","ZERO"])"));
  // Only a path found gives a transport.
  EXPECT_FALSE(by_id["ISO"].contains("transport"));
  EXPECT_EQ(by_id["GHOST"], json::parse(R"({"station_id":"GHOST","has_presence":false,"summary":{"cesar2_total":0,
      "cesar2_onnet":0,"cesar2_nearnet":0,"cesar2_offnet":0,"bff_total":1,"bff_fiber":1,"bff_no_fiber":0}})"));
  EXPECT_EQ(by_id["A3"]["summary"]["bff_total"], 0);
}

TEST_F(NetworkHandlerTest, ParseIntParam) {
  struct Case {
    const char* value;
    bool present;
    std::int64_t want;
  } cases[] = {{"", false, 7},
               {"12", true, 12},
               {"-3", true, -3},
               {"abc", true, 7},
               {"1.5", true, 7},
               {" 4", true, 7},
               {"99999999999999999999", true, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Request r;
    if (c.present) r.query = {{"n", c.value}};
    EXPECT_EQ(parseIntParam(r, "n", 7), c.want);
  }
}

// Zones heavy enough that the export hands its sink several chunks: each carries
// a jagged star of 4000 vertices that simplification keeps.
void insertHeavyZones(int n) {
  ExecSQL(fmt::format(
      "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,"
      " valid_from, is_current, created_at, updated_at, geometry)"
      " SELECT 'telia_twf', 'telia', 'H-' || i, 'fixed_price', 'Zon ' || i, 'h',"
      " jsonb_build_object('tillhorand', 'S' || i), now(), true, now(), now(),"
      " (SELECT ST_SetSRID(ST_MakePolygon(ST_AddPoint(line, ST_StartPoint(line))), 4326) FROM"
      "  (SELECT ST_MakeLine(ARRAY(SELECT ST_MakePoint(13 + i + (0.5 - 0.05 * (k % 2)) * cos(2 * pi() * k / 4000),"
      "   55 + (0.5 - 0.05 * (k % 2)) * sin(2 * pi() * k / 4000)) FROM generate_series(0, 3999) AS k)) AS line) l)"
      " FROM generate_series(1, {}) AS i",
      n));
}

TEST_F(NetworkHandlerTest, ZoneStreamWholeAndCut) {
  insertHeavyZones(6);
  NetworkHandler h([] { return nullptr; }, storage_);
  {
    testsupport::LogCapture logs;
    Request r;
    Response res = h.StreamTWFZones(r);
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
    EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff");
    std::string body;
    EXPECT_TRUE(res.stream([&](std::string_view chunk) {
      body.append(chunk);
      return true;
    }));
    EXPECT_EQ(json::parse(body).size(), 6u);
    auto lines = logs.With("streamed TWF zones");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0])["count"], 6);
  }

  {
    // A request deadline that has passed (the write time-out counted from the
    // request) does not cut the export: each write has its own.
    Request r;
    r.ctx = core::Context::Background().WithTimeout(std::chrono::milliseconds(50));
    Response res = h.StreamTWFZones(r);
    ASSERT_FALSE(r.ctx.WaitFor(std::chrono::hours(1)));
    std::string body;
    EXPECT_TRUE(res.stream([&](std::string_view chunk) {
      body.append(chunk);
      return true;
    }));
    EXPECT_EQ(json::parse(body).size(), 6u);
  }

  // The request ends after the first chunk: the stream reports the body cut, and
  // the log says how far it got.
  testsupport::LogCapture logs;
  Request r;
  r.ctx = core::Context::Background().WithCancel();
  Response res = h.StreamTWFZones(r);
  std::string body;
  const bool complete = res.stream([&](std::string_view chunk) {
    body.append(chunk);
    r.ctx.Cancel();
    return true;
  });
  EXPECT_FALSE(complete);
  ASSERT_FALSE(body.empty());
  EXPECT_NE(body.back(), ']');
  auto lines = logs.With("error streaming TWF zones");
  ASSERT_EQ(lines.size(), 1u);
  const json line = json::parse(lines[0]);
  EXPECT_EQ(line["level"], "error");
  EXPECT_LT(line["count"].get<int>(), 6);
  EXPECT_EQ(line["error"], "context canceled");
  EXPECT_TRUE(logs.With("streamed TWF zones").empty());
}

}  // namespace
}  // namespace korvane::handlers
