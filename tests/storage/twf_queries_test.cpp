// The TWF zone and price lookups against small fixtures in the real database.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/storage/storage_fixture.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::storage {
namespace {

using testing::TestContext;
using testing::TestStorage;
using testsupport::ExecSQL;

// The tests insert fixed section ids and expect exact results, so SetUp empties every table they
// write to. Rows left by an earlier test would otherwise join the lookups, for example as a second
// zone over the same point.
class TWFQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TruncateTables({"fiber_areas", "telia_af34_cache", "price_list_items", "price_list_sections"});
  }
};

// Builds one complete INSERT ending in a semicolon, so several calls can be joined with + and sent
// in a single ExecSQL. The template puts quotes round id and area_type, but pastes name and
// properties as raw SQL: the caller passes either a quoted literal or a bare NULL. Nothing is
// escaped, so id and area_type must hold no single quote. The box is min longitude, min latitude,
// max longitude, max latitude.
std::string twfZoneSQL(const std::string& id, const std::string& area_type, const std::string& properties,
                       const std::string& name = "'Zon'", const std::string& box = "13.0, 55.0, 14.0, 56.0") {
  return fmt::format(
      "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,"
      " valid_from, is_current, created_at, updated_at, geometry) VALUES ('telia_twf', 'telia', '{}', '{}', {},"
      " 'h', {}, now(), true, now(), now(), ST_MakeEnvelope({}, 4326));",
      id, area_type, name, properties, box);
}

TEST_F(TWFQueriesTest, LookupTWFZone) {
  // Z-offer and Z-fixed-2 share the default box, and Z-fixed-1 is a small box inside it. Z-fixed-2
  // is inserted before Z-fixed-1, so plain insertion order would not give the expected winner. The
  // remaining zones sit at separate longitudes (15, 17, 19 and 21), so a point there meets exactly
  // one of them.
  ExecSQL(
      twfZoneSQL("Z-offer", "offer", R"('{"priskategori": "A"}')") +
      twfZoneSQL("Z-fixed-2", "fixed_price",
                 R"('{"priskategori": "B", "engangsniv": "2", "manadsniva": "C", "tillhorand": "ST1", "x": [1]}')") +
      twfZoneSQL("Z-fixed-1", "fixed_price", R"('{"priskategori": "X"}')", "'Zon'", "13.5, 55.5, 13.6, 55.6") +
      twfZoneSQL("Z-manadsniva", "fixed_price", R"('{"manadsniva": "2", "tillhorand": 7}')", "'Zon'",
                 "15.0, 55.0, 16.0, 56.0") +
      twfZoneSQL("Z-numeric", "fixed_price", R"('{"priskategori": 3, "manadsniva": "D"}')", "'Zon'",
                 "17.0, 55.0, 18.0, 56.0") +
      twfZoneSQL("Z-null", "fixed_price", "NULL", "'Zon'", "19.0, 55.0, 20.0, 56.0") +
      twfZoneSQL("Z-noname", "fixed_price", "'{}'", "NULL", "21.0, 55.0, 22.0, 56.0"));

  // Two fixed_price zones hold the point: the lower provider area id wins, every time.
  auto zone = TestStorage().LookupTWFZone(TestContext(), 55.55, 13.55);
  // The result has two layers: the outer one tells an answer from an error, the inner one a zone
  // from no zone. Both are asserted before the double dereference.
  ASSERT_TRUE(zone.has_value()) << zone.error().Message();
  ASSERT_TRUE(zone->has_value());
  EXPECT_EQ((*zone)->ProviderAreaID, "Z-fixed-1");

  // The call takes latitude first, while the boxes list longitude first. Longitude 13.2 lies
  // outside the small box from 13.5 to 13.6, so only Z-fixed-2 and Z-offer hold this point.
  zone = TestStorage().LookupTWFZone(TestContext(), 55.2, 13.2);
  ASSERT_TRUE(zone.has_value()) << zone.error().Message();
  ASSERT_TRUE(zone->has_value());
  // Refers into the local result, so that variable must not be assigned again while z is in use.
  const TWFZone& z = **zone;
  EXPECT_EQ(z.ProviderAreaID, "Z-fixed-2");  // fixed_price sorts before offer
  EXPECT_EQ(z.Name, "Zon");
  EXPECT_EQ(z.AreaType, "fixed_price");
  // With a string under priskategori, that value is the price category and manadsniva is reported
  // separately. The cases below cover zones where priskategori gives no string.
  EXPECT_EQ(z.PriceCategory, "B");
  EXPECT_EQ(z.Engangsniva, "2");
  EXPECT_EQ(z.Manadsniva, "C");
  EXPECT_EQ(z.AccessPointStation, "ST1");
  // A property without a field of its own stays reachable by key, and a non-string value comes
  // back as its JSON text.
  EXPECT_EQ(*z.Properties.Find("x"), "[1]");

  // The price category falls back to manadsniva. At 15.5 priskategori is absent, so "2" is taken;
  // at 17.5 it is the number 3, which does not count as a string, so "D" is taken. A numeric
  // tillhorand, 7 in the first zone, likewise gives an empty station.
  struct Case {
    double lon;
    std::string price_category, station;
  } cases[] = {{15.5, "2", ""}, {17.5, "D", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lon);
    auto got = TestStorage().LookupTWFZone(TestContext(), 55.5, c.lon);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->PriceCategory, c.price_category);
    EXPECT_EQ((*got)->AccessPointStation, c.station);
  }

  // A point outside every box is a successful lookup with an empty inner value, not an error.
  auto none = TestStorage().LookupTWFZone(TestContext(), 60.0, 13.5);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());

  // NULL properties fail the lookup with the parse prefix. Z-noname below, whose properties are an
  // empty object, passes that step and fails on its NULL name under the general lookup prefix
  // instead.
  auto null_props = TestStorage().LookupTWFZone(TestContext(), 55.5, 19.5);
  ASSERT_FALSE(null_props.has_value());
  EXPECT_TRUE(null_props.error().Message().starts_with("parse zone properties: ")) << null_props.error().Message();

  auto no_name = TestStorage().LookupTWFZone(TestContext(), 55.5, 21.5);
  ASSERT_FALSE(no_name.has_value());
  EXPECT_TRUE(no_name.error().Message().starts_with("lookup TWF zone: ")) << no_name.error().Message();
}

