// The portal address import end to end: the fake portal of the session tests
// (login, address search, product accesses) and the test database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/portal/bff_session_file.hpp"
#include "tests/portal/fake_portal_api.hpp"
#include "tests/strandel/cache_table.hpp"
#include "tests/strandel/harness.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::strandel {
namespace {

using testing::Harness;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::WriteTempFile;
using testsupport::FakePortalAPI;
using testsupport::FakeResponse;
using testsupport::kAccessesPath;
using testsupport::kSearchPath;
using testsupport::ReadTestData;
using testsupport::RecordedRequest;

// The fake portal's address book: "Okänd" is unknown (the portal then refuses the
// whole search), "Tvåvägen" has two access points and a hit without point id,
// every other street one access point "P-<street>-<number>". "Trasig" has an access
// point whose product accesses fail.
FakeResponse searchReply(const RecordedRequest& req) {
  // The body is an array of addresses, and the reply holds one list of hits for each, in the same
  // order.
  const auto queries = nlohmann::json::parse(req.body);
  nlohmann::json lists = nlohmann::json::array();
  for (const auto& q : queries) {
    const std::string street = q.at("streetName");
    const std::string number = q.at("streetNumber");
    const std::string city = q.at("city");
    if (street == "Okänd") {
      // Returning from inside the loop drops the hits already gathered for earlier addresses.
      // Storgatan sent together with Okänd thus gets nothing until it is asked for alone.
      return FakeResponse{404, R"({"message":"Adressen finns inte","errors":["address.not.found"]})"};
    }
    // The point id is taken as JSON rather than as a string so that a hit can carry null.
    auto hit = [&](nlohmann::json point_id) {
      return nlohmann::json{{"streetName", street}, {"streetNumber", number}, {"entrance", q.value("entrance", "")},
                            {"city", city},         {"postNumber", "903 25"}, {"pointId", point_id}};
    };
    nlohmann::json hits = nlohmann::json::array();
    if (street == "Tvåvägen") {
      hits.push_back(hit("P-Två-A"));
      hits.push_back(hit(nullptr));
      hits.push_back(hit("P-Två-B"));
    } else {
      hits.push_back(hit("P-" + street + "-" + number));
    }
    lists.push_back(hits);
  }
  return FakeResponse{200, lists.dump()};
}

// A request without the parameter gives an empty string, which equals no point id used here.
std::string pointIdOf(const RecordedRequest& req) {
  const auto it = req.params.find("pointId");
  return it == req.params.end() ? "" : it->second;
}

// Records are written as they are, without quoting, so each one brings its own commas: an address
// without an entrance is "Storgatan,12,,Umeå".
std::string addressFile(const std::vector<std::string>& records) {
  std::string csv = "street,number,entrance,city\n";
  for (const auto& r : records) csv += r + "\n";
  return WriteTempFile("addresses.csv", csv);
}

class PortalImport : public ::testing::Test {
 protected:
  void SetUp() override {
    api_.On("POST", kSearchPath, searchReply);
    api_.On("GET", kAccessesPath, [](const RecordedRequest& req) {
      // Every other access point gets the same canned reply, so the rows differ only in what the
      // address search returned.
      if (pointIdOf(req) == "P-Trasig-1") return FakeResponse{500, "backend down"};
      return FakeResponse{200, ReadTestData("portal/testdata/product_accesses.json")};
    });
    // The file is created only to obtain a path and then removed, so the first run finds no saved
    // session and has to log in.
    session_ = WriteTempFile("session.json", "");
    std::filesystem::remove(session_);
    h_.env = {"TWF_BFF_USER=user", "TWF_BFF_PASS=pass", "DATABASE_URL=" + testsupport::TestDatabase().URL()};
    h_.portal = telia::BFFPortal{api_.BaseURL() + "/", api_.Login()};
  }

  // Another run against the same portal and database.
  void prepare(Harness& h) const {
    // Output and log belong to each Harness, so the texts of a further run can be checked apart
    // from those of the first.
    h.env = h_.env;
    h.portal = h_.portal;
  }

