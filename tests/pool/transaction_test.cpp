// InTransaction: commit on success, rollback on an error or an exception, and the
// errors of its own.

#include "internal/storage/pool/transaction.hpp"

#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "tests/pool/pool_support.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::pool {
namespace {

using testing::AdminQuery;
using testing::OpenPool;

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ExecSQL("CREATE TABLE IF NOT EXISTS pool_tx_rows (name text NOT NULL)");
    testsupport::ExecSQL("TRUNCATE pool_tx_rows");
  }
  static core::Status insert(pqxx::work& tx, const std::string& name) {
    tx.exec_params0("INSERT INTO pool_tx_rows (name) VALUES ($1)", name);
    return {};
  }
  static std::string rows() {
    return AdminQuery("SELECT coalesce(string_agg(name, ',' ORDER BY name), '') FROM pool_tx_rows");
  }
};

TEST_F(TransactionTest, CommitsOnSuccess) {
  auto pool = OpenPool(2, 2);
  auto count = InTransaction(*pool, core::Context::Background(), [](pqxx::work& tx) -> core::Result<int> {
    auto st = insert(tx, "a");
    if (!st) return core::Fail(st.error());
    st = insert(tx, "b");
    if (!st) return core::Fail(st.error());
    return tx.exec1("SELECT count(*) FROM pool_tx_rows")[0].as<int>();
  });
  ASSERT_TRUE(count.has_value()) << count.error().Message();
  EXPECT_EQ(*count, 2);
  EXPECT_EQ(rows(), "a,b");
  EXPECT_EQ(pool->GetStats().idle, 1);
}

TEST_F(TransactionTest, RollsBackOnErrorOrException) {
  auto pool = OpenPool(2, 2);
  struct Case {
    const char* name;
    std::function<core::Status(pqxx::work&)> body;
    const char* want;
  };
  const Case cases[] = {
      {"error returned",
       [](pqxx::work& tx) -> core::Status {
         auto st = insert(tx, "x");
         if (!st) return st;
         return core::Fail(core::Error("scan row: bad"));
       },
       "scan row: bad"},
      {"exception thrown",
       [](pqxx::work& tx) -> core::Status {
         auto st = insert(tx, "x");
         if (!st) return st;
         tx.exec0("INSERT INTO pool_tx_rows (name) VALUES (NULL)");
         return {};
       },
       R"(null value in column "name" of relation "pool_tx_rows" violates not-null constraint)"},
      // The server answers COMMIT with ROLLBACK after a failed statement; libpqxx
      // would call that a successful commit (a parameterised statement that fails
      // does not mark its transaction aborted).
      {"failed statement caught",
       [](pqxx::work& tx) -> core::Status {
         auto st = insert(tx, "x");
         if (!st) return st;
         try {
           tx.exec_params0("INSERT INTO pool_tx_rows (name) VALUES (NULLIF($1, $1))", "y");
         } catch (const pqxx::sql_error&) {
         }
         return {};
       },
       "commit tx: transaction rolled back after a failed statement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = InTransaction(*pool, core::Context::Background(), c.body);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Message(), c.want);
    EXPECT_EQ(st.error().Is(kRolledBack), std::string_view(c.want).starts_with("commit tx"));
    EXPECT_EQ(rows(), "");
  }
  // The connection came back clean both times and is reused.
  EXPECT_EQ(pool->GetStats().open, 1);
}

TEST_F(TransactionTest, ReadOnlySnapshot) {
  auto pool = OpenPool(2, 2);
  using Snapshot = pqxx::transaction<pqxx::repeatable_read, pqxx::read_only>;
  auto st = InTransaction<Snapshot>(*pool, core::Context::Background(), [](Snapshot& tx) {
    tx.exec0("INSERT INTO pool_tx_rows (name) VALUES ('nope')");
    return core::Status();
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "cannot execute INSERT in a read-only transaction");
}

TEST_F(TransactionTest, BeginFailsOnClosedPoolOrEndedContext) {
  auto pool = OpenPool(2, 2);
  auto ctx = core::Context::Background().WithCancel();
  ctx.Cancel();
  auto body = [](pqxx::work&) { return core::Status(); };
  auto st = InTransaction(*pool, ctx, body);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "begin tx: context canceled");
  EXPECT_TRUE(st.error().Is(core::kCanceled));

  ASSERT_TRUE(pool->Close().has_value());
  st = InTransaction(*pool, core::Context::Background(), body);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "begin tx: connection pool is closed");
}

}  // namespace
}  // namespace korvane::pool