// Takes the item rows as raw SQL tuples in the column order of the INSERT, separated by commas
// with none at the end. Each call also inserts the four sections with fixed ids, so a test passes
// all its items in one call.
void prices(const std::string& values) {
  ExecSQL(
      "INSERT INTO price_list_sections (id, section_code) VALUES (1, 'twf_access'), (2, 'otc_inkoppling'),"
      " (3, 'otc_anslutning'), (4, 'other');"
      "INSERT INTO price_list_items (section_id, product_code, fee_category, price_category, offering,"
      " connection_type, contract_months, amount, engangsniv, item_name_sv, is_active, valid_until) VALUES " +
      values);
}

TEST_F(TWFQueriesTest, LookupTWFAccessMRCs) {
  // Each row that must be ignored would change the result if it got through. The 400, 500 and 600
  // rows are for 12 months and exceed 300, so the highest-price rule would pick them; the 700 row
  // would add length 24, and the inactive and expired rows would add length 60. The row with
  // category 'a' shows that the category is matched with its case.
  prices(
      "(1, 'twf', 'recurring', 'A', 'multi_user', 'first_fiber', 12, 300, NULL, 'x', true, NULL),"
      "(1, 'twf', 'recurring', 'A', 'multi_user', 'first_fiber', 36, 250, NULL, 'x', true, NULL),"
      // A duplicate length: the higher price is taken, whatever the row order.
      "(1, 'twf', 'recurring', 'A', 'multi_user', 'first_fiber', 36, 275, NULL, 'x', true, NULL),"
      "(1, 'twf', 'recurring', 'A', 'multi_user', 'first_fiber', 60, 100, NULL, 'x', false, NULL),"
      "(1, 'twf', 'recurring', 'A', 'multi_user', 'first_fiber', 60, 101, NULL, 'x', true, now() - interval '1 day'),"
      "(1, 'twf', 'recurring', 'A', 'singel_user', 'first_fiber', 12, 400, NULL, 'x', true, NULL),"
      "(1, 'twf', 'recurring', 'a', 'multi_user', 'first_fiber', 12, 500, NULL, 'x', true, NULL),"
      "(1, 'twf', 'one_time', 'A', 'multi_user', 'first_fiber', 12, 600, NULL, 'x', true, NULL),"
      "(1, 'other', 'recurring', 'A', 'multi_user', 'first_fiber', 24, 700, NULL, 'x', true, NULL)");
  auto got = TestStorage().LookupTWFAccessMRCs(TestContext(), "A", "multi_user", "first_fiber");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, (TWFPriceByMonths{{12, 300}, {36, 275}}));

  // A category without prices gives an empty map, not an error.
  auto none = TestStorage().LookupTWFAccessMRCs(TestContext(), "Z", "multi_user", "first_fiber");
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(TWFQueriesTest, LookupTWFOTCFees) {
  prices(
      "(2, 'twf', 'one_time', NULL, NULL, NULL, 12, 1000, '1', 'x', true, NULL),"
      // Connection fees of another level: used when the zone's own level has none.
      "(2, 'twf', 'one_time', NULL, NULL, NULL, 36, 900, '3', 'x', true, NULL),"
      "(2, 'twf', 'one_time', NULL, NULL, NULL, 12, 1200, '3', 'x', true, NULL),"
      "(3, 'twf', 'one_time', NULL, NULL, NULL, 12, 5000, '1', 'x', true, NULL),"
      "(3, 'twf', 'one_time', NULL, NULL, NULL, 36, 4000, '1', 'x', true, NULL),"
      "(3, 'twf', 'one_time', NULL, NULL, NULL, 12, 7000, '2', 'x', true, NULL),"
      "(4, 'twf', 'one_time', NULL, NULL, NULL, 12, 9999, '1', 'x', true, NULL),"
      "(3, 'twf', 'recurring', NULL, NULL, NULL, 24, 8888, '1', 'x', true, NULL)");
  // The first map comes from section 2, the second from section 3. Section 2 falls back per
  // contract length: level 1 keeps its own 1000 for 12 months, though level 3 has 1200, and
  // borrows 900 for 36. Level 2 has no section 2 row, so it gets 1200 rather than 1000 for 12
  // months. Section 3 never borrows: level 2 has no 36 months, and level 3 gets an empty map. The
  // 9999 and 8888 rows must appear nowhere.
  struct Case {
    const char* level;
    TWFOTCFees want;
  } cases[] = {
      {"1", {{{12, 1000}, {36, 900}}, {{12, 5000}, {36, 4000}}}},
      {"2", {{{12, 1200}, {36, 900}}, {{12, 7000}}}},
      {"3", {{{12, 1200}, {36, 900}}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    auto got = TestStorage().LookupTWFOTCFees(TestContext(), c.level);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

// Here onode is raw SQL, either a quoted literal or the bare word NULL, and that exact text
// decides two other columns. NULL leaves the FQN and the fixed price NULL as well; anything else
// gives 'FQN/' plus the node and a fixed price of true. An empty literal therefore still yields
// "FQN/" and true.
std::string twfAF34SQL(const std::string& point, const std::string& street, const std::string& number,
                       const std::string& entrance, const std::string& city, const std::string& onode,
                       const std::string& source = "csv") {
  return fmt::format(
      "INSERT INTO telia_af34_cache (street, street_number, entrance, city, point_id, twf_o_node, twf_o_node_fqn,"
      " twf_fixed_price, source) VALUES ('{}', '{}', '{}', '{}', '{}', {}, {}, {}, '{}');",
      street, number, entrance, city, point, onode, onode == "NULL" ? "NULL" : "'FQN/' || " + onode,
      onode == "NULL" ? "NULL" : "true", source);
}

TEST_F(TWFQueriesTest, LookupTWFAvailability) {
  ExecSQL(twfAF34SQL("P-long", "STORGATAN NORRA", "12", "", "UMEÅ", "'O1'") +
          twfAF34SQL("P-exact", "STORGATAN", "12", "", "UMEÅ", "'O2'") +
          twfAF34SQL("P-neg", "STORGATAN", "12", "", "UMEÅ", "NULL", "af34-not-found") +
          twfAF34SQL("P-entr", "STORGATAN", "12", "A", "UMEÅ", "'O3'") +
          twfAF34SQL("P-only-long", "BYGATAN VÄSTRA", "5", "", "LUND", "''") +
          twfAF34SQL("P-pct", "100% VÄGEN", "1", "", "LUND", "'O4'") +
          twfAF34SQL("P-1000", "1000 VÄGEN", "1", "", "LUND", "'O5'") +
          twfAF34SQL("P-underscore", "A_B", "1", "", "LUND", "'O6'") +
          twfAF34SQL("P-axb", "AXB", "1", "", "LUND", "'O7'") +
          twfAF34SQL("P-aa", "ÅGATAN ÖSTRA", "2", "", "LUND", "'O8'") +
          twfAF34SQL("P-z", "ZGATAN", "2", "", "LUND", "'O9'"));
  // An expected nullopt means that no row matches. Number and city must match in full, ignoring
  // case, so "12a" does not find "12", while the street may be a prefix. For Bygatan the stored
  // node is an empty string: the first flag is false even though the FQN and the fixed price are
  // filled in. An empty street is a prefix of every street, so both P-aa and P-z fit number 2 in
  // Lund, and P-aa is expected.
  struct Case {
    const char* street;
    const char* number;
    const char* city;
    std::optional<TWFAvailability> want;
  } cases[] = {
      // The exact street wins over a longer one, a positive row over a negative one,
      // no entrance over an entrance.
      {"storgatan", "12", "umeå", TWFAvailability{true, "P-exact", "O2", "FQN/O2", true}},
      {"Storgatan Norra", "12", "Umeå", TWFAvailability{true, "P-long", "O1", "FQN/O1", true}},
      {"Bygatan", "5", "lund", TWFAvailability{false, "P-only-long", "", "FQN/", true}},
      {"storgatan", "12a", "umeå", std::nullopt},
      {"storgatan", "12", "lund", std::nullopt},
      // Wildcards in the caller's street match only themselves.
      {"100%", "1", "lund", TWFAvailability{true, "P-pct", "O4", "FQN/O4", true}},
      {"%", "1", "lund", std::nullopt},
      {"a_b", "1", "lund", TWFAvailability{true, "P-underscore", "O6", "FQN/O6", true}},
      // Letters beyond ASCII, in the street and right after the prefix.
      {"ågatan", "2", "lund", TWFAvailability{true, "P-aa", "O8", "FQN/O8", true}},
      {"ågatan ö", "2", "lund", TWFAvailability{true, "P-aa", "O8", "FQN/O8", true}},
      {"z", "2", "lund", TWFAvailability{true, "P-z", "O9", "FQN/O9", true}},
      {"", "2", "lund", TWFAvailability{true, "P-aa", "O8", "FQN/O8", true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.street) + " " + c.number + " " + c.city);
    auto got = TestStorage().LookupTWFAvailability(TestContext(), c.street, c.number, c.city);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }

  // Without a positive row the negative one answers, with no fibre.
  ExecSQL("DELETE FROM telia_af34_cache WHERE point_id IN ('P-exact', 'P-entr', 'P-long')");
  // P-long had to be deleted too, because "storgatan" is also a prefix of its street and its
  // positive row would have won. The NULL columns of P-neg come back as empty strings and false.
  auto neg = TestStorage().LookupTWFAvailability(TestContext(), "storgatan", "12", "umeå");
  ASSERT_TRUE(neg.has_value());
  EXPECT_EQ(*neg, (TWFAvailability{false, "P-neg", "", "", false}));
}

// Each lookup must put its own prefix on a storage failure, so that the message tells which query
// failed.
TEST_F(TWFQueriesTest, Failures) {
  Storage& closed = testing::ClosedStorage();
  const auto ctx = TestContext();
  struct Case {
    // An owned string, because each message is read from a temporary result that is gone once the
    // table is built. Calling error() without a check relies on every lookup failing against the
    // closed storage.
    std::string got;
    const char* want_prefix;
  } cases[] = {
      {closed.LookupTWFZone(ctx, 1, 2).error().Message(), "lookup TWF zone: "},
      {closed.LookupTWFAccessMRCs(ctx, "A", "b", "c").error().Message(), "lookup TWF MRCs: "},
      {closed.LookupTWFOTCFees(ctx, "1").error().Message(), "lookup TWF OTC fees: "},
      {closed.LookupTWFAvailability(ctx, "a", "1", "b").error().Message(), "lookup TWF availability: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want_prefix);
    EXPECT_TRUE(c.got.starts_with(c.want_prefix)) << c.got;
  }
}

}  // namespace
}  // namespace korvane::storage
