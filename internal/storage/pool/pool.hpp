#pragma once
// The process's pool of PostgreSQL connections.
//
// libpqxx has no pool, so this is ours. A caller borrows a connection with
// Acquire and gets a Lease: the connection is the caller's alone until the lease
// ends, then goes back to the pool, or is closed when it broke, when it is past its
// lifetime, when it was sent a cancel request, or when enough are idle already.
// Idle connections are checked before they are lent out again, so one the server
// dropped (a restart, pg_terminate_backend) is replaced instead of failing the
// next statement.
//
// The caller's Context reaches the server: waiting for a connection and
// connecting end with the context, and a statement still running when the
// context's deadline passes or the context is cancelled is cancelled on the
// server (see canceller.hpp).
//
// The pool is safe for use from any number of threads. Its owner (Storage, or a
// program that opens a pool itself) closes it; everyone else borrows it by
// reference and never closes it. Every lease must end before the pool is
// destroyed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/pool/canceller.hpp"
#include "internal/storage/pool/connection.hpp"

namespace korvane::pool {

// Identity of the error of every use of a closed pool.
inline constexpr core::ErrorCode kClosed{"connection pool is closed"};
// Identity of a failure because the connection to the server broke.
inline constexpr core::ErrorCode kConnectionBroken{"database connection broken"};
// Identity of a commit refused because a statement of the transaction failed: the
// server has rolled the whole transaction back.
inline constexpr core::ErrorCode kRolledBack{"transaction rolled back after a failed statement"};

struct Settings {
  // libpq key/value or URL form. It may hold a password: it never appears in an
  // error text.
  std::string connection_string;
  // Most connections open at once, lent out, idle or being opened; 0 or less for
  // no limit.
  int max_open = 25;
  // Most idle connections kept for reuse; 0 or less keeps none.
  int max_idle = 5;
  // A connection this old is closed instead of being lent out again; zero for no
  // limit. Checked when a connection is handed out or given back.
  std::chrono::nanoseconds max_lifetime = std::chrono::hours(1);
};

class Pool;

// One borrowed connection. Move-only; used by one thread at a time. Any
// transaction or cursor on the connection must end before the lease does.
class Lease {
 public:
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  // Gives the connection back (or closes it, see Pool).
  ~Lease();

  pqxx::connection_base& Connection();
  // The context the lease was taken under.
  const core::Context& Context() const { return ctx_; }

  // The error for an exception thrown by libpqxx on this connection: the
  // context's own error when the statement ended because the context did, an
  // error with identity kConnectionBroken when the connection broke (it is then
  // not reused), else the server's or library's message.
  [[nodiscard]] core::Error Failure(const std::exception& e);

  // True when a statement failed inside the connection's open transaction, so that
  // committing it would roll it back (see transaction.hpp).
  bool InFailedTransaction() const;

  // Closes the connection instead of giving it back, for a caller that left it in
  // a state of its own (session settings, LISTEN).
  void Discard() { discard_ = true; }

 private:
  friend class Pool;
  struct Pooled;
  Lease(Pool& pool, std::unique_ptr<Pooled> conn, const core::Context& ctx, Canceller::Watch watch);
  void release();

  Pool* pool_ = nullptr;
  std::unique_ptr<Pooled> conn_;
  core::Context ctx_;
  Canceller::Watch watch_;
  bool discard_ = false;
};

// A pooled connection and when it was opened.
struct Lease::Pooled {
  std::unique_ptr<pool::Connection> connection;
  std::chrono::steady_clock::time_point opened;
};

inline bool Lease::InFailedTransaction() const { return conn_ != nullptr && conn_->connection->InFailedTransaction(); }

class Pool {
 public:
  // Checks the connection string (libpq must be able to read it) and prepares
  // the pool. Opens no connection: the first Acquire does.
  [[nodiscard]] static core::Result<std::unique_ptr<Pool>> Open(Settings settings);
  // Closes the pool. Every lease must have ended.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Lends a connection: an idle one that is still sound, else a new one while
  // fewer than max_open are open, else the next one given back. Blocks until then
  // or until `ctx` ends (the context's error); waiting calls are woken in the order
  // they started waiting. Fails with kClosed once the pool is closed, or with the
  // server's message when connecting fails.
  [[nodiscard]] core::Result<Lease> Acquire(const core::Context& ctx);

  // A connection of its own for a caller that keeps one for long and changes its
  // session (a LISTEN listener): outside the pool's limits, owned and closed by the
  // caller, not closed with the pool.
  [[nodiscard]] core::Result<std::unique_ptr<pool::Connection>> OpenDedicated(const core::Context& ctx);

  // Borrows a connection and runs "SELECT 1" on it.
  [[nodiscard]] core::Status Ping(const core::Context& ctx);
  // Ping with a limit of its own. A server that lets `limit` pass without an
  // answer (one that accepts the connection and then says nothing) fails with
  // "no answer from <host>:<port> within <limit>s" (ServerAddress), wrapping the
  // deadline error; every other failure is Ping's.
  [[nodiscard]] core::Status PingWithin(const core::Context& ctx, std::chrono::seconds limit);

  // Closes the idle connections, ends waiting Acquire calls with kClosed and
  // refuses new ones; lent connections are closed as they come back. Later calls
  // do nothing. Closing a connection cannot fail in a way the caller could act on,
  // so this reports no error of its own.
  core::Status Close();

  struct Stats {
    int open = 0;  // lent out, idle or being opened
    int idle = 0;
    int waiting = 0;  // Acquire calls waiting for a connection
  };
  Stats GetStats() const;

  // Called by a waiting Acquire each time it wakes, before it looks at the pool,
  // without the pool's lock: lets a test act between a hand-over and the waiter
  // seeing it. Set it before the first Acquire.
  void SetWakeHookForTest(std::function<void()> hook) { wake_hook_ = std::move(hook); }

 private:
  friend class Lease;
  using Clock = std::chrono::steady_clock;

  // One Acquire call asleep until a connection comes back, a slot frees, its
  // context ends or the pool closes. It lives on the waiting thread's stack.
  struct Waiter {
    std::condition_variable cv;
    // Taken off the queue and handed the wake-up of a returned connection or a
    // freed slot; guarded by mu_.
    bool woken = false;
  };

  explicit Pool(Settings settings);
  bool expired(const Lease::Pooled& conn, Clock::time_point now) const;
  // Waits until `self` is woken, the pool closes or `ctx` ends. Called and
  // returns with mu_ held.
  void wait(std::unique_lock<std::mutex>& lock, Waiter& self, const core::Context& ctx);
  // Hands the wake-up to the longest-waiting Acquire, if any. Needs mu_ held.
  void wakeOne();
  // Takes back a connection (null: a failed connect) and frees its slot unless it
  // goes idle; closes it, outside the lock, unless it may be reused.
  void giveBack(std::unique_ptr<Lease::Pooled> conn, bool reusable);

  const Settings settings_;
  Canceller canceller_;

  mutable std::mutex mu_;  // guards the five members below and every Waiter::woken
  // Waiting Acquire calls, longest waiting first. Each connection given back or
  // slot freed wakes exactly one of them, so one that leaves without using its
  // wake-up (its context ended meanwhile) passes it on to the next.
  std::list<Waiter*> waiters_;
  std::vector<std::unique_ptr<Lease::Pooled>> idle_;  // most recently returned last
  int open_ = 0;
  int waiting_ = 0;
  bool closed_ = false;

  std::function<void()> wake_hook_;  // tests only, see SetWakeHookForTest
};

}  // namespace korvane::pool
