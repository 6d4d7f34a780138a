// The client and transactions over libpqxx: each operation borrows a connection
// from the driver and runs in a pqxx transaction; library exceptions end here and
// become errors.
#include "internal/ent/client.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include <pqxx/pqxx>

#include "internal/ent/errors.hpp"
#include "internal/storage/pool/parameters.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::ent {

core::TimePoint SystemNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

namespace detail {
namespace {

// libpq's text: "ERROR:  <message>\nDETAIL: ...\n". The first line without the
// severity is the database's message.
std::string primaryMessage(std::string_view what) {
  if (const auto nl = what.find('\n'); nl != std::string_view::npos) {
    what = what.substr(0, nl);
  }
  for (std::string_view prefix : {"ERROR:  ", "FATAL:  "}) {
    if (what.starts_with(prefix)) {
      what.remove_prefix(prefix.size());
    }
  }
  while (!what.empty() && (what.back() == ' ' || what.back() == '\r')) {
    what.remove_suffix(1);
  }
  return std::string(what);
}

// Class 23 (integrity constraint violation) is the constraint error; the rest is
// the lender's to explain.
core::Error failure(const std::exception& e, Lease& lease) {
  if (const auto* sql = dynamic_cast<const pqxx::sql_error*>(&e); sql != nullptr && sql->sqlstate().starts_with("23")) {
    return ConstraintError(primaryMessage(sql->what()));
  }
  return lease.Failure(e);
}

// libpq would cut a value at a NUL byte without a word; such a value is refused
// before the statement is sent, as a validation error naming its field.
core::Status checkParams(const Statement& statement) {
  const auto at = pool::FindNUL(statement.params);
  if (!at) {
    return {};
  }
  const std::string_view column = *at < statement.param_columns.size() ? statement.param_columns[*at] : "";
  return core::Fail(ValidationError(statement.entity, column, pool::kNULByte.Text()));
}

// The error of a commit that cannot be: a statement failed, so the server has
// rolled the transaction back (or would answer COMMIT with ROLLBACK).
core::Error rolledBack() {
  return core::Error(pool::kRolledBack, "ent: transaction rolled back after a failed statement");
}

// Runs the statements of one transaction and remembers whether any of them failed.
class PqxxSession : public Session {
 public:
  PqxxSession(pqxx::transaction_base& tx, Lease& lease, core::Context& ctx, bool& failed)
      : tx_(tx), lease_(lease), ctx_(ctx), failed_(failed) {}

  core::Result<Rows> Exec(const Statement& statement) override {
    auto rows = run(statement);
    if (!rows) {
      failed_ = true;
    }
    return rows;
  }

 private:
  core::Result<Rows> run(const Statement& statement) {
    if (ctx_.Done()) {
      return core::Fail(*ctx_.Err());
    }
    if (auto st = checkParams(statement); !st) {
      return core::Fail(std::move(st.error()));
    }
    try {
      const pqxx::result r = tx_.exec_params(statement.sql, pqxx::prepare::make_dynamic_params(statement.params));
      Rows out;
      out.affected = static_cast<std::int64_t>(r.affected_rows());
      out.rows.reserve(r.size());
      for (const auto& row : r) {
        std::vector<std::optional<std::string>> values;
        values.reserve(row.size());
        for (const auto& field : row) {
          if (field.is_null()) {
            values.emplace_back(std::nullopt);
          } else {
            values.emplace_back(std::string(field.c_str(), field.size()));
          }
        }
        out.rows.push_back(std::move(values));
      }
      return out;
    } catch (const std::exception& e) {
      return core::Fail(failure(e, lease_));
    }
  }

  pqxx::transaction_base& tx_;
  Lease& lease_;
  core::Context& ctx_;
  bool& failed_;
};

}  // namespace

class ClientExecutor : public Executor {
 public:
  ClientExecutor(std::unique_ptr<Driver> driver, Clock clock) : driver_(std::move(driver)), clock_(std::move(clock)) {}

  core::Status Atomic(core::Context& ctx, const std::function<core::Status(Session&)>& work) override {
    if (ctx.Done()) {
      return core::Fail(*ctx.Err());
    }
    auto lease = driver_->Acquire(ctx);
    if (!lease) {
      return core::Fail(lease.error());
    }
    try {
      pqxx::work tx((*lease)->Connection());
      bool failed = false;
      PqxxSession session(tx, **lease, ctx, failed);
      if (auto st = work(session); !st) {
        return st;  // the transaction rolls back as it goes out of scope
      }
      if (failed || (*lease)->InFailedTransaction()) {
        return core::Fail(rolledBack());
      }
      tx.commit();
      return {};
    } catch (const std::exception& e) {
      return core::Fail(failure(e, **lease));
    }
  }

