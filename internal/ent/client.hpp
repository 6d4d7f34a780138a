#pragma once
// The entity layer's entry points: a Client over a borrowed driver (the process's
// connection pool) and the transactions it begins. Both hand out one EntityClient
// per entity: client.For<CachedNode>().Query().Where(...).All(ctx).
//
// A Client holds nothing but its driver and clock; any number of tasks may use one
// client at once, each operation borrowing a connection for its duration.
// Destroying a client leaves the pool under its driver open: the pool's owner
// closes it. A Tx belongs to one task; it rolls back when destroyed without Commit.
//
// Every operation runs in a transaction of its own (a bulk write as a whole), or in
// the caller's Tx. A context that has already ended fails the operation before it
// starts.

#include <functional>
#include <memory>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/core/time_format.hpp"
#include "internal/ent/builders.hpp"
#include "internal/ent/driver.hpp"
#include "internal/ent/executor.hpp"

namespace korvane::ent {

using Clock = std::function<core::TimePoint()>;

// The system clock, at nanosecond resolution.
core::TimePoint SystemNow();

namespace detail {
class ClientExecutor;
class TxExecutor;
}  // namespace detail

class Tx;

class Client {
 public:
  explicit Client(std::unique_ptr<Driver> driver, Clock clock = SystemNow);
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  template <Entity E>
  EntityClient<E> For() const {
    return EntityClient<E>(executor());
  }

  // Borrows a connection for the transaction's life.
  [[nodiscard]] core::Result<Tx> BeginTx(core::Context& ctx) const;

 private:
  detail::Executor* executor() const;
  std::unique_ptr<detail::ClientExecutor> exec_;
};

class Tx {
 public:
  ~Tx();
  Tx(Tx&&) noexcept;
  Tx& operator=(Tx&&) noexcept;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  template <Entity E>
  EntityClient<E> For() const {
    return EntityClient<E>(executor());
  }

  // Makes the work visible. After Commit or Rollback the transaction is over and
  // its entity clients fail. Once any operation in the transaction failed, Commit
  // rolls everything back and fails with pool::kRolledBack: the server keeps
  // nothing of a transaction with a failed statement.
  [[nodiscard]] core::Status Commit();
  [[nodiscard]] core::Status Rollback();

 private:
  friend class Client;
  explicit Tx(std::unique_ptr<detail::TxExecutor> exec);
  detail::Executor* executor() const;
  std::unique_ptr<detail::TxExecutor> exec_;
};

}  // namespace korvane::ent
