// The portal search of middleware end to end against the fake portal API: re-login
// once per phase, the cache row made of a reply, and the identity-only row of a
// failed accesses call, which must never replace a stored row (real database).

#include "internal/portal/bff_search.hpp"

#include <atomic>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/portal/bff_cache_row.hpp"
#include "tests/portal/fake_portal_api.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::telia {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::FakePortalAPI;
using testsupport::FakeResponse;
using testsupport::HitsBody;
using testsupport::kAccessesPath;
using testsupport::kSearchPath;
using testsupport::ReadTestData;

// The point id is a bare JSON number, yet the tests read it back as the text "4711". The space in
// "903 25" reaches the row unchanged, while the empty entrance is what lets this hit answer a
// search without one.
constexpr char kHit[] =
    R"({"streetName":"Storgatan","streetNumber":"12","entrance":"","city":"Umeå","postNumber":"903 25","pointId":4711})";

// RawJSON is filled in here from the file's text, so that a test can compare the row's RawResponse
// with accs.RawJSON. The row tests thus run on a decoded reply without a session or a portal.
BFFProductAccesses accessesFrom(const std::string& file) {
  const std::string body = ReadTestData(file);
  auto accs = decodeProductAccesses(body);
  EXPECT_TRUE(accs) << accs.error().Message();
  accs->RawJSON = body;
  return *accs;
}

TEST(ToAF34CacheRow, EveryGroupOfAFullReply) {
  const auto accs = accessesFrom("portal/testdata/product_accesses.json");
  // The strings after the accesses are source, street, number, entrance, city, postal code and
  // point id. They share one type, so a swapped pair would still compile; the distinct values here
  // make it show up as a wrong field.
  const auto row = ToAF34CacheRow(&accs, "bff", "Storgatan", "12", "B", "Umeå", "90325", "4711");

  // The expected row starts from the defaults and the rows are compared as a whole. A field that
  // ToAF34CacheRow begins to fill must therefore be added here as well, or the comparison fails.
  AF34CacheRow want;
  want.Street = "Storgatan";
  want.StreetNumber = "12";
  want.Entrance = "B";
  want.City = "Umeå";
  want.PostalCode = "90325";
  want.PointID = "4711";
  want.Source = "bff";
  want.RawResponse = accs.RawJSON;
  want.CoordX = 7088541;
  want.CoordY = 1720345;
  want.TWFConnectionPoint = "NTP-UME-0042";
  want.TWFClass = "B";
  want.TWFCapacityColor = 1;
  want.TWFWalkway = "Källare";
  want.TWFONode = "UME-ON-7";
  want.TWFONodeFQN = "se.ume.on7";
  want.TWFONodeSiteID = "S-1187";
  want.TWFDistance = 845;
  want.TWFDeliveryNormal = 20;
  want.TWFDeliveryFast = 10;
  want.TWFFixedPrice = true;
  // Zero is a real count here and differs from no value: the sparse reply below has null for the
  // same field and must leave it unset.
  want.TWFFreeSingle = 0;
  want.TWFFreePair = 3;
  // The offers are flattened into one text, joined by "; ". A missing price is written as the word
  // null, as in "NRC=null", so it can't be mistaken for a price of 0.
  want.TWFOffers = "Multi User MRC=3 NRC=1; Single User MRC=2 NRC=null";
  want.TWCMaxBandwidth = 1000;
  want.TWCDeliveryTime = 15;
  want.EthSEMaxBandwidth = 10000;
  want.EthSEMaxSLA = "Gold";
  want.EthSEDeliveryTime = 0;  // "30 dagar" is no number
  want.EthNordicMaxBandwidth = 1000;
  want.EthNordicMaxSLA = "Silver";
  want.EthNordicDeliveryTime = 45;
  want.CopperCoverageArea = "UME-KS";
  want.CopperLineLength = "350-420 m";
  want.CopperCabinet = "KC12";
  want.CopperPeriod = "2027-Q2";
  want.IPSEMaxBandwidth = 250;
  want.FiberArea = "FMO-UME-3";
  want.FiberAreaPhase = "Eftermarknadsfas";
  want.FiberAreaProducts = std::vector<std::string>{"Villa", "Fastighet"};
  want.FiberAreaOrderable = true;
  want.CapBasicMaxSLA = "Bronze";
  want.CapBasicMunicipality = "Umeå";
  want.CapBasicCounty = "Västerbotten";
  EXPECT_EQ(row, want);
}

