// The seams reach the real Telia stores: what a handler sees through them is what
// the stores hold.
#include "internal/server/handlers/seams.hpp"

#include <gtest/gtest.h>

#include "internal/backend/telia/state/ability_quote_store.hpp"
#include "internal/backend/telia/state/order_store.hpp"
#include "internal/ent/errors.hpp"
#include "internal/ent/pool_client.hpp"
#include "internal/storage/storage.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::handlers {
namespace {

// Writes an order through the bound interface and reads it back by list and by id, then looks up a
// quote that doesn't exist.
TEST(SeamsTest, StoresThroughTheirInterfaces) {
  // The list below must hold exactly one order, so rows from earlier tests have to go first.
  testsupport::TruncateTables({"telia_orders", "telia_order_events", "telia_ability_quotes"});
  auto storage = storage::Storage::New(testsupport::TestDatabaseSettings());
  ASSERT_TRUE(storage.has_value());
  {
    // The inner block ends the client, the stores and their bindings before the storage they draw
    // on is closed.
    ent::Client client = ent::NewClient(storage->DB());
    telia::OrderStore orders = telia::NewOrderStore(client);
    telia::AbilityQuoteStore quotes = telia::NewAbilityQuoteStore(client);
    auto order_store = BindOrderStore(orders);
    auto quote_store = BindAbilityQuoteStore(quotes);
    core::Context ctx = core::Context::Background();

    telia::TWFOrderResponse reply;
    reply.SupplierOrderID = "SO-1";
    reply.Status = "Acknowledged";
    ASSERT_TRUE(order_store->CreateOrder(ctx, reply, "Q-1", "Storgatan 1, Lund").has_value());
    auto listed = order_store->ListOrders(ctx, 10);
    ASSERT_TRUE(listed.has_value()) << listed.error().Message();
    ASSERT_EQ(listed->size(), 1u);
    auto got = order_store->GetOrder(ctx, "SO-1");
    ASSERT_TRUE(got.has_value());

    // The two lookups report a missing quote differently. GetByReference fails with kNotFound,
    // while GetFullResponseByReference succeeds with an empty optional, so its callers must check
    // both levels before reading.
    auto missing = quote_store->GetByReference(ctx, "nope");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().Is(ent::kNotFound));
    auto none = quote_store->GetFullResponseByReference(ctx, "nope");
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
  }
  ASSERT_TRUE(storage->Close().has_value());
}

}  // namespace
}  // namespace korvane::handlers
