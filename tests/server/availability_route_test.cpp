// The availability route in the assembled server on a seeded database: behind the
// API key, POST only, and every query type answered end to end from the cached
// CESAR2 tables, the hub mapping, the CESAR2 areas with their products and the
// station graph the server loaded; and the TWF result of addresses from the AF34
// cache and through the lookup queue.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "internal/server/server.hpp"
#include "tests/server/assembled_server.hpp"
#include "tests/server/raw_http.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/local_redis.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::RawConnection;

constexpr const char* kPath = "/api/v1/pricing/availability";
const std::string kKeyHeader = "X-API-Key: key-1\r\nContent-Type: application/json\r\n";

// Two organisations with a node each at Storgatan 12 in Lund (same designation);
// a CESAR2 area of organisation 100 around them whose linked product is A; a hub of
// organisation 100 reached from its node; organisation 200 has only product B, not
// linked to any area. The graph holds one presence station near the nodes.
constexpr const char* kSeed = R"(
  INSERT INTO network_nodes (station_id, has_presence, node_type, lat, lon) VALUES ('POP', true, 'O', 55.71, 13.2);
  INSERT INTO cached_nodes (backend, backend_id, org_backend_id, node_type, name, dp_oid, connection_state,
      property_designation, street, postal_code, city, latitude, longitude, synced_at) VALUES
    ('cesar2', '2904-40', '100', 'connection', 'Nod 100', 40, 0, 'LUND KLOSTRET 1:2', 'Storgatan 12', '222 22',
     'LUND', 55.7, 13.19, now()),
    ('cesar2', '2904-41', '200', 'connection', 'Nod 200', 41, 1, 'LUND KLOSTRET 1:2', 'Storgatan 12', '222 22',
     'LUND', 55.7001, 13.1901, now());
  INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,
      valid_from, is_current, created_at, updated_at, synced_at, geometry)
    VALUES ('cesar2_dark_fiber', 'cesar2', '2913-77', 'dark_fiber', 'Lund centrum', 'h', '{"org_unit_id": "100"}',
      now(), true, now(), now(), '2025-06-01T12:00:00Z', ST_MakeEnvelope(13.0, 55.0, 14.0, 56.0, 4326));
  INSERT INTO cached_products (backend, backend_id, org_backend_id, product_type, name, dp_oid, dp_otype,
      price_monthly, synced_at) VALUES
    ('cesar2', '2920-500', '100', 'dark_fiber', 'Produkt A', 500, 2920, 900, now()),
    ('cesar2', '2920-501', '200', 'dark_fiber', 'Produkt B', 501, 2920, 700, now());
  INSERT INTO cached_area_node_links (link_type, area_dp_oid, area_dp_otype, target_dp_oid, target_dp_otype)
    VALUES ('product_dark_fiber', 77, 2913, 500, 2920);
  INSERT INTO provider_node_mappings (backend, org_backend_id, dp_oid, dp_otype, node_type, name, city, created_at,
      updated_at) VALUES ('cesar2', '100', 30, 2915, 'hub', 'Hubb Lund', 'Lund', now(), now());
  INSERT INTO cached_node_nearest_links (source_dp_oid, source_dp_otype, target_dp_oid, target_dp_otype)
    VALUES (40, 2904, 30, 2915);
)";

class AvailabilityRouteTest : public testing::AssembledServerTest {
 protected:
  void SetUp() override {
    testsupport::TruncateTables({"cached_nodes", "cached_products", "cached_area_node_links",
                                 "cached_node_nearest_links", "provider_node_mappings", "fiber_areas", "network_edges",
                                 "network_nodes", "telia_af34_cache"});
    testsupport::ExecSQL(kSeed);
    AssembledServerTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    config_.BackendLogging.Enabled = false;
    config_.Backends.Telia.Enabled = false;
    config_.APIAuth.Enabled = true;
    config_.APIAuth.Keys = {{"key-1", "tests"}};
    server_ = startServer();
    ASSERT_GT(server_->Port(), 0);
  }
  void TearDown() override {
    EXPECT_TRUE(stopServer().has_value());
    AssembledServerTest::TearDown();
    // Other tests of this binary share the database and expect no TWF zone, AF34
    // row or queue item of ours.
    testsupport::TruncateTables(
        {"fiber_areas", "telia_af34_cache", "bff_lookup_queue", "price_list_items", "price_list_sections"});
  }
};

const json* providerOf(const json& result, std::string_view org) {
  for (const auto& p : result["providers"]) {
    if (p.value("org_id", "") == org) return &p;
  }
  return nullptr;
}