TEST(ToAF34CacheRow, WhatASparseReplyLeavesOut) {
  const auto accs = accessesFrom("portal/testdata/product_accesses_minimal.json");
  const auto row = ToAF34CacheRow(&accs, "bff-queue", "A", "1", "", "X", "", "P1");
  EXPECT_EQ(row.TWFConnectionPoint, "NTP-1");
  EXPECT_EQ(row.TWFCapacityColor, 2);
  EXPECT_FALSE(row.TWFFreeSingle.has_value());  // null
  EXPECT_FALSE(row.TWFFreePair.has_value());    // absent
  EXPECT_EQ(row.TWFOffers, "");
  EXPECT_EQ(row.TWFONode, "");
  EXPECT_EQ(row.TWCMaxBandwidth, 0);  // response code 001
  EXPECT_EQ(row.TWCDeliveryTime, 0);
  EXPECT_EQ(row.EthSEMaxBandwidth, 0);
  EXPECT_EQ(row.CoordX, 0);  // "n/a"
  // A list that is present but empty is kept apart from no list at all, so the optional must hold
  // a value before its content is checked.
  ASSERT_TRUE(row.FiberAreaProducts.has_value());
  EXPECT_TRUE(row.FiberAreaProducts->empty());
  EXPECT_EQ(row.CopperCoverageArea, "");

  // Without accesses the row carries just the address, the point id and the source. Everything
  // else, the raw response included, must stay at its default.
  const auto identity = ToAF34CacheRow(nullptr, "bff-sync", "A", "1", "B", "X", "123", "P1");
  AF34CacheRow want;
  want.Street = "A";
  want.StreetNumber = "1";
  want.Entrance = "B";
  want.City = "X";
  want.PostalCode = "123";
  want.PointID = "P1";
  want.Source = "bff-sync";
  EXPECT_EQ(identity, want);
}

// Each test starts with a portal that finds one hit and answers the accesses call in full. Tests
// then replace single routes or make logins fail, and count logins and requests to see which steps
// were repeated.
class SearchAndFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    api_.On("POST", kSearchPath, FakeResponse{200, HitsBody({{kHit}})});
    api_.On("GET", kAccessesPath, FakeResponse{200, ReadTestData("portal/testdata/product_accesses.json")});
    // The empty last setting means no session file, so cookies live in this object alone and a new
    // session has to log in. Building it does not log in; the first use does.
    session_ =
        std::make_unique<BFFSession>(BFFAuthConfig{"user", "pass", true, ""}, BFFPortal{api_.BaseURL(), api_.Login()});
  }

  // The input matches the street, number and city of kHit. Repeated calls share session_, so a
  // second search goes on with the cookies of the first and needs no new login.
  BFFSearchOutcome search() {
    auto ctx = core::Context::Background();
    return session_->SearchAndFetch(ctx, BFFSearchInput{"Storgatan", "12", "", "Umeå"});
  }

  // Members are destroyed in reverse order, so the session, which was given the fake's address and
  // login function, goes before the fake. Keep this order.
  FakePortalAPI api_;
  std::unique_ptr<BFFSession> session_;
};

TEST_F(SearchAndFetchTest, FindsTheHitAndMakesItsRow) {
  auto out = search();
  ASSERT_FALSE(out.error) << out.error->Message();
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->Hit.PointID.text, "4711");
  ASSERT_TRUE(out.result->Accs);
  // The postal code and point id come from the hit, the other address parts match the input. The
  // expected row is built by the same function, so this checks the arguments passed to it; the
  // field mapping is checked in EveryGroupOfAFullReply.
  EXPECT_EQ(out.result->Row,
            ToAF34CacheRow(&*out.result->Accs, "bff-sync", "Storgatan", "12", "", "Umeå", "903 25", "4711"));
  const auto search_reqs = api_.RequestsTo(kSearchPath);
  ASSERT_EQ(search_reqs.size(), 1u);
  // The empty entrance is left out of the request instead of being sent as an empty string.
  EXPECT_EQ(search_reqs[0].body, R"([{"streetName":"Storgatan","streetNumber":"12","city":"Umeå"}])");
  EXPECT_EQ(api_.Logins(), 1);
}

