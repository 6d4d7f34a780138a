// Making, closing and probing a Storage.

#include "internal/storage/storage.hpp"

#include <cstdio>
#include <thread>

#include <fmt/format.h>
#include <pqxx/nontransaction>

#include "internal/logging/logging.hpp"

namespace korvane::storage {
namespace {

constexpr auto kConnectionLifetime = std::chrono::hours(1);
// The start-up ping has a deadline of its own: nobody's request is waiting on it.
constexpr auto kPingTimeout = std::chrono::seconds(5);
constexpr auto kHealthTimeout = std::chrono::seconds(2);

constexpr std::string_view kHealthQuery = "SELECT 1";

}  // namespace

// Opens the pool first and pings it second. If the ping fails, the local result still owns the
// pool and destroys it on return.
core::Result<Storage> Storage::New(const config::DatabaseConfig& settings) {
  pool::Settings pool_settings;
  pool_settings.connection_string = settings.ConnectionString();
  pool_settings.max_open = static_cast<int>(settings.MaxConnections);
  pool_settings.max_idle = static_cast<int>(settings.MaxIdleConnections);
  pool_settings.max_lifetime = kConnectionLifetime;
  auto db = pool::Pool::Open(std::move(pool_settings));
  if (!db) {
    return core::Fail(core::Wrap(db.error(), "failed to open database"));
  }
  const auto ctx = core::Context::Background().WithTimeout(kPingTimeout);
  if (auto ping = (*db)->Ping(ctx); !ping) {
    return core::Fail(core::Wrap(ping.error(), "failed to ping database"));
  }
  // Taken before the move: function arguments have no fixed evaluation order, so calling get()
  // beside std::move(*db) could yield null.
  pool::Pool* raw = db->get();
  return Storage(std::move(*db), raw);
}

core::Result<Storage> Storage::NewWithRetry(const config::DatabaseConfig& settings, int attempts,
                                            core::Duration delay) {
  return NewWithRetry(core::Context::Background(), settings, attempts, delay);
}

// The context is looked at only before a try and during the wait. New does not receive it, so a
// try already under way runs to its own end. With attempts = 3 there are at most two waits, since
// the last failure goes straight to the final error.
core::Result<Storage> Storage::NewWithRetry(const core::Context& ctx, const config::DatabaseConfig& settings,
                                            int attempts, core::Duration delay) {
  std::optional<core::Error> last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (ctx.Done()) {
      return core::Fail(ctx.Err().value_or(core::Error(core::kCanceled)));
    }
    auto storage = New(settings);
    if (storage) {
      return storage;
    }
    last = storage.error();
    if (attempt < attempts) {
      // Standard output, not the log: the logger may not be set up this early. Lines
      // the logger still holds back were logged before this one and go out first.
      logging::Get().Flush();
      fmt::print(stdout, "Database connection failed (attempt {}/{}): {}. Retrying in {}...\n", attempt, attempts,
                 last->Message(), core::FormatDuration(delay));
      std::fflush(stdout);
      if (!ctx.WaitFor(delay)) {
        return core::Fail(ctx.Err().value_or(core::Error(core::kCanceled)));
      }
    }
  }
  // last is empty only when attempts is below 1 and the loop never ran, so there is no cause to
  // wrap.
  if (!last) {
    return core::Fail(core::Errorf("database not available after {} attempts", attempts));
  }
  return core::Fail(core::Wrapf(*last, "database not available after {} attempts", attempts));
}

// The null owner means that destroying this Storage leaves the caller's pool alone.
Storage Storage::NewFromDB(pool::Pool& db) { return Storage(nullptr, &db); }

core::Status Storage::Close() { return db_->Close(); }

core::Status Storage::Health(const core::Context& ctx) {
  auto fail = [](core::Error err) { return core::Fail(core::Wrap(std::move(err), "database health check failed")); };
  // The timeout covers the wait for a free connection too, so an exhausted pool fails the check
  // instead of blocking it.
  auto lease = db_->Acquire(ctx.WithTimeout(kHealthTimeout));
  if (!lease) {
    return fail(lease.error());
  }
  try {
    pqxx::nontransaction tx(lease->Connection());
    // exec1 throws unless exactly one row comes back, and as<int> throws on text that is not an
    // integer; both land in the catch below. The value itself is not compared with 1.
    const int one = tx.exec1(std::string(kHealthQuery))[0].as<int>();
    (void)one;
  } catch (const std::exception& e) {
    return fail(lease->Failure(e));
  }
  return {};
}

}  // namespace korvane::storage
