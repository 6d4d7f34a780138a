// The AF34 refresh with a fake searcher that counts its calls, against the real
// cache table: the type-2 tiers, "not found" and "no point id", the mapping of an
// answer to a row, and what the merge keeps of an earlier portal row.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/backend/telia/state/af34_refresh.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/test_database.hpp"
#include "tests/telia/db_support.hpp"
#include "tests/telia/fake_telia.hpp"

namespace korvane::telia {
namespace {

using namespace testing;

// Answers address searches and point-id searches from queues of canned results;
// records what it was asked.
class FakeSearcher final : public AF34Searcher {
 public:
  // Each search takes the front entry, so a test queues its answers in the order they are to be
  // used. A search beyond the queue gets an error rather than an answer.
  std::deque<core::Result<TeliaAF34Result>> by_address;
  std::deque<core::Result<TeliaAF34Result>> by_point_id;
  // One entry per search, in order, written before the answer is taken, so a search that fails is
  // counted as well.
  std::vector<std::string> calls;

  core::Result<TeliaAF34Result> SearchByAddressAF34(core::Context&, std::string_view city, std::string_view street,
                                                    std::string_view number, std::string_view entrance) override {
    // The city goes last here although it is the first parameter. The texts are recorded as
    // received, untrimmed.
    calls.push_back("address " + std::string(street) + "/" + std::string(number) + "/" + std::string(entrance) + "/" +
                    std::string(city));
    return next(by_address);
  }
  core::Result<TeliaAF34Result> SearchByPointIDAF34(core::Context&, std::string_view point_id) override {
    calls.push_back("point " + std::string(point_id));
    return next(by_point_id);
  }

 private:
  static core::Result<TeliaAF34Result> next(std::deque<core::Result<TeliaAF34Result>>& q) {
    // Calling front() on an empty deque is undefined behaviour, so an unplanned search has to end
    // here as an ordinary error the test can report.
    if (q.empty()) {
      return core::Fail(core::Error("no canned answer"));
    }
    // The result is moved out first because pop_front() destroys the element.
    auto r = std::move(q.front());
    q.pop_front();
    return r;
  }
};

// City and postal code are fixed, so candidates differ just by the four arguments. The fields are
// filled by position and must follow the order of SwedishAddress.
SwedishAddress candidate(std::string street, std::string number, std::string entrance, std::string point_id) {
  return SwedishAddress{
      "UMEÅ", "90325", std::move(street), std::move(number), std::move(entrance), std::move(point_id)};
}

// Sets no postal code. The merge test relies on this to show that the stored one survives, and a
// mapping case expects an empty one.
FiberAddress fiberAddress(std::string street, std::string number, std::string entrance, std::string point_id) {
  FiberAddress f;
  f.City = "Umeå";
  f.Street = std::move(street);
  f.Number = std::move(number);
  f.Entrance = std::move(entrance);
  f.PointID = std::move(point_id);
  return f;
}

// An answer with candidates but no fibre address and no point id of its own, so the refresh needs
// a second search, by the point id of a candidate.
TeliaAF34Result type2(std::vector<SwedishAddress> candidates) {
  TeliaAF34Result r;
  r.Status = "yes";
  r.ErrorCode = "000";
  r.MatchingAddresses = std::move(candidates);
  return r;
}

// An answer for one place with the given point id in its fibre addresses, an FMO
// area and a copper station.
TeliaAF34Result place(const std::string& point_id) {
  TeliaAF34Result r;
  r.Status = "yes";
  r.ErrorCode = "000";
  r.FiberAddresses.push_back(fiberAddress("Storgatan", "12", "", point_id));
  FMOArea area;
  area.AreaCode = "FMO-7";
  area.Phase = "Byggfas";
  area.AvailableProducts = {"Villa"};
  r.FMOAreas.push_back(area);
  CopperStation copper;
  copper.Station = "UMA";
  copper.KC = "KC2";
  copper.Length = "800 m";
  copper.CopperShutdownPeriod = "2027";
  r.CopperInfo.push_back(copper);
  // The blanks are deliberate: the merge test expects the number 7088123, so the mapping has to
  // trim before it parses.
  r.CoordinateX = " 7088123 ";
  r.CoordinateY = "1720456";
  return r;
}

// The refresh turns this answer into ErrAF34AddressNotFound whether it comes from the address
// search or from the point-id search.
TeliaAF34Result notFound() {
  TeliaAF34Result r;
  r.Status = "no";
  r.ErrorCode = "052";
  return r;
}

class AF34RefreshTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TruncateTables({"telia_af34_cache"}); }