TEST_F(AvailabilityRouteTest, GuardedPostOnly) {
  RawConnection c(server_->Port());
  auto res = c.Do("POST", kPath, "", R"({"queries":[{"type":"point","lat":55.7,"lon":13.19}]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
  res = c.Do("GET", kPath, "", "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);
  res = c.Do("POST", kPath, kKeyHeader, R"({"queries":[]})");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(res->body,
            "{\"success\":false,\"error\":{\"code\":\"API_ERROR\",\"message\":\"queries is required and must not be "
            "empty\"}}\n");
}

TEST_F(AvailabilityRouteTest, EveryQueryTypeEndToEnd) {
  RawConnection c(server_->Port());
  auto res = c.Do("POST", kPath, kKeyHeader,
                  R"({"queries":[)"
                  R"({"type":"address","value":"Storgatan 12","postal_code":"22222","ref":"addr"},)"
                  R"({"type":"point","lat":55.7,"lon":13.19,"ref":"pt"},)"
                  R"({"type":"property","value":"LUND KLOSTRET 1:2","city":"Lund","ref":"prop"},)"
                  R"({"type":"address","value":"Storgatan 12","ref":"nopostal"}]})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const json body = json::parse(res->body);
  EXPECT_FALSE(body.contains("success"));
  EXPECT_EQ(body["data"]["meta"], (json{{"total", 4}, {"queued", 0}}));
  const json& results = body["data"]["results"];
  ASSERT_EQ(results.size(), 4u);

  // Exact address: one result per organisation; the area, its product and the hub
  // belong to 100 only; 200 falls back to its own catalogue.
  const json& addr = results[0];
  EXPECT_EQ(addr["ref"], "addr");
  EXPECT_EQ(addr["query_type"], "address");
  EXPECT_EQ(addr["resolved"], true);
  EXPECT_FALSE(addr.contains("data_quality_notes"));
  ASSERT_EQ(addr["providers"].size(), 2u);
  const json* p100 = providerOf(addr, "100");
  const json* p200 = providerOf(addr, "200");
  ASSERT_TRUE(p100 && p200);
  EXPECT_EQ((*p100)["confidence"], "cached");
  EXPECT_EQ((*p100)["queried_at"], "2025-06-01T12:00:00Z");
  EXPECT_EQ((*p100)["connection_node"], (json{{"name", "Nod 100"},
                                              {"property_designation", "LUND KLOSTRET 1:2"},
                                              {"connection_state", "onnet"},
                                              {"lat", 55.7},
                                              {"lon", 13.19}}));
  EXPECT_EQ((*p100)["hub"], (json{{"name", "Hubb Lund"},
                                  {"dp_oid", 30},
                                  {"node_role", "hub"},
                                  {"city", "Lund"},
                                  {"source", "curated_mapping"}}));
  EXPECT_EQ((*p100)["areas"], (json::array({{{"name", "Lund centrum"}, {"area_type", "dark_fiber"}}})));
  ASSERT_EQ((*p100)["products"].size(), 1u);
  EXPECT_EQ((*p100)["products"][0]["name"], "Produkt A");
  EXPECT_EQ((*p100)["products"][0]["access_mrc"], 900);
  EXPECT_TRUE((*p100)["products"][0]["access_otc"].is_null());
  EXPECT_EQ((*p100)["transport"], (json{{"status", "mapped"}, {"path", {"POP"}}}));
  EXPECT_EQ((*p200)["connection_node"]["connection_state"], "offnet");
  EXPECT_FALSE(p200->contains("hub"));
  EXPECT_FALSE(p200->contains("areas"));
  ASSERT_EQ((*p200)["products"].size(), 1u);
  EXPECT_EQ((*p200)["products"][0]["name"], "Produkt B");
  EXPECT_TRUE((*p200)["queried_at"].is_string());

  // A point: the nearest nodes, with their distance; no hub, no catalogue.
  const json& pt = results[1];
  ASSERT_EQ(pt["providers"].size(), 2u);
  const json* near100 = providerOf(pt, "100");
  ASSERT_TRUE(near100);
  EXPECT_EQ((*near100)["nearest_node"]["match"], "nearby_point");
  EXPECT_EQ((*near100)["nearest_node"]["distance_m"], 0);
  EXPECT_EQ((*near100)["nearest_node"]["dp_oid"], 40);
  EXPECT_FALSE(near100->contains("hub"));
  EXPECT_EQ((*near100)["products"].size(), 1u);  // from the area at the point
  const json* near200 = providerOf(pt, "200");
  ASSERT_TRUE(near200);
  EXPECT_GT((*near200)["nearest_node"]["distance_m"].get<double>(), 0);
  EXPECT_EQ((*near200)["products"], json::array());

  // A property designation in its municipality.
  const json& prop = results[2];
  EXPECT_EQ(prop["resolved"], true);
  ASSERT_EQ(prop["providers"].size(), 2u);
  EXPECT_EQ((*providerOf(prop, "100"))["connection_node"]["name"], "Nod 100");

  // An address without postal code finds no node and says why.
  const json& nopostal = results[3];
  EXPECT_EQ(nopostal["resolved"], false);
  EXPECT_TRUE(nopostal["providers"].is_null());
  EXPECT_EQ(nopostal["data_quality_notes"],
            json::array({"address query missing postal_code: CESAR2 lookup requires it (no spatial fallback for the "
                         "address-keyed node cache)"}));
}

// A TWF zone around the Lund nodes with its station POP, priced for Multi User at
// 36 months in category P4, and a cached address there.
const std::string kTWFSeed = testsupport::ReadTestData("server/testdata/sql/twf_lund.sql");

// Without the Telia client there is no synchronous search: a cached address is
// priced from its row at once, an uncached one is queued and priced from the row
// the queue worker (played here by a thread) writes and the database announces.
TEST_F(AvailabilityRouteTest, AddressesArePricedFromTheCacheAndThroughTheQueue) {
  testsupport::TruncateTables({"bff_lookup_queue", "price_list_items", "price_list_sections"});
  testsupport::ExecSQL(kTWFSeed);

  std::jthread worker([] {
    pqxx::connection conn(testsupport::TestDatabase().ConnectionString());
    const bool queued = testsupport::Eventually([&conn] {
      pqxx::nontransaction tx(conn);
      return !tx.exec(
                    "SELECT 1 FROM bff_lookup_queue WHERE street = 'Storgatan' AND street_number = '14'"
                    " AND priority_tier = 1")
                  .empty();
    });
    if (queued) {
      testsupport::ExecSQL(
          "INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id,"
          " twf_connection_point, twf_o_node, twf_capacity_color, twf_offers, source, updated_at) VALUES"
          " ('STORGATAN', '14', '', 'LUND', '', 'P-14', 'NTP-2', 'POP', 2, 'Multi User MRC=P4', 'af34-queue', now())");
    }
  });

  RawConnection c(server_->Port());
  auto res = c.Do("POST", kPath, kKeyHeader,
                  R"({"queries":[)"
                  R"({"type":"address","value":"Storgatan 12","city":"Lund","lat":55.7,"lon":13.19,"ref":"cached"},)"
                  R"({"type":"address","value":"Storgatan 14","city":"Lund","lat":55.7,"lon":13.19,"ref":"queued"}]})");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const json results = json::parse(res->body)["data"]["results"];
  ASSERT_EQ(results.size(), 2u);
  const std::pair<const char*, const char*> want[] = {{"cached", "green"}, {"queued", "yellow"}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(want[i].first);
    const json* twf = nullptr;
    for (const auto& p : results[i]["providers"]) {
      if (p["provider"] == "telia_twf") twf = &p;
    }
    ASSERT_TRUE(twf) << results[i].dump();
    EXPECT_EQ((*twf)["confidence"], "ntp_confirmed");
    EXPECT_EQ((*twf)["data_source"], "af34_cache");
    EXPECT_EQ((*twf)["ntp"]["status"], want[i].second);
    EXPECT_FALSE(twf->contains("bff_pending"));
    EXPECT_EQ((*twf)["products"],
              json::parse(R"([{"type":"dark_fiber","name":"Multi User","access_otc":0,"access_mrc":400,)"
                          R"("currency":"SEK","direct_order":false,"term_months":36,"subtype":"multi_user",)"
                          R"("bm_path":{"feasible":true,"reason":"ok","delivery_node":"POP"}}])"));
    EXPECT_EQ((*twf)["transport"], (json{{"status", "mapped"}, {"path", {"POP"}}}));
    EXPECT_EQ((*twf)["zone"], (json{{"name", "Lund 4"},
                                    {"area_type", "fixed_price"},
                                    {"price_category", "P4"},
                                    {"engangsniva", "2"},
                                    {"access_point_station", "POP"}}));
  }
}

}  // namespace
}  // namespace korvane::server
