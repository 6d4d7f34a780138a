// The cached CESAR2 availability queries against small fixtures in the real database.

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/storage/storage_fixture.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::storage {
namespace {

using testing::TestContext;
using testing::TestStorage;
using testsupport::ExecSQL;

// The defaults describe one complete address, so a test names only the fields it is about.
// Designated initializers must follow the order of declaration here.
struct NodeRow {
  std::string backend_id;
  std::string city = "LUND";
  std::string street = "Storgatan 1";
  std::string postal_code = "222 22";
  std::string designation = "Lund 1:1";
  std::int64_t dp_oid = 40;
};

// Every node gets the backend cesar2, the organisation 100, the connection state 0 and the same
// coordinates. The values are pasted into the SQL text, so they must not contain a single quote.
void insertNode(const NodeRow& n) {
  ExecSQL(fmt::format(
      "INSERT INTO cached_nodes (backend, backend_id, org_backend_id, node_type, name, dp_oid, connection_state,"
      " property_designation, street, postal_code, city, latitude, longitude, synced_at)"
      " VALUES ('cesar2', '{}', '100', 'connection', 'Nod {}', {}, 0, '{}', '{}', '{}', '{}', 55.7, 13.19, now())",
      n.backend_id, n.backend_id, n.dp_oid, n.designation, n.street, n.postal_code, n.city));
}

// Keeps the order of the result, so comparing with a list also checks the sorting of the query.
std::vector<std::string> ids(const std::vector<AvailabilityNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.BackendID);
  return out;
}

// The tests share one database and count exact results, so the tables they fill are emptied before
// each of them.
class AvailabilityQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TruncateTables({"cached_nodes", "cached_products", "cached_area_node_links",
                                 "cached_node_nearest_links", "provider_node_mappings", "fiber_areas"});
  }
};

// The designation must match exactly, including case, while the city ignores case but must match
// as a whole: "Lunds kommun" is not found for "lund".
TEST_F(AvailabilityQueriesTest, FindNodesByProperty) {
  insertNode({.backend_id = "a", .city = "LUND"});
  insertNode({.backend_id = "b", .city = "Lunds kommun"});
  insertNode({.backend_id = "c", .city = "lund", .designation = "Lund 1:2"});
  // Nodes d and e form a pair, as do f and g: read as a pattern, "50%" would also match "500", and
  // "l_nd" would also match "LAND".
  insertNode({.backend_id = "d", .city = "50%", .designation = "X 1"});
  insertNode({.backend_id = "e", .city = "500", .designation = "X 1"});
  insertNode({.backend_id = "f", .city = "L_ND", .designation = "X 2"});
  insertNode({.backend_id = "g", .city = "LAND", .designation = "X 2"});
  insertNode({.backend_id = "h", .city = "HÄLLESJÖ ÅSARNE", .street = "Östra Ågärdesvägen 4", .designation = "Y 1"});
  // Has the same designation and city as node a but another backend, so finding it would show that
  // the query is not limited to cesar2.
  ExecSQL(
      "INSERT INTO cached_nodes (backend, backend_id, node_type, name, property_designation, city, synced_at)"
      " VALUES ('telia', 't', 'connection', 'T', 'Lund 1:1', 'LUND', now())");
  struct Case {
    const char* designation;
    const char* city;
    std::vector<std::string> want;
  } cases[] = {
      {"Lund 1:1", "lund", {"a"}},
      {"Lund 1:1", "LUND", {"a"}},
      {"lund 1:1", "lund", {}},
      {"Lund 1:1", "Lund%", {}},
      {"Lund 1:1", "nowhere", {}},
      // Wildcards in the caller's text match only themselves.
      {"X 1", "50%", {"d"}},
      {"X 2", "l_nd", {"f"}},
      // Case folds for å, ä and ö too (the cluster's locale); accents still count.
      {"Y 1", "hällesjö åsarne", {"h"}},
      {"Y 1", "Hällesjö Åsarne", {"h"}},
      {"Y 1", "hallesjo asarne", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.designation) + " / " + c.city);
    auto got = TestStorage().FindNodesByProperty(TestContext(), c.designation, c.city);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(ids(*got), c.want);
  }
}

