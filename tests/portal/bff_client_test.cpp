// The portal's JSON client against the fake portal API: what goes on the wire, how
// replies and statuses read, the lenient numbers and the choice of the best hit.

#include "internal/portal/bff_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/portal/bff_best_hit.hpp"
#include "internal/portal/bff_numbers.hpp"
#include "internal/portal/bff_records.hpp"
#include "internal/portal/bff_session.hpp"
#include "tests/portal/fake_portal_api.hpp"

namespace korvane::telia {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::FakePortalAPI;
using testsupport::FakeResponse;
using testsupport::HitsBody;
using testsupport::kAccessesPath;
using testsupport::kPropertyPath;
using testsupport::kSearchPath;
using testsupport::ReadTestData;
using testsupport::RecordedRequest;

class BFFClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ctx = core::Context::Background();
    // One login through the fake, with a trailing slash on the address to drop.
    auto jar = GetOrLoginBFFWith(ctx, BFFAuthConfig{"u", "p", true, ""}, BFFPortal{api_.BaseURL(), api_.Login()});
    ASSERT_TRUE(jar);
    client_.emplace(NewBFFClient(api_.BaseURL() + "/", *jar, std::chrono::seconds(10)));
  }

  core::Context ctx_ = core::Context::Background();
  FakePortalAPI api_;
  std::optional<BFFClient> client_;
};

TEST_F(BFFClientTest, AddressSearchSendsTheQueriesWithTheSessionCookie) {
  api_.On("POST", kSearchPath, FakeResponse{200, "[[],[]]"});
  auto hits = client_->SearchAddresses(ctx_, {{"Storgatan", "12", "", "Umeå"}, {"Ån <väg>", "3", "B", "Luleå"}});
  ASSERT_TRUE(hits) << hits.error().Message();
  EXPECT_EQ(hits->size(), 2u);
  const auto reqs = api_.RequestsTo(kSearchPath);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(client_->BaseURL(), api_.BaseURL());
  EXPECT_EQ(reqs[0].body, R"([{"streetName":"Storgatan","streetNumber":"12","city":"Umeå"},)"
                          R"({"streetName":"Ån \u003cväg\u003e","streetNumber":"3","entrance":"B","city":"Luleå"}])");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].Header("Cookie"), "session=tok-1");
}

TEST_F(BFFClientTest, AddressSearchReadsPointIdsOfEveryKind) {
  api_.On(
      "POST", kSearchPath,
      FakeResponse{
          200,
          HitsBody(
              {{R"({"streetName":"A","streetNumber":"1","entrance":"","city":"X","postNumber":"123 45","pointId":"P-7"})",
                R"({"streetName":"A","streetNumber":"2","pointId":1234567890123})",
                R"({"streetName":"A","streetNumber":"3","pointId":null})", R"({"streetName":"A","streetNumber":"4"})",
                R"({"streetName":"A","streetNumber":"5","pointId":true,"extra":{"k":1}})"},
               {}})});
  auto hits = client_->SearchAddresses(ctx_, {{"A", "1", "", "X"}});
  ASSERT_TRUE(hits) << hits.error().Message();
  ASSERT_EQ(hits->size(), 2u);
  ASSERT_EQ((*hits)[0].size(), 5u);
  EXPECT_EQ((*hits)[0][0], (BFFAddressHit{"A", "1", "", "X", "123 45", {"P-7"}}));
  std::vector<std::string> ids;
  for (const auto& h : (*hits)[0]) ids.push_back(h.PointID.text);
  EXPECT_THAT(ids, ElementsAre("P-7", "1234567890123", "", "", "true"));
  EXPECT_TRUE((*hits)[1].empty());
}

