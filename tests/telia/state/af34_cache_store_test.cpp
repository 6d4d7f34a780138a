// The AF34 cache store against the real table: what each write stores, column by
// column, what each lookup finds, and the batch's all-or-nothing contract.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/backend/telia/state/af34_cache_table.hpp"
#include "internal/storage/pool/parameters.hpp"
#include "tests/support/test_database.hpp"
#include "tests/telia/db_support.hpp"

namespace korvane::telia {
namespace {

using namespace testing;

// The columns of the row of `point_id`, each as text or "NULL", joined by "|".
std::string columns(const std::string& point_id, const std::string& list) {
  // Each item of the list becomes one coalesced text: "street, entrance" gives
  // coalesce((street)::text, 'NULL') || '|' || coalesce((entrance)::text, 'NULL'). An empty string
  // therefore shows as nothing between two bars, while a NULL shows as the word.
  std::string select;
  std::size_t start = 0;
  // The list is cut at every comma, so an item may be an expression but must not contain a comma
  // itself. After the last item end is list.size() and start becomes one more, which ends the
  // loop.
  while (start <= list.size()) {
    const auto end = std::min(list.find(',', start), list.size());
    std::string col = list.substr(start, end - start);
    while (!col.empty() && col.front() == ' ') col.erase(0, 1);
    // The inner parentheses make the cast apply to the whole item. Without them, twf_refreshed_at
    // = updated_at would cast only its right-hand side.
    select += (select.empty() ? "" : " || '|' || ") + std::string("coalesce((") + col + ")::text, 'NULL')";
    start = end + 1;
  }
  return QueryValue("SELECT " + select + " FROM telia_af34_cache WHERE point_id = '" + point_id + "'");
}

// Fills the address and the point id and leaves the rest at the record's defaults. Tests that need
// a negative row or another origin set Source afterwards; without that the store writes csv.
AF34CacheRow addressRow(std::string point_id, std::string street = "STORGATAN", std::string number = "12",
                        std::string entrance = "", std::string city = "UMEÅ") {
  AF34CacheRow r;
  r.Street = std::move(street);
  r.StreetNumber = std::move(number);
  r.Entrance = std::move(entrance);
  r.City = std::move(city);
  r.PointID = std::move(point_id);
  return r;
}

// A row as the portal writes it: TWF access, other products, copper, FMO, the
// portal's reply.
AF34CacheRow portalRow(std::string point_id) {
  // The free counts are 3 and 0 on purpose, so that a 0 lost or turned into NULL shows up.
  // TWFFreeCapacityKnown is not set here, because it is worked out on reading.
  AF34CacheRow r = addressRow(std::move(point_id));
  r.PostalCode = "90325";
  r.TWFConnectionPoint = "NTP 7";
  r.TWFONode = "UMA01";
  r.TWFONodeFQN = "SE.UMA01";
  r.TWFDeliveryNormal = 20;
  r.TWFFixedPrice = true;
  r.TWFClass = "B";
  r.TWFCapacityColor = 1;
  r.TWFOffers = "Multi User MRC=3 NRC=1";
  r.TWFWalkway = "W1";
  r.TWCMaxBandwidth = 1000;
  r.CopperCoverageArea = "UMA";
  r.CopperLineLength = "1200 m";
  r.CopperCabinet = "KC1";
  r.CoordX = 7088000;
  r.CoordY = 1720000;
  r.RawResponse = R"({"accesses": [1, 2]})";
  r.TWFFreeSingle = 3;
  r.TWFFreePair = 0;
  r.FiberArea = "FMO-1";
  r.FiberAreaPhase = "Eftermarknadsfas";
  r.FiberAreaProducts = std::vector<std::string>{"Villa", "Fastighet"};
  r.FiberAreaOrderable = true;
  r.Source = "bff-sync";
  return r;
}

// Each test starts with an empty table and goes through the store for its writes, then checks the
// stored text with columns() or the decoded record with lookup().
class AF34CacheStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TruncateTables({"telia_af34_cache"}); }

  // An ASSERT cannot be used in a function that returns a value, so a failed lookup is recorded
  // and an empty record returned. The caller's own comparisons may then fail as well.
  AF34CacheRow lookup(const std::string& point_id) {
    auto got = store_.LookupByPointID(TestContext(), point_id);
    EXPECT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_TRUE(got.has_value() && got->has_value()) << point_id;
    return got.has_value() && got->has_value() ? **got : AF34CacheRow{};
  }

  // The ASSERT leaves this helper only, so the test goes on after a failed write, with the failure
  // recorded.
  void upsert(const AF34CacheRow& row) {
    auto st = store_.Upsert(TestContext(), row);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
  }

  void merge(const AF34CacheRow& row) {
    auto st = store_.UpsertAF34SearchRow(TestContext(), row);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
  }