// Reads every column back once with a value and once, after an UPDATE, as NULL.
TEST_F(AvailabilityQueriesTest, NodeColumnsAndNullSubstitutes) {
  // Inserted without city, street, coordinates, dp_oid or connection state.
  ExecSQL(
      "INSERT INTO cached_nodes (backend, backend_id, org_backend_id, node_type, name, property_designation,"
      " postal_code, synced_at) VALUES ('cesar2', '2904-7', '100', 'connection', 'Bare', 'P 1', '111 11', now())");
  insertNode({.backend_id = "full", .designation = "P 2"});
  auto bare = TestStorage().FindNodesByProperty(TestContext(), "P 1", "");
  ASSERT_TRUE(bare.has_value());
  // city NULL never matches a pattern.
  EXPECT_TRUE(bare->empty());

  // The postal code is stored as "222 22" and asked for as "22222": blanks are ignored in the
  // comparison, but the stored form is returned.
  auto got = TestStorage().FindNodeByExactAddress(TestContext(), "Storgatan 1", "22222");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  const AvailabilityNode& n = (*got)[0];
  EXPECT_EQ(n.BackendID, "full");
  EXPECT_EQ(n.Name, "Nod full");
  EXPECT_EQ(n.PropertyDesignation, "P 2");
  EXPECT_EQ(n.Street, "Storgatan 1");
  EXPECT_EQ(n.PostalCode, "222 22");
  EXPECT_EQ(n.City, "LUND");
  EXPECT_EQ(n.ConnectionState, 0);
  EXPECT_DOUBLE_EQ(n.Latitude, 55.7);
  EXPECT_DOUBLE_EQ(n.Longitude, 13.19);
  EXPECT_EQ(n.OrgBackendID, "100");
  EXPECT_EQ(n.DpOid, 40);
  // This search has no reference point, so the distance stays unset rather than zero.
  EXPECT_FALSE(n.DistanceM.has_value());

  // Street and postal code keep their values, because the lookup below needs them to find the row
  // again.
  ExecSQL(
      "UPDATE cached_nodes SET connection_state = NULL, dp_oid = NULL, latitude = NULL,"
      " property_designation = NULL, city = NULL WHERE backend_id = 'full'");
  got = TestStorage().FindNodeByExactAddress(TestContext(), "Storgatan 1", "22222");
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  // An unknown state reads as -1, because 0 is a state that nodes really store, as the first half
  // of this test shows.
  EXPECT_EQ((*got)[0].ConnectionState, -1);
  EXPECT_EQ((*got)[0].DpOid, 0);
  EXPECT_EQ((*got)[0].Latitude, 0);
  EXPECT_EQ((*got)[0].PropertyDesignation, "");
  EXPECT_EQ((*got)[0].City, "");
}

// A node whose name or organisation is NULL (only an outside write stores one)
// reads with "" there, through every finder, and the other nodes of the address
// are still found.
TEST_F(AvailabilityQueriesTest, NullNameOrOrganisationReadsEmpty) {
  // All three nodes share the default address and coordinates, so each finder must return all of
  // them.
  insertNode({.backend_id = "named", .dp_oid = 41});
  insertNode({.backend_id = "noname", .dp_oid = 42});
  insertNode({.backend_id = "noorg", .dp_oid = 43});
  ExecSQL("UPDATE cached_nodes SET name = NULL WHERE backend_id = 'noname'");
  ExecSQL("UPDATE cached_nodes SET org_backend_id = NULL WHERE backend_id = 'noorg'");
  const auto ctx = TestContext();
  // The four finders run while this table is built, and the loop only examines the stored results.
  struct Case {
    const char* finder;
    core::Result<std::vector<AvailabilityNode>> got;
  } cases[] = {
      {"by property", TestStorage().FindNodesByProperty(ctx, "Lund 1:1", "lund")},
      {"by address", TestStorage().FindNodesByAddress(ctx, "Storgatan", "22222")},
      {"by exact address", TestStorage().FindNodeByExactAddress(ctx, "Storgatan 1", "22222")},
      {"nearest", TestStorage().FindNearestNodes(ctx, 55.7, 13.19, 100, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.finder);
    ASSERT_TRUE(c.got.has_value()) << c.got.error().Message();
    // The finders do not share one order, so the rows are turned into text and sorted. An empty
    // part between two bars is a NULL that was read as "".
    std::vector<std::string> seen;
    for (const auto& n : *c.got) {
      seen.push_back(n.BackendID + "|" + n.Name + "|" + n.OrgBackendID);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"named|Nod named|100", "noname||100", "noorg|Nod noorg|"}));
  }
}

