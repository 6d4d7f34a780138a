#pragma once
// The assembled API server on a loopback port, over a benchmark's own database, with
// the suppliers off and the rate limiter widened, plus an open libpq connection to
// the same database for the benchmark's COPY reference.
//
// A benchmark program makes one on first use and shuts it down before it exits: a
// server still serving would keep its task, and so the exit, waiting.

#include <libpq-fe.h>

#include <future>
#include <memory>
#include <optional>

#include "internal/cache/cache.hpp"
#include "internal/config/config.hpp"
#include "internal/core/error.hpp"
#include "internal/server/server.hpp"
#include "internal/storage/storage.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::bench {

struct LoopbackServer {
  config::Config cfg;
  std::optional<storage::Storage> storage;
  std::unique_ptr<cache::Cache> cache;
  std::unique_ptr<server::Server> server;
  std::future<core::Status> serving;
  PGconn* reference = nullptr;  // the COPY's open connection

  // Fills this one in place (the server keeps references to its storage and cache)
  // and returns once the server listens. Throws on failure: a benchmark cannot run.
  void Start(const testsupport::DatabaseInfo& db);
  // Stops the server and closes everything Start opened.
  void Shutdown();
  int Port() const { return server->Port(); }
};

}  // namespace korvane::bench