// A point id or price level that the portal writes as a number is kept as it
// was written: it is a cache key and goes on to the accesses call.
TEST_F(BFFClientTest, NumbersKeepTheirTextAsWritten) {
  struct Case {
    const char* written;
    const char* want;
  } cases[] = {
      {"123456789012345678901234", "123456789012345678901234"},  // beyond 64 bits
      {"1e2", "1e2"},
      {"1.50", "1.50"},
      {"-0", "-0"},
      {"1E+2", "1E+2"},
      {"4711", "4711"},
      {"-12", "-12"},
      {"18446744073709551616", "18446744073709551616"},  // one past the largest unsigned
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // Strings with quotes, escapes and digits come first, so that only the numbers
    // outside strings are taken for numbers.
    const std::string hit = std::string(R"({"streetName":"A \"9\" \\","streetNumber":"1","extra":[1.0,{"k":2e1}],)") +
                            R"("pointId":)" + c.written + "}";
    auto hits = decodeAddressHits("[[" + std::string(R"({"streetName":"B","pointId":7.0},)") + hit + "]]");
    ASSERT_TRUE(hits) << hits.error().Message();
    ASSERT_EQ(hits->size(), 1u);
    ASSERT_EQ((*hits)[0].size(), 2u);
    EXPECT_EQ((*hits)[0][0].PointID.text, "7.0");
    EXPECT_EQ((*hits)[0][1].PointID.text, c.want);
    EXPECT_EQ((*hits)[0][1].StreetName, "A \"9\" \\");

    auto property = decodePropertyResult(R"({"matchingEstateBlocks":[{"id":1}],"matchingAccesses":[)" + hit + "]}");
    ASSERT_TRUE(property) << property.error().Message();
    ASSERT_EQ(property->MatchingAccesses.size(), 1u);
    EXPECT_EQ(property->MatchingAccesses[0].PointID.text, c.want);

    auto accesses = decodeProductAccesses(
        R"({"wholesaleFiberAccess":{"deliveryTimeNormal":5,"offers":[{"product":"P","MRCpriceLevel":)" +
        std::string(c.written) + R"(,"NRCpriceLevel":"2"}]},"xcoord":"1"})");
    ASSERT_TRUE(accesses) << accesses.error().Message();
    ASSERT_TRUE(accesses->WholesaleFiberAccess.has_value());
    ASSERT_EQ(accesses->WholesaleFiberAccess->Offers.size(), 1u);
    EXPECT_EQ(accesses->WholesaleFiberAccess->Offers[0].MRCPriceLevel.text, c.want);
    EXPECT_EQ(accesses->WholesaleFiberAccess->Offers[0].NRCPriceLevel.text, "2");
  }

  // Through the client: the long point id of a hit is the one the accesses call sends.
  api_.On(
      "POST", kSearchPath,
      FakeResponse{200, HitsBody({{R"({"streetName":"A","streetNumber":"2","pointId":123456789012345678901234})"}})});
  api_.On("GET", kAccessesPath, FakeResponse{200, "{}"});
  auto hits = client_->SearchAddresses(ctx_, {{"A", "2", "", "X"}});
  ASSERT_TRUE(hits) << hits.error().Message();
  ASSERT_EQ(hits->size(), 1u);
  ASSERT_EQ((*hits)[0].size(), 1u);
  ASSERT_TRUE(client_->GetProductAccesses(ctx_, (*hits)[0][0]));
  const auto reqs = api_.RequestsTo(kAccessesPath);
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].params.find("pointId")->second, "123456789012345678901234");
}

TEST_F(BFFClientTest, AddressSearchStatusesAndBodies) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;
    bool not_found;
  } cases[] = {
      {"not found", 404, R"({"message":"Address not found","errors":["other","address.not.found"]})",
       "bff: address not found", true},
      {"404 with another error", 404, R"({"message":"x","errors":["address.not.valid"]})",
       R"(bff: address search: unexpected status 404: {"message":"x","errors":["address.not.valid"]})", false},
      {"400 that is not JSON", 400, "Bad Request", "bff: address search: unexpected status 400: Bad Request", false},
      {"500", 500, "", "bff: address search: unexpected status 500: ", false},
      {"200 with an object", 200, R"({"hits":[]})", "bff: decode address search response: ", false},
      {"200 with a wrong kind", 200, R"([[{"streetName":5}]])", "bff: decode address search response: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api_.On("POST", kSearchPath, FakeResponse{c.status, c.body});
    auto hits = client_->SearchAddresses(ctx_, {{"A", "1", "", "X"}});
    ASSERT_FALSE(hits);
    EXPECT_THAT(hits.error().Message(), ::testing::StartsWith(c.want));
    EXPECT_EQ(hits.error().Is(kBFFAddressNotFound), c.not_found);
    if (c.not_found) {
      ASSERT_NE(hits.error().As<BFFAddressNotFoundError>(), nullptr);
      EXPECT_EQ(hits.error().As<BFFAddressNotFoundError>()->Detail, "Address not found");
      EXPECT_EQ(hits.error().Message(), "bff: address not found");
    }
  }
}

TEST_F(BFFClientTest, AccessesAreAskedForWithTheHitsFieldsEncoded) {
  api_.On("GET", kAccessesPath, FakeResponse{200, "{}"});
  const BFFAddressHit hit{"Väg & Gränd", "1=2", "A B", "Umeå+", "903 25", {"P/1?x"}};
  auto accs = client_->GetProductAccesses(ctx_, hit);
  ASSERT_TRUE(accs) << accs.error().Message();
  const auto reqs = api_.RequestsTo(kAccessesPath);
  ASSERT_EQ(reqs.size(), 1u);
  using P = std::pair<const std::string, std::string>;
  EXPECT_THAT(reqs[0].params, ::testing::UnorderedElementsAre(
                                  P{"city", "Umeå+"}, P{"entrance", "A B"}, P{"pointId", "P/1?x"},
                                  P{"postNumber", "903 25"}, P{"streetName", "Väg & Gränd"}, P{"streetNumber", "1=2"}));
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].Header("Cookie"), "session=tok-1");
}