// Matches the start of the street without regard to case and the postal code without regard to
// blanks, then sorts by the stored street. STORGATAN 3 comes before Storgatan 12 because capitals
// sort ahead of small letters, so case counts in the order though not in the match.
TEST_F(AvailabilityQueriesTest, FindNodesByAddress) {
  insertNode({.backend_id = "a", .street = "Storgatan 12", .postal_code = "123 45"});
  insertNode({.backend_id = "b", .street = "STORGATAN 3", .postal_code = "12345"});
  insertNode({.backend_id = "c", .street = "Storgatsbacken 1", .postal_code = "123 45"});
  // Same street as node a but another postal code, so it must stay out of every result.
  insertNode({.backend_id = "d", .street = "Storgatan 12", .postal_code = "543 21"});
  // Read as a pattern, "100%" would match both this street and the next one; only this one
  // contains the percent sign itself.
  insertNode({.backend_id = "e", .street = "100% Gatan 1", .postal_code = "123 45"});
  insertNode({.backend_id = "f", .street = "1000 Gatan 1", .postal_code = "123 45"});
  insertNode({.backend_id = "g", .city = "HÄLLESJÖ ÅSARNE", .street = "Östra Ågärdesvägen 4", .postal_code = "123 45"});
  struct Case {
    const char* prefix;
    const char* postal;
    std::vector<std::string> want;  // street order
  } cases[] = {
      {"storgatan", "12345", {"b", "a"}},
      {"Storgat", "1 2 3 4 5", {"b", "a", "c"}},
      {"Storgatan", "99999", {}},
      {"Storg_tan", "12345", {}},
      {"100%", "12345", {"e"}},
      {"%", "12345", {}},
      {"östra ågärdesv", "12345", {"g"}},
      {"ÖSTRA ÅGÄRDESVÄGEN 4", "12345", {"g"}},
      {"Ostra", "12345", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.prefix) + " / " + c.postal);
    auto got = TestStorage().FindNodesByAddress(TestContext(), c.prefix, c.postal);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(ids(*got), c.want);
  }
}

