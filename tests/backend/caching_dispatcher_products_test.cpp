// SyncProducts against the migrated database: the column mapping with the writer's
// own defaults, the replace that readers never see empty, a product cached under
// another organisation, repeated ids and the batches.
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pqxx/transaction>

#include "tests/backend/cache_fixture.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/poll.hpp"

namespace korvane::backend {
namespace {

using testing::CacheTest;
using testing::MakeProduct;

// Drives SyncProducts with small and large product lists, and checks the table and the log after
// each call. The lists come from one generator that numbers the ids from 0, so a test can place a
// bad or blocked product at a known position. Products are inserted in batches of 1500, which is
// why list sizes and positions are chosen around that number. Several tests first store a set and
// then make the next call fail or wait, to show that the delete and all the inserts take effect
// together or not at all.
class SyncProductsTest : public CacheTest {
 protected:
  static std::vector<models::Product> products(const std::string& prefix, int n) {
    std::vector<models::Product> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) out.push_back(MakeProduct(prefix + "-" + std::to_string(i)));
    return out;
  }
};

TEST_F(SyncProductsTest, WritesTheColumnMappingWithItsOwnDefaults) {
  models::Product priced = MakeProduct("p-1", "ethernet");
  // The empty currency is given on purpose: a product that has pricing keeps it as it is, while
  // one without pricing gets SEK in the column. Installation is set to 99 to show below that the
  // cache does not carry it.
  priced.Pricing = models::Pricing{.OneTime = 5000, .Monthly = 100.5, .Installation = 99, .Currency = ""};
  priced.ConnectionState = "On net";
  priced.FiberRedundant = true;
  priced.WDMRangeMin = 3;
  priced.EthernetVLAN = "100";
  priced.DirectOrder = true;
  models::Product plain = MakeProduct("p-2");
  plain.Available = false;

  ASSERT_TRUE(cache_->SyncProducts(ctx_, "cesar2", "77", {priced, plain}));
  // Columns are compared as text, with t and f for booleans and nullopt for NULL. Fields left
  // unset on the second product become NULL, apart from the delivery days, which are stored as 0.
  EXPECT_EQ(Query("SELECT backend_id, product_type, org_backend_id, price_onetime, price_monthly, currency,"
                  " available, direct_order, enquiry_product, supplied, connection_state, fiber_redundant,"
                  " fiber_otdr, wdm_range_min, wdm_range_max, ethernet_vlan, product_id, delivery_days"
                  " FROM cached_products ORDER BY backend_id"),
            (testing::Rows{
                {"p-1", "ethernet", "77", "5000", "100.5", "", "t", "t", "f", "f", "On net", "t", std::nullopt, "3",
                 std::nullopt, "100", std::nullopt, "0"},
                {"p-2", "dark_fiber", "77", std::nullopt, std::nullopt, "SEK", "f", "f", "f", "f", std::nullopt,
                 std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "0"},
            }));

  auto read = cache_->GetCachedProductsByOrg(ctx_, "cesar2", "77");
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  ASSERT_EQ(read->size(), 2u);
  // Products are told apart by id, so the check does not depend on the order in which the read
  // returns them.
  for (const auto& p : *read) {
    if (p.BackendID == "p-1") {
      ASSERT_TRUE(p.Pricing.has_value());
      // The installation price went in as 99 and comes back as 0, and the empty currency is not
      // replaced on the way out.
      EXPECT_EQ(*p.Pricing, (models::Pricing{5000, 100.5, 0, ""}));
    } else {
      // The SEK stored for this product does not bring a pricing back, because neither price
      // column has a value.
      EXPECT_FALSE(p.Pricing.has_value());
    }
    ASSERT_TRUE(p.Supplier.has_value());
    EXPECT_EQ(p.Supplier->BackendID, "77");
  }
}

// The writer is held inside its insert by a row lock, after its delete: a second
// connection still sees every old product, and the new set after the commit.
TEST_F(SyncProductsTest, ASecondConnectionNeverSeesTheSetEmpty) {
  ASSERT_TRUE(cache_->SyncProducts(ctx_, "cesar2", "77", products("old", 3000)));

  auto blocker = pool_->Acquire(ctx_);
  ASSERT_TRUE(blocker.has_value());
  // This transaction stays open with a row for new-2000, so the writer's insert of the same id
  // must wait to learn whether that row will be committed. Position 2000 lies in the second batch,
  // after the delete and the first 1500 rows.
  pqxx::work hold(blocker->Connection());
  hold.exec(
      "INSERT INTO cached_products (backend, backend_id, org_backend_id, product_type, synced_at)"
      " VALUES ('cesar2', 'new-2000', '88', 'dark_fiber', now())");

  // The call has to run on its own thread because it blocks until the held transaction ends.
  auto writer =
      std::async(std::launch::async, [&] { return cache_->SyncProducts(ctx_, "cesar2", "77", products("new", 2500)); });
  ASSERT_TRUE(testsupport::Eventually(
      [&] {
        // The server's own activity view tells when the insert is really waiting on the lock.
        // Counting before that point could pass simply because the writer had not yet deleted
        // anything.
        return Count(
                   "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"
                   " AND query LIKE 'INSERT INTO cached_products%' AND datname = current_database()") == 1;
      },
      std::chrono::seconds(30)));
  // The delete has run but is not committed, so other connections still see the full old set.
  EXPECT_EQ(Count("SELECT count(*) FROM cached_products WHERE org_backend_id = '77' AND backend_id LIKE 'old-%'"),
            3000);

  // Rolling back removes the blocking row and lets the insert go on. A commit here would turn it
  // into a duplicate key and fail the writer.
  hold.abort();
  // The result is awaited before counting, because the new set is visible only after the writer's
  // commit.
  auto st = writer.get();
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  EXPECT_EQ(Count("SELECT count(*) FROM cached_products WHERE org_backend_id = '77'"), 2500);
  EXPECT_EQ(Count("SELECT count(*) FROM cached_products WHERE backend_id LIKE 'old-%'"), 0);
}

TEST_F(SyncProductsTest, AProductCachedUnderAnotherOrganisationFailsTheCall) {
  // The same id under a second organisation collides, so the organisation is not part of what
  // makes a cached product unique.
  ASSERT_TRUE(cache_->SyncProducts(ctx_, "cesar2", "88", {MakeProduct("shared")}));
  ASSERT_TRUE(cache_->SyncProducts(ctx_, "cesar2", "77", products("mine", 2)));

  auto list = products("next", 1600);
  // The colliding product is at position 1600, in the second batch, so a full batch of 1500 has
  // been inserted by the time the call fails.
  list.push_back(MakeProduct("shared"));
  auto st = cache_->SyncProducts(ctx_, "cesar2", "77", list);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().Message().starts_with("insert products to table \"cached_products\": duplicate key"))
      << st.error().Message();
  // Both old products are back and none of the next ones remain, so the failure undid the delete
  // and the first batch. The shared product still belongs to 88: a conflict does not move it.
  EXPECT_EQ(Query("SELECT backend_id, org_backend_id FROM cached_products ORDER BY 1"),
            (testing::Rows{{"mine-0", "77"}, {"mine-1", "77"}, {"shared", "88"}}));
}