TEST_F(BFFClientTest, AccessesReplyReadsEveryMemberAndKeepsTheBytes) {
  const std::string body = ReadTestData("portal/testdata/product_accesses.json");
  api_.On("GET", kAccessesPath, FakeResponse{200, body});
  auto accs = client_->GetProductAccesses(ctx_, BFFAddressHit{"A", "1", "", "X", "1", {"P1"}});
  ASSERT_TRUE(accs) << accs.error().Message();
  EXPECT_EQ(accs->RawJSON, body);
  ASSERT_TRUE(accs->WholesaleFiberAccess);
  const auto& wf = *accs->WholesaleFiberAccess;
  ASSERT_TRUE(wf.AccessPoint && wf.ONode);
  EXPECT_EQ(wf.AccessPoint->Name, "NTP-UME-0042");
  EXPECT_EQ(wf.AccessPoint->FreeCapacityColorCode, 1);
  EXPECT_EQ(wf.AccessPoint->Walkway, "Källare");
  EXPECT_EQ(wf.ONode->DistanceToAddress, 845);
  EXPECT_EQ(wf.FreeSingleFiberAnodeToOnode, 0);
  EXPECT_EQ(wf.FreePairAnodeToOnode, 3);
  ASSERT_EQ(wf.Offers.size(), 2u);
  EXPECT_EQ(wf.Offers[0].MRCPriceLevel.text, "3");
  EXPECT_EQ(wf.Offers[0].NRCPriceLevel.text, "1");
  EXPECT_EQ(wf.Offers[1].NRCPriceLevel.text, "null");
  ASSERT_TRUE(accs->FiberArea);
  EXPECT_THAT(*accs->FiberArea->FiberProducts, ElementsAre("Villa", "Fastighet"));
  ASSERT_TRUE(accs->Fiber2009Access);
  EXPECT_THAT(accs->Fiber2009Access->NearestAccessNodes, ElementsAre("AN-1", "AN-2"));
  ASSERT_TRUE(accs->EthernetNordicAccess && accs->EthernetNordicAccess->Fiber);
  EXPECT_EQ(accs->EthernetNordicAccess->Fiber->MaxSLA, "Silver");
  EXPECT_EQ(accs->YCoord, " 1720345 ");
  EXPECT_FALSE(accs->WholesaleCapacityAccess->ResponseCode.empty());

  // Absent and null free counts stay unknown; present members without content are there.
  const std::string minimal = ReadTestData("portal/testdata/product_accesses_minimal.json");
  api_.On("GET", kAccessesPath, FakeResponse{200, minimal});
  accs = client_->GetProductAccesses(ctx_, BFFAddressHit{"A", "1", "", "X", "1", {"P1"}});
  ASSERT_TRUE(accs) << accs.error().Message();
  EXPECT_FALSE(accs->WholesaleFiberAccess->FreeSingleFiberAnodeToOnode.has_value());
  EXPECT_FALSE(accs->WholesaleFiberAccess->FreePairAnodeToOnode.has_value());
  EXPECT_FALSE(accs->WholesaleFiberAccess->ONode.has_value());
  ASSERT_TRUE(accs->EthernetSwedenAccess);
  EXPECT_FALSE(accs->EthernetSwedenAccess->Fiber.has_value());
  ASSERT_TRUE(accs->FiberArea->FiberProducts);
  EXPECT_TRUE(accs->FiberArea->FiberProducts->empty());
  EXPECT_FALSE(accs->CopperAccess.has_value());
}

TEST_F(BFFClientTest, AccessesFailures) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {"500", 500, "boom", "bff: product accesses: unexpected status 500"},
      {"403", 403, "", "bff: product accesses: unexpected status 403"},
      {"not JSON", 200, "<html>login</html>", "bff: decode product accesses response: "},
      {"a fraction for an integer", 200, R"({"wholesaleFiberAccess":{"deliveryTimeNormal":2.5}})",
       "bff: decode product accesses response: wholesaleFiberAccess.deliveryTimeNormal: expected an integer"},
      {"nested too deep", 200, std::string(600, '[') + std::string(600, ']'),
       "bff: decode product accesses response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api_.On("GET", kAccessesPath, FakeResponse{c.status, c.body});
    auto accs = client_->GetProductAccesses(ctx_, BFFAddressHit{"A", "1", "", "X", "1", {"P1"}});
    ASSERT_FALSE(accs);
    EXPECT_THAT(accs.error().Message(), ::testing::StartsWith(c.want));
  }
}

