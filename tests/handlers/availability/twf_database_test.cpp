// The TWF result end to end on the real database: zone and prices from the price
// tables, the AF34 cache, the lookup queue and the cache waiter over their real
// stores; only Telia's AF34 search is faked.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/backend/telia/state/af34_cache_waiter.hpp"
#include "internal/backend/telia/state/af34_refresh.hpp"
#include "internal/backend/telia/state/bff_queue_store.hpp"
#include "internal/server/handlers/availability/availability_handler.hpp"
#include "internal/server/handlers/availability/twf_seams.hpp"
#include "internal/storage/storage.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::handlers {
namespace {

using testsupport::ExecSQL;

// Telia answers "address not found" to every address search.
class UnknownAddresses final : public telia::AF34Searcher {
 public:
  // The call succeeds and carries the not-found answer as data in ErrorCode, so turning "052" into
  // a negative cache row is left to the code behind BindAF34SyncSearcher.
  core::Result<telia::TeliaAF34Result> SearchByAddressAF34(core::Context&, std::string_view, std::string_view,
                                                           std::string_view, std::string_view) override {
    ++searches;
    telia::TeliaAF34Result r;
    r.ErrorCode = "052";
    return r;
  }
  core::Result<telia::TeliaAF34Result> SearchByPointIDAF34(core::Context&, std::string_view) override {
    return core::Fail(core::Error("not used"));
  }
  // Atomic, so the count stays right even if a search runs on another thread than the one that
  // reads it.
  std::atomic<int> searches = 0;
};

// Opens its own connection per call, which lets the worker thread and the test thread use it at
// the same time. No row and a NULL first column both come back as "", so a caller can't tell them
// apart.
std::string twfQueryValue(const std::string& sql) {
  pqxx::connection c(testsupport::TestDatabase().ConnectionString());
  pqxx::nontransaction tx(c);
  const auto r = tx.exec(sql);
  return r.empty() || r[0][0].is_null() ? "" : r[0][0].as<std::string>();
}

// One Storage serves the suite, while the stores, seams and handler are rebuilt for each test.
// Member order matters: each seam is built from a store declared before it and the handler from
// queries_, and destruction runs in reverse.
class TWFDatabaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    storage_ = new storage::Storage(*storage::Storage::New(testsupport::TestDatabaseSettings()));
  }
  static void TearDownTestSuite() {
    (void)storage_->Close();
    delete storage_;
  }
  void SetUp() override {
    // The cache and the queue are emptied too, because a row or item left by one test would change
    // which path the next one takes.
    testsupport::TruncateTables(
        {"fiber_areas", "telia_af34_cache", "bff_lookup_queue", "price_list_items", "price_list_sections"});
    // ST_MakeEnvelope takes longitude first, so the zone spans longitude 17.9 to 18.0 and latitude
    // 59.3 to 59.5 and contains the queried point 59.40, 17.95. Level "2" links the zone to the
    // 500 and 1500 fees, and P4 to the monthly 400.
    ExecSQL(
        "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash,"
        " properties, valid_from, is_current, created_at, updated_at, geometry) VALUES ('telia_twf', 'telia',"
        " 'Z-1', 'fixed_price', 'Kista 4', 'h', '{\"priskategori\": \"P4\", \"engangsniv\": \"2\","
        " \"tillhorand\": \"KST1\"}', now(), true, now(), now(), ST_MakeEnvelope(17.9, 59.3, 18.0, 59.5, 4326));"
        "INSERT INTO price_list_sections (id, section_code) VALUES (1, 'twf_access'), (2, 'otc_inkoppling'),"
        " (3, 'otc_anslutning');"
        "INSERT INTO price_list_items (section_id, product_code, fee_category, price_category, offering,"
        " connection_type, contract_months, amount, engangsniv, item_name_sv, is_active, valid_until) VALUES"
        " (1, 'twf', 'recurring', 'P4', 'multi_user', 'first_fiber', 36, 400, NULL, 'x', true, NULL),"
        " (2, 'twf', 'one_time', NULL, NULL, NULL, 36, 500, '2', 'x', true, NULL),"
        " (3, 'twf', 'one_time', NULL, NULL, NULL, 36, 1500, '2', 'x', true, NULL);");
  }

  std::optional<ProviderResult> twf(AvailabilityHandler& h) {
    AvailabilityQuery q;
    q.Type = "address";
    q.Value = "Storgatan 12 B";
    q.City = "Kista";
    // The budget is longer than the 20 s the queue worker below may spend polling for its item.
    core::Context ctx = core::Context::Background().WithTimeout(std::chrono::seconds(30));
    return h.resolveTWF(ctx, false, 59.40, 17.95, q);
  }

  static storage::Storage* storage_;
  std::unique_ptr<AvailabilityQueries> queries_ = BindAvailabilityQueries(*storage_);
  telia::AF34CacheStore af34_{storage_->DB()};
  std::unique_ptr<AvailabilityAF34Store> af34_seam_ = BindAvailabilityAF34Store(af34_);
  telia::BFFQueueStore queue_{storage_->DB()};
  std::unique_ptr<LookupQueue> queue_seam_ = BindBFFQueueStore(queue_);
  // The graph source returns null, so these tests run without a transport graph and check nothing
  // about paths.
  AvailabilityHandler h_{*queries_, [] { return nullptr; }};
};
storage::Storage* TWFDatabaseTest::storage_ = nullptr;

