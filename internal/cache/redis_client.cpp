// The hiredis connection: connect, AUTH, SELECT, PING, and the rules for when a
// connection is thrown away.

#include "internal/cache/redis_client.hpp"

#include <hiredis/hiredis.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "internal/cache/sigpipe_guard.hpp"

namespace korvane::cache {
namespace {

using Clock = core::Context::Clock;

struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using ReplyPtr = std::unique_ptr<redisReply, ReplyDeleter>;

// The time left under the context, capped at `cap`; nullopt once it has run out.
std::optional<std::chrono::nanoseconds> budget(const core::Context& ctx, std::chrono::nanoseconds cap) {
  if (ctx.Done()) {
    return std::nullopt;
  }
  const auto left = ctx.Remaining();
  if (!left) {
    return cap;
  }
  if (*left <= std::chrono::nanoseconds::zero()) {
    return std::nullopt;
  }
  return std::min(*left, cap);
}

timeval toTimeval(std::chrono::nanoseconds d) {
  // A zero timeval means "no time-out" to hiredis, so never go below 1 ms.
  const auto us = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count(), 1000);
  return timeval{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
}

core::Error contextError(const core::Context& ctx) {
  if (auto err = ctx.Err()) {
    return *err;
  }
  return core::Error(core::kDeadlineExceeded);
}

// The failure of a hiredis call, in words an operator reads in a log line.
// A socket time-out reaches hiredis as EAGAIN; errno itself may have moved on since,
// so the text hiredis kept is compared.
std::string ioReason(const redisContext& c) {
  if (c.err == REDIS_ERR_IO && std::string_view(c.errstr) == std::strerror(EAGAIN)) {
    return "i/o timeout";
  }
  return c.errstr[0] != '\0' ? std::string(c.errstr) : std::string("connection error");
}

}  // namespace

void RedisClient::ContextDeleter::operator()(redisContext* c) const { redisFree(c); }

RedisClient::RedisClient(RedisSettings settings) : settings_(std::move(settings)) {}

RedisClient::~RedisClient() = default;

std::string RedisClient::address() const { return fmt::format("{}:{}", settings_.host, settings_.port); }

core::Status RedisClient::Ping(const core::Context& ctx) {
  if (closed_) {
    return core::Fail(core::Error(kClientClosed));
  }
  if (!conn_) {
    if (auto st = connect(ctx); !st) {
      return st;
    }
  }
  return command(ctx, "ping", {"PING"}, "PONG");
}

core::Status RedisClient::Close() {
  if (closed_) {
    return core::Fail(core::Error(kClientClosed));
  }
  closed_ = true;
  conn_.reset();
  return {};
}

core::Status RedisClient::connect(const core::Context& ctx) {
  const auto wait = budget(ctx, settings_.connect_timeout);
  if (!wait) {
    return core::Fail(contextError(ctx));
  }
  ContextPtr conn(redisConnectWithTimeout(settings_.host.c_str(), settings_.port, toTimeval(*wait)));
  if (!conn) {
    return core::Fail(core::Errorf("dial {}: out of memory", address()));
  }
  if (conn->err != 0) {
    return core::Fail(core::Errorf("dial {}: {}", address(), ioReason(*conn)));
  }
  conn_ = std::move(conn);
  if (!settings_.password.empty()) {
    if (auto st = command(ctx, "auth", {"AUTH", settings_.password}, "OK"); !st) {
      return st;
    }
  }
  if (settings_.db != 0) {
    const std::string db = std::to_string(settings_.db);
    if (auto st = command(ctx, "select db " + db, {"SELECT", db}, "OK"); !st) {
      return st;
    }
  }
  return {};
}

core::Status RedisClient::command(const core::Context& ctx, std::string_view what,
                                  std::initializer_list<std::string_view> args, std::string_view expect) {
  const auto wait = budget(ctx, settings_.io_timeout);
  if (!wait) {
    conn_.reset();
    return core::Fail(contextError(ctx));
  }
  if (redisSetTimeout(conn_.get(), toTimeval(*wait)) != REDIS_OK) {
    const std::string reason = ioReason(*conn_);
    conn_.reset();
    return core::Fail(core::Errorf("{} {}: {}", what, address(), reason));
  }

  std::vector<const char*> argv;
  std::vector<std::size_t> lens;
  for (const auto a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }

  ReplyPtr reply;
  {
    // A cancellation shuts the socket down, which ends a blocked read at once; the
    // registration is gone before the connection can be freed below.
    const int fd = conn_->fd;
    auto interrupt = ctx.OnCancel([fd] { ::shutdown(fd, SHUT_RDWR); });
    SigpipeGuard no_sigpipe;
    reply.reset(static_cast<redisReply*>(
        redisCommandArgv(conn_.get(), static_cast<int>(argv.size()), argv.data(), lens.data())));
  }

  if (!reply) {
    const std::string reason = ioReason(*conn_);
    // A context that failed mid-command (time-out included) cannot be used again.
    conn_.reset();
    // A cancellation shows as a closed connection; a deadline as a socket time-out,
    // which the reason already says.
    if (auto err = ctx.Err(); err && err->Is(core::kCanceled)) {
      return core::Fail(*err);
    }
    return core::Fail(core::Errorf("{} {}: {}", what, address(), reason));
  }
  const std::string_view text(reply->str != nullptr ? reply->str : "", reply->str != nullptr ? reply->len : 0);
  if (reply->type == REDIS_REPLY_ERROR) {
    // The connection still works, but one that failed AUTH or SELECT must not be
    // kept; start clean next time in every case.
    conn_.reset();
    return core::Fail(core::Errorf("{}: {}", what, text));
  }
  if (reply->type != REDIS_REPLY_STATUS || text != expect) {
    conn_.reset();
    return core::Fail(core::Errorf("{}: unexpected reply", what));
  }
  return {};
}

}  // namespace korvane::cache
