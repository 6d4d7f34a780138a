#pragma once
// Test helper: the fixture of the tests that run a whole Server in this process,
// over the test database and the local Redis, listening on a port the kernel picks.
//
// SetUp points config_ at the database and Redis and opens the storage and cache the
// server borrows; a test (or a derived SetUp) adjusts config_ and then starts the
// server. TearDown stops a server held in server_ and closes what SetUp opened.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>

#include "internal/cache/cache.hpp"
#include "internal/config/config.hpp"
#include "internal/core/error.hpp"
#include "internal/server/server.hpp"
#include "internal/storage/storage.hpp"
#include "tests/server/log_capture.hpp"

namespace korvane::server::testing {

class AssembledServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Assembles a server from config_ and `options` (the port always chosen by the
  // kernel), serves it on a thread of its own (its outcome in serving_) and waits
  // until it listens. The caller owns the server.
  std::unique_ptr<Server> startServer(ServerOptions options = {});
  // Shuts server_ down within 10 seconds and waits for its serving to end; the
  // first failure of the two. Without a server, success.
  [[nodiscard]] core::Status stopServer();

  LogCapture logs_;
  config::Config config_;
  std::optional<storage::Storage> storage_;
  std::unique_ptr<cache::Cache> cache_;
  std::unique_ptr<Server> server_;
  std::future<core::Status> serving_;
};

}  // namespace korvane::server::testing
