#pragma once
// Storage: the process's query layer over its PostgreSQL connection pool.
//
// Every hand-written query of the middleware and sync programs is an operation of
// Storage, one source file per family of queries (graph_loading.cpp, ...). Storage
// keeps no state besides the pool and no transaction between calls; any number of
// threads may use one Storage at once.
//
// A Storage made by New or NewWithRetry opened its pool and owns it; one made by
// NewFromDB borrows a pool its caller opened. Close on any of them closes the pool
// for every user of it; the pool itself lives as long as its owner.

#include <memory>

#include "internal/config/config.hpp"
#include "internal/core/context.hpp"
#include "internal/core/duration.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/network_rows.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::storage {

// Identity of a lookup that needed a row and found none.
inline constexpr core::ErrorCode kNoRows{"no rows in result set"};

class Storage {
 public:
  // Opens a pool for `settings` (MaxConnections open, MaxIdleConnections idle,
  // connections closed after an hour) and pings the server within 5 s. Errors:
  // "failed to open database: ...", "failed to ping database: ...".
  [[nodiscard]] static core::Result<Storage> New(const config::DatabaseConfig& settings);
  // New, tried up to `attempts` times. Before each retry it prints "Database
  // connection failed (attempt n/attempts): <error>. Retrying in <delay>..." on
  // standard output and sleeps `delay`, blocking the caller. When every try failed:
  // "database not available after <attempts> attempts: <last error>".
  [[nodiscard]] static core::Result<Storage> NewWithRetry(const config::DatabaseConfig& settings,
                                                          int attempts, core::Duration delay);
  // A Storage over a pool the caller opened and keeps; pings nothing.
  static Storage NewFromDB(pool::Pool& db);

  Storage(Storage&&) noexcept = default;
  Storage& operator=(Storage&&) noexcept = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  // Destroys the pool when this Storage owns it (every lease must have ended).
  ~Storage() = default;

  // Closes the pool for all its users.
  core::Status Close();
  // The pool, for callers that run statements of their own on it.
  pool::Pool& DB() { return *db_; }

  // Runs "SELECT 1" within 2 s (or the caller's deadline when sooner). Error:
  // "database health check failed: ...".
  [[nodiscard]] core::Status Health(const core::Context& ctx);

  // --- Network graph (graph_loading.cpp) ---

  // Every station and link of the operator's network, read in one snapshot. A link
  // whose end is not in network_nodes is left out. All or nothing. Errors:
  // "query nodes: ...", "scan node: ...", "iterate nodes: ...", and the same for
  // edges.
  [[nodiscard]] core::Result<NetworkGraphRows> LoadNetworkGraph(const core::Context& ctx);
  // The access-point stations that current TWF zones name with a parent other than
  // themselves (per station the most recently updated zone), and the monthly price
  // of the A-O transport. Errors: "query A-O transport MRC: ..." (kNoRows when the
  // price list has no such active item), "query TWF derived A-nodes: ...",
  // "scan TWF A-node: ...", "iterate TWF A-nodes: ...".
  [[nodiscard]] core::Result<TWFDerivedANodes> LoadTWFDerivedANodes(const core::Context& ctx);

 private:
  Storage(std::unique_ptr<pool::Pool> owned, pool::Pool* db) : owned_(std::move(owned)), db_(db) {}

  std::unique_ptr<pool::Pool> owned_;  // null when the pool is borrowed
  pool::Pool* db_;
};

}  // namespace korvane::storage