  // City, street and source are fixed; the cases vary number and entrance. Both are passed on
  // untouched, so a test can hand in blanks.
  core::Result<std::optional<AF34CacheRow>> refresh(std::string_view number, std::string_view entrance) {
    core::Context ctx = TestContext();
    return RefreshAF34ByAddress(ctx, searcher_, store_, "Umeå", "Storgatan", number, entrance, "af34-sync");
  }

  // string_agg over an empty table gives NULL, which the tests see as an empty string; comparing
  // with "" therefore checks that nothing was stored.
  std::string rows() {
    return QueryValue("SELECT string_agg(point_id || ':' || source, ',' ORDER BY point_id) FROM telia_af34_cache");
  }

  FakeSearcher searcher_;
  AF34CacheStore store_ = NewAF34CacheStore(TestPool());
};

// The choice falls in three steps: same number and entrance without regard to case ("12", "b"
// gives P-12B), then the first candidate of the same number (no entrance C, so P-12A), then the
// first candidate with a point id (no number 14, so P-10). The last step is the one that must be
// logged.
TEST_F(AF34RefreshTest, Type2Tiers) {
  struct Case {
    const char *number, *entrance;
    const char* want_point_id;  // asked by point id
    bool warned;
  } cases[] = {
      {"12", "B", "P-12B", false},
      {"12", "b", "P-12B", false},
      {"12", "C", "P-12A", false},
      {"14", "", "P-10", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.number) + c.entrance);
    // The framework runs SetUp once per test, not per case, so the table is emptied by hand.
    SetUp();
    // Drops the calls and any unused answers of the case before; the call count below depends on
    // it.
    searcher_ = FakeSearcher();
    // The order matters. P-10 stands before the candidates of number 12, so a matching number must
    // beat list position, and P-12A stands before P-12B, so a matching entrance must beat the
    // first of the same number.
    searcher_.by_address.push_back(
        type2({candidate("Storgatan", "12", "A", ""),  // no point id: never chosen
               candidate("Storgatan", "10", "", "P-10"), candidate("STORGATAN", "12", "A", "P-12A"),
               candidate("Storgatan", "12", "B", "P-12B")}));
    searcher_.by_point_id.push_back(place(c.want_point_id));
    // Has to exist before the refresh runs to catch its log lines.
    CapturedLog log;
    auto got = refresh(c.number, c.entrance);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ((*got)->PointID, c.want_point_id);
    ASSERT_EQ(searcher_.calls.size(), 2u);
    // The fake answers with the wanted point id whatever it is asked, so the row's PointID alone
    // would not prove the choice. The recorded call does.
    EXPECT_EQ(searcher_.calls[1], std::string("point ") + c.want_point_id);
    bool warned = false;
    // The three fragments must stand in the same line. The numbers are those of the last case,
    // which asks for 14 and gets 10.
    for (const auto& line : log.Lines()) {
      warned = warned || (line.find("taking the first candidate") != std::string::npos &&
                          line.find("\"asked_number\":\"14\"") != std::string::npos &&
                          line.find("\"found_number\":\"10\"") != std::string::npos);
    }
    EXPECT_EQ(warned, c.warned);
  }
}