  // Returns the exit code of the run. Extra arguments go after the fixed ones, and all runs of a
  // test share one session file.
  int run(const std::vector<std::string>& records, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"-bff", "-file", addressFile(records), "-bff-session", session_};
    args.insert(args.end(), more.begin(), more.end());
    return h_.Run(args);
  }

  std::optional<telia::AF34CacheRow> row(const std::string& point_id) { return table_.Row(point_id); }

  // Its constructor empties the cache table, and each test gets a new fixture, so every test
  // starts without stored rows.
  testing::CacheTable table_;
  FakePortalAPI api_;
  Harness h_;
  std::string session_;
};

TEST_F(PortalImport, EndToEnd) {
  // A complete row of the access point whose accesses will fail.
  telia::AF34CacheRow stored;
  // The node differs from the UME-ON-7 of the canned accesses, so the checks at the end can tell
  // whether this row was kept or overwritten.
  stored.Street = "Trasig";
  stored.StreetNumber = "1";
  stored.City = "Umeå";
  stored.PointID = "P-Trasig-1";
  stored.TWFONode = "UME-ON-1";
  stored.Source = "csv";
  ASSERT_TRUE(table_.Store().Upsert(core::Context::Background(), stored));

  ASSERT_EQ(run({"Storgatan,12,,Umeå", "Okänd,1,,Umeå", "Kvarngatan,3,B,Umeå", "Tvåvägen,4,,Umeå", "Trasig,1,,Umeå",
                 "Nyvägen,9,,Umeå"}),
            0)
      << h_.Log();
  // Okänd gives no row and Tvåvägen gives two, its hit without a point id being dropped, so six
  // addresses yield six rows. The row for Trasig has only its identity and is held back because a
  // stored row exists. That leaves five to write, and with the kept one the table holds six.
  EXPECT_EQ(h_.Out(),
            "BFF mode: 6 addresses to look up\n"
            "  progress: 6/6 addresses  (6 rows collected)\n"
            "BFF fetch complete: 6 rows collected  (1 search errors, 1 access errors)\n"
            "  upserted 5/5\n"
            "Done. Upserted 5 rows.\n"
            "Kept 1 stored rows whose product accesses could not be fetched.\n"
            "Table now holds 6 rows total.\n");
  ASSERT_EQ(h_.LogLines().size(), 2u) << h_.Log();
  // Indexes count addresses from zero, so index 1 is Okänd. Storgatan, refused in the same pair,
  // is not reported because it succeeds when asked alone.
  EXPECT_EQ(h_.LogLines()[0], "  search error at index 1: bff: address not found");
  EXPECT_EQ(h_.LogLines()[1], "  accesses error for point_id=P-Trasig-1: bff: product accesses: unexpected status 500");

  // Searches: the pair with the unknown address, each of its addresses alone, then
  // the two further pairs.
  const auto searches = api_.RequestsTo(kSearchPath);
  ASSERT_EQ(searches.size(), 5u);
  EXPECT_EQ(nlohmann::json::parse(searches[1].body).size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(searches[2].body).size(), 1u);
  // Neither the 404 of the search nor the 500 of the accesses causes a new login; only a refused
  // session does.
  EXPECT_EQ(api_.Logins(), 1);

  // This address shared its request with the unknown one, so its row proves that the single retry
  // recovered it.
  const auto neighbour = row("P-Storgatan-12");
  ASSERT_TRUE(neighbour);
  EXPECT_EQ(neighbour->Source, "bff");
  EXPECT_EQ(neighbour->PostalCode, "903 25");
  EXPECT_EQ(neighbour->TWFONode, "UME-ON-7");
  EXPECT_TRUE(row("P-Kvarngatan-3"));
  EXPECT_TRUE(row("P-Två-A"));
  EXPECT_TRUE(row("P-Två-B"));
  const auto kept = row("P-Trasig-1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->TWFONode, "UME-ON-1");  // never replaced by the identity-only row
  EXPECT_EQ(kept->Source, "csv");
}

TEST_F(PortalImport, IdentityOnlyRowForANewPointID) {
  // With nothing stored there is nothing to protect, so the row is written although its accesses
  // failed. The empty node and the unset refresh time mark it as identity only.
  ASSERT_EQ(run({"Trasig,1,,Umeå"}), 0) << h_.Log();
  EXPECT_THAT(h_.Out(), HasSubstr("Done. Upserted 1 rows.\n"));
  const auto r = row("P-Trasig-1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Source, "bff");
  EXPECT_EQ(r->TWFONode, "");
  EXPECT_FALSE(r->TWFRefreshedAt.has_value());
}

// One new login per run, by whichever call is refused first; later refusals count
// as errors.
TEST_F(PortalImport, OneReLogin) {
  // The token of the first login is not accepted, so the first search is refused and triggers the
  // one new login. That search covers addresses 1 and 2 and then succeeds. The first accesses call
  // is answered, after which no token is accepted: the second counts as an access error but keeps
  // its identity row, and the search for address 3 counts as a search error. This makes two rows
  // and one error of each kind.
  api_.SetRefusal(403);
  api_.AcceptOnly({FakePortalAPI::Token(2)});
  int accesses = 0;
  api_.On("GET", kAccessesPath, [&](const RecordedRequest&) {
    // After the first answer the session is refused again.
    if (++accesses == 1) {
      api_.AcceptOnly({});
      return FakeResponse{200, ReadTestData("portal/testdata/product_accesses.json")};
    }
    return FakeResponse{500, "unreachable"};
  });
  ASSERT_EQ(run({"Storgatan,1,,Umeå", "Storgatan,2,,Umeå", "Storgatan,3,,Umeå"}, {"-dry-run"}), 0) << h_.Log();
  EXPECT_EQ(api_.Logins(), 2);
  // The message has to start exactly where the opening line ends, so nothing else may be printed
  // before the new login.
  EXPECT_EQ(h_.Out().find("  session expired, re-authenticating...\n"),
            std::string("BFF mode: 3 addresses to look up\n").size());
  EXPECT_THAT(h_.Out(), HasSubstr("BFF fetch complete: 2 rows collected  (1 search errors, 1 access errors)\n"));
  EXPECT_THAT(h_.Log(), HasSubstr("  search error at index 2: "));
  EXPECT_THAT(h_.Log(), HasSubstr("status 403"));
  // The new session was saved in place of the refused one.
  auto saved = telia::LoadBFFSession(session_);
  // The outer check covers a failed load, the inner one a missing session; both come before the
  // double dereference.
  ASSERT_TRUE(saved && *saved);
  ASSERT_EQ((*saved)->size(), 1u);
  EXPECT_EQ((**saved)[0].value, FakePortalAPI::Token(2));
}

TEST_F(PortalImport, Progress) {
  std::vector<std::string> twenty;
  for (int i = 1; i <= 20; ++i) twenty.push_back("Gatan," + std::to_string(i) + ",,Umeå");
  ASSERT_EQ(run(twenty, {"-dry-run"}), 0) << h_.Log();
  EXPECT_THAT(h_.Out(), HasSubstr("  progress: 10/20 addresses  (10 rows collected)\n"
                                  "  progress: 20/20 addresses  (20 rows collected)\n"));
  // The sample stops at three rows however many were collected.
  EXPECT_THAT(h_.Out(), HasSubstr("Sample (3 of 20 rows):\n"));

  // A failed chunk ending on a multiple of ten prints no progress line.
  Harness again;
  prepare(again);
  twenty[8] = "Gatan,9,,Umeå";
  // Replaces the search handler for the second run. The quotes are part of the searched text, so
  // "9" matches but "19" does not. Addresses 9 and 10 travel in one request and are both lost,
  // leaving 18 rows.
  api_.On("POST", kSearchPath, [](const RecordedRequest& req) {
    if (req.body.find("\"9\"") != std::string::npos) return FakeResponse{500, "fel \x1b[31mröd"};
    return searchReply(req);
  });
  std::vector<std::string> args{"-bff", "-dry-run", "-file", addressFile(twenty), "-bff-session", session_};
  ASSERT_EQ(again.Run(args), 0) << again.Log();
  EXPECT_THAT(again.Out(), Not(HasSubstr("progress: 10/20")));
  EXPECT_THAT(again.Out(), HasSubstr("  progress: 20/20 addresses  (18 rows collected)\n"));
  EXPECT_THAT(again.Out(), HasSubstr("(2 search errors, 0 access errors)"));
  // Two addresses count as errors, but the failed request is logged once, at the index of its
  // first address. Unlike the 404 for an unknown address, a 500 is not followed by single
  // searches.
  EXPECT_EQ(again.LogLines().size(), 1u);
  EXPECT_THAT(again.Log(), HasSubstr("  search error at index 8: "));
  EXPECT_THAT(again.Log(), HasSubstr("fel ?[31mröd"));  // outside text made printable
}

TEST_F(PortalImport, DryRunWithoutDatabase) {
  // Drops the database URL that SetUp provided: a dry run must finish without one.
  h_.env = {"TWF_BFF_USER=user", "TWF_BFF_PASS=pass"};
  ASSERT_EQ(run({"Storgatan,12,,Umeå"}, {"-dry-run"}), 0) << h_.Log();
  EXPECT_THAT(h_.Out(), HasSubstr("\nSample (1 of 1 rows):\n  point_id=P-Storgatan-12  Storgatan 12  Umeå  "));
}

TEST_F(PortalImport, FatalTexts) {
  {
    SCOPED_TRACE("only a header");
    // Each block with its own Harness can compare the complete log, since no lines of another run
    // are in it.
    Harness h;
    prepare(h);
    const std::string path = WriteTempFile("empty.csv", "street,number,entrance,city\n");
    EXPECT_EQ(h.Run({"-bff", "-file", path}), 1);
    EXPECT_EQ(h.LogLines(), std::vector<std::string>{"BFF mode failed: no valid addresses found in " + path});
  }
  {
    SCOPED_TRACE("bad records are skipped");
    Harness h;
    prepare(h);
    const std::string path = WriteTempFile("bad.csv", "street,number,entrance,city\nStorgatan,12\nStorgatan,1,, \n");
    EXPECT_EQ(h.Run({"-bff", "-file", path}), 1);
    EXPECT_EQ(h.LogLines(), (std::vector<std::string>{
                                "line 2: only 2 columns (need at least 4, skipping)",
                                "line 3: missing street or city (skipping)",
                                "BFF mode failed: no valid addresses found in " + path,
                            }));
  }
  {
    SCOPED_TRACE("empty file");
    Harness h;
    prepare(h);
    EXPECT_EQ(h.Run({"-bff", "-file", WriteTempFile("nothing.csv", "")}), 1);
    // Without even a header line the read itself fails, which gives a different text from a file
    // that has a header but no records.
    EXPECT_EQ(h.LogLines(), std::vector<std::string>{"BFF mode failed: read CSV header: EOF"});
  }
  {
    SCOPED_TRACE("failed login");
    api_.FailLogins(true);
    EXPECT_EQ(run({"Storgatan,12,,Umeå"}), 1);
    EXPECT_EQ(h_.LogLines(), std::vector<std::string>{
                                 "BFF mode failed: BFF auth: BFF login navigate: page load error net::ERR_FAILED"});
    api_.FailLogins(false);
  }
}

TEST_F(PortalImport, FailedReLoginEndsTheRun) {
  api_.AcceptOnly({});
  // The first login has to succeed and the next one fail. Failing from the start would end the run
  // with the "BFF auth" text instead of "BFF re-auth", so failures are switched on only once a
  // login has been counted.
  api_.OnLogin([this] {
    if (api_.Logins() >= 1) api_.FailLogins(true);
  });
  EXPECT_EQ(run({"Storgatan,12,,Umeå"}), 1);
  EXPECT_EQ(h_.LogLines(), std::vector<std::string>{
                               "BFF mode failed: BFF re-auth: BFF login navigate: page load error net::ERR_FAILED"});
  // No session file may remain, or a later run would start with the refused session.
  EXPECT_FALSE(std::filesystem::exists(session_));
}

}  // namespace
}  // namespace korvane::strandel
