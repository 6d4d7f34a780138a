#pragma once
// Running one hand-written statement on the pool: the queries of this module, and
// of handlers that read a table of their own with SQL beside them (the AF34 cache
// exports, which also hand SQLParams to CopyQuery).
//
// Every query of this module is one statement with numbered parameters, so it runs
// outside any transaction: one round trip, no BEGIN/COMMIT. Statements with a fixed
// text are prepared on each connection the first time they run there and executed
// by name afterwards, which saves the server parsing and planning on every call of
// the availability path. Only integers the module computes itself are ever written
// into a statement's text; every value from a caller is a parameter.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <pqxx/result>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::storage::detail {

// Parameter values in text form, numbered from 1 in the order they are added.
class SQLParams {
 public:
  // The SQL type a value stands for.
  enum class Kind { Text, Float8, Int8 };

  // Each Add returns the placeholder of the new value ("$1", "$2", ...).
  std::string Add(std::string value);
  std::string Add(double value);
  std::string Add(std::int64_t value);

  const std::vector<std::string>& Values() const { return values_; }
  const std::vector<Kind>& Kinds() const { return kinds_; }
  std::size_t Size() const { return values_.size(); }

 private:
  std::vector<std::string> values_;
  std::vector<Kind> kinds_;
};

// For statements that cannot take parameters (COPY): `sql` with every placeholder
// $n replaced by current_setting('korvane.p<n>'), cast to the parameter's type, and
// the statement that fills those transaction-local settings from the parameters
// ("SELECT set_config('korvane.p1', $1, true), ..."). Caller text still never enters
// a statement's text. Placeholders inside string literals are not expected.
struct SettingsForm {
  std::string set_config;  // empty when there are no parameters
  std::string sql;
};
SettingsForm ParametersAsSettings(const std::string& sql, const SQLParams& params);

// A double as PostgreSQL's float8 input reads it back exactly.
std::string Float8Text(double value);
// A PostgreSQL array literal of integers: "{1,2,3}".
std::string Int64ArrayLiteral(const std::vector<std::int64_t>& values);

// How the server should plan a statement.
enum class Plan {
  Default,
  // The statement returns few rows but the planner cannot know it: a spatial join
  // whose inner side it estimates from a default selectivity comes out thousands of
  // times too large, and it then spends far longer on JIT compilation and parallel
  // workers than on the statement. Runs it in a read-only transaction with both off.
  SmallResult,
};

// Runs `sql` once with `params` and returns its whole result (the result outlives
// the connection, which goes back to the pool at once). A non-empty `name` prepares
// the statement under that name on the connection first; a name must always stand
// for the same text. Failures: a parameter holding a NUL byte (pool::kNULByte,
// refused before anything is sent), the pool's (closed pool, the context's end) or
// the statement's, as the pool's Lease::Failure reports them.
[[nodiscard]] core::Result<pqxx::result> Exec(pool::Pool& db, const core::Context& ctx, std::string_view name,
                                              const std::string& sql, const std::vector<std::string>& params,
                                              Plan plan = Plan::Default);

}  // namespace korvane::storage::detail