TEST_F(AF34RefreshTest, FailuresStoreNothing) {
  struct Case {
    const char* name;
    std::vector<core::Result<TeliaAF34Result>> by_address, by_point_id;
    const core::ErrorCode* want;  // nullptr: the search error itself
    std::size_t calls;
  } cases[] = {
      {"not found", {notFound()}, {}, &ErrAF34AddressNotFound, 1},
      {"not found by point id",
       {type2({candidate("Storgatan", "12", "", "P1")})},
       {notFound()},
       &ErrAF34AddressNotFound,
       2},
      {"type 2 without point ids", {type2({candidate("Storgatan", "12", "", "")})}, {}, &ErrAF34NoPointID, 1},
      {"answer without point id", {TeliaAF34Result{}}, {}, &ErrAF34NoPointID, 1},
      {"search fails", {core::Fail(core::Error("HTTP 500: boom"))}, {}, nullptr, 1},
      {"point-id search fails",
       {type2({candidate("Storgatan", "12", "", "P1")})},
       {core::Fail(core::Error("HTTP 500: boom"))},
       nullptr,
       2},
  };
  // Not const, because the canned results are moved out of the case table into the fake's queues.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    searcher_ = FakeSearcher();
    for (auto& r : c.by_address) searcher_.by_address.push_back(std::move(r));
    for (auto& r : c.by_point_id) searcher_.by_point_id.push_back(std::move(r));
    auto got = refresh("12", "");
    ASSERT_FALSE(got.has_value());
    // Both the code and the exact text are compared, so a prefix added to the message would fail
    // here. The errors of the search itself must come through unchanged in the same way.
    if (c.want != nullptr) {
      EXPECT_TRUE(got.error().Is(*c.want)) << got.error().Message();
      EXPECT_EQ(got.error().Message(), c.want->Text());
    } else {
      EXPECT_EQ(got.error().Message(), "HTTP 500: boom");
    }
    // The count shows which search ended the refresh: 1 when the address search settled it, 2 when
    // a candidate's point id was asked as well.
    EXPECT_EQ(searcher_.calls.size(), c.calls);
    EXPECT_EQ(rows(), "");
  }
}

// A reply in ISO-8859-1 through the real client: the search fails as the
// supplier's error and the table never sees its bytes.
TEST_F(AF34RefreshTest, ReplyInAnotherEncodingStoresNothing) {
  std::string reply = testsupport::ReadTestData("telia/testdata/af34_full_reply.xml");
  // 16 is the length of encoding="UTF-8" with its quotes.
  reply.replace(reply.find("encoding=\"UTF-8\""), 16, "encoding=\"ISO-8859-1\"");
  // Å is the two bytes C3 85 in UTF-8 and the single byte C5 in ISO-8859-1. Each pass removes one
  // pair, so the loop ends.
  for (std::size_t at; (at = reply.find("\xC3\x85")) != std::string::npos;) {
    reply.replace(at, 2, "\xC5");
  }
  // Both endpoints come before the client because their URLs go into its settings.
  testsupport::FakePeer nebi;
  FakeTokenEndpoint tokens;
  nebi.On("POST", std::string(kAF34Path), testsupport::FakeResponse{200, reply, "text/xml"});
  auto client = NewClient(TestSettings(nebi.BaseURL(), tokens.URL()));
  ClientAF34Searcher searcher(*client);
  core::Context ctx = TestContext();
  auto got = RefreshAF34ByAddress(ctx, searcher, store_, "Umeå", "Storgatan", "12", "B", "af34-queue");
  ASSERT_FALSE(got.has_value());
  // As() gives null for an error of another kind, hence the assertion before err is read.
  const auto* err = got.error().As<backend::BackendError>();
  ASSERT_NE(err, nullptr) << got.error().Message();
  EXPECT_EQ(err->Code, backend::kCodeBackendError);
  EXPECT_NE(got.error().Message().find("only UTF-8 is read"), std::string::npos) << got.error().Message();
  // A single request means the failed reply led neither to a repeat nor to a point-id search.
  EXPECT_EQ(nebi.Requests().size(), 1u);
  EXPECT_EQ(rows(), "");
}

