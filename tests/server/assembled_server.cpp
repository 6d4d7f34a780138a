/*
 * Runs one server between the opening and closing of the storage and cache it borrows, with Start
 * on a thread of its own. startServer hands the server to the caller, while stopServer acts only
 * on the one stored in server_. Stopping twice is allowed, as when a derived TearDown has already
 * done it.
 */
#include "tests/server/assembled_server.hpp"

#include <chrono>

#include "tests/support/database_settings.hpp"
#include "tests/support/local_redis.hpp"
#include "tests/support/poll.hpp"

namespace korvane::server::testing {

void AssembledServerTest::SetUp() {
  config_.Database = testsupport::TestDatabaseSettings();
  const auto redis = testsupport::LocalRedis();
  config_.Redis.Host = redis.host;
  config_.Redis.Port = redis.port;
  config_.Redis.Password = redis.password;
  auto s = storage::Storage::New(config_.Database);
  ASSERT_TRUE(s.has_value());
  storage_.emplace(std::move(*s));
  cache_ = std::move(*cache::Cache::New(config_.Redis, config_.Cache));
}

void AssembledServerTest::TearDown() {
  static_cast<void>(stopServer());
  // The server goes before the cache and storage it refers to.
  server_.reset();
  if (cache_) (void)cache_->Close();
  if (storage_) (void)storage_->Close();
}

std::unique_ptr<Server> AssembledServerTest::startServer(ServerOptions options) {
  options.port = 0;
  auto s = Server::New(config_, *storage_, *cache_, options);
  Server* raw = s.get();
  serving_ = std::async(std::launch::async, [raw] { return raw->Start(); });
  EXPECT_TRUE(testsupport::Eventually([raw] { return raw->Port() > 0; }));
  return s;
}

core::Status AssembledServerTest::stopServer() {
  if (!server_) {
    return {};
  }
  core::Status stopped = server_->Shutdown(core::Context::Background().WithTimeout(std::chrono::seconds(10)));
  // get() empties the future, so a second stop skips it.
  if (serving_.valid()) {
    core::Status served = serving_.get();
    // A failed shutdown takes precedence over a failed serving.
    if (stopped && !served) {
      stopped = std::move(served);
    }
  }
  return stopped;
}

}  // namespace korvane::server::testing
