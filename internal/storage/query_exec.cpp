/*
 * Runs single SQL statements on a pooled connection and builds the text forms their parameters
 * travel in. SQLParams collects values and hands back the placeholders for the SQL; its values
 * then go to Exec, or the whole object goes to ParametersAsSettings when the statement cannot take
 * parameters. Exec checks the values, borrows a connection, picks a transaction type from the plan
 * and lets run choose between direct and prepared execution.
 */
#include "internal/storage/query_exec.hpp"

#include <charconv>
#include <cmath>

#include <pqxx/nontransaction>
#include <pqxx/prepared_statement>
#include <pqxx/transaction>

#include "internal/storage/pool/parameters.hpp"

namespace korvane::storage::detail {

std::string Float8Text(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "Infinity" : "-Infinity";
  }
  // std::to_chars without a precision writes the shortest digits that read back as the same
  // double, so 0.1 gives "0.1". That takes at most 24 characters, which is why the result code
  // needs no check.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

std::string Int64ArrayLiteral(const std::vector<std::int64_t>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(values[i]);
  }
  out.push_back('}');
  return out;
}

std::string SQLParams::Add(std::string value) {
  values_.push_back(std::move(value));
  kinds_.push_back(Kind::Text);
  return "$" + std::to_string(values_.size());
}

// The text overload does the numbering and records Kind::Text, which is then overwritten, so
// values_ and kinds_ stay the same length.
std::string SQLParams::Add(double value) {
  std::string placeholder = Add(Float8Text(value));
  kinds_.back() = Kind::Float8;
  return placeholder;
}

std::string SQLParams::Add(std::int64_t value) {
  std::string placeholder = Add(std::to_string(value));
  kinds_.back() = Kind::Int8;
  return placeholder;
}

SettingsForm ParametersAsSettings(const std::string& sql, const SQLParams& params) {
  SettingsForm form;
  for (std::size_t n = 1; n <= params.Size(); ++n) {
    form.set_config += form.set_config.empty() ? "SELECT " : ", ";
    // The final true limits the setting to the current transaction, so set_config and the
    // rewritten sql must run in the same one.
    form.set_config += "set_config('korvane.p" + std::to_string(n) + "', $" + std::to_string(n) + ", true)";
  }
  form.sql.reserve(sql.size() + 32 * params.Size());
  for (std::size_t i = 0; i < sql.size();) {
    // Takes all digits after the '$', so "$12" is read as parameter 12 and not as $1 followed by a
    // 2. If end stays at i + 1 there is no placeholder and the character is copied.
    std::size_t end = i + 1;
    while (sql[i] == '$' && end < sql.size() && sql[end] >= '0' && sql[end] <= '9') ++end;
    if (end == i + 1) {
      form.sql.push_back(sql[i++]);
      continue;
    }
    const std::size_t n = std::stoul(sql.substr(i + 1, end - i - 1));
    form.sql += "current_setting('korvane.p" + std::to_string(n) + "')";
    // current_setting returns text, so numeric kinds need a cast: an Int8 second parameter becomes
    // current_setting('korvane.p2')::int8. A number outside the list gets no cast.
    const auto kind = n >= 1 && n <= params.Size() ? params.Kinds()[n - 1] : SQLParams::Kind::Text;
    if (kind == SQLParams::Kind::Float8) form.sql += "::float8";
    if (kind == SQLParams::Kind::Int8) form.sql += "::int8";
    i = end;
  }
  return form;
}

namespace {

pqxx::result run(pqxx::connection_base& conn, pqxx::transaction_base& tx, std::string_view name, const std::string& sql,
                 const std::vector<std::string>& params) {
  if (name.empty()) {
    return tx.exec_params(sql, pqxx::prepare::make_dynamic_params(params));
  }
  const std::string statement(name);
  // A no-op once the connection knows the statement; preparing itself happens on
  // the first execution.
  conn.prepare(statement, sql);
  return tx.exec_prepared(statement, pqxx::prepare::make_dynamic_params(params));
}

}  // namespace

core::Result<pqxx::result> Exec(pool::Pool& db, const core::Context& ctx, std::string_view name, const std::string& sql,
                                const std::vector<std::string>& params, Plan plan) {
  if (auto st = pool::CheckParameters(params); !st) {
    return core::Fail(std::move(st.error()));
  }
  auto lease = db.Acquire(ctx);
  if (!lease) {
    return core::Fail(std::move(lease.error()));
  }
  try {
    pqxx::connection_base& conn = lease->Connection();
    if (plan == Plan::SmallResult) {
      pqxx::read_transaction tx(conn);
      // SET LOCAL ends with the transaction, so the connection goes back to the pool with its own
      // planner settings.
      tx.exec("SET LOCAL jit = off; SET LOCAL max_parallel_workers_per_gather = 0");
      pqxx::result result = run(conn, tx, name, sql, params);
      tx.commit();
      return result;
    }
    pqxx::nontransaction tx(conn);
    return run(conn, tx, name, sql, params);
  } catch (const std::exception& e) {
    return core::Fail(lease->Failure(e));
  }
}

}  // namespace korvane::storage::detail
