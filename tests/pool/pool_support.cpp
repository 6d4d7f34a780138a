// Helpers of the pool tests.

#include "tests/pool/pool_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <pqxx/pqxx>

#include "tests/support/test_database.hpp"

namespace korvane::pool::testing {
namespace {

int boundSocket(sockaddr_in& addr) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::runtime_error("socket");
  }
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("bind");
  }
  return fd;
}

}  // namespace

std::unique_ptr<Pool> OpenPool(int max_open, int max_idle, std::chrono::nanoseconds max_lifetime) {
  return OpenPoolOn(testsupport::TestDatabase().ConnectionString(), max_open, max_idle, max_lifetime);
}

std::unique_ptr<Pool> OpenPoolOn(const std::string& connection_string, int max_open, int max_idle,
                                 std::chrono::nanoseconds max_lifetime) {
  Settings settings;
  settings.connection_string = connection_string;
  settings.max_open = max_open;
  settings.max_idle = max_idle;
  settings.max_lifetime = max_lifetime;
  auto pool = Pool::Open(settings);
  if (!pool) {
    throw std::runtime_error(pool.error().Message());
  }
  return std::move(*pool);
}

std::string AdminQuery(const std::string& sql) {
  pqxx::connection conn(testsupport::TestDatabase().ConnectionString());
  pqxx::nontransaction tx(conn);
  const pqxx::result rows = tx.exec(sql);
  if (rows.empty() || rows[0][0].is_null()) {
    return "";
  }
  return rows[0][0].c_str();
}

void TerminateSessions() {
  AdminQuery(
      "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity "
      "WHERE datname = current_database() AND pid <> pg_backend_pid()");
  const bool gone = Eventually([] {
    return AdminQuery(
               "SELECT count(*) FROM pg_stat_activity "
               "WHERE datname = current_database() AND pid <> pg_backend_pid()") == "0";
  });
  if (!gone) {
    throw std::runtime_error("sessions did not end");
  }
}

std::string SessionState(int pid) {
  return AdminQuery(fmt::format("SELECT state FROM pg_stat_activity WHERE pid = {}", pid));
}

SilentServer::SilentServer() {
  sockaddr_in addr{};
  fd_ = boundSocket(addr);
  if (listen(fd_, 16) != 0) {
    close(fd_);
    throw std::runtime_error("listen");
  }
  port_ = ntohs(addr.sin_port);
}

SilentServer::~SilentServer() { close(fd_); }

std::string SilentServer::ConnectionString() const {
  return fmt::format("host=127.0.0.1 port={} user=postgres dbname=postgres sslmode=disable", port_);
}

int ClosedPort() {
  sockaddr_in addr{};
  const int fd = boundSocket(addr);
  // Bound but not listening: connecting is refused.
  const int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

}  // namespace korvane::pool::testing