TEST_F(SyncProductsTest, RepeatedIdsInOneAnswerKeepTheLast) {
  auto first = MakeProduct("dup");
  first.Name = "first";
  auto last = MakeProduct("dup");
  last.Name = "last";
  testsupport::LogCapture logs;
  // Two rows with one id would break the unique key, so the repeats have to be removed before the
  // insert for this call to succeed.
  ASSERT_TRUE(cache_->SyncProducts(ctx_, "cesar2", "77", {first, last}));
  EXPECT_EQ(Query("SELECT backend_id, name FROM cached_products"), (testing::Rows{{"dup", "last"}}));
  auto warning = logs.With("Duplicate product ids in fetch, keeping the last of each");
  ASSERT_EQ(warning.size(), 1u);
  // The figure counts the entries dropped, not the entries sharing an id: two products with one id
  // give 1.
  EXPECT_NE(warning[0].find("\"duplicates\":1"), std::string::npos);
}

TEST_F(SyncProductsTest, BatchesProgressAndTheEmptyList) {
  struct Case {
    int count;
    std::size_t progress_lines;
    std::string summary_fields;
  };
  // The batch count is the list size divided by 1500: 3000 gives 2 and 15000 gives 10. Progress is
  // logged at the tenth batch, so the shorter list logs none. An empty list runs no batch but
  // still logs its summary.
  const Case cases[] = {{3000, 0, "\"batches\":2,\"count\":3000"},
                        {15000, 1, "\"batches\":10,\"count\":15000"},
                        {0, 0, "\"batches\":0,\"count\":0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    // A fresh capture for each case keeps the line counts from including the earlier rounds.
    testsupport::LogCapture logs;
    ASSERT_TRUE(cache_->SyncProducts(ctx_, "cesar2", "77", products("p", c.count)));
    // The rounds reuse the same ids and organisation, so each call replaces the one before. The
    // empty list last must therefore clear the 15000 rows left by the second case.
    EXPECT_EQ(Count("SELECT count(*) FROM cached_products"), c.count);
    auto progress = logs.With("Product insert progress");
    ASSERT_EQ(progress.size(), c.progress_lines);
    if (!progress.empty()) {
      EXPECT_NE(progress[0].find("\"batch\":10,\"batches\":10"), std::string::npos) << progress[0];
      EXPECT_NE(progress[0].find("\"inserted\":15000"), std::string::npos) << progress[0];
    }
    auto summary = logs.With("Synced products to cache");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].find(c.summary_fields), std::string::npos) << summary[0];
  }
}

TEST_F(SyncProductsTest, AFailureInTheSecondBatchKeepsTheOldProducts) {
  ASSERT_TRUE(cache_->SyncProducts(ctx_, "cesar2", "77", products("old", 5)));
  auto list = products("new", 2000);
  // Position 1700 is in the second batch. The empty type breaks a validation rule and not a
  // database constraint, so this covers another way to fail than the duplicate key.
  list[1700].Type.clear();
  auto st = cache_->SyncProducts(ctx_, "cesar2", "77", list);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(),
            "insert products to table \"cached_products\": ent: validator failed for field "
            "\"CachedProduct.product_type\": value is less than the required length");
  EXPECT_EQ(Count("SELECT count(*) FROM cached_products WHERE backend_id LIKE 'old-%'"), 5);
  // Together with the count above, this shows that the five old products are the only rows:
  // nothing of the new list was kept.
  EXPECT_EQ(Count("SELECT count(*) FROM cached_products"), 5);
}

}  // namespace
}  // namespace korvane::backend
