#pragma once
// One blocking connection to Redis over hiredis, made on demand.
//
// The client connects (with AUTH and SELECT) when a command needs a connection and
// drops the connection after any failure: a hiredis context that saw an error or a
// time-out is not usable again, so the next command starts afresh. Every step is
// bounded by the caller's context: the connect by at most the connect time-out,
// each command by at most the I/O time-out, and a cancellation interrupts a
// command in flight.
//
// Not thread-safe: hiredis contexts belong to one thread at a time, so the owner
// serialises every call.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

struct redisContext;

namespace korvane::cache {

// The error of every call after Close.
inline constexpr core::ErrorCode kClientClosed{"redis: client is closed"};

struct RedisSettings {
  std::string host;
  int port = 6379;
  std::string password;  // empty: no AUTH
  std::int64_t db = 0;   // 0: no SELECT
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds{5};
  std::chrono::nanoseconds io_timeout = std::chrono::seconds{3};
};

class RedisClient {
 public:
  explicit RedisClient(RedisSettings settings);
  ~RedisClient();
  RedisClient(const RedisClient&) = delete;
  RedisClient& operator=(const RedisClient&) = delete;

  // PING, connecting first when needed. The context's deadline bounds the whole
  // call; its cancellation gives the context's error.
  [[nodiscard]] core::Status Ping(const core::Context& ctx);

  // Drops the connection for good. The first call succeeds; later ones, like every
  // other call after it, give kClientClosed.
  [[nodiscard]] core::Status Close();

 private:
  struct ContextDeleter {
    void operator()(redisContext* c) const;
  };
  using ContextPtr = std::unique_ptr<redisContext, ContextDeleter>;

  [[nodiscard]] core::Status connect(const core::Context& ctx);
  // Sends one command and checks its reply; `expect` is the status reply wanted
  // ("OK", "PONG").
  [[nodiscard]] core::Status command(const core::Context& ctx, std::string_view what,
                                     std::initializer_list<std::string_view> args, std::string_view expect);
  std::string address() const;

  RedisSettings settings_;
  ContextPtr conn_;  // null when there is no usable connection
  bool closed_ = false;
};

}  // namespace korvane::cache
