/*
 * Runs one database transaction over a leased pool connection. Begin puts the lease and the open
 * pqxx::work into one State, Exec sends statements through both, and Commit or Rollback takes the
 * work out, which ends the transaction. Exec records a failure in State so that a later Commit
 * rolls back instead.
 */
#include "internal/storage/tx.hpp"

#include <exception>

#include <pqxx/prepared_statement>
#include <pqxx/transaction>

#include "internal/storage/pool/parameters.hpp"

namespace korvane::storage {

struct Tx::State {
  // Declared first so that it is destroyed last: the transaction needs the
  // connection until it has ended.
  pool::Lease lease;
  // Null once Commit or Rollback has taken it; the methods read that as "already ended".
  std::unique_ptr<pqxx::work> work;
  bool failed = false;  // a statement of the transaction failed

  explicit State(pool::Lease l) : lease(std::move(l)) {}
  ~State() {
    if (work) {
      try {
        work->abort();
      } catch (...) {
        // The lease closes a connection left inside a transaction.
      }
    }
  }
};

Tx::Tx(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because State is complete only in this file. Assigning over a Tx whose
// transaction is still open destroys its State and so rolls that transaction back.
Tx::Tx(Tx&&) noexcept = default;
Tx& Tx::operator=(Tx&&) noexcept = default;
Tx::~Tx() = default;

core::Result<Tx> Tx::Begin(pool::Pool& db, const core::Context& ctx) {
  auto lease = db.Acquire(ctx);
  if (!lease) {
    return core::Fail(core::Wrap(std::move(lease.error()), "begin tx"));
  }
  auto state = std::make_unique<State>(std::move(*lease));
  try {
    state->work = std::make_unique<pqxx::work>(state->lease.Connection());
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(state->lease.Failure(e), "begin tx"));
  }
  return Tx(std::move(state));
}

core::Result<pqxx::result> Tx::Exec(std::string_view name, const std::string& sql,
                                    const std::vector<std::string>& params) {
  // A moved-from Tx has no state_, hence the first test.
  if (!state_ || !state_->work) {
    return core::Fail(core::Error("transaction has already ended"));
  }
  if (auto st = pool::CheckParameters(params); !st) {
    // The server never sees this statement and its transaction stays healthy, so only this flag
    // makes Commit roll back.
    state_->failed = true;
    return core::Fail(std::move(st.error()));
  }
  try {
    if (name.empty()) {
      return state_->work->exec_params(sql, pqxx::prepare::make_dynamic_params(params));
    }
    const std::string statement(name);
    // A no-op once the connection knows the statement.
    state_->lease.Connection().prepare(statement, sql);
    return state_->work->exec_prepared(statement, pqxx::prepare::make_dynamic_params(params));
  } catch (const std::exception& e) {
    state_->failed = true;
    return core::Fail(state_->lease.Failure(e));
  }
}

core::Status Tx::Commit() {
  if (!state_ || !state_->work) {
    return core::Fail(core::Error("commit tx: transaction has already ended"));
  }
  // Moving the work out first ends the transaction whatever happens next: a second Commit or
  // Rollback gets an error, and ~State has nothing left to abort. The lease stays with state_
  // until the Tx is destroyed.
  auto work = std::move(state_->work);
  if (state_->failed || state_->lease.InFailedTransaction()) {
    try {
      work->abort();
    } catch (...) {
    }
    return core::Fail(core::Wrap(core::Error(pool::kRolledBack), "commit tx"));
  }
  try {
    work->commit();
    return {};
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(state_->lease.Failure(e), "commit tx"));
  }
}

core::Status Tx::Rollback() {
  if (!state_ || !state_->work) {
    return core::Fail(core::Error("rollback tx: transaction has already ended"));
  }
  auto work = std::move(state_->work);
  try {
    work->abort();
    return {};
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(state_->lease.Failure(e), "rollback tx"));
  }
}

}  // namespace korvane::storage
