#pragma once
// Where the entity layer gets its connections: a Driver lends a PostgreSQL
// connection for the length of one operation or one transaction. The process's
// connection pool is the driver in production (a client made over it borrows the
// pool and never closes it); the entity layer never opens or closes connections
// itself.
//
// Deadlines and cancellation of a context reach the server through the driver (the
// pool cancels a statement whose context ended); the entity layer itself only
// refuses to start work for a context that has already ended.

#include <exception>
#include <memory>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace pqxx {
class connection_base;
}

namespace korvane::ent {

// A borrowed connection; destroying the lease gives it back to the lender. The
// connection belongs to the holder's thread for the lease's life.
class Lease {
 public:
  virtual ~Lease() = default;
  virtual pqxx::connection_base& Connection() = 0;
  // The error for a libpqxx exception on this connection (other than a refused
  // row, which the layer maps itself): the lender knows whether the context ended
  // or the connection broke.
  virtual core::Error Failure(const std::exception& e);
  // True when a statement failed inside the connection's open transaction: the
  // server would answer its COMMIT with ROLLBACK.
  virtual bool InFailedTransaction() const = 0;
};

class Driver {
 public:
  virtual ~Driver() = default;
  // Blocks until a connection is free or the context ends.
  [[nodiscard]] virtual core::Result<std::unique_ptr<Lease>> Acquire(const core::Context& ctx) = 0;
};

}  // namespace korvane::ent
