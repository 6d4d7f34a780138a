// The AF34 cache row's pure pieces: negative point ids, the offers text, offer
// levels, the product-to-offering table and the NTP status.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/telia/af34_result.hpp"
#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/backend/telia/state/fiber_area_products.hpp"
#include "internal/backend/telia/state/ntp_status.hpp"
#include "internal/backend/telia/state/twf_offer_levels.hpp"

namespace korvane::telia {
namespace {

// The id joins "NF", street, number, entrance and city with hyphens. An empty entrance keeps its
// place, hence the two hyphens in "12--UMEÅ". Letters such as å are upper-cased too, while "3a"
// and "b" keep their case, so ids that differ in the case of number or entrance are different ids.
TEST(AF34CacheRowTest, NegativePointIDUpperCasesStreetAndCityOnly) {
  struct Case {
    const char *street, *number, *entrance, *city, *want;
  } cases[] = {
      {"Storgatan", "12", "", "Umeå", "NF-STORGATAN-12--UMEÅ"},
      {"Åkervägen", "3a", "b", "Örebro", "NF-ÅKERVÄGEN-3a-b-ÖREBRO"},
      {"älvgatan", "1", "", "skövde", "NF-ÄLVGATAN-1--SKÖVDE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(NegativeCachePointID(c.street, c.number, c.entrance, c.city), c.want);
  }
}

// Two sources mark a negative row, and the comparison minds case: the upper-case spelling does not
// count.
TEST(AF34CacheRowTest, NegativeSources) {
  EXPECT_TRUE(isNegativeCacheSource("af34-not-found"));
  EXPECT_TRUE(isNegativeCacheSource("bff-not-found"));
  for (const char* s : {"", "csv", "bff", "bff-sync", "af34-sync", "ability", "AF34-NOT-FOUND"}) {
    EXPECT_FALSE(isNegativeCacheSource(s)) << s;
  }
}

// The text is split at semicolons, each piece is trimmed and cut at " MRC=", and empty pieces are
// dropped. A name is kept at its first place, so two Multi User levels give one entry. Names that
// differ in case are different names.
TEST(AF34CacheRowTest, ParseTWFOffers) {
  struct Case {
    const char* offers;
    std::vector<std::string> want;
  } cases[] = {
      {"", {}},
      {"Multi User MRC=3 NRC=1; Single User MRC=2 NRC=1; Multi User MRC=4 NRC=2", {"Multi User", "Single User"}},
      {" ; ;  ;", {}},
      {"  Multi User Dual  ", {"Multi User Dual"}},
      {"multi user MRC=1; Multi User MRC=1", {"multi user", "Multi User"}},
      // Trimmed first, so " MRC=" is no longer found.
      {" MRC=3 NRC=1; Single User", {"MRC=3 NRC=1", "Single User"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offers);
    EXPECT_EQ(parseTWFOffers(c.offers), c.want);
  }
}

// Unlike the list of names, the levels keep repeats, because the same offer may stand there with
// several charges.
TEST(AF34CacheRowTest, ParseTWFOfferLevels) {
  struct Case {
    const char* offers;
    // Name, monthly and one-time charge, all as text. In "B MRC= 2  NRC=x ;" the piece is trimmed
    // at its ends, and then the text between "MRC=" and " NRC=" is taken whole, which gives " 2 "
    // with its spaces. A missing charge is an empty text.
    std::vector<TWFOfferLevel> want;
  } cases[] = {
      {"", {}},
      {"Multi User MRC=3 NRC=1", {{"Multi User", "3", "1"}}},
      {"Single User MRC=2", {{"Single User", "2", ""}}},
      {"Single User", {{"Single User", "", ""}}},
      {"A MRC=1 NRC=1; A MRC=1 NRC=1", {{"A", "1", "1"}, {"A", "1", "1"}}},
      // Levels are taken as they stand.
      {"B MRC= 2  NRC=x ;", {{"B", " 2 ", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offers);
    EXPECT_EQ(ParseTWFOfferLevels(c.offers), c.want);
  }
}

// The match is exact and minds case. First Fiber shares the offering of Multi User, while Dual has
// its own. An unknown product gives false with an empty record, so callers check the flag before
// using the names. The code for Single User is spelled singel_user, and comparisons with it must
// use that spelling.
TEST(AF34CacheRowTest, BFFProductToDBOffering) {
  struct Case {
    const char* product;
    DBOfferingInfo want;
    bool found;
  } cases[] = {
      {"Single User", {"singel_user", "Single User"}, true},
      {"Multi User", {"multi_user", "Multi User"}, true},
      {"Multi User First Fiber", {"multi_user", "Multi User"}, true},
      {"Multi User Dual", {"multi_user_dual", "Multi User Dual"}, true},
      {"multi user first fiber", {}, false},
      {"", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    const auto [info, found] = BFFProductToDBOffering(c.product);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(info, c.want);
  }
}

// Builds a row from the members the status depends on. The capacity counts as known when both
// counts are given; one alone is not enough to call a connection point exhausted.
AF34CacheRow ntpRow(std::string cp, std::string onode, std::int64_t color, std::optional<std::int64_t> single,
                    std::optional<std::int64_t> pair) {
  AF34CacheRow r;
  r.TWFConnectionPoint = std::move(cp);
  r.TWFONode = std::move(onode);
  r.TWFCapacityColor = color;
  r.TWFFreeSingle = single;
  r.TWFFreePair = pair;
  r.TWFFreeCapacityKnown = single.has_value() && pair.has_value();
  return r;
}

// The connection point decides first: without one the status is "none" if there is an O-node and
// "" if there is neither, even with both counts at 0. Next, two known counts of 0 give "exhausted"
// whatever the colour. After that 2 is yellow, 3 is red, and other colours, 0 and 9 among them,
// are green.
TEST(AF34CacheRowTest, NTPStatusFromCacheRow) {
  struct Case {
    const char* name;
    AF34CacheRow row;
    const char* want;
  } cases[] = {
      {"colour 0", ntpRow("NTP1", "ON", 0, 4, 1), "green"},
      {"green", ntpRow("NTP1", "ON", 1, 4, 1), "green"},
      {"yellow", ntpRow("NTP1", "ON", 2, 1, 0), "yellow"},
      {"red", ntpRow("NTP1", "ON", 3, 0, 1), "red"},
      {"other colour", ntpRow("NTP1", "ON", 9, 1, 1), "green"},
      {"exhausted beats colour", ntpRow("NTP1", "ON", 1, 0, 0), "exhausted"},
      {"unknown counts", ntpRow("NTP1", "ON", 2, std::nullopt, std::nullopt), "yellow"},
      {"one count unknown", ntpRow("NTP1", "ON", 2, std::nullopt, 0), "yellow"},
      {"O-node only", ntpRow("", "ON", 1, 0, 0), "none"},
      {"nothing", ntpRow("", "", 0, std::nullopt, std::nullopt), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const NTPInfo got = NTPStatusFromCacheRow(c.row);
    EXPECT_EQ(got.Status, c.want);
    // These are carried over whatever the status is, so an O-node without a connection point is
    // still reported.
    EXPECT_EQ(got.ConnectionPoint, c.row.TWFConnectionPoint);
    EXPECT_EQ(got.CapacityColor, c.row.TWFCapacityColor);
    EXPECT_EQ(got.ONode, c.row.TWFONode);
  }
}

// The values stand in the order of the written keys: status, connection point, class, colour,
// O-node and its full name. A colour of 0 counts as empty and its key is left out.
TEST(AF34CacheRowTest, NTPInfoJSONLeavesOutEmptyMembers) {
  core::JSONWriter w;
  WriteJSON(w, NTPInfo{"none", "", "", 0, "STN", ""});
  EXPECT_EQ(w.Take(), R"({"status":"none","o_node":"STN"})");
  core::JSONWriter all;
  WriteJSON(all, NTPInfo{"green", "NTP 1", "B", 1, "STN", "SE.STN"});
  EXPECT_EQ(all.Take(), R"({"status":"green","connection_point":"NTP 1","class":"B","capacity_color":1,"o_node":"STN",)"
                        R"("o_node_fqn":"SE.STN"})");
}

// A cached row is reported as a successful answer, status "yes" and code "000", even when it has
// no fiber. The lack of fiber shows in the flag and in the one address entry, at level 7.
TEST(AF34CacheRowTest, ToTeliaAF34ResultWithoutONodeOrCopper) {
  AF34CacheRow row;
  row.Street = "STORGATAN";
  row.StreetNumber = "12";
  row.City = "UMEÅ";
  row.PointID = "P1";
  const TeliaAF34Result r = row.ToTeliaAF34Result();
  EXPECT_EQ(r.Status, "yes");
  EXPECT_EQ(r.ErrorCode, "000");
  EXPECT_FALSE(r.FiberExists);
  EXPECT_EQ(r.PointID2, "P1");
  // Coordinates are texts in the result, and an unset one becomes "0" and not an empty text.
  EXPECT_EQ(r.CoordinateX, "0");
  EXPECT_EQ(r.CoordinateY, "0");
  EXPECT_EQ(r.RequestAddress, (SwedishAddress{"UMEÅ", "", "STORGATAN", "12", "", ""}));
  // Stops the test if the entry is missing, since the checks below index into the list.
  ASSERT_EQ(r.FiberAddresses.size(), 1u);
  EXPECT_EQ(r.FiberAddresses[0].FiberStatus, "7) Ingen fiber");
  EXPECT_EQ(r.FiberAddresses[0].StatusLevel, 7);
  EXPECT_FALSE(r.FiberAddresses[0].HasFiber);
  EXPECT_EQ(r.FiberAddresses[0].PointID, "P1");
  EXPECT_TRUE(r.FMOAreas.empty());
  EXPECT_TRUE(r.CopperInfo.empty());
  EXPECT_EQ(r.NetworkPathFP, "");
}

TEST(AF34CacheRowTest, ToTeliaAF34ResultWithONodeAndCopper) {
  AF34CacheRow row;
  row.Street = "STORGATAN";
  row.StreetNumber = "12";
  row.Entrance = "B";
  row.City = "UMEÅ";
  row.PointID = "P1";
  row.TWFONode = "UMA01";
  row.TWFONodeFQN = "SE.UMA01";
  row.TWFConnectionPoint = "NTP 7";
  row.TWFFixedPrice = true;
  row.TWFDeliveryNormal = 20;
  // Three levels under two names; the area's product list below must hold each name once.
  row.TWFOffers = "Multi User MRC=3 NRC=1; Single User MRC=2 NRC=1; Multi User MRC=4 NRC=2";
  row.CopperCoverageArea = "UMA";
  row.CopperCabinet = "KC1";
  // The range text is split into 1200 and 1500 as the shortest and longest line, without its unit.
  row.CopperLineLength = "1200-1500 m";
  row.CopperPeriod = "2026";
  row.CoordX = 7088000;
  const TeliaAF34Result r = row.ToTeliaAF34Result();
  EXPECT_TRUE(r.FiberExists);
  EXPECT_EQ(r.CoordinateX, "7088000");
  ASSERT_EQ(r.FiberAddresses.size(), 1u);
  EXPECT_EQ(r.FiberAddresses[0].FiberStatus, "1) Aktiv fiber");
  EXPECT_EQ(r.FiberAddresses[0].StatusLevel, 1);
  EXPECT_TRUE(r.FiberAddresses[0].HasFiber);
  EXPECT_EQ(r.FiberAddresses[0].Entrance, "B");
  ASSERT_EQ(r.FMOAreas.size(), 1u);
  // The full O-node name serves as area code and again as network path, while the short name
  // becomes the station.
  EXPECT_EQ(r.FMOAreas[0].AreaCode, "SE.UMA01");
  EXPECT_EQ(r.FMOAreas[0].AccessPointStation, "UMA01");
  EXPECT_EQ(r.FMOAreas[0].AccessPointComment, "NTP 7");
  // The phase text follows from the fixed price flag, and "20 dagar" from the 20 days of normal
  // delivery.
  EXPECT_EQ(r.FMOAreas[0].Phase, "Eftermarknadsfas");
  EXPECT_EQ(r.FMOAreas[0].NextDeliveryPeriod, "20 dagar");
  EXPECT_EQ(r.FMOAreas[0].AvailableProducts, (std::vector<std::string>{"Multi User", "Single User"}));
  EXPECT_EQ(r.NetworkPathFP, "SE.UMA01");
  ASSERT_EQ(r.CopperInfo.size(), 1u);
  EXPECT_EQ(r.CopperInfo[0].Station, "UMA");
  EXPECT_EQ(r.CopperInfo[0].KC, "KC1");
  EXPECT_EQ(r.CopperInfo[0].LengthMin, 1200);
  EXPECT_EQ(r.CopperInfo[0].LengthMax, 1500);
  EXPECT_EQ(r.CopperInfo[0].CopperShutdownPeriod, "2026");
  EXPECT_EQ(r.CopperShutdownPeriod, "2026");

  // Clearing the flag and the days must empty both texts: zero days gives "" and not "0 dagar".
  // The area itself is still expected.
  row.TWFFixedPrice = false;
  row.TWFDeliveryNormal = 0;
  const TeliaAF34Result plain = row.ToTeliaAF34Result();
  EXPECT_EQ(plain.FMOAreas[0].Phase, "");
  EXPECT_EQ(plain.FMOAreas[0].NextDeliveryPeriod, "");
}

// The array text as PostgreSQL writes it: elements quoted only where they must
// be, NULL elements bare.
TEST(FiberAreaProductsTest, ReadsTheArrayText) {
  using List = std::vector<std::string>;
  struct Case {
    // A bare NULL becomes an empty text, while a quoted "NULL" stays the word. Nested arrays are
    // read into one flat list, so "{{a,b},{NULL,c}}" gives four elements. Seven levels are
    // refused, one more than PostgreSQL allows, and so is a text with explicit bounds such as
    // "[0:1]=".
    const char* text;
    std::optional<List> want;  // nullopt: refused
  } cases[] = {
      {"{}", List{}},
      {"{A}", List{"A"}},
      {"{A,NULL,B}", List{"A", "", "B"}},
      {"{NULL}", List{""}},
      {R"({"NULL","",TWF,"Fiber \"Pro\"","a,b","back\\slash","x y",ä})",
       List{"NULL", "", "TWF", "Fiber \"Pro\"", "a,b", "back\\slash", "x y", "ä"}},
      {"{{a,b},{NULL,c}}", List{"a", "b", "", "c"}},
      {"[0:1]={a,b}", std::nullopt},
      {"", std::nullopt},
      {"A", std::nullopt},
      {"{a", std::nullopt},
      {"{a,}", std::nullopt},
      {"{,a}", std::nullopt},
      {"{a}b", std::nullopt},
      {R"({"a)", std::nullopt},
      {R"({"a\)", std::nullopt},
      {"{a\"b}", std::nullopt},
      {"{{{{{{{a}}}}}}}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The old element shows that the list is replaced: it may not survive a successful read, nor a
    // refused one, which leaves the list empty.
    List got = {"left over"};
    auto st = ReadFiberAreaProducts(c.text, got);
    if (!c.want) {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().Message(), std::string("not a text array: ") + c.text);
      EXPECT_TRUE(got.empty());
      // A refused case has no expected list, so the comparison below would read an empty optional.
      continue;
    }
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    EXPECT_EQ(got, *c.want);
  }
}

}  // namespace
}  // namespace korvane::telia