  AF34CacheStore store_ = NewAF34CacheStore(TestPool());
};

// Every statement spells its columns from the one list: it must be the table's,
// in the table's order, which is also the record's.
TEST(AF34CacheTableTest, ColumnListIsTheTable) {
  // Joined without spaces to match string_agg in the query below. Adding, moving or renaming a
  // column in the table without the same change in kAF34CacheColumns fails here.
  std::string list;
  for (const std::string_view column : kAF34CacheColumns) {
    list += (list.empty() ? "" : ",") + std::string(column);
  }
  EXPECT_EQ(list, QueryValue("SELECT string_agg(column_name, ',' ORDER BY ordinal_position) "
                             "FROM information_schema.columns WHERE table_name = 'telia_af34_cache'"));
  // These lists carry a space after each comma, so "id, street, " is exactly 12 characters. The
  // checks look at the ends of the lists, where a wrong start or a dropped column would show.
  EXPECT_EQ(detail::kAF34ReadColumns.substr(0, 12), "id, street, ");
  EXPECT_EQ(kAF34ColumnsAfterID.substr(0, 8), "street, ");
  EXPECT_TRUE(kAF34ColumnsAfterID.ends_with(", imported_at, updated_at, twf_refreshed_at"));
  EXPECT_TRUE(detail::kAF34WriteColumns.ends_with(", source, updated_at, twf_refreshed_at"));
  // The point id identifies the row being upserted, so it must not be among the columns an update
  // sets.
  EXPECT_EQ(detail::kAF34FullUpsertSet.find("point_id"), std::string_view::npos);
}