TEST_F(TWFDatabaseTest, AnUnknownAddressIsSearchedOnceAndThenReadFromTheNegativeCache) {
  UnknownAddresses telia;
  // The searcher gets the same af34_ store that the handler reads through af34_seam_; that is how
  // the second request finds what the first one stored.
  auto searcher = BindAF34SyncSearcher(telia, af34_);
  h_.SetAF34Store(af34_seam_.get());
  h_.SetAF34Searcher(searcher.get());
  h_.SetQueueStore(queue_seam_.get());

  auto first = twf(h_);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->BFFPending);
  EXPECT_EQ(first->DataSource, "zone_estimate");
  ASSERT_EQ(first->Products.size(), 2u);
  EXPECT_EQ(first->Products[0].AccessOTC, std::optional<double>(500));
  // The second estimate adds both fees, 500 + 1500 = 2000, while the first carries only the 500.
  EXPECT_EQ(first->Products[1].AccessOTC, std::optional<double>(2000));
  // The negative row's id is "NF-" followed by the upper-cased address parts. PostgreSQL turns the
  // IS NULL test into the text "true", so this also checks that no refresh time was written.
  EXPECT_EQ(
      twfQueryValue("SELECT point_id || '/' || source || '/' || (twf_refreshed_at IS NULL) FROM telia_af34_cache"),
      "NF-STORGATAN-12-B-KISTA/af34-not-found/true");

  auto second = twf(h_);
  ASSERT_TRUE(second.has_value());
  // The stored negative row settles the address: the estimate stays, but nothing is pending and no
  // second search is made.
  EXPECT_FALSE(second->BFFPending);
  EXPECT_EQ(second->DataSource, "");
  EXPECT_EQ(second->Products.size(), 2u);
  EXPECT_EQ(telia.searches.load(), 1);
  EXPECT_EQ(twfQueryValue("SELECT count(*) FROM bff_lookup_queue"), "0");
}

TEST_F(TWFDatabaseTest, AQueuedAddressIsPricedFromTheRowTheWorkerAnnounces) {
  telia::AF34CacheWaiter waiter(testsupport::TestDatabase().ConnectionString());
  // The waiter has to be running before the request starts, so that it is there when the worker's
  // insert is announced.
  ASSERT_TRUE(waiter.Start(core::Context::Background().WithTimeout(std::chrono::seconds(10))));
  auto waiter_seam = BindAF34CacheWaiter(waiter);
  // No searcher is set, which leaves the queue as the way to get a row for this address.
  h_.SetAF34Store(af34_seam_.get());
  h_.SetQueueStore(queue_seam_.get());
  h_.SetAF34CacheWaiter(waiter_seam.get());

  // The worker of the other program: it takes the queued item and writes the row,
  // whose insert the database announces.
  std::jthread worker([](std::stop_token stop) {
    const bool queued = testsupport::Eventually(
        [] { return twfQueryValue("SELECT count(*) FROM bff_lookup_queue WHERE status = 'pending'") == "1"; },
        std::chrono::seconds(20));
    // With nothing queued in time, or once the jthread is asked to stop, the worker writes nothing
    // and the assertions below report the missing row.
    if (!queued || stop.stop_requested()) return;
    // The offer names category P4, which the seeded price list prices at 400 for 36 months only,
    // hence the single product expected below. Capacity colour 2 is what the answer reports as
    // yellow.
    ExecSQL(
        "INSERT INTO telia_af34_cache (street, street_number, entrance, city, postal_code, point_id,"
        " twf_connection_point, twf_o_node, twf_capacity_color, twf_offers, source, updated_at) VALUES"
        " ('STORGATAN', '12', 'B', 'KISTA', '', 'P-77', 'NTP-7', 'KST1', 2, 'Multi User MRC=P4', 'af34-queue', now());"
        "UPDATE bff_lookup_queue SET status = 'completed'");
  });

  auto got = twf(h_);
  // Stopped before the first ASSERT, since a failed ASSERT returns from the test at once and would
  // skip this call.
  waiter.Stop();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Confidence, "ntp_confirmed");
  ASSERT_TRUE(got->NTP.has_value());
  EXPECT_EQ(got->NTP->Status, "yellow");
  ASSERT_EQ(got->Products.size(), 1u);
  EXPECT_EQ(got->Products[0].AccessMRC, std::optional<double>(400));
  // The worker changes only the status, so the tier read here is still the one the handler queued
  // the item with.
  EXPECT_EQ(twfQueryValue("SELECT priority_tier FROM bff_lookup_queue"), "1");
}

}  // namespace
}  // namespace korvane::handlers
