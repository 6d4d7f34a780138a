// Helpers of the Telia state tests.

#include "tests/telia/db_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string_view>

#include <fmt/format.h>
#include <pqxx/pqxx>

#include "internal/logging/logging.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::telia::testing {

std::string ConnectionString() { return testsupport::TestDatabase().ConnectionString(); }

pool::Pool& TestPool() {
  // Opened on the first call and shared by all later ones. Initialisation of a local static runs
  // once even when threads race for it.
  static std::unique_ptr<pool::Pool> db = [] {
    auto p = pool::Pool::Open({.connection_string = ConnectionString()});
    if (!p) {
      std::cerr << "open pool: " << p.error().Message() << "\n";
      // The function has to return a reference, so without a pool there is nothing to hand back
      // and the whole test binary stops.
      std::abort();
    }
    return std::move(*p);
  }();
  return *db;
}

core::Context TestContext() { return core::Context::Background().WithTimeout(std::chrono::seconds(30)); }

core::Context Ended() {
  auto ctx = core::Context::Background().WithCancel();
  ctx.Cancel();
  return ctx;
}

std::string QueryValue(const std::string& sql) {
  pqxx::connection conn(ConnectionString());
  // No transaction block is opened, so a statement with side effects takes effect without a
  // commit.
  pqxx::nontransaction tx(conn);
  const pqxx::result rows = tx.exec(sql);
  if (rows.empty() || rows[0][0].is_null()) {
    return "";
  }
  return rows[0][0].c_str();
}

namespace {

std::string listenerSessionsSQL(const std::string& channel, std::string_view select) {
  return fmt::format(
      "SELECT {} FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid() "
      "AND query = 'LISTEN \"{}\"'",
      select, channel);
}

}  // namespace

int ListenerSessions(const std::string& channel) {
  // count(*) yields a row even when nothing matches, so stoi gets a number and not an empty text.
  return std::stoi(QueryValue(listenerSessionsSQL(channel, "count(*)")));
}

int ListenerPid(const std::string& channel, int not_pid) {
  int pid = 0;
  Eventually([&] {
    if (ListenerSessions(channel) != 1) {
      return false;
    }
    // The session may end between the two queries. max(pid) is then NULL, the text is empty, pid
    // becomes 0 and polling goes on.
    const auto text = QueryValue(listenerSessionsSQL(channel, "max(pid)"));
    pid = text.empty() ? 0 : std::stoi(text);
    return pid != 0 && pid != not_pid;
  });
  // When polling gives up, pid may still hold the session the caller wanted to see replaced, and
  // that counts as none.
  return pid != not_pid ? pid : 0;
}

void TerminateBackend(int pid) { QueryValue(fmt::format("SELECT pg_terminate_backend({})", pid)); }

CapturedLog::CapturedLog() {
  // The callback holds this object's address, which is why the class cannot be copied and the
  // destructor has to replace the callback.
  logging::Get().SetOutput([this](std::string_view line) {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
  });
}

CapturedLog::~CapturedLog() {
  logging::Get().SetOutput([](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stdout); });
}

std::vector<std::string> CapturedLog::Lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

}  // namespace korvane::telia::testing