// Both sides are compared without blanks and case, and the postal code also without its SE-
// prefix. Nodes a and b are thus the same address in different spelling, while node c lacks the B
// and must not be found.
TEST_F(AvailabilityQueriesTest, FindNodeByExactAddress) {
  insertNode({.backend_id = "a", .street = "bergsgatan12b", .postal_code = "12345"});
  insertNode({.backend_id = "b", .street = "  BERGSGATAN 12 B  ", .postal_code = "SE-123 45"});
  insertNode({.backend_id = "c", .street = "Bergsgatan 12", .postal_code = "123 45"});
  insertNode({.backend_id = "d", .city = "HÄLLESJÖ ÅSARNE", .street = "Östra Ågärdesvägen 4", .postal_code = "12345"});
  // A row without a street, there to show that the search for an empty street further down does
  // not pick it up.
  ExecSQL(
      "INSERT INTO cached_nodes (backend, backend_id, org_backend_id, node_type, name, postal_code, synced_at)"
      " VALUES ('cesar2', 'nostreet', '1', 'connection', 'N', '12345', now())");
  // The spelling of the postal code in the request must not matter either, so all three forms give
  // the same two nodes.
  for (const char* postal : {"123 45", "12345", "SE-123 45"}) {
    SCOPED_TRACE(postal);
    auto got = TestStorage().FindNodeByExactAddress(TestContext(), "Bergsgatan 12 B", postal);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    // Ordered by the stored street: the blank-padded upper-case one first.
    EXPECT_EQ(ids(*got), (std::vector<std::string>{"b", "a"}));
  }
  auto swedish = TestStorage().FindNodeByExactAddress(TestContext(), " ÖSTRA ÅGÄRDESVÄGEN 4", "123 45");
  ASSERT_TRUE(swedish.has_value()) << swedish.error().Message();
  EXPECT_EQ(ids(*swedish), (std::vector<std::string>{"d"}));
  ASSERT_EQ(swedish->size(), 1u);
  // The comparison ignores spelling, but the columns come back exactly as stored.
  EXPECT_EQ((*swedish)[0].City, "HÄLLESJÖ ÅSARNE");
  EXPECT_EQ((*swedish)[0].Street, "Östra Ågärdesvägen 4");

  // An empty street finds nothing, even though the postal code fits several nodes.
  auto none = TestStorage().FindNodeByExactAddress(TestContext(), "", "12345");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(AvailabilityQueriesTest, FindNearestNodes) {
  // Nodes placed at geodesic distances from the query point with ST_Project.
  auto place = [](const std::string& id, double metres, double azimuth_deg) {
    // ST_MakePoint takes the longitude first, while FindNearestNodes takes the latitude first.
    // ST_Project works on the geography type, so the distance is in metres along the ellipsoid;
    // the azimuth is given in degrees and converted to radians.
    ExecSQL(fmt::format(
        "WITH p AS (SELECT ST_Project(ST_SetSRID(ST_MakePoint(18.0, 59.0), 4326)::geography, {}, radians({}))::geometry"
        " AS g) INSERT INTO cached_nodes (backend, backend_id, org_backend_id, node_type, name, latitude, longitude,"
        " synced_at) SELECT 'cesar2', '{}', '1', 'connection', 'N', ST_Y(g), ST_X(g), now() FROM p",
        metres, azimuth_deg, id));
  };
  // These two lie 0.1 metres on either side of the 500 metre radius, so an inexact distance
  // formula would include the wrong one or lose the right one.
  place("far", 500.1, 0);
  place("edge", 499.9, 90);
  place("mid", 250, 180);
  // The twins have the same position and are inserted with b first. That a is expected first shows
  // that ties are settled by the id and not by insertion order.
  place("twin-b", 100, 45);
  place("twin-a", 100, 45);
  place("near", 10, 270);
  // Latitude without longitude: no location, never found.
  ExecSQL(
      "INSERT INTO cached_nodes (backend, backend_id, node_type, name, latitude, synced_at)"
      " VALUES ('cesar2', 'nolocation', 'connection', 'N', 59.0, now())");

  // Expected from the nearest outwards, with the node at 500.1 metres left out.
  auto got = TestStorage().FindNearestNodes(TestContext(), 59.0, 18.0, 500, 10);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(ids(*got), (std::vector<std::string>{"near", "twin-a", "twin-b", "mid", "edge"}));
  for (const auto& n : *got) {
    ASSERT_TRUE(n.DistanceM.has_value());
  }
  // Within a centimetre of the distance at which the node was placed.
  EXPECT_NEAR(*(*got)[0].DistanceM, 10, 0.01);
  EXPECT_NEAR(*(*got)[4].DistanceM, 499.9, 0.01);

  // The limit applies after sorting, so it keeps the nearest nodes, and it cuts between the twins
  // in the same order as above.
  auto limited = TestStorage().FindNearestNodes(TestContext(), 59.0, 18.0, 500, 2);
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(ids(*limited), (std::vector<std::string>{"near", "twin-a"}));

  // PostgreSQL rejects a negative LIMIT with an error, but the finder has to answer with an empty
  // list.
  auto none = TestStorage().FindNearestNodes(TestContext(), 59.0, 18.0, 500, -1);
  ASSERT_TRUE(none.has_value()) << none.error().Message();
  EXPECT_TRUE(none->empty());

  auto elsewhere = TestStorage().FindNearestNodes(TestContext(), 65.0, 20.0, 500, 10);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_TRUE(elsewhere->empty());
}

// properties and geometry are inserted as SQL expressions, so the caller supplies the quotes, a
// function call or NULL. The other text values are quoted here.
void insertArea(const std::string& provider, const std::string& area_id, const std::string& properties,
                const std::string& geometry, bool current = true, const std::string& source_type = "cesar2_dark_fiber",
                const std::string& area_type = "dark_fiber") {
  ExecSQL(fmt::format(
      "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,"
      " valid_from, is_current, created_at, updated_at, geometry)"
      " VALUES ('{}', '{}', '{}', '{}', 'Area {}', 'h', {}, now(), {}, now(), now(), {})",
      source_type, provider, area_id, area_type, area_id, properties, current ? "true" : "false", geometry));
}

constexpr const char* kSquare = "ST_MakeEnvelope(13.0, 55.0, 14.0, 56.0, 4326)";

// Three areas should be found. The other four each differ in one respect that must exclude them:
// not current, another provider, no geometry, or a place that does not cover the point.
TEST_F(AvailabilityQueriesTest, FindCESAR2AreasAtPoint) {
  insertArea("cesar2", "2913-77", R"('{"org_unit_id": "100", "note": "<x>"}')", kSquare);
  // An id that is not a pair of numbers and properties that are NULL: the area is still returned,
  // with zeros and no properties.
  insertArea("cesar2", "noid", "NULL", kSquare);
  insertArea("cesar2", "1-2", "'[1, 2]'", kSquare);
  insertArea("cesar2", "old", "'{}'", kSquare, false);
  insertArea("telia", "TWF-1", "'{}'", kSquare, true, "telia_twf", "fixed_price");
  insertArea("cesar2", "nogeom", "'{}'", "NULL");
  insertArea("cesar2", "elsewhere", "'{}'", "ST_MakeEnvelope(20.0, 60.0, 21.0, 61.0, 4326)");

  auto got = TestStorage().FindCESAR2AreasAtPoint(TestContext(), 55.5, 13.5);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // Sorted here so that the indexed checks below do not depend on the order of the query.
  std::sort(got->begin(), got->end(), [](const auto& a, const auto& b) { return a.ProviderAreaID < b.ProviderAreaID; });
  ASSERT_EQ(got->size(), 3u);
  EXPECT_EQ((*got)[0].ProviderAreaID, "1-2");
  EXPECT_EQ((*got)[0].DpOtype, 1);
  EXPECT_EQ((*got)[0].DpOid, 2);
  EXPECT_FALSE((*got)[0].Properties.has_value());  // an array is no object
  EXPECT_EQ((*got)[1].ProviderAreaID, "2913-77");
  EXPECT_EQ((*got)[1].DpOtype, 2913);
  EXPECT_EQ((*got)[1].DpOid, 77);
  EXPECT_EQ((*got)[1].AreaType, "dark_fiber");
  EXPECT_EQ((*got)[1].Name, "Area 2913-77");
  ASSERT_TRUE((*got)[1].Properties.has_value());
  EXPECT_EQ((*got)[1].Properties->String("org_unit_id"), "100");
  // The characters < and > must come back unchanged.
  EXPECT_EQ((*got)[1].Properties->String("note"), "<x>");
  EXPECT_EQ((*got)[2].ProviderAreaID, "noid");
  EXPECT_EQ((*got)[2].DpOtype, 0);
  EXPECT_EQ((*got)[2].DpOid, 0);
  EXPECT_FALSE((*got)[2].Properties.has_value());

  // On the boundary is not inside.
  auto boundary = TestStorage().FindCESAR2AreasAtPoint(TestContext(), 55.5, 13.0);
  ASSERT_TRUE(boundary.has_value());
  EXPECT_TRUE(boundary->empty());
}

void insertProduct(const std::string& backend_id, std::int64_t dp_oid, int dp_otype, const std::string& org,
                   const std::string& backend = "cesar2") {
  ExecSQL(
      fmt::format("INSERT INTO cached_products (backend, backend_id, org_backend_id, product_type, name, dp_oid,"
                  " dp_otype, synced_at) VALUES ('{}', '{}', '{}', 'dark_fiber', 'Produkt {}', {}, {}, now())",
                  backend, backend_id, org, backend_id, dp_oid, dp_otype));
}

// An area and its target are each identified by an id together with a type; neither number is
// enough alone, as the product test shows.
void link(const std::string& type, std::int64_t area, int area_type, std::int64_t target, int target_type) {
  ExecSQL(
      fmt::format("INSERT INTO cached_area_node_links (link_type, area_dp_oid, area_dp_otype, target_dp_oid,"
                  " target_dp_otype) VALUES ('{}', {}, {}, {}, {})",
                  type, area, area_type, target, target_type));
}

// Sorts the ids, so the order of the query does not matter. Duplicates are kept, and a product
// returned twice would therefore fail the comparison.
std::vector<std::string> productIDs(std::vector<CachedProductRow> rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.BackendID);
  std::sort(out.begin(), out.end());
  return out;
}