// A count of 0 is a known answer and NULL is no answer. Writing drops both counts when there is no
// connection point, and reading calls the capacity known only when both counts are there.
TEST_F(AF34CacheStoreTest, FreeCountsNullVersusZero) {
  struct Case {
    const char* name;
    std::string connection_point;
    std::optional<std::int64_t> single, pair;
    const char* stored;  // twf_free_single|twf_free_pair
    bool known;
  } cases[] = {
      {"no connection point", "", 5, 5, "NULL|NULL", false},
      {"zeros beside a connection point", "NTP", 0, 0, "0|0", true},
      {"values", "NTP", 4, 2, "4|2", true},
      {"unknown counts", "NTP", std::nullopt, std::nullopt, "NULL|NULL", false},
      {"one unknown", "NTP", 0, std::nullopt, "0|NULL", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the point id, so each case has its own row and no truncation is
    // needed between them.
    AF34CacheRow r = addressRow(c.name);
    r.TWFConnectionPoint = c.connection_point;
    r.TWFFreeSingle = c.single;
    r.TWFFreePair = c.pair;
    upsert(r);
    EXPECT_EQ(columns(c.name, "twf_free_single, twf_free_pair"), c.stored);
    const AF34CacheRow got = lookup(c.name);
    EXPECT_EQ(got.TWFFreeCapacityKnown, c.known);
    if (c.known) {
      EXPECT_EQ(got.TWFFreeSingle, c.single);
      EXPECT_EQ(got.TWFFreePair, c.pair);
    }
  }
  // Written outside the store: a NULL beside a 0 reads as unknown.
  testsupport::ExecSQL(
      "INSERT INTO telia_af34_cache (street, street_number, city, point_id, twf_connection_point, twf_free_pair, "
      "source) VALUES ('S', '1', 'C', 'half', 'NTP', 0, 'csv')");
  // The missing count does not wipe out the other one: the pair still reads as 0, and callers must
  // look at TWFFreeCapacityKnown before they trust the two together.
  const AF34CacheRow half = lookup("half");
  EXPECT_FALSE(half.TWFFreeCapacityKnown);
  EXPECT_FALSE(half.TWFFreeSingle.has_value());
  EXPECT_EQ(half.TWFFreePair, 0);
}

// Zero, false and empty values mostly mean "not given" and are stored as NULL, but not for every
// column. The postal code and the entrance stay empty strings, which is why the expected text ends
// in three bars before csv.
TEST_F(AF34CacheStoreTest, UpsertWriteConventions) {
  AF34CacheRow r = addressRow("P1");
  r.TWFFixedPrice = true;                            // without an O-node: NULL
  r.FiberAreaOrderable = true;                       // without a fibre area: NULL
  r.FiberAreaProducts = std::vector<std::string>{};  // an empty array, not NULL
  r.TWFDeliveryNormal = 0;                           // NULL
  r.TWFClass = "";                                   // NULL
  upsert(r);
  EXPECT_EQ(columns("P1",
                    "twf_fixed_price, fiber_area_orderable, fiber_area_products, twf_delivery_normal, "
                    "twf_class, raw_response, postal_code, entrance, source"),
            "NULL|NULL|{}|NULL|NULL|NULL|||csv");
  // A row that is not negative gets its refresh time from the same write as updated_at. The
  // comparison would show NULL, not true, if either time were missing.
  EXPECT_EQ(columns("P1", "twf_refreshed_at = updated_at, imported_at IS NOT NULL"), "true|true");

  const AF34CacheRow got = lookup("P1");
  EXPECT_FALSE(got.TWFRefreshedAt == std::nullopt);
  EXPECT_EQ(got.RawResponse, "");
  // The empty array comes back as a list with no elements, distinct from nullopt, which stands for
  // a NULL column.
  ASSERT_TRUE(got.FiberAreaProducts.has_value());
  EXPECT_TRUE(got.FiberAreaProducts->empty());

  // A portal row reads back as written, products with quotes and commas included.
  AF34CacheRow p = portalRow("P2");
  p.FiberAreaProducts = std::vector<std::string>{"Villa, \"plus\"", "back\\slash", "Fastighet"};
  upsert(p);
  AF34CacheRow back = lookup("P2");
  EXPECT_EQ(back.FiberAreaProducts, p.FiberAreaProducts);
  EXPECT_EQ(back.TWFFixedPrice, true);
  EXPECT_EQ(back.FiberAreaOrderable, true);
  EXPECT_EQ(back.RawResponse, R"({"accesses": [1, 2]})");
  // The id and the three times are set when the row is stored, so they are cleared before the
  // records are compared whole. The known flag goes the other way: it is derived from the counts 3
  // and 0 on reading, so the expected record gets it by hand.
  back.ID = 0;
  back.ImportedAt = back.UpdatedAt = core::kZeroTime;
  back.TWFRefreshedAt.reset();
  p.TWFFreeCapacityKnown = true;
  EXPECT_EQ(back, p);
}

TEST_F(AF34CacheStoreTest, NegativeRowHasNoRefreshTimeAndSwedishPointID) {
  // The id is NF, street, number, entrance and city joined by dashes, upper-cased with Å, Ä and Ö
  // included. The empty entrance keeps its place, hence the two dashes after 4.
  const std::string id = NegativeCachePointID("Åsgränd", "4", "", "Växjö");
  EXPECT_EQ(id, "NF-ÅSGRÄND-4--VÄXJÖ");
  AF34CacheRow r = addressRow(id, "Åsgränd", "4", "", "Växjö");
  r.Source = std::string(kSourceAF34NotFound);
  upsert(r);
  // The source is what marks the row as negative. It still gets an updated_at, but no refresh
  // time, since nothing was confirmed about the address.
  EXPECT_EQ(columns(id, "twf_refreshed_at, updated_at IS NOT NULL, source"), "NULL|true|af34-not-found");
  const AF34CacheRow got = lookup(id);
  EXPECT_EQ(got.PointID, id);
  EXPECT_FALSE(got.TWFRefreshedAt.has_value());
}

TEST_F(AF34CacheStoreTest, ThreeWritesKeepWhatEachShould) {
  // 1. The portal writes a complete row.
  upsert(portalRow("P1"));
  // Both values belong to the first insert. They are compared after each later write, so a delete
  // followed by an insert would not pass for an update.
  const std::string first_ids = columns("P1", "id, imported_at");

  // 2. An AF34 answer with an FMO area but no copper, an empty postal code and no
  // coordinates.
  AF34CacheRow af34 = addressRow("P1", "Storgatan", "12", "", "Umeå");
  af34.FiberArea = "FMO-2";
  af34.FiberAreaPhase = "";
  af34.FiberAreaProducts = std::vector<std::string>{"Villa"};
  af34.RawResponse = R"({"Status":"yes"})";
  af34.Source = std::string(kSourceAF34Sync);
  merge(af34);
  // The merge takes the new spelling of the address but keeps 90325, since an empty postal code
  // says nothing. The TWF columns are left alone, the free counts 3 and 0 among them.
  EXPECT_EQ(columns("P1",
                    "street, city, postal_code, twf_connection_point, twf_o_node, twf_free_single, "
                    "twf_free_pair, twf_offers, twc_max_bandwidth, twf_refreshed_at IS NOT NULL"),
            "Storgatan|Umeå|90325|NTP 7|UMA01|3|0|Multi User MRC=3 NRC=1|1000|true");
  // No coverage area was given and both coordinates were 0, so the stored copper group and
  // coordinates stay.
  EXPECT_EQ(columns("P1", "copper_coverage_area, copper_line_length, copper_cabinet, coord_x, coord_y"),
            "UMA|1200 m|KC1|7088000|1720000");
  // A new fibre area replaces its group as a whole. The empty phase becomes NULL instead of
  // keeping Eftermarknadsfas, and the true stored for FMO-1 is not carried over to FMO-2.
  EXPECT_EQ(columns("P1", "fiber_area, fiber_area_phase, fiber_area_products, fiber_area_orderable, source"),
            "FMO-2|NULL|{Villa}|NULL|af34-sync");
  // The AF34 reply is added under its own key, af34_soap, next to the portal's members, so neither
  // reply overwrites the other.
  EXPECT_EQ(columns("P1", "raw_response"), R"({"accesses": [1, 2], "af34_soap": {"Status": "yes"}})");
  EXPECT_EQ(columns("P1", "id, imported_at"), first_ids);

  // 3. The portal again: the whole row is what it says, the AF34 member gone.
  AF34CacheRow again = portalRow("P1");
  again.CopperCoverageArea = "";
  again.CopperLineLength = "";
  again.CopperCabinet = "";
  again.CoordX = 0;
  again.TWFFreeSingle.reset();
  again.Source = std::string(kSourceBFF);
  upsert(again);
  // Upsert keeps nothing from before, unlike the merge. Emptied copper fields and the coordinate
  // of 0 become NULL, FMO-1 is back, and the raw reply has lost af34_soap. The unset single count
  // is NULL while the pair stays 0, so each count is written on its own.
  EXPECT_EQ(columns("P1",
                    "street, city, copper_coverage_area, copper_line_length, coord_x, coord_y, fiber_area, "
                    "fiber_area_orderable, twf_free_single, twf_free_pair, raw_response, source"),
            R"(STORGATAN|UMEÅ|NULL|NULL|NULL|1720000|FMO-1|true|NULL|0|{"accesses": [1, 2]}|bff)");
  EXPECT_EQ(columns("P1", "id, imported_at"), first_ids);
}

// Shows which columns the merge treats as one unit. The copper columns follow the coverage area:
// UMB without a length gives UMB|NULL|NULL, since the old 1200 m belonged to UMA. The coordinates
// are separate, so a new Y of 42 leaves the stored X in place.
TEST_F(AF34CacheStoreTest, MergeUpsertGroups) {
  struct Case {
    const char* name;
    std::function<void(AF34CacheRow&)> change;
    const char* cols;
    const char* want;
  } cases[] = {
      {"copper station without line length stores NULL length", [](AF34CacheRow& r) { r.CopperCoverageArea = "UMB"; },
       "copper_coverage_area, copper_line_length, copper_cabinet", "UMB|NULL|NULL"},
      {"no copper keeps the group", [](AF34CacheRow&) {}, "copper_coverage_area, copper_line_length, copper_cabinet",
       "UMA|1200 m|KC1"},
      {"coordinates of 0 keep, others replace", [](AF34CacheRow& r) { r.CoordY = 42; }, "coord_x, coord_y",
       "7088000|42"},
      {"postal code replaced when given", [](AF34CacheRow& r) { r.PostalCode = "90100"; }, "postal_code", "90100"},
      {"no fibre area keeps the group and orderability", [](AF34CacheRow&) {},
       "fiber_area, fiber_area_phase, fiber_area_products, fiber_area_orderable",
       "FMO-1|Eftermarknadsfas|{Villa,Fastighet}|true"},
      {"no raw reply stores null", [](AF34CacheRow& r) { r.RawResponse = ""; }, "raw_response",
       R"({"accesses": [1, 2], "af34_soap": null})"},
      {"entrance and street replaced",
       [](AF34CacheRow& r) {
         r.Entrance = "B";
         r.Street = "Storg.";
       },
       "street, entrance", "Storg.|B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses P1, so the table is emptied and the portal row written anew; otherwise one
    // case would merge into the result of the one before.
    testsupport::TruncateTables({"telia_af34_cache"});
    upsert(portalRow("P1"));
    AF34CacheRow r = addressRow("P1");
    r.RawResponse = R"({"ErrorCode":"000"})";
    r.Source = std::string(kSourceAF34Queue);
    // The change is applied after the defaults, so a case can also take the raw reply away. The
    // key is then still written, with a JSON null.
    c.change(r);
    merge(r);
    EXPECT_EQ(columns("P1", c.cols), c.want);
  }
}

// With no stored row the merge inserts one. The reply is wrapped in af34_soap even though there is
// nothing to merge it with, so readers find it in the same place either way. There is no refresh
// time, because no TWF data came with the row.
TEST_F(AF34CacheStoreTest, MergeUpsertNewRowAndNonObjectRawResponse) {
  AF34CacheRow r = addressRow("P9");
  r.CopperCoverageArea = "UMA";
  r.RawResponse = R"({"a":1})";
  r.Source = std::string(kSourceAF34Sync);
  merge(r);
  EXPECT_EQ(columns("P9", "raw_response, twf_connection_point, twf_refreshed_at, fiber_area_orderable, source"),
            R"({"af34_soap": {"a": 1}}|NULL|NULL|NULL|af34-sync)");

  // A reply stored outside the store that is no object is replaced, not kept.
  for (const char* stored : {"'[1, 2]'", "'\"text\"'", "'null'", "'7'"}) {
    // The texts carry their SQL quotes and cover an array, a string, a JSON null and a number. The
    // JSON null is a stored value, not an SQL NULL, and has to be replaced like the others.
    SCOPED_TRACE(stored);
    testsupport::ExecSQL(std::string("UPDATE telia_af34_cache SET raw_response = ") + stored +
                         " WHERE point_id = 'P9'");
    merge(r);
    EXPECT_EQ(columns("P9", "raw_response"), R"({"af34_soap": {"a": 1}})");
  }
}

TEST_F(AF34CacheStoreTest, LookupByAddress) {
  upsert(addressRow("P-12", "STORGATAN", "12", "", "UMEÅ"));
  upsert(addressRow("P-12A", "STORGATAN", "12A", "", "UMEÅ"));
  upsert(addressRow("P-12-B", "STORGATAN", "12", "B", "UMEÅ"));
  upsert(addressRow("P-ÅV", "Åvägen", "3", "", "Älmhult"));
  // The same address as P-ÅV in other letter case, so both rows match one query and only the
  // ranking decides between them.
  AF34CacheRow neg = addressRow(NegativeCachePointID("ÅVÄGEN", "3", "", "ÄLMHULT"), "ÅVÄGEN", "3", "", "ÄLMHULT");
  neg.Source = std::string(kSourceBFFNotFound);
  upsert(neg);  // newer than the positive row, still ranked after it
  AF34CacheRow only_neg = addressRow("NF-X", "Ekgatan", "1", "", "Lund");
  only_neg.Source = std::string(kSourceAF34NotFound);
  upsert(only_neg);

  // City and street match whatever their letter case and surrounding spaces. Number and entrance
  // keep their case: 12a does not find 12A, and b does not find B, although " B " does. An empty
  // entrance matches only rows without one, so 12 never gives P-12-B.
  struct Case {
    const char *city, *street, *number, *entrance;
    const char* want;  // point id, "" for none
  } cases[] = {
      {" umeå ", "  storgatan ", "12", "", "P-12"}, {"UMEÅ", "Storgatan", " 12a ", "", ""},
      {"UMEÅ", "Storgatan", "12A", "", "P-12A"},    {"umeå", "storgatan", "12", " B ", "P-12-B"},
      {"umeå", "storgatan", "12", "b", ""},         {"ÄLMHULT", "åVÄGEN", "3", "", "P-ÅV"},
      {"lund", "ekgatan", "1", "", "NF-X"},         {"umeå", "storgatan", "13", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.street) + "/" + c.number + "/" + c.entrance + "/" + c.city);
    auto got = store_.LookupByAddress(TestContext(), c.city, c.street, c.number, c.entrance);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    // No match is a successful result with no row in it, so an unknown address must not be handled
    // as an error. Ekgatan shows that a negative row is returned when no positive one matches.
    EXPECT_EQ(got->has_value() ? (*got)->PointID : "", c.want);
  }

  // Among positive rows the latest update wins.
  upsert(addressRow("P-12-newer", "Storgatan", "12", "", "Umeå"));
  // P-12 and P-12-newer are the same address once letter case is ignored, and neither is negative,
  // so the time of the update decides.
  auto got = store_.LookupByAddress(TestContext(), "umeå", "storgatan", "12", "");
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->PointID, "P-12-newer");
}