TEST_F(SearchAndFetchTest, ARefusedSearchLogsInOnceAndSucceeds) {
  // The first login yields tok-1, which the portal now refuses; the re-login yields tok-2, which
  // it takes. That gives two logins and two searches, and the accesses call must already carry
  // tok-2.
  api_.AcceptOnly({FakePortalAPI::Token(2)});
  auto out = search();
  ASSERT_FALSE(out.error) << out.error->Message();
  ASSERT_TRUE(out.result && out.result->Accs);
  EXPECT_EQ(api_.Logins(), 2);
  EXPECT_EQ(api_.RequestsTo(kSearchPath).size(), 2u);
  EXPECT_EQ(api_.RequestsTo(kAccessesPath).back().Header("Cookie"), "session=tok-2");
}

TEST_F(SearchAndFetchTest, ASearchRefusedAgainAfterReloginFailsWithoutAnotherLogin) {
  // No login can produce this token, so the search is refused after the re-login too. The count
  // stops at two logins: the first use and one retry. Refusing with 403 shows that this status
  // also leads to a re-login.
  api_.AcceptOnly({"nobody"});
  api_.SetRefusal(403);
  auto out = search();
  EXPECT_FALSE(out.result);
  ASSERT_TRUE(out.error);
  EXPECT_THAT(out.error->Message(), StartsWith("bff: address search: bff: address search: unexpected status 403"));
  EXPECT_EQ(api_.Logins(), 2);
  EXPECT_EQ(api_.RequestsTo(kSearchPath).size(), 2u);
  EXPECT_TRUE(api_.RequestsTo(kAccessesPath).empty());
}

TEST_F(SearchAndFetchTest, ARefusedAccessesCallLogsInOnceAndSucceeds) {
  std::atomic<int> calls{0};
  const std::string body = ReadTestData("portal/testdata/product_accesses.json");
  // The handler holds references to calls and body, which are locals, while api_ outlives them. No
  // accesses request may arrive after the test body has returned.
  api_.On("GET", kAccessesPath, [&](const testsupport::RecordedRequest&) {
    return ++calls == 1 ? FakeResponse{401, ""} : FakeResponse{200, body};
  });
  auto out = search();
  ASSERT_FALSE(out.error) << out.error->Message();
  ASSERT_TRUE(out.result && out.result->Accs);
  EXPECT_EQ(out.result->Row.TWFONode, "UME-ON-7");
  EXPECT_EQ(api_.Logins(), 2);
  // Only the refused phase is repeated: the hit already found is kept, and the accesses call alone
  // is sent again with the new cookie.
  EXPECT_EQ(api_.RequestsTo(kSearchPath).size(), 1u);
  EXPECT_EQ(api_.RequestsTo(kAccessesPath).back().Header("Cookie"), "session=tok-2");
}

