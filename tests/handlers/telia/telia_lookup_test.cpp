// The two Telia lookup endpoints: the address taken from `q` or from separate
// parameters, the NEBI AF34 search through a fake client, and the portal search
// through a fake searcher whose findings are stored in the real AF34 cache.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/portal/bff_client.hpp"
#include "internal/server/handlers/telia/af34_search_query.hpp"
#include "internal/server/handlers/telia/telia_handler.hpp"
#include "internal/storage/storage.hpp"
#include "tests/handlers/telia_fakes.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::handlers {
namespace {

using nlohmann::json;
using testing::FakeSearcher;
using testing::FakeTeliaClient;

// Leaves `ctx` and everything else but method and query at their defaults. The tests pass the
// request straight to a handler method, so no routing or middleware takes part.
Request lookupGet(std::vector<std::pair<std::string, std::string>> query) {
  Request r;
  r.method = "GET";
  r.query = std::move(query);
  return r;
}

// Both endpoints must refuse a missing city or street with this exact text; the AF34 and the
// portal tests compare against it.
const char* kRequired = "city and street are required (use ?q=address or ?city=X&street=Y)";

// Each case gets its own client and handler, so the recorded calls belong to that case alone.
TEST(AF34SearchTest, AddressFromQOrSeparateParameters) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> query;
    FakeTeliaClient::AF34Call want;  // city empty: refused
  };
  // When `q` is given it supplies city, street and number by itself, and only a missing entrance
  // is filled from the parameters. So `q=Storgatan 12` with `city=Kista` is still refused: `q` has
  // no comma, hence no city, and the parameter is not used in its place.
  const std::vector<Case> cases = {
      {"q with entrance", {{"q", "Storgatan 12 B, Kista"}}, {"Kista", "Storgatan", "12", "B"}},
      {"q's entrance wins", {{"q", "Storgatan 12 B, Kista"}, {"entrance", "C"}}, {"Kista", "Storgatan", "12", "B"}},
      {"entrance parameter fills in",
       {{"q", "Storgatan 12, Kista"}, {"entrance", "C"}},
       {"Kista", "Storgatan", "12", "C"}},
      {"middle part ignored", {{"q", "Storgatan 12, 164 40, Kista"}}, {"Kista", "Storgatan", "12", "-"}},
      {"q overrides the parameters",
       {{"q", "Lilla Nygatan 5, Lund"}, {"city", "Malmö"}, {"street", "Ågatan"}, {"number", "9"}},
       {"Lund", "Lilla Nygatan", "5", "-"}},
      {"separate parameters",
       {{"city", "Kista"}, {"street", "Storgatan"}, {"number", "12"}, {"entrance", "A"}},
       {"Kista", "Storgatan", "12", "A"}},
      {"no entrance sends -", {{"city", "Kista"}, {"street", "Storgatan"}}, {"Kista", "Storgatan", "", "-"}},
      {"q without a comma has no city", {{"q", "Storgatan 12"}, {"city", "Kista"}}, {}},
      {"no street", {{"city", "Kista"}}, {}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTeliaClient client;
    TeliaHandler h(client, {});
    Request r = lookupGet(c.query);
    const Response res = h.AF34Search(r);
    // An empty wanted city marks a refusal. The client must then have recorded no call, which
    // shows that the address is checked before the supplier is asked.
    if (c.want.city.empty()) {
      EXPECT_EQ(res.status, 400);
      EXPECT_EQ(json::parse(res.body)["error"]["message"], kRequired);
      EXPECT_TRUE(client.af34.empty());
      continue;
    }
    EXPECT_EQ(res.status, 200);
    // Fatal on purpose, since the next line indexes the first recorded call.
    ASSERT_EQ(client.af34.size(), 1u);
    EXPECT_EQ(client.af34[0], c.want);
  }
}

