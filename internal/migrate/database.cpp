#include "internal/migrate/database.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include <pqxx/pqxx>

#include "internal/config/conninfo.hpp"

namespace korvane::migrate {
namespace {

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS schema_migrations ("
    "filename VARCHAR(255) PRIMARY KEY, "
    "checksum VARCHAR(64) NOT NULL, "
    "applied_at TIMESTAMPTZ NOT NULL DEFAULT NOW())";
constexpr std::string_view kSelectApplied = "SELECT filename, checksum FROM schema_migrations ORDER BY filename";
constexpr std::string_view kInsertApplied = "INSERT INTO schema_migrations (filename, checksum) VALUES ($1, $2)";

// libpq's texts end in a line feed and may continue on indented lines ("...failed:
// Connection refused\n\tIs the server running..."); a fatal message is one line.
std::string oneLine(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      pending_space = true;
      continue;
    }
    if (pending_space && (c == '\t' || c == ' ')) {
      continue;
    }
    if (pending_space && !out.empty()) {
      out.push_back(' ');
    }
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

using Options = std::vector<std::pair<std::string, std::string>>;

// The settings a connection string (key/value or URL) names, as libpq reads it.
// libpq's own complaint is not passed on: it quotes the offending part of the text,
// which may be the password.
core::Result<Options> parseConnectionString(const std::string& text) {
  char* message = nullptr;
  PQconninfoOption* parsed = PQconninfoParse(text.c_str(), &message);
  if (parsed == nullptr) {
    const bool out_of_memory = message == nullptr;
    PQfreemem(message);
    return core::Fail(core::Error(out_of_memory ? "out of memory" : "invalid connection string"));
  }
  Options options;
  for (const PQconninfoOption* o = parsed; o->keyword != nullptr; ++o) {
    if (o->val != nullptr) {
      options.emplace_back(o->keyword, o->val);
    }
  }
  PQconninfoFree(parsed);
  return options;
}

// Cancels the statement running on the connection once the deadline has passed, and
// keeps doing so until stopped, so that a statement sent just after the deadline is
// cancelled too. PQcancel is made for use from another thread than the connection's.
class Watchdog {
 public:
  Watchdog(pqxx::connection& conn, core::Context::TimePoint deadline)
      : thread_([this, &conn, deadline](std::stop_token stop) {
          std::unique_lock lock(mu_);
          if (cv_.wait_until(lock, stop, deadline, [] { return false; }) || stop.stop_requested()) {
            return;
          }
          while (!stop.stop_requested()) {
            try {
              conn.cancel_query();
            } catch (const std::exception&) {
              // Nothing running or the server unreachable: the statement fails anyway.
            }
            cv_.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
          }
        }) {}

 private:
  std::mutex mu_;  // guards nothing but the waits of cv_
  std::condition_variable_any cv_;
  std::jthread thread_;  // last: stopped and joined before the members above go
};

}  // namespace

struct Database::Impl {
  Options options;
  core::Context ctx = core::Context::Background();
  // Declared in this order so that the watchdog stops, then the handler goes, before
  // the connection they use is closed.
  std::optional<pqxx::connection> conn;
  std::optional<pqxx::quiet_errorhandler> quiet;
  std::optional<Watchdog> watchdog;

