// Connecting under a Context, and the health checks the pool runs on a connection
// before it lends it out again.

#include "internal/storage/pool/connection.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <libpq-fe.h>
#include <pqxx/except>

#include "internal/core/text.hpp"
#include "internal/storage/pool/wake_fd.hpp"

namespace korvane::pool {
namespace {

std::string libpqMessage(const PGconn* conn) { return ShortMessage(PQerrorMessage(conn)); }

// Milliseconds to wait in poll(): -1 without deadline, 0 when past it.
int pollTimeout(const core::Context& ctx) {
  const auto remaining = ctx.Remaining();
  if (!remaining) {
    return -1;
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*remaining).count();
  return static_cast<int>(std::min<std::int64_t>(ms, 60'000));
}

}  // namespace

std::string ShortMessage(std::string_view text) {
  text = core::TrimSpace(text);
  text = text.substr(0, text.find('\n'));
  for (std::string_view prefix : {"ERROR:  ", "FATAL:  ", "PANIC:  "}) {
    if (text.starts_with(prefix)) {
      text.remove_prefix(prefix.size());
      break;
    }
  }
  return std::string(core::TrimSpace(text));
}

Connection::Connector::Connector(const std::string& options, const core::Context& ctx)
    : pqxx::connectionpolicy(options), ctx_(ctx) {}

pqxx::connectionpolicy::handle Connection::Connector::do_startconnect(handle orig) {
  if (orig != nullptr) {
    return orig;
  }
  PGconn* conn = PQconnectStart(options().c_str());
  if (conn == nullptr) {
    throw std::bad_alloc();
  }
  auto fail = [conn](std::string msg) {
    PQfinish(conn);
    throw pqxx::broken_connection(msg);
  };
  if (PQstatus(conn) == CONNECTION_BAD) {
    fail(libpqMessage(conn));
  }
  // The cancel callback writes to it, so the poll wakes at once.
  WakeFD wake;
  const auto on_cancel = ctx_.OnCancel([&wake] { wake.Signal(); });
  // libpq's protocol: act as if the last poll asked to write, then wait on the
  // socket as each poll asks, until it reports OK or FAILED.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) {
      fail(libpqMessage(conn));
    }
    if (ctx_.Done()) {
      fail(ctx_.Err()->Message());
    }
    pollfd fds[2] = {
        {PQsocket(conn), static_cast<short>(state == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0},
        {wake.fd(), POLLIN, 0},
    };
    const int ready = poll(fds, wake.fd() >= 0 ? 2 : 1, pollTimeout(ctx_));
    if (ready < 0 && errno != EINTR) {
      fail("poll: " + std::string(std::strerror(errno)));
    }
    if (ready > 0 && fds[0].revents != 0) {
      state = PQconnectPoll(conn);
    }
  }
  raw_ = conn;
  return conn;
}

pqxx::connectionpolicy::handle Connection::Connector::do_dropconnect(handle orig) noexcept {
  raw_ = nullptr;
  return pqxx::connectionpolicy::do_dropconnect(orig);
}

pqxx::connectionpolicy::handle Connection::Connector::do_disconnect(handle orig) noexcept {
  raw_ = nullptr;
  return pqxx::connectionpolicy::do_disconnect(orig);
}

Connection::Connection(const std::string& options, const core::Context& ctx)
    : pqxx::connection_base(connector_), connector_(options, ctx) {
  init();
  connector_.forgetContext();
  // A broken connection must stay broken: libpqxx would otherwise reconnect
  // behind the caller's back, outside any deadline, without the session's state.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  inhibit_reactivation(true);
#pragma GCC diagnostic pop
  cancel_ = CancelHandle(PQgetCancel(connector_.raw()), PQfreeCancel);
}

Connection::~Connection() { close(); }

core::Result<std::unique_ptr<Connection>> Connection::Open(const std::string& options, const core::Context& ctx) {
  if (auto err = ctx.Err()) {
    return core::Fail(*err);
  }
  try {
    std::unique_ptr<Connection> conn(new Connection(options, ctx));
    if (!conn->cancel_) {
      return core::Fail(core::Error("no cancel handle for the new connection"));
    }
    return conn;
  } catch (const std::exception& e) {
    if (auto err = ctx.Err()) {
      return core::Fail(*err);
    }
    return core::Fail(core::Error(ShortMessage(e.what())));
  }
}

bool Connection::Healthy() const {
  const PGconn* raw = connector_.raw();
  return raw != nullptr && PQstatus(raw) == CONNECTION_OK;
}

bool Connection::Idle() const { return Healthy() && PQtransactionStatus(connector_.raw()) == PQTRANS_IDLE; }

bool Connection::InFailedTransaction() const {
  return Healthy() && PQtransactionStatus(connector_.raw()) == PQTRANS_INERROR;
}

bool Connection::ReusableNow() const {
  if (!Idle()) {
    return false;
  }
  pollfd fd{PQsocket(connector_.raw()), POLLIN, 0};
  return poll(&fd, 1, 0) == 0;
}

}  // namespace korvane::pool