TEST_F(BFFClientTest, PropertySearch) {
  api_.On("GET", kPropertyPath,
          FakeResponse{
              200, R"({"matchingEstateBlocks":[{"id":1},"x"],"matchingAccesses":[{"streetName":"A","pointId":5}]})"});
  auto result = client_->SearchProperty(ctx_, "Umeå", "Centrum", "Kvarteret 1", "12");
  ASSERT_TRUE(result) << result.error().Message();
  EXPECT_THAT(result->MatchingEstateBlocks, ElementsAre(R"({"id":1})", R"("x")"));
  ASSERT_EQ(result->MatchingAccesses.size(), 1u);
  EXPECT_EQ(result->MatchingAccesses[0].PointID.text, "5");
  const auto reqs = api_.RequestsTo(kPropertyPath);
  ASSERT_EQ(reqs.size(), 1u);
  using P = std::pair<const std::string, std::string>;
  EXPECT_THAT(reqs[0].params, ::testing::UnorderedElementsAre(P{"block", "Kvarteret 1"}, P{"district", "Centrum"},
                                                              P{"municipality", "Umeå"}, P{"unit", "12"}));

  api_.On("GET", kPropertyPath, FakeResponse{502, "bad gateway"});
  result = client_->SearchProperty(ctx_, "a", "b", "c", "d");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().Message(), "bff: property search: unexpected status 502");
}

TEST_F(BFFClientTest, ARefusedCookieIsAnAuthenticationFailure) {
  api_.AcceptOnly({"someone-else"});
  api_.On("POST", kSearchPath, FakeResponse{200, "[]"});
  auto hits = client_->SearchAddresses(ctx_, {{"A", "1", "", "X"}});
  ASSERT_FALSE(hits);
  EXPECT_THAT(hits.error().Message(), HasSubstr("unexpected status 401"));
  EXPECT_TRUE(IsBFFAuthError(hits.error()));
}

TEST(BFFNumbers, LenientIntegers) {
  struct Case {
    std::string text;
    std::int64_t want;
  } cases[] = {
      {"1000", 1000},
      {" 1000 ", 1000},
      {"\t42\n", 42},
      {"", 0},
      {"   ", 0},
      {"1000 Mbit", 0},
      {"10M", 0},
      {"-5", -5},
      {"+7", 7},
      {"1.5", 0},
      {"0x10", 0},
      {"+-1", 0},
      {"-", 0},
      {"99999999999999999999", INT64_MAX},
      {"-99999999999999999999", INT64_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bffParseInt(c.text), c.want);
  }
}

BFFAddressHit hit(std::string street, std::string number, std::string entrance, std::string point_id) {
  return BFFAddressHit{std::move(street), std::move(number),    std::move(entrance), "Umeå",
                       "90325",           {std::move(point_id)}};
}

TEST(PickBestHit, Tiers) {
  const std::vector<std::vector<BFFAddressHit>> lists = {
      {hit("Storgatan", "3", "B", "P3B"), hit("storgatan ", " 3", "a", "P3A")},
      {hit("Storgatan", "3", "C", ""), hit("Ågatan", "1", "", "PÅ1")},
  };
  struct Case {
    const char* name;
    std::vector<std::vector<BFFAddressHit>> lists;
    std::string street, number, entrance;
    std::string want;  // "" for none
  } cases[] = {
      {"street, number and entrance", lists, "Storgatan", "3", "a", "P3A"},
      {"street and number", lists, "STORGATAN", "3", "D", "P3B"},
      {"a hit without point id never counts", lists, "Storgatan", "3", "C", "P3B"},
      {"first with a point id", lists, "Storgatan", "5", "", "P3B"},
      {"Swedish letters fold", lists, " ågatan", "1", "", "PÅ1"},
      {"the number is not folded",
       {{hit("Storgatan", "3", "", "X1"), hit("Storgatan", "3A", "", "X2")}},
       "Storgatan",
       "3a",
       "",
       "X1"},
      {"no hit with a point id", {{hit("Storgatan", "3", "", "")}, {}}, "Storgatan", "3", "", ""},
      {"no hits", {}, "Storgatan", "3", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto best = pickBestHit(c.lists, c.street, c.number, c.entrance, "Anywhere");
    if (c.want.empty()) {
      EXPECT_FALSE(best.has_value());
    } else {
      ASSERT_TRUE(best.has_value());
      EXPECT_EQ(best->PointID.text, c.want);
    }
  }
}

}  // namespace
}  // namespace korvane::telia