// The parser leaves a missing entrance empty; the "-" that the client receives in the test above
// is put in afterwards by the handler.
TEST(AF34SearchTest, ParseAddressQuery) {
  EXPECT_EQ(parseAddressQuery("Storgatan 12 B, Kista"), (AddressQuery{"Kista", "Storgatan", "12", "B"}));
  EXPECT_EQ(parseAddressQuery("Storgatan 12"), (AddressQuery{"", "Storgatan", "12", ""}));
  // Stray blanks and a trailing comma do no harm: the empty part after the last comma is passed
  // over and Lund is still the city. Of the two numbers only the last is split off, so the street
  // stays "Gata 1".
  EXPECT_EQ(parseAddressQuery("Gata 1 2 , Lund ,"), (AddressQuery{"Lund", "Gata 1", "2", ""}));
  // A number in front of the street name is not taken as the street number; it stays part of the
  // street.
  EXPECT_EQ(parseAddressQuery("12 Storgatan, Kista"), (AddressQuery{"Kista", "12 Storgatan", "", ""}));
}

// One handler serves both halves. The fake's result is swapped between the calls, so the second
// answer shows the error mapping for the very same request.
TEST(AF34SearchTest, AnswersTheResultOrTheMappedSupplierError) {
  FakeTeliaClient client;
  telia::TeliaAF34Result found;
  found.Status = "yes";
  found.PointID2 = "P-7";
  client.af34_result = found;
  TeliaHandler h(client, {});
  Request r = lookupGet({{"q", "Storgatan 12, Kista"}});
  Response ok = h.AF34Search(r);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.headers.Get("Content-Type"), "application/json");
  const json body = json::parse(ok.body);
  EXPECT_EQ(body["success"], true);
  // The key itself has to be in the answer: `body` is const, and operator[] on a const json does
  // not add a missing key as null. That is also why the absence of "meta" is tested with
  // contains().
  EXPECT_TRUE(body["errors"].is_null());
  EXPECT_FALSE(body.contains("meta"));
  EXPECT_EQ(body["data"]["Status"], "yes");
  EXPECT_EQ(body["data"]["PointID2"], "P-7");

  // A supplier failure with this code is answered as 502, while its message and backend name are
  // passed on to the caller unchanged.
  client.af34_result = core::Fail(backend::NewBackendError("telia", backend::kCodeBackendError, "HTTP 500: down"));
  Response failed = h.AF34Search(r);
  EXPECT_EQ(failed.status, 502);
  // Comparing parsed values makes key order irrelevant, yet an extra or missing key still fails
  // the test.
  EXPECT_EQ(json::parse(failed.body),
            json::parse(
                R"({"success":false,"error":{"code":"BACKEND_ERROR","message":"HTTP 500: down","backend":"telia"}})"));
}

// The cache rows the portal outcomes are made of.
telia::AF34CacheRow identityRow() {
  // Sets just the address, the point ID and the source. Everything else keeps its default, which
  // is what the address-only checks rely on. P-100 is the key under which the tests look the row
  // up again.
  telia::AF34CacheRow row;
  row.Street = "Storgatan";
  row.StreetNumber = "12";
  row.Entrance = "B";
  row.City = "Kista";
  row.PostalCode = "16440";
  row.PointID = "P-100";
  row.Source = "bff-sync";
  return row;
}

// The O-node is the parameter because it tells two complete rows for the same point apart:
// "ON-OLD" for the one stored beforehand, "ON-NEW" for the one the search found.
telia::AF34CacheRow completeRow(std::string o_node) {
  telia::AF34CacheRow row = identityRow();
  row.TWFONode = std::move(o_node);
  row.TWFConnectionPoint = "CP-1";
  row.TWFCapacityColor = 1;
  row.FiberAreaProducts = std::vector<std::string>{"TWF"};
  row.RawResponse = R"({"xcoord":"6580994"})";
  return row;
}

