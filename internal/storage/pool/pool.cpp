// Lending, taking back and replacing pooled connections.

#include "internal/storage/pool/pool.hpp"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <libpq-fe.h>
#include <pqxx/except>
#include <pqxx/nontransaction>

#include "internal/storage/pool/server_address.hpp"

namespace korvane::pool {

// --- Lease ---

Lease::Lease(Pool& pool, std::unique_ptr<Pooled> conn, const core::Context& ctx, Canceller::Watch watch)
    : pool_(&pool), conn_(std::move(conn)), ctx_(ctx), watch_(std::move(watch)) {}

Lease::Lease(Lease&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      conn_(std::move(other.conn_)),
      ctx_(other.ctx_),
      watch_(std::move(other.watch_)),
      discard_(other.discard_) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    pool_ = std::exchange(other.pool_, nullptr);
    conn_ = std::move(other.conn_);
    ctx_ = other.ctx_;
    watch_ = std::move(other.watch_);
    discard_ = other.discard_;
  }
  return *this;
}

Lease::~Lease() { release(); }

pqxx::connection_base& Lease::Connection() { return *conn_->connection; }

void Lease::release() {
  if (pool_ == nullptr) {
    return;
  }
  // A cancel request may still reach the server after the statement it was meant
  // for has ended, and would then hit the next borrower's statement.
  const bool cancel_sent = watch_.Stop();
  const bool reusable = !discard_ && !cancel_sent && conn_->connection->Idle();
  std::exchange(pool_, nullptr)->giveBack(std::move(conn_), reusable);
}

namespace {

// The server ends a session with an error of its own before closing the socket:
// an administrator's or a failover's termination (57P01, 57P02, 57P03) or a
// connection exception (class 08). libpqxx reports these as plain SQL errors
// when it reads the message before it notices the closed socket.
bool endsTheSession(const std::exception& e) {
  const auto* sql = dynamic_cast<const pqxx::sql_error*>(&e);
  if (sql == nullptr) {
    return false;
  }
  const std::string& state = sql->sqlstate();
  return state.starts_with("57P") || state.starts_with("08");
}

}  // namespace

core::Error Lease::Failure(const std::exception& e) {
  if (auto err = ctx_.Err()) {
    discard_ = true;
    return *err;
  }
  std::string message = ShortMessage(e.what());
  if (dynamic_cast<const pqxx::broken_connection*>(&e) != nullptr || endsTheSession(e) ||
      !conn_->connection->Healthy()) {
    discard_ = true;
    return core::Error(kConnectionBroken, std::move(message));
  }
  return core::Error(std::move(message));
}

// --- Pool ---

Pool::Pool(Settings settings) : settings_(std::move(settings)) {}

Pool::~Pool() { [[maybe_unused]] auto status = Close(); }

core::Result<std::unique_ptr<Pool>> Pool::Open(Settings settings) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(settings.connection_string.c_str(), &error);
  if (options == nullptr) {
    // libpq's message may quote a piece of the string, which may be a password.
    PQfreemem(error);
    return core::Fail(core::Error("invalid connection string"));
  }
  PQconninfoFree(options);
  return std::unique_ptr<Pool>(new Pool(std::move(settings)));
}

bool Pool::expired(const Lease::Pooled& conn, Clock::time_point now) const {
  return settings_.max_lifetime > std::chrono::nanoseconds::zero() && now - conn.opened >= settings_.max_lifetime;
}