// A product is found when a product link leads to it from one of the given areas and both the id
// and the type match at each end.
TEST_F(AvailabilityQueriesTest, FindProductsForAreas) {
  insertProduct("2950-1", 1, 2950, "100");
  insertProduct("2950-2", 2, 2950, "100");
  insertProduct("2951-3", 3, 2951, "200");
  insertProduct("2952-4", 4, 2952, "100");
  // Has the same id and type as product 2950-1 but another backend, so a join on those two alone
  // would return it as well.
  insertProduct("t-1", 1, 2950, "100", "telia");
  link("product_mono", 10, 2913, 1, 2950);
  link("product_pair", 11, 2913, 1, 2950);  // same product through a second area
  link("product_light", 11, 2913, 3, 2951);
  link("meetme", 10, 2913, 2, 2950);        // not a product link
  link("product_mono", 10, 2912, 2, 2950);  // same id, other area type
  // No case asks for area 12, so product 2952-4 must not appear in any result.
  link("product_wdm", 12, 2913, 4, 2952);
  link("product_mono", 10, 2913, 3, 2950);  // type does not match the product's

  struct Case {
    const char* name;
    std::vector<AreaRef> areas;
    std::vector<std::string> want;
  } cases[] = {
      {"one area", {{10, 2913}}, {"2950-1"}},
      {"two areas sharing a product", {{10, 2913}, {11, 2913}}, {"2950-1", "2951-3"}},
      {"area type counts", {{10, 2912}}, {"2950-2"}},
      {"unknown area", {{99, 2913}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two areas that lead to the same product must give it once: areas 10 and 11 together yield
    // 2950-1 and 2951-3.
    auto got = TestStorage().FindProductsForAreas(TestContext(), c.areas);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(productIDs(*got), c.want);
  }

  // No areas: no statement at all, so even a closed pool answers.
  auto none = testing::ClosedStorage().FindProductsForAreas(TestContext(), {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(AvailabilityQueriesTest, ProductColumnsAndDefaults) {
  insertProduct("2950-1", 1, 2950, "100");
  // A product without a name is read with an empty one, not as a failed lookup.
  ExecSQL("UPDATE cached_products SET currency = NULL, name = NULL");
  ExecSQL(
      "INSERT INTO cached_products (backend, backend_id, org_backend_id, product_type, name, dp_oid, dp_otype,"
      " dp_subtype, price_onetime, price_monthly, currency, direct_order, connection_state, contract_months,"
      " service_level, fiber_redundant, delivery_days, synced_at) VALUES ('cesar2', '2950-9', '100',"
      " 'dark_fiber', 'Full', 9, 2950, 2, 12000, 850.5, 'EUR', true, 'On net', 36, 'SL2', true, 20, now())");
  auto got = TestStorage().FindProductsByOrg(TestContext(), "100");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  std::sort(got->begin(), got->end(), [](const auto& a, const auto& b) { return a.BackendID < b.BackendID; });
  // Members that are not set here keep their defaults, which is what the NULL columns of the row
  // must read as. The currency is the exception: NULL reads as SEK.
  CachedProductRow bare;
  bare.BackendID = "2950-1";
  bare.OrgBackendID = "100";
  bare.ProductType = "dark_fiber";
  bare.Name = "";
  bare.Currency = "SEK";
  bare.DpOid = 1;
  EXPECT_EQ((*got)[0], bare);
  // Filled by position, so a change in the order of the members of CachedProductRow must be
  // repeated here.
  CachedProductRow full{"2950-9", "100", "dark_fiber", "Full", 12000, 850.5, "EUR", true,
                        9,        2,     "On net",     36,     "SL2", true,  20};
  EXPECT_EQ((*got)[1], full);

  link("product_mono", 10, 2913, 1, 2950);
  auto by_area = TestStorage().FindProductsForAreas(TestContext(), std::vector<AreaRef>{{10, 2913}});
  ASSERT_TRUE(by_area.has_value()) << by_area.error().Message();
  ASSERT_EQ(by_area->size(), 1u);
  // The lookup by area must fill a row exactly as the lookup by organisation does, substitutes
  // included.
  EXPECT_EQ((*by_area)[0], bare);

  auto other = TestStorage().FindProductsByOrg(TestContext(), "999");
  ASSERT_TRUE(other.has_value());
  EXPECT_TRUE(other->empty());
}

TEST_F(AvailabilityQueriesTest, LookupHubForNode) {
  auto mapping = [](const std::string& backend, const std::string& org, std::int64_t dp_oid, const std::string& name) {
    ExecSQL(
        fmt::format("INSERT INTO provider_node_mappings (backend, org_backend_id, dp_oid, dp_otype, node_type,"
                    " name, city, created_at, updated_at) VALUES ('{}', '{}', {}, 2915, 'hub', '{}', 'Lund', now(),"
                    " now())",
                    backend, org, dp_oid, name));
  };
  auto nearest = [](std::int64_t source, std::int64_t target) {
    ExecSQL(
        fmt::format("INSERT INTO cached_node_nearest_links (source_dp_oid, source_dp_otype, target_dp_oid,"
                    " target_dp_otype) VALUES ({}, 2904, {}, 2915)",
                    source, target));
  };
  // Hub 30 is mapped and linked before hub 20, so the expected answer of 20 shows that the lowest
  // dp_oid wins and not the first row stored.
  mapping("cesar2", "100", 30, "Hub 30");
  mapping("cesar2", "100", 20, "Hub 20");
  mapping("cesar2", "200", 40, "Hub 40");
  mapping("telia", "100", 10, "Telia hub");
  nearest(1, 30);
  nearest(1, 20);
  // Id 10 is lower still, but its mapping belongs to the telia backend, so it must be passed over.
  nearest(1, 10);
  nearest(2, 40);

  auto hub = TestStorage().LookupHubForNode(TestContext(), "100", 1);
  ASSERT_TRUE(hub.has_value()) << hub.error().Message();
  // Two levels: the outer value says that the query ran, the inner one that a hub was found.
  ASSERT_TRUE(hub->has_value());
  EXPECT_EQ(**hub, (HubMapping{20, "Hub 20", "hub", "", "", "Lund", ""}));

  // The hub of node 2 belongs to organisation 200, node 3 has no link, and organisation 300 has no
  // mapping. Each case is a normal empty answer and not an error.
  struct Case {
    const char* org;
    std::int64_t node;
  } absent[] = {{"100", 2}, {"100", 3}, {"300", 1}};
  for (const auto& c : absent) {
    SCOPED_TRACE(c.node);
    auto got = TestStorage().LookupHubForNode(TestContext(), c.org, c.node);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_FALSE(got->has_value());
  }
}

// Each query runs on a closed pool and must return an error that names the operation. Only the
// prefix is compared, since the text after it comes from below.
TEST_F(AvailabilityQueriesTest, Failures) {
  Storage& closed = testing::ClosedStorage();
  const auto ctx = TestContext();
  // The area list passed here must not be empty, because an empty one is answered without touching
  // the pool and gives no error.
  struct Case {
    std::string got;
    const char* want_prefix;
  } cases[] = {
      {closed.FindNodesByProperty(ctx, "a", "b").error().Message(), "find nodes by property: "},
      {closed.FindNodesByAddress(ctx, "a", "b").error().Message(), "find nodes by address: "},
      {closed.FindNodeByExactAddress(ctx, "a", "b").error().Message(), "find node by exact address: "},
      {closed.FindNearestNodes(ctx, 1, 2, 500, 10).error().Message(), "find nearest nodes: "},
      {closed.FindCESAR2AreasAtPoint(ctx, 1, 2).error().Message(), "find CESAR2 areas at point: "},
      {closed.FindProductsForAreas(ctx, {{1, 2}}).error().Message(), "find products for areas: "},
      {closed.FindProductsByOrg(ctx, "1").error().Message(), "find products by org: "},
      {closed.LookupHubForNode(ctx, "1", 2).error().Message(), "lookup hub for node: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_prefix);
    EXPECT_TRUE(c.got.starts_with(c.want_prefix)) << c.got;
  }
}

}  // namespace
}  // namespace korvane::storage
