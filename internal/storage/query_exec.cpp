#include "internal/storage/query_exec.hpp"

#include <charconv>
#include <cmath>

#include <pqxx/nontransaction>
#include <pqxx/prepared_statement>
#include <pqxx/transaction>

namespace korvane::storage::detail {

std::string Float8Text(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "Infinity" : "-Infinity";
  }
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
  return "$" + std::to_string(values_.size());
}

std::string SQLParams::Add(double value) { return Add(Float8Text(value)); }

std::string SQLParams::Add(std::int64_t value) { return Add(std::to_string(value)); }

namespace {

pqxx::result run(pqxx::connection_base& conn, pqxx::transaction_base& tx, std::string_view name,
                 const std::string& sql, const std::vector<std::string>& params) {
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

core::Result<pqxx::result> Exec(pool::Pool& db, const core::Context& ctx, std::string_view name,
                                const std::string& sql, const std::vector<std::string>& params, Plan plan) {
  auto lease = db.Acquire(ctx);
  if (!lease) {
    return core::Fail(std::move(lease.error()));
  }
  try {
    pqxx::connection_base& conn = lease->Connection();
    if (plan == Plan::SmallResult) {
      pqxx::read_transaction tx(conn);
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