// Runs against the real test database. The store works on the storage's connection and the
// upserter on the store, so they are built in that order and released in reverse, with the storage
// closed last.
class BFFSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::TruncateTables({"telia_af34_cache"});
    auto s = storage::Storage::New(testsupport::TestDatabaseSettings());
    ASSERT_TRUE(s.has_value());
    storage_.emplace(std::move(*s));
    store_.emplace(storage_->DB());
    upserter_ = BindAF34CacheUpserter(*store_);
  }
  void TearDown() override {
    upserter_.reset();
    store_.reset();
    ASSERT_TRUE(storage_->Close().has_value());
  }

  // Separates a failed lookup from a missing row. Both come back as nullopt, but the failed lookup
  // also records a test failure, so a case that expects no row cannot pass because of a database
  // error.
  std::optional<telia::AF34CacheRow> stored(const std::string& point_id) {
    auto row = store_->LookupByPointID(core::Context::Background(), point_id);
    EXPECT_TRUE(row.has_value());
    return row ? *row : std::nullopt;
  }

  // GoogleTest builds a new fixture for each test, so log counts start at zero per test but add up
  // over all cases of a table within one.
  testsupport::LogCapture logs_;
  std::optional<storage::Storage> storage_;
  std::optional<telia::AF34CacheStore> store_;
  std::unique_ptr<AF34CacheUpserter> upserter_;
};

// The request has no address either, so a 503 instead of a 400 proves that the missing searcher is
// noticed first.
TEST_F(BFFSearchTest, WithoutASessionAnswers503BeforeLookingAtTheAddress) {
  FakeTeliaClient client;
  TeliaHandler h(client, {});
  Request r = lookupGet({});
  const Response res = h.BFFSearch(r);
  EXPECT_EQ(res.status, 503);
  EXPECT_EQ(json::parse(res.body)["error"]["message"], "BFF search is not configured (set TWF_BFF_USER/TWF_BFF_PASS)");
}

TEST_F(BFFSearchTest, OutcomesAndWhatIsStored) {
  struct Case {
    const char* name;
    std::optional<telia::AF34CacheRow> before;  // stored before the search
    telia::BFFSearchOutcome outcome;
    int want_status;
    std::string want_message;                  // error answers
    std::string want_o_node;                   // success answers: the entry's O-node
    std::optional<std::string> stored_o_node;  // nullopt: no row afterwards
  };
  telia::BFFAddressHit hit{"Storgatan", "12", "B", "Kista", "16440", {"P-100"}};
  // Result and error can come together. An error alone gives 404 or 502, a result alone gives 200,
  // and a result with an error gives 206: the address was found but its product accesses were not.
  const telia::BFFSearchResult address_only{hit, std::nullopt, identityRow()};
  // The accesses are left empty, so the "ON-NEW" expected in the answer can only come from the
  // row.
  const telia::BFFSearchResult full{hit, telia::BFFProductAccesses{}, completeRow("ON-NEW")};
  const core::Error accesses_failed("bff: product accesses: unexpected status 500");

  // The two cases with a row stored beforehand show the different ways of writing. An address-only
  // result must not overwrite a complete row: the answer has an empty O-node while the table keeps
  // "ON-OLD". A full result replaces the row, so "ON-OLD" becomes "ON-NEW".
  const std::vector<Case> cases = {
      {"not found",
       std::nullopt,
       {std::nullopt, telia::NewBFFAddressNotFoundError("no hits")},
       404,
       "address not found in Telia BFF",
       "",
       std::nullopt},
      {"search failed",
       std::nullopt,
       {std::nullopt, core::Error("bff: address search: unexpected status 500")},
       502,
       "BFF lookup failed: bff: address search: unexpected status 500",
       "",
       std::nullopt},
      {"accesses failed, address new", std::nullopt, {address_only, accesses_failed}, 206, "", "", ""},
      {"accesses failed, complete row kept",
       completeRow("ON-OLD"),
       {address_only, accesses_failed},
       206,
       "",
       "",
       "ON-OLD"},
      {"found", std::nullopt, {full, std::nullopt}, 200, "", "ON-NEW", "ON-NEW"},
      {"found replaces a stored row", completeRow("ON-OLD"), {full, std::nullopt}, 200, "", "ON-NEW", "ON-NEW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table of cases, and all of them use P-100, so a row left by
    // one case would change the next.
    testsupport::TruncateTables({"telia_af34_cache"});
    if (c.before) {
      ASSERT_TRUE(store_->Upsert(core::Context::Background(), *c.before).has_value());
    }
    FakeTeliaClient client;
    FakeSearcher searcher;
    searcher.outcome = c.outcome;
    TeliaHandler h(client, {});
    h.SetBFFSearcher(&searcher);
    h.SetAF34Cache(upserter_.get());

    Request r = lookupGet({{"q", "Storgatan 12 B, Kista"}});
    const Response res = h.BFFSearch(r);
    EXPECT_EQ(res.status, c.want_status);
    ASSERT_EQ(searcher.inputs.size(), 1u);
    EXPECT_EQ(searcher.inputs[0].Street, "Storgatan");
    EXPECT_EQ(searcher.inputs[0].StreetNumber, "12");
    EXPECT_EQ(searcher.inputs[0].Entrance, "B");
    EXPECT_EQ(searcher.inputs[0].City, "Kista");
    const json body = json::parse(res.body);
    if (!c.want_message.empty()) {
      EXPECT_EQ(body["error"]["message"], c.want_message);
    } else {
      EXPECT_EQ(body["success"], true);
      EXPECT_EQ(body["data"]["point_id"], "P-100");
      EXPECT_EQ(body["data"]["twf_o_node"], c.want_o_node);
      // The rows built here set no import time, and the answer shows that unset value even when
      // the row was stored.
      EXPECT_EQ(body["data"]["imported_at"], "0001-01-01T00:00:00Z");
    }
    const auto row = stored("P-100");
    // A search that failed outright must leave no trace in the cache. This differs from an empty
    // stored O-node, which means that a row exists but has no product data.
    if (!c.stored_o_node) {
      EXPECT_FALSE(row.has_value());
      continue;
    }
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->TWFONode, *c.stored_o_node);
    EXPECT_EQ(row->Street, "Storgatan");
    EXPECT_EQ(row->Source, "bff-sync");
  }
  // Counted over the whole loop: the two cases answered with 206 log once each, the others not at
  // all.
  EXPECT_EQ(logs_.With("BFF product accesses failed; returning address-only row").size(), 2u);
  EXPECT_TRUE(logs_.With("Failed to upsert BFF result into AF34 cache").empty());
}