core::Result<Lease> Pool::Acquire(const core::Context& ctx) {
  auto lend = [&](std::unique_ptr<Lease::Pooled> conn) {
    Canceller::Watch watch = canceller_.Start(ctx, conn->connection->Cancel());
    return Lease(*this, std::move(conn), ctx, std::move(watch));
  };
  // Declared before `wake`, whose callback uses it: the registration ends first,
  // and ending it waits for a callback that is running.
  Waiter self;
  // Registered only before the first wait: waking the waiter takes mu_, and a
  // context that is already cancelled calls back at once.
  std::optional<core::Context::Registration> wake;
  std::unique_lock lock(mu_);
  while (true) {
    if (closed_) {
      return core::Fail(core::Error(kClosed));
    }
    if (auto err = ctx.Err()) {
      // A connection came back (or a slot freed) for this call just as its context
      // ended: the next waiter takes it instead, or it would sit unused while
      // that waiter sleeps.
      if (self.woken) {
        wakeOne();
      }
      return core::Fail(*err);
    }
    self.woken = false;
    if (!idle_.empty()) {
      std::unique_ptr<Lease::Pooled> conn = std::move(idle_.back());
      idle_.pop_back();
      lock.unlock();
      if (!expired(*conn, Clock::now()) && conn->connection->ReusableNow()) {
        return lend(std::move(conn));
      }
      conn.reset();
      lock.lock();
      --open_;
      continue;
    }
    if (settings_.max_open <= 0 || open_ < settings_.max_open) {
      ++open_;
      lock.unlock();
      auto conn = Connection::Open(settings_.connection_string, ctx);
      if (!conn) {
        giveBack(nullptr, false);
        return core::Fail(conn.error());
      }
      auto pooled = std::make_unique<Lease::Pooled>(Lease::Pooled{std::move(*conn), Clock::now()});
      lock.lock();
      if (closed_) {
        lock.unlock();
        giveBack(std::move(pooled), false);
        return core::Fail(core::Error(kClosed));
      }
      lock.unlock();
      return lend(std::move(pooled));
    }
    if (!wake) {
      lock.unlock();
      wake = ctx.OnCancel([this, &self] {
        { std::lock_guard guard(mu_); }
        self.cv.notify_one();
      });
      lock.lock();
      continue;
    }
    wait(lock, self, ctx);
    if (wake_hook_) {
      lock.unlock();
      wake_hook_();
      lock.lock();
    }
  }
}

void Pool::wait(std::unique_lock<std::mutex>& lock, Waiter& self, const core::Context& ctx) {
  const auto queued = waiters_.insert(waiters_.end(), &self);
  ++waiting_;
  const std::optional<core::Context::TimePoint> deadline = ctx.Deadline();
  while (!self.woken && !closed_ && !ctx.Done()) {
    if (!deadline) {
      self.cv.wait(lock);
    } else if (self.cv.wait_until(lock, *deadline) == std::cv_status::timeout) {
      break;
    }
  }
  // wakeOne takes a waiter off the queue as it wakes it; Close empties the queue.
  if (!self.woken && !closed_) {
    waiters_.erase(queued);
  }
  --waiting_;
}

void Pool::wakeOne() {
  if (waiters_.empty()) {
    return;
  }
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  next->woken = true;
  next->cv.notify_one();
}

void Pool::giveBack(std::unique_ptr<Lease::Pooled> conn, bool reusable) {
  std::unique_ptr<Lease::Pooled> to_close;
  {
    std::lock_guard lock(mu_);
    const bool keep = conn != nullptr && reusable && !closed_ && !expired(*conn, Clock::now()) &&
                      std::cmp_less(idle_.size(), settings_.max_idle);
    if (keep) {
      idle_.push_back(std::move(conn));
    } else {
      to_close = std::move(conn);
      --open_;
    }
    // One waiter can now take the idle connection or the freed slot.
    wakeOne();
  }
}

core::Result<std::unique_ptr<Connection>> Pool::OpenDedicated(const core::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      return core::Fail(core::Error(kClosed));
    }
  }
  return Connection::Open(settings_.connection_string, ctx);
}

core::Status Pool::Ping(const core::Context& ctx) {
  auto lease = Acquire(ctx);
  if (!lease) {
    return core::Fail(lease.error());
  }
  try {
    pqxx::nontransaction tx(lease->Connection());
    tx.exec1("SELECT 1");
  } catch (const std::exception& e) {
    return core::Fail(lease->Failure(e));
  }
  return {};
}

core::Status Pool::PingWithin(const core::Context& ctx, std::chrono::seconds limit) {
  auto st = Ping(ctx.WithTimeout(limit));
  // The caller's own end (a signal, an earlier deadline) is not the server's silence.
  if (!st && st.error().Is(core::kDeadlineExceeded) && !ctx.Err()) {
    return core::Fail(core::Error::Wrapping(
        std::move(st.error()),
        fmt::format("no answer from {} within {}s", ServerAddress(settings_.connection_string), limit.count())));
  }
  return st;
}

core::Status Pool::Close() {
  std::vector<std::unique_ptr<Lease::Pooled>> idle;
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      return {};
    }
    closed_ = true;
    idle.swap(idle_);
    open_ -= static_cast<int>(idle.size());
    for (Waiter* waiter : waiters_) {
      waiter->cv.notify_one();
    }
    waiters_.clear();
  }
  // `idle` closes its connections here, outside the lock.
  return {};
}

Pool::Stats Pool::GetStats() const {
  std::lock_guard lock(mu_);
  return {open_, static_cast<int>(idle_.size()), waiting_};
}

}  // namespace korvane::pool
