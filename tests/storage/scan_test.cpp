/*
 * Checks the readers that turn one column value into a C++ value. checkReader leases a connection
 * from the shared pool, runs a one-column SELECT for a case's SQL expression and passes the
 * resulting field to the reader, which must return the wanted value or throw
 * pqxx::conversion_error. The tests supply the expressions and a lambda that calls Text, Integer
 * or Boolean.
 */
#include "internal/storage/scan.hpp"

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <pqxx/nontransaction>

#include "tests/storage/storage_fixture.hpp"

namespace korvane::storage {
namespace {

using testing::TestContext;
using testing::TestPool;

// Each case selects one value, as the server sends it, and reads it back; nullopt
// in `want` means the reader must throw.
template <typename T, typename Read>
void checkReader(const char* reader, const std::vector<std::pair<std::string, std::optional<T>>>& cases,
                 const Read& read) {
  auto lease = TestPool().Acquire(TestContext());
  ASSERT_TRUE(lease.has_value()) << lease.error().Message();
  pqxx::nontransaction tx(lease->Connection());
  for (const auto& [expr, want] : cases) {
    SCOPED_TRACE(std::string(reader) + " of " + expr);
    // expr goes into the SQL as it stands, so a case chooses both the value and the column type,
    // as in 0::bigint.
    const pqxx::result rows = tx.exec("SELECT " + expr + " AS v");
    const pqxx::field field = rows[0][0];
    if (!want) {
      EXPECT_THROW(read(field), pqxx::conversion_error);
      // want holds nothing here, so the comparison below must not dereference it.
      continue;
    }
    EXPECT_EQ(read(field), *want);
  }
}

TEST(ScanTest, Text) {
  checkReader<std::string>("Text",
                           {
                               {"'Umeå'::text", "Umeå"},
                               {"''::text", ""},  // empty, not NULL
                               {"' a b '::text", " a b "},
                               {"NULL::text", std::nullopt},
                           },
                           [](const pqxx::field& f) { return std::string(Text(f)); });
}

// 2147483647 is the largest 32-bit value and one more must throw instead of wrapping. The value
// decides, not the column type: a bigint 0 is read as int32.
TEST(ScanTest, Integers) {
  checkReader<std::int32_t>("Integer<int32>",
                            {
                                {"42", 42},
                                {"-1", -1},
                                {"0::bigint", 0},
                                {"2147483647::bigint", 2147483647},
                                {"2147483648::bigint", std::nullopt},  // out of range
                                {"1.5", std::nullopt},
                                {"''::text", std::nullopt},
                                {"'12x'::text", std::nullopt},
                                {"NULL::int", std::nullopt},
                            },
                            [](const pqxx::field& f) { return Integer<std::int32_t>(f); });
  // The minimum is written as -max - 1 because PostgreSQL applies the cast before the minus sign,
  // and 9223372036854775808 does not fit a bigint.
  checkReader<std::int64_t>("Integer<int64>",
                            {
                                {"9223372036854775807::bigint", INT64_MAX},
                                {"(-9223372036854775807 - 1)::bigint", INT64_MIN},
                                {"' 7'::text", std::nullopt},
                                {"NULL::bigint", std::nullopt},
                            },
                            [](const pqxx::field& f) { return Integer<std::int64_t>(f); });
}

// Text columns holding true or 0 are accepted as well, while yes is refused although PostgreSQL
// itself would cast it to a boolean.
TEST(ScanTest, Boolean) {
  checkReader<bool>("Boolean",
                    {
                        {"true", true},
                        {"false", false},
                        {"'true'::text", true},
                        {"'0'::text", false},
                        {"'yes'::text", std::nullopt},
                        {"''::text", std::nullopt},
                        {"NULL::boolean", std::nullopt},
                    },
                    [](const pqxx::field& f) { return Boolean(f); });
}

}  // namespace
}  // namespace korvane::storage