TEST_F(BFFSearchTest, AddressOnlyEntryHasEveryKeyAndNoProductData) {
  FakeTeliaClient client;
  FakeSearcher searcher;
  telia::BFFAddressHit hit{"Storgatan", "12", "B", "Kista", "16440", {"P-100"}};
  searcher.outcome = {telia::BFFSearchResult{hit, std::nullopt, identityRow()}, core::Error("accesses down")};
  TeliaHandler h(client, {});
  h.SetBFFSearcher(&searcher);
  Request r = lookupGet({{"city", "Kista"}, {"street", "Storgatan"}, {"number", "12"}});
  const Response res = h.BFFSearch(r);
  EXPECT_EQ(res.status, 206);
  const json data = json::parse(res.body)["data"];
  // Goes with the number of keys in the entry's JSON, so adding or removing a field there means
  // changing this number.
  EXPECT_EQ(data.size(), 46u);  // every key but twf_refreshed_at
  EXPECT_FALSE(data.contains("twf_refreshed_at"));
  EXPECT_TRUE(data["fiber_area_products"].is_null());
  EXPECT_TRUE(data["raw_response"].is_null());
  EXPECT_EQ(data["twf_free_single"], 0);
  EXPECT_EQ(data["source"], "bff-sync");
  // Without a cache to store into, nothing is attempted and nothing logged.
  EXPECT_TRUE(logs_.With("Failed to upsert BFF result into AF34 cache").empty());
}

TEST_F(BFFSearchTest, RefusedAddressNeverReachesThePortal) {
  FakeTeliaClient client;
  FakeSearcher searcher;
  TeliaHandler h(client, {});
  h.SetBFFSearcher(&searcher);
  // The same rule as for the AF34 search: `q` without a comma has no city, and the `city`
  // parameter does not make up for it.
  Request r = lookupGet({{"q", "Storgatan 12"}, {"city", "Kista"}});
  const Response res = h.BFFSearch(r);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(json::parse(res.body)["error"]["message"], kRequired);
  EXPECT_TRUE(searcher.inputs.empty());
}