// A product list written outside the store, with a NULL element: read as "", as
// the cache exports read it.
TEST_F(AF34CacheStoreTest, NullProductElementReadsEmpty) {
  upsert(addressRow("P-NULL"));
  // Written with SQL because the record's product list holds plain strings and has no way to
  // express a NULL element.
  testsupport::ExecSQL(
      "UPDATE telia_af34_cache SET fiber_area_products = ARRAY['A', NULL, 'B'] WHERE point_id = 'P-NULL'");
  auto got = store_.LookupByPointID(TestContext(), "P-NULL");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->FiberAreaProducts, (std::vector<std::string>{"A", "", "B"}));
}

// Four rows share street, number and city. Two are negative with no entrance and differ in letter
// case and in source; one is negative with entrance A; one is positive. Only the first two may go.
TEST_F(AF34CacheStoreTest, ClearNegativeCacheForAddressAndCount) {
  AF34CacheRow neg1 = addressRow("NF-1", "Åvägen", "3", "", "Umeå");
  neg1.Source = std::string(kSourceAF34NotFound);
  AF34CacheRow neg2 = addressRow("NF-2", "ÅVÄGEN", "3", "", "UMEÅ");
  neg2.Source = std::string(kSourceBFFNotFound);
  AF34CacheRow neg_other_entrance = addressRow("NF-3", "Åvägen", "3", "A", "Umeå");
  neg_other_entrance.Source = std::string(kSourceAF34NotFound);
  for (const auto& r : {neg1, neg2, neg_other_entrance, addressRow("P1", "Åvägen", "3", "", "Umeå")}) {
    upsert(r);
  }
  // Count takes in negative rows as well as positive ones.
  auto count = store_.Count(TestContext());
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 4);

  auto cleared = store_.ClearNegativeCacheForAddress(TestContext(), " umeå", "åvägen ", "3", "");
  ASSERT_TRUE(cleared.has_value()) << cleared.error().Message();
  // The result is the number of rows removed. It is 2 because both not-found sources count as
  // negative and the address is compared without regard to case or outer spaces.
  EXPECT_EQ(*cleared, 2);
  EXPECT_EQ(QueryValue("SELECT string_agg(point_id, ',' ORDER BY point_id) FROM telia_af34_cache"), "NF-3,P1");
}