  // Runs one database step under the deadline. Once it has passed, the step's error is
  // the deadline's, whatever the server said about the cancelled statement.
  template <typename F>
  core::Status step(F&& body) {
    if (auto err = ctx.Err()) {
      return core::Fail(*err);
    }
    if (!conn) {
      return core::Fail(core::Error("not connected"));
    }
    try {
      body(*conn);
      return {};
    } catch (const std::exception& e) {
      if (auto err = ctx.Err()) {
        return core::Fail(*err);
      }
      return core::Fail(core::Error(oneLine(e.what())));
    }
  }
};

Database::Database(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Database::~Database() = default;

core::Result<std::unique_ptr<Database>> Database::Open(const std::string& connection_string) {
  auto options = parseConnectionString(connection_string);
  if (!options) {
    return core::Fail(options.error());
  }
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(*options);
  return std::make_unique<Database>(std::move(impl));
}

core::Status Database::Connect(const core::Context& ctx) {
  impl_->ctx = ctx;
  if (auto err = ctx.Err()) {
    return core::Fail(*err);
  }
  // The connection attempt must end by the deadline too: cap libpq's own limit.
  std::optional<std::int64_t> limit;
  if (auto remaining = ctx.Remaining()) {
    limit = std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(*remaining).count());
  }
  std::string conninfo;
  for (const auto& [key, value] : impl_->options) {
    if (key == "connect_timeout" && limit) {
      try {
        if (const auto given = std::stoll(value); given > 0 && given < *limit) {
          limit = given;
        }
      } catch (const std::exception&) {
        // libpq refuses it at connect time with its own message.
      }
      continue;
    }
    conninfo += key + "=" + config::ConnInfoValue(value) + " ";
  }
  if (limit) {
    conninfo += "connect_timeout=" + std::to_string(*limit);
  }
  try {
    impl_->conn.emplace(conninfo);
    // Notices ("relation already exists, skipping") are not the runner's output.
    impl_->quiet.emplace(*impl_->conn);
  } catch (const std::exception& e) {
    impl_->conn.reset();
    if (auto err = ctx.Err()) {
      return core::Fail(*err);
    }
    return core::Fail(core::Error(oneLine(e.what())));
  }
  if (auto deadline = ctx.Deadline()) {
    impl_->watchdog.emplace(*impl_->conn, *deadline);
  }
  return {};
}

core::Status Database::EnsureTable() {
  return impl_->step([](pqxx::connection& conn) {
    pqxx::nontransaction q(conn);
    q.exec(std::string(kCreateTable));
  });
}

core::Result<AppliedMigrations> Database::getAppliedMigrations() {
  AppliedMigrations applied;
  auto st = impl_->step([&](pqxx::connection& conn) {
    pqxx::nontransaction q(conn);
    for (const auto& row : q.exec(std::string(kSelectApplied))) {
      applied.emplace(row[0].as<std::string>(), row[1].as<std::string>());
    }
  });
  if (!st) {
    return core::Fail(st.error());
  }
  return applied;
}

core::Status Database::applyMigration(const Migration& migration) {
  // The server receives the file as a C string: it would run the SQL up to a NUL byte
  // while the whole file is recorded as applied.
  if (const auto nul = migration.content.find('\0'); nul != std::string::npos) {
    return core::Fail(core::Wrap(core::Errorf("file holds a NUL byte at offset {}", nul), "execute SQL"));
  }
  const std::string checksum = checksumOf(migration.content);
  // The transaction rolls back when it goes out of scope uncommitted.
  std::optional<pqxx::work> tx;
  if (auto st = impl_->step([&](pqxx::connection& conn) { tx.emplace(conn); }); !st) {
    return core::Fail(core::Wrap(st.error(), "begin transaction"));
  }
  if (auto st = impl_->step([&](pqxx::connection&) { tx->exec(migration.content); }); !st) {
    return core::Fail(core::Wrap(st.error(), "execute SQL"));
  }
  if (auto st = impl_->step(
          [&](pqxx::connection&) { tx->exec_params(std::string(kInsertApplied), migration.filename, checksum); });
      !st) {
    return core::Fail(core::Wrap(st.error(), "record migration"));
  }
  return impl_->step([&](pqxx::connection&) { tx->commit(); });
}

core::Status Database::recordBaseline(const Migration& migration) {
  const std::string checksum = checksumOf(migration.content);
  auto st = impl_->step([&](pqxx::connection& conn) {
    pqxx::nontransaction q(conn);
    q.exec_params(std::string(kInsertApplied), migration.filename, checksum);
  });
  if (!st) {
    return core::Fail(core::Wrap(st.error(), "record baseline"));
  }
  return {};
}

}  // namespace korvane::migrate