  core::TimePoint Now() override { return clock_(); }

  Driver& driver() { return *driver_; }
  const Clock& clock() const { return clock_; }

 private:
  std::unique_ptr<Driver> driver_;
  Clock clock_;
};

class TxExecutor : public Executor {
 public:
  TxExecutor(std::unique_ptr<Lease> lease, Clock clock) : lease_(std::move(lease)), clock_(std::move(clock)) {}

  ~TxExecutor() override {
    if (tx_) {
      try {
        tx_->abort();
      } catch (...) {
        // Nothing to do: the server discards an unfinished transaction with the
        // connection's next use or loss.
      }
    }
  }

  core::Status Begin() {
    try {
      tx_ = std::make_unique<pqxx::work>(lease_->Connection());
      return {};
    } catch (const std::exception& e) {
      tx_.reset();
      return core::Fail(failure(e, *lease_));
    }
  }

  core::Status Atomic(core::Context& ctx, const std::function<core::Status(Session&)>& work) override {
    if (!tx_) {
      return core::Fail(core::Error("ent: transaction has already committed or rolled back"));
    }
    if (ctx.Done()) {
      return core::Fail(*ctx.Err());
    }
    PqxxSession session(*tx_, *lease_, ctx, failed_);
    return work(session);
  }

  core::TimePoint Now() override { return clock_(); }

  core::Status Finish(bool commit) {
    if (!tx_) {
      return core::Fail(core::Error("ent: transaction has already committed or rolled back"));
    }
    auto tx = std::move(tx_);
    // Once a statement failed, nothing of the transaction is kept: the server
    // answers COMMIT with ROLLBACK after a failed statement, which libpqxx 6 would
    // report as a successful commit, and a statement refused before sending must
    // not leave the rest half-done either.
    if (commit && (failed_ || lease_->InFailedTransaction())) {
      try {
        tx->abort();
      } catch (...) {
        // The lease closes a connection left inside a transaction.
      }
      return core::Fail(rolledBack());
    }
    try {
      if (commit) {
        tx->commit();
      } else {
        tx->abort();
      }
      return {};
    } catch (const std::exception& e) {
      return core::Fail(failure(e, *lease_));
    }
  }

 private:
  // Declared first so that it is destroyed last: the transaction needs the
  // connection until it has ended.
  std::unique_ptr<Lease> lease_;
  Clock clock_;
  std::unique_ptr<pqxx::work> tx_;
  bool failed_ = false;  // a statement of the transaction failed
};

}  // namespace detail

core::Error Lease::Failure(const std::exception& e) { return core::Error(detail::primaryMessage(e.what())); }

Client::Client(std::unique_ptr<Driver> driver, Clock clock)
    : exec_(std::make_unique<detail::ClientExecutor>(std::move(driver), std::move(clock))) {}
Client::~Client() = default;
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;

detail::Executor* Client::executor() const { return exec_.get(); }

core::Result<Tx> Client::BeginTx(core::Context& ctx) const {
  if (ctx.Done()) {
    return core::Fail(*ctx.Err());
  }
  auto lease = exec_->driver().Acquire(ctx);
  if (!lease) {
    return core::Fail(lease.error());
  }
  auto tx = std::make_unique<detail::TxExecutor>(std::move(*lease), exec_->clock());
  if (auto st = tx->Begin(); !st) {
    return core::Fail(core::Wrap(st.error(), "begin tx"));
  }
  return Tx(std::move(tx));
}

Tx::Tx(std::unique_ptr<detail::TxExecutor> exec) : exec_(std::move(exec)) {}
Tx::~Tx() = default;
Tx::Tx(Tx&&) noexcept = default;
Tx& Tx::operator=(Tx&&) noexcept = default;

detail::Executor* Tx::executor() const { return exec_.get(); }

core::Status Tx::Commit() {
  if (!exec_) {
    return core::Fail(core::Error("ent: transaction has already committed or rolled back"));
  }
  return exec_->Finish(true);
}

core::Status Tx::Rollback() {
  if (!exec_) {
    return core::Fail(core::Error("ent: transaction has already committed or rolled back"));
  }
  return exec_->Finish(false);
}

}  // namespace korvane::ent