TEST_F(AF34CacheStoreTest, InsertIdentityIfAbsentNeverTouchesAStoredRow) {
  upsert(portalRow("P1"));
  // The whole row as one text, so a change in any column would show, the update time included.
  const std::string before = columns("P1", "telia_af34_cache.*");
  AF34CacheRow identity = addressRow("P1", "Storgatan", "12", "", "Umeå");
  identity.Source = std::string(kSourceBFFSync);
  auto inserted = store_.InsertIdentityIfAbsent(TestContext(), identity);
  ASSERT_TRUE(inserted.has_value()) << inserted.error().Message();
  // A row that is already there is reported as false, not as an error. The identity spells the
  // street and city differently from the stored row, so an overwrite could not go unnoticed.
  EXPECT_FALSE(*inserted);
  EXPECT_EQ(columns("P1", "telia_af34_cache.*"), before);

  // For a new point id the address, postal code and source are written and the connection point is
  // dropped. The refresh time stays NULL although bff-sync is no negative source, since an
  // identity alone confirms nothing about access.
  identity.PointID = "P2";
  identity.PostalCode = "90325";
  identity.TWFConnectionPoint = "ignored";
  inserted = store_.InsertIdentityIfAbsent(TestContext(), identity);
  ASSERT_TRUE(inserted.has_value());
  EXPECT_TRUE(*inserted);
  EXPECT_EQ(columns("P2",
                    "street, street_number, entrance, city, postal_code, source, twf_connection_point, "
                    "twf_refreshed_at, raw_response, updated_at IS NOT NULL"),
            "Storgatan|12||Umeå|90325|bff-sync|NULL|NULL|NULL|true");
}