TEST_F(SearchAndFetchTest, FailuresBeforeAHit) {
  // The expected prefix tells at which step the search stopped: "obtain session" for the first
  // login, "reauth" for the second, "address search" for a reply that is no refusal.
  struct Case {
    const char* name;
    FakeResponse search;
    bool first_login_fails;
    bool relogin_fails;  // after a first login that succeeds
    std::string want;
    bool not_found;
    std::string detail = "";  // of a not-found error
  } cases[] = {
      {"login fails", FakeResponse{200, HitsBody({{kHit}})}, true, false,
       "bff: obtain session: BFF login navigate: ", false},
      {"relogin fails", FakeResponse{401, ""}, false, true, "bff: reauth: BFF login navigate: ", false},
      {"address not found", FakeResponse{404, R"({"message":"m","errors":["address.not.found"]})"}, false, false,
       "bff: address not found", true, "m"},
      {"no hit with a point id",
       FakeResponse{200, HitsBody({{R"({"streetName":"Storgatan","streetNumber":"12","pointId":null})"}})}, false,
       false, "bff: address not found", true, "no matching address with point_id"},
      {"server error", FakeResponse{500, "down"}, false, false,
       "bff: address search: bff: address search: unexpected status 500: down", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api_.On("POST", kSearchPath, c.search);
    // A fresh session for each case, so that each begins without cookies.
    session_ =
        std::make_unique<BFFSession>(BFFAuthConfig{"user", "pass", true, ""}, BFFPortal{api_.BaseURL(), api_.Login()});
    // Logging in beforehand gives the session cookies, so the failure switched on next hits the
    // re-login. Without this step the case would end in "bff: obtain session" instead of "bff:
    // reauth".
    if (c.relogin_fails) {
      auto ctx = core::Context::Background();
      ASSERT_TRUE(session_->Client(ctx));
    }
    api_.FailLogins(c.first_login_fails || c.relogin_fails);
    auto out = search();
    // Logins must work again before the next round, since a re-login case begins with one that has
    // to succeed.
    api_.FailLogins(false);
    EXPECT_FALSE(out.result);
    ASSERT_TRUE(out.error);
    EXPECT_THAT(out.error->Message(), StartsWith(c.want));
    EXPECT_EQ(out.error->Is(kBFFAddressNotFound), c.not_found);
    if (c.not_found) {
      // The message is the same for both not-found cases, so the reason is read from the typed
      // error: the portal's own message "m", or a fixed text when no hit had a point id.
      ASSERT_NE(out.error->As<BFFAddressNotFoundError>(), nullptr);
      EXPECT_EQ(out.error->As<BFFAddressNotFoundError>()->Detail, c.detail);
    }
  }
}

// What the portal endpoint and strandel do with an outcome: a complete row is
// upserted, an identity-only row inserted only where the point id is new.
core::Status store(AF34CacheStore& store, const BFFSearchOutcome& out) {
  auto ctx = core::Context::Background();
  // An error together with a result means an identity row. Sending it to Upsert would overwrite
  // the stored details with defaults. An outcome without a result must not be passed in, because
  // both branches read it.
  if (out.error) {
    // Whether a row was inserted is ignored: finding the point id already stored counts as
    // success, and just a failed call is reported.
    auto inserted = store.InsertIdentityIfAbsent(ctx, out.result->Row);
    if (!inserted) return core::Fail(inserted.error());
    return {};
  }
  return store.Upsert(ctx, out.result->Row);
}

TEST_F(SearchAndFetchTest, AFailedAccessesCallGivesTheIdentityRowWhichNeverReplacesAStoredOne) {
  auto pool = pool::Pool::Open({.connection_string = testsupport::TestDatabase().ConnectionString()});
  ASSERT_TRUE(pool) << pool.error().Message();
  // The table is emptied first, so that neither 4711 nor P-NEW is left over from an earlier run;
  // the last part needs P-NEW to be absent.
  testsupport::TruncateTables({"telia_af34_cache"});
  AF34CacheStore cache(**pool);
  auto ctx = core::Context::Background();

  // A complete row first.
  auto full = search();
  ASSERT_FALSE(full.error);
  ASSERT_TRUE(store(cache, full));
  auto before = cache.LookupByPointID(ctx, "4711");
  // Two things are checked: that the lookup itself worked, and that it found a row.
  ASSERT_TRUE(before && *before);

  api_.On("GET", kAccessesPath, FakeResponse{500, "internal error"});
  auto out = search();
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->Message(), "bff: product accesses: unexpected status 500");
  ASSERT_TRUE(out.result);
  EXPECT_EQ(out.result->Hit.PointID.text, "4711");
  EXPECT_FALSE(out.result->Accs);
  EXPECT_EQ(out.result->Row, ToAF34CacheRow(nullptr, "bff-sync", "Storgatan", "12", "", "Umeå", "903 25", "4711"));
  EXPECT_EQ(api_.Logins(), 1);  // a server error is no reason to log in again

  ASSERT_TRUE(store(cache, out));
  auto after = cache.LookupByPointID(ctx, "4711");
  ASSERT_TRUE(after && *after);
  // Both lookups must give equal rows, so the failed search may not have changed anything in the
  // stored one. The next check names one detail that the identity row lacks.
  EXPECT_EQ(**after, **before);
  EXPECT_EQ((*after)->TWFONode, "UME-ON-7");

  // A point id not stored yet gets the identity row.
  api_.On("POST", kSearchPath,
          FakeResponse{
              200, HitsBody({{R"({"streetName":"Storgatan","streetNumber":"12","city":"Umeå","pointId":"P-NEW"})"}})});
  out = search();
  // The accesses route still answers 500 from the step above, so this outcome again has both an
  // error and an identity row, now for a new point id.
  ASSERT_TRUE(out.error && out.result);
  ASSERT_TRUE(store(cache, out));
  auto fresh = cache.LookupByPointID(ctx, "P-NEW");
  ASSERT_TRUE(fresh && *fresh);
  EXPECT_EQ((*fresh)->Source, "bff-sync");
  EXPECT_EQ((*fresh)->TWFConnectionPoint, "");
  EXPECT_FALSE((*fresh)->TWFFreeSingle.has_value());
  EXPECT_FALSE((*fresh)->TWFRefreshedAt.has_value());
}

}  // namespace
}  // namespace korvane::telia
