/*
 * Brings a server up inside the calling process and takes it down again. Start opens storage and
 * cache, builds the server on them, runs it on a second thread and then opens the libpq
 * connection. Shutdown goes the other way: serving ends before anything the server uses is closed.
 */
#include "bench/support/loopback_server.hpp"

#include <curl/curl.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/local_redis.hpp"

namespace korvane::bench {

void LoopbackServer::Start(const testsupport::DatabaseInfo& db) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  cfg.Database.Host = db.host;
  cfg.Database.Port = db.port;
  cfg.Database.Database = db.name;
  cfg.Database.User = db.user;
  cfg.Database.SSLMode = "disable";
  const auto redis = testsupport::LocalRedis();
  cfg.Redis.Host = redis.host;
  cfg.Redis.Port = redis.port;
  cfg.Redis.Password = redis.password;
  cfg.Backends.Telia.Enabled = false;
  cfg.Backends.CESAR2.Enabled = false;
  cfg.BackendLogging.Enabled = false;
  auto s = storage::Storage::New(cfg.Database);
  if (!s) {
    throw std::runtime_error(s.error().Message());
  }
  storage.emplace(std::move(*s));
  auto c = cache::Cache::New(cfg.Redis, cfg.Cache);
  if (!c) {
    throw std::runtime_error(c.error().Message());
  }
  cache = std::move(*c);
  server = server::Server::New(
      cfg, *storage, *cache,
      server::ServerOptions{.rate_limit_rps = 1000, .rate_limit_burst = 1000, .host = "127.0.0.1", .port = 0});
  // The task holds a plain pointer, so the server object must outlive it; Shutdown waits on the
  // future before resetting the server.
  server::Server* raw = server.get();
  serving = std::async(std::launch::async, [raw] { return raw->Start(); });
  while (raw->Port() == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A failed connection still yields an object to be freed, so it stays in reference for
  // Shutdown's PQfinish.
  reference = PQconnectdb(db.ConnectionString().c_str());
  if (PQstatus(reference) != CONNECTION_OK) {
    throw std::runtime_error(PQerrorMessage(reference));
  }
}

void LoopbackServer::Shutdown() {
  if (server) {
    (void)server->Shutdown(core::Context::Background().WithTimeout(std::chrono::seconds(30)));
  }
  if (serving.valid()) {
    (void)serving.get();
  }
  server.reset();
  if (reference != nullptr) {
    PQfinish(reference);
    reference = nullptr;
  }
  if (cache) {
    (void)cache->Close();
  }
  if (storage) {
    (void)storage->Close();
  }
  curl_global_cleanup();
}

}  // namespace korvane::bench