// The portal search runs under the request: it ends early enough before the
// request's deadline (30 s, the server's default) for its answer to be delivered,
// and with the request when that is cancelled.
TEST_F(BFFSearchTest, SearchEndsBeforeTheRequestsDeadlineAndWithTheRequest) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool client_leaves;
  } cases[] = {{"deadline", false}, {"request cancelled mid-search", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTeliaClient client;
    FakeSearcher searcher;
    telia::BFFAddressHit hit{"Storgatan", "12", "B", "Kista", "16440", {"P-100"}};
    searcher.outcome = {telia::BFFSearchResult{hit, telia::BFFProductAccesses{}, completeRow("ON-1")}, std::nullopt};
    TeliaHandler h(client, {});
    h.SetBFFSearcher(&searcher);
    h.SetAF34Cache(upserter_.get());
    Request r = lookupGet({{"q", "Storgatan 12 B, Kista"}});
    // The deadline comes first and the cancellable context is derived from it, so one request can
    // end either way.
    r.ctx = core::Context::Until(core::Context::Clock::now() + 30s).WithCancel();
    if (c.client_leaves) {
      // Cancels from inside the search, after the handler has already set up its context. The
      // lambda refers to `r`, which therefore has to outlive the call to BFFSearch.
      searcher.before_search = [&r] { r.ctx.Cancel(); };
    }
    const Response res = h.BFFSearch(r);
    EXPECT_EQ(res.status, 200);
    ASSERT_EQ(searcher.done_when_called.size(), 1u);
    // True only if the search's context is derived from the request's; a detached context would
    // not notice the cancellation.
    EXPECT_EQ(searcher.done_when_called[0], c.client_leaves);
    ASSERT_TRUE(searcher.remaining[0].has_value());
    // With 30 s for the request, at least 5 s must be left over after the search. The lower bound
    // of 20 s further down keeps the search from being cut much shorter than needed.
    EXPECT_LE(*searcher.remaining[0], 25s);
    // For the cancelled request only the answer and the context are checked; whether its row was
    // stored is left open.
    if (!c.client_leaves) {
      EXPECT_GT(*searcher.remaining[0], 20s);
      const auto row = stored("P-100");
      ASSERT_TRUE(row.has_value());
      EXPECT_EQ(row->TWFONode, "ON-1");
    }
  }
}

// A cache that refuses every write: the answer stays as it would be.
class FailingUpserter final : public AF34CacheUpserter {
 public:
  // Both ways of writing fail, so it does not matter which one the handler picks for a result.
  core::Status Upsert(const core::Context&, const telia::AF34CacheRow&) override {
    return core::Fail(core::Error("database down"));
  }
  core::Result<bool> InsertIdentityIfAbsent(const core::Context&, const telia::AF34CacheRow&) override {
    return core::Fail(core::Error("database down"));
  }
};

// One full and one address-only result go through the same handler. The statuses stay 200 and 206
// as with a working cache, and each failed write adds one log line, hence two.
TEST_F(BFFSearchTest, FailedCacheWriteOnlyLogs) {
  FakeTeliaClient client;
  FakeSearcher searcher;
  FailingUpserter cache;
  telia::BFFAddressHit hit{"Storgatan", "12", "B", "Kista", "16440", {"P-100"}};
  TeliaHandler h(client, {});
  h.SetBFFSearcher(&searcher);
  h.SetAF34Cache(&cache);
  Request r = lookupGet({{"q", "Storgatan 12 B, Kista"}});

  searcher.outcome = {telia::BFFSearchResult{hit, telia::BFFProductAccesses{}, completeRow("ON-1")}, std::nullopt};
  EXPECT_EQ(h.BFFSearch(r).status, 200);
  searcher.outcome = {telia::BFFSearchResult{hit, std::nullopt, identityRow()}, core::Error("accesses down")};
  EXPECT_EQ(h.BFFSearch(r).status, 206);
  const auto lines = logs_.With("Failed to upsert BFF result into AF34 cache");
  ASSERT_EQ(lines.size(), 2u);
  // Captured lines are JSON objects, with the cause of the failure under "error".
  EXPECT_EQ(json::parse(lines[0])["error"], "database down");
}

}  // namespace
}  // namespace korvane::handlers