TEST_F(AF34RefreshTest, MapsAndMergesOverAPortalRow) {
  // The earlier row has upper-case names, the source "bff" and coordinates 1 and 2, which the
  // answer must replace, and TWF values and a postal code, which it does not bring.
  testsupport::ExecSQL(
      "INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id, "
      "twf_connection_point, twf_o_node, twf_free_single, twf_free_pair, coord_x, coord_y, raw_response, source, "
      "twf_refreshed_at) VALUES ('STORGATAN', '12', '', 'UMEÅ', '90325', 'P1', 'NTP 7', 'UMA01', 2, 0, 1, 2, "
      "'{\"accesses\":[]}', 'bff', now())");
  searcher_.by_address.push_back(place("P1"));
  auto got = refresh(" 12 ", "");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  ASSERT_TRUE(got->has_value());
  const AF34CacheRow& row = **got;
  // The number reaches the searcher with its blanks, so the search is not where it gets trimmed.
  EXPECT_EQ(searcher_.calls, std::vector<std::string>{"address Storgatan/ 12 //Umeå"});
  // Telia's spelling from the fibre address; the stored postal code kept.
  EXPECT_EQ(row.Street, "Storgatan");
  EXPECT_EQ(row.City, "Umeå");
  EXPECT_EQ(row.PostalCode, "90325");
  EXPECT_EQ(row.Source, "af34-sync");
  // The portal's TWF data stays.
  EXPECT_EQ(row.TWFConnectionPoint, "NTP 7");
  EXPECT_EQ(row.TWFONode, "UMA01");
  EXPECT_EQ(row.TWFFreeSingle, 2);
  EXPECT_TRUE(row.TWFRefreshedAt.has_value());
  // The answer's groups.
  EXPECT_EQ(row.CoordX, 7088123);
  EXPECT_EQ(row.CoordY, 1720456);
  EXPECT_EQ(row.FiberArea, "FMO-7");
  EXPECT_EQ(row.FiberAreaPhase, "Byggfas");
  // The names differ between answer and row: Station becomes the coverage area, KC the cabinet and
  // CopperShutdownPeriod the period.
  EXPECT_EQ(row.CopperCoverageArea, "UMA");
  EXPECT_EQ(row.CopperLineLength, "800 m");
  EXPECT_EQ(row.CopperCabinet, "KC2");
  EXPECT_EQ(row.CopperPeriod, "2027");
  // The stored JSON is merged too: the portal's top-level key stays, and the answer is added under
  // af34_soap with its coordinate still a string. PostgreSQL prints true as "t".
  EXPECT_EQ(QueryValue("SELECT raw_response ? 'accesses' AND raw_response->'af34_soap'->>'CoordinateY' = "
                       "'1720456' FROM telia_af34_cache"),
            "t");
}

TEST_F(AF34RefreshTest, MapAF34ResultToCacheRow) {
  struct Case {
    const char* name;
    TeliaAF34Result result;
    const char* want;  // street|number|entrance|city|postal code|point id|x|y
  } cases[] = {
      {"asked address when only the top-level point id is known",
       [] {
         // With no address in the answer the row takes the asked one, trimmed and in upper case.
         // Neither "x12" nor an empty text is a number, so both coordinates become 0.
         TeliaAF34Result r;
         r.PointID2 = "TOP";
         r.CoordinateX = "x12";
         r.CoordinateY = "";
         return r;
       }(),
       "STORGATAN|12||UMEÅ||TOP|0|0"},
      {"another entrance of the same house",
       [] {
         // The first fibre address fits the asked empty entrance but has no point id, so the
         // second one wins, and its P-B goes before the top-level TOP. The row then carries
         // entrance B although none was asked.
         TeliaAF34Result r;
         r.PointID2 = "TOP";
         r.FiberAddresses = {fiberAddress("Storgatan", "12", "", ""), fiberAddress("Storgatan", "12", "B", "P-B")};
         return r;
       }(),
       "Storgatan|12|B|Umeå||P-B|0|0"},
      {"address detail with postal code",
       [] {
         // Here the address detail supplies the whole address, postal code and point id included.
         // The coordinate "-5" shows that a sign is accepted.
         TeliaAF34Result r;
         TeliaAddressDetail d;
         d.City = "Umeå";
         d.PostalCode = "90326";
         d.Street = "Storgatan";
         d.Number = "12";
         d.PointID = "P-D";
         r.AddressDetails = {d};
         r.CoordinateX = "-5";
         return r;
       }(),
       "Storgatan|12||Umeå|90326|P-D|-5|0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = MapAF34ResultToCacheRow(c.result, " umeå ", " storgatan", "12 ", "", "af34-queue");
    ASSERT_TRUE(row.has_value()) << row.error().Message();
    EXPECT_EQ(row->Street + "|" + row->StreetNumber + "|" + row->Entrance + "|" + row->City + "|" + row->PostalCode +
                  "|" + row->PointID + "|" + std::to_string(row->CoordX) + "|" + std::to_string(row->CoordY),
              c.want);
    EXPECT_EQ(row->Source, "af34-queue");
    EXPECT_FALSE(row->RawResponse.empty());
    // A row mapped from an AF34 answer alone has no TWF data; in the merge test those values come
    // from the stored row.
    EXPECT_FALSE(row->HasTWF());
  }
}

}  // namespace
}  // namespace korvane::telia