TEST_F(AF34CacheStoreTest, NULByteIsRefused) {
  // The length has to be given, because a string built from the literal alone would stop at the
  // NUL and hold just P.
  AF34CacheRow r = addressRow(std::string("P\0X", 3));
  auto st = store_.Upsert(TestContext(), r);
  ASSERT_FALSE(st.has_value());
  // The error is recognised by its kind and not by its text, as callers can do too.
  EXPECT_TRUE(st.error().Is(pool::kNULByte));
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_af34_cache"), "0");
}

// The rows are B1 to B5 with street numbers 1 to 5, so rows[2] is B3 and rows[1] is B2.
std::vector<AF34CacheRow> fiveRows() {
  std::vector<AF34CacheRow> rows;
  for (int i = 1; i <= 5; ++i) {
    AF34CacheRow r = portalRow("B" + std::to_string(i));
    r.StreetNumber = std::to_string(i);
    rows.push_back(r);
  }
  return rows;
}

TEST_F(AF34CacheStoreTest, UpsertBatchFailingThirdRow) {
  // B1 is stored beforehand, so the failed batch has both an update and inserts to undo.
  upsert(portalRow("B1"));
  const std::string before = QueryValue("SELECT string_agg(t::text, ';') FROM telia_af34_cache t");

  struct Case {
    const char* name;
    std::function<void(AF34CacheRow&)> spoil;
    const char* cause;  // part of the error text
  } cases[] = {
      {"invalid JSON", [](AF34CacheRow& r) { r.RawResponse = "{not json"; }, "json"},
      {"NUL byte", [](AF34CacheRow& r) { r.City = std::string("U\0", 2); }, "NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = fiveRows();
    c.spoil(rows[2]);
    const UpsertBatchResult got = store_.UpsertBatch(TestContext(), rows);
    ASSERT_FALSE(got.status.has_value());
    // The count is the number of rows ahead of the failing one, B1 and B2. It tells where the
    // batch stopped, not how much was stored: the table is unchanged.
    EXPECT_EQ(got.count, 2);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The message must name the failing row before giving the cause.
    EXPECT_EQ(got.status.error().Message().rfind("upsert point_id=B3: ", 0), 0u) << got.status.error().Message();
    EXPECT_NE(got.status.error().Message().find(c.cause), std::string::npos) << got.status.error().Message();
    EXPECT_EQ(QueryValue("SELECT string_agg(t::text, ';') FROM telia_af34_cache t"), before);
  }
}

// A row whose point id comes again later in the batch is written too, so its
// error is reported exactly as row by row: rows before it counted, nothing kept.
TEST_F(AF34CacheStoreTest, UpsertBatchReportsTheErrorOfARepeatedPointIDsEarlierRow) {
  // R0 is in none of the batches, so there is always a stored row that must come through
  // unchanged.
  upsert(portalRow("R0"));
  const std::string before = QueryValue("SELECT string_agg(t::text, ';') FROM telia_af34_cache t");
  auto bad = [](std::string point_id) {
    AF34CacheRow r = portalRow(std::move(point_id));
    r.RawResponse = "{not json";
    return r;
  };
  // Keeping just the last row of each point id before writing would hide the error in the first
  // two cases, where a good A follows the bad one. The counts are positions in the batch as given:
  // in B, A, bad A, A the failure is third, so 2.
  struct Case {
    const char* name;
    std::vector<AF34CacheRow> rows;
    std::int64_t want_count;
    const char* want_prefix;
  } cases[] = {
      {"first of two spoilt", {bad("A"), portalRow("A"), portalRow("B")}, 0, "upsert point_id=A: "},
      {"middle of three spoilt", {portalRow("B"), portalRow("A"), bad("A"), portalRow("A")}, 2, "upsert point_id=A: "},
      {"later of two spoilt", {portalRow("A"), portalRow("B"), bad("A")}, 2, "upsert point_id=A: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UpsertBatchResult got = store_.UpsertBatch(TestContext(), c.rows);
    ASSERT_FALSE(got.status.has_value());
    EXPECT_EQ(got.count, c.want_count);
    EXPECT_EQ(got.status.error().Message().rfind(c.want_prefix, 0), 0u) << got.status.error().Message();
    EXPECT_NE(got.status.error().Message().find("json"), std::string::npos) << got.status.error().Message();
    EXPECT_EQ(QueryValue("SELECT string_agg(t::text, ';') FROM telia_af34_cache t"), before);
  }
}

// A large batch that has new rows, an overwritten row, awkward texts and a repeated point id all
// at once.
TEST_F(AF34CacheStoreTest, UpsertBatchWritesEveryRowAndTheLaterOfTwoWins) {
  auto empty = store_.UpsertBatch(TestContext(), {});
  ASSERT_TRUE(empty.status.has_value()) << empty.status.error().Message();
  EXPECT_EQ(empty.count, 0);

  // The stored B2 has a connection point and free counts, while the one in the batch has no
  // connection point, so anything left over from the old row would show.
  upsert(portalRow("B2"));  // overwritten completely by the batch
  std::vector<AF34CacheRow> rows;
  // More rows than one statement takes.
  for (int i = 0; i < 12000; ++i) {
    AF34CacheRow r = addressRow("M" + std::to_string(i), "Gatan", std::to_string(i));
    // Even rows have an empty source, which must be stored as csv, and odd rows keep bff. M0 and
    // M1 are checked for this below.
    r.Source = i % 2 == 0 ? "" : "bff";
    rows.push_back(r);
  }
  auto five = fiveRows();
  five[1].TWFConnectionPoint = "";  // B2 without TWF data
  rows.insert(rows.end(), five.begin(), five.end());
  // Texts that COPY's text form must escape.
  AF34CacheRow odd = addressRow("ODD", "Tab\tgatan\\", "1\n2", "\\N", "Ort\r");
  // In a raw string the backslashes are JSON escapes: a decodes to b\c, a tab and d, and e to \N.
  // The entrance above is \N too, which COPY's text form reads as NULL unless the backslash is
  // escaped.
  odd.RawResponse = R"({"a":"b\\c\td","e":"\\N"})";
  odd.FiberAreaProducts = std::vector<std::string>{"x\ty", "back\\slash", "\"q\""};
  rows.push_back(odd);
  AF34CacheRow dup_first = addressRow("DUP", "Första", "1");
  dup_first.Source = std::string(kSourceBFF);
  AF34CacheRow dup_later = addressRow("DUP", "Andra", "2");
  dup_later.Source = std::string(kSourceAF34NotFound);
  // The first DUP goes in near the front and the second at the very end, so thousands of rows lie
  // between them and the later one must still win.
  rows.insert(rows.begin() + 3, dup_first);
  rows.push_back(dup_later);

  const UpsertBatchResult got = store_.UpsertBatch(TestContext(), rows);
  ASSERT_TRUE(got.status.has_value()) << got.status.error().Message();
  // Every given row is counted, repeated ones too: 12000 + 5 + 1 + 2 = 12008. The table holds one
  // row fewer, 12007, because the two DUP rows share a point id and B2 was already there to be
  // overwritten.
  EXPECT_EQ(got.count, static_cast<std::int64_t>(rows.size()));
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_af34_cache"), "12007");
  auto back = store_.LookupByPointID(TestContext(), "ODD");
  ASSERT_TRUE(back.has_value() && back->has_value());
  EXPECT_EQ((*back)->Street, odd.Street);
  EXPECT_EQ((*back)->StreetNumber, odd.StreetNumber);
  EXPECT_EQ((*back)->Entrance, odd.Entrance);
  EXPECT_EQ((*back)->City, odd.City);
  EXPECT_EQ((*back)->FiberAreaProducts, odd.FiberAreaProducts);
  EXPECT_EQ(columns("ODD", "raw_response->>'a', raw_response->>'e'"), "b\\c\td|\\N");
  EXPECT_EQ(columns("M0", "source"), "csv");
  EXPECT_EQ(columns("M1", "source"), "bff");
  // The counts 3 and 0 are still in the record, but without a connection point they are stored as
  // NULL. The street number 2 shows that this is the batch's row and not the earlier one.
  EXPECT_EQ(columns("B2", "twf_connection_point, twf_free_single, street_number"), "NULL|NULL|2");
  // The later row, with its own times: negative, so no refresh time.
  EXPECT_EQ(columns("DUP", "street, street_number, source, twf_refreshed_at, updated_at IS NOT NULL"),
            "Andra|2|af34-not-found|NULL|true");
  // Written set-based, not row by row after a failure: the rows written once came
  // from one statement of the transaction.
  EXPECT_EQ(QueryValue("SELECT count(DISTINCT cmin::text) FROM telia_af34_cache WHERE point_id LIKE 'M%'"), "1");
  // Positive rows are confirmed at the time they were written.
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_af34_cache WHERE twf_refreshed_at <> updated_at"), "0");
}

// A batch whose point ids are all new is stored exactly as upserting its rows one
// by one stores them, and its failures read the same as any batch's.
TEST_F(AF34CacheStoreTest, UpsertBatchOfNewPointIDsStoresWhatTheUpsertStores) {
  // Five portal rows and the odd one. B2 has no connection point and B4 is negative, so the
  // comparison also covers the rules that store NULL and leave out the refresh time.
  auto rows = fiveRows();
  AF34CacheRow odd = addressRow("ODD", "Tab\tgatan\\", "1\n2", "\\N", "Ort\r");
  odd.RawResponse = R"({"a":"b\\c\td","e":"\\N"})";
  odd.FiberAreaProducts = std::vector<std::string>{"x\ty", "back\\slash", "\"q\""};
  rows.push_back(odd);
  rows[1].TWFConnectionPoint = "";
  rows[3].Source = std::string(kSourceAF34NotFound);
  // Every column but the key and the times of writing.
  constexpr const char* kStored =
      "SELECT string_agg((to_jsonb(t) - 'id' - 'imported_at' - 'updated_at' - 'twf_refreshed_at')::text, ';' "
      "ORDER BY point_id) || '|' || count(twf_refreshed_at) FROM telia_af34_cache t";

  for (const auto& r : rows) {
    upsert(r);
  }
  // The times cannot be equal between two runs, so only the number of refresh times is compared.
  // It is 5 for these six rows, since the negative B4 has none.
  const std::string want = QueryValue(kStored);
  // The table has to be empty again, or the batch would find its point ids stored and would no
  // longer be a batch of new ones.
  testsupport::ExecSQL("TRUNCATE telia_af34_cache");

  const UpsertBatchResult got = store_.UpsertBatch(TestContext(), rows);
  ASSERT_TRUE(got.status.has_value()) << got.status.error().Message();
  EXPECT_EQ(got.count, static_cast<std::int64_t>(rows.size()));
  EXPECT_EQ(QueryValue(kStored), want);

  testsupport::ExecSQL("TRUNCATE telia_af34_cache");
  auto spoilt = fiveRows();
  spoilt[2].RawResponse = "{not json";
  const UpsertBatchResult failed = store_.UpsertBatch(TestContext(), spoilt);
  ASSERT_FALSE(failed.status.has_value());
  // Same count and same message as when B1 was already stored. The table must end up empty here,
  // so B1 and B2 are not kept either.
  EXPECT_EQ(failed.count, 2);
  EXPECT_EQ(failed.status.error().Message().rfind("upsert point_id=B3: ", 0), 0u) << failed.status.error().Message();
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_af34_cache"), "0");
}

}  // namespace
}  // namespace korvane::telia
