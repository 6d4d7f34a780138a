#pragma once
// One PostgreSQL connection as the pool hands it out: a libpqxx connection that
// connects within the caller's deadline and cancellation, never reconnects on its
// own, and answers the questions the pool asks before reusing it.
//
// libpqxx 6 connects with a blocking PQconnectdb and, when a connection breaks,
// silently opens a new one on next use (losing session state mid-work). Here the
// connect runs asynchronously under a Context, and reactivation is switched off: a
// broken connection stays broken, and the pool replaces it.
//
// Like every libpq connection it belongs to one thread at a time. CancelHandle() is
// the exception: it may be used from any thread.

#include <memory>
#include <string>
#include <string_view>

#include <pqxx/connection_base>
#include <pqxx/connectionpolicy>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

extern "C" {
struct pg_cancel;
}

namespace korvane::pool {

// The first line of a libpq or server message, without a leading severity:
// "FATAL:  terminating connection due to administrator command\n..." reads
// "terminating connection due to administrator command". libpq's texts run over
// several lines (hints, the statement's position) that have no place in an error
// value or a log line.
std::string ShortMessage(std::string_view text);

// What sends a cancel request for the statement running on a connection; shared so
// that a request in flight keeps it alive after the connection is gone.
using CancelHandle = std::shared_ptr<pg_cancel>;

class Connection final : public pqxx::connection_base {
 public:
  // Connects with libpq's key/value or URL `options`, waiting no longer than `ctx`
  // allows. On failure the error is ctx's when it ended, else libpq's message.
  [[nodiscard]] static core::Result<std::unique_ptr<Connection>> Open(const std::string& options,
                                                                      const core::Context& ctx);
  ~Connection();

  // True while libpq sees the connection as open.
  bool Healthy() const;
  // Open and outside any transaction: what a connection must be to go back into
  // the pool.
  bool Idle() const;
  // Inside a transaction that a failed statement has aborted: the server answers
  // its COMMIT with ROLLBACK.
  bool InFailedTransaction() const;
  // Idle, and nothing has arrived on it unasked: what a connection must be to be
  // lent out again. A server that went away or ended the session (a restart,
  // pg_terminate_backend) leaves the socket readable, so a dead idle connection is
  // caught here before anyone sends a statement into it.
  bool ReusableNow() const;
  const CancelHandle& Cancel() const { return cancel_; }
  // The libpq connection underneath, for measuring this layer against bare libpq
  // on the same session. Whoever sends through it must leave the connection as
  // found: every result read, no transaction left open.
  pqxx::connectionpolicy::handle LibpqHandle() const { return connector_.raw(); }

 private:
  // Connects through PQconnectStart/PQconnectPoll, polling the socket until done or
  // until the context ends.
  class Connector final : public pqxx::connectionpolicy {
   public:
    Connector(const std::string& options, const core::Context& ctx);
    handle do_startconnect(handle orig) override;
    handle do_dropconnect(handle orig) noexcept override;
    handle do_disconnect(handle orig) noexcept override;
    handle raw() const { return raw_; }
    // Drops the connecting caller's context once connected: the connection may
    // outlive the request that opened it by an hour.
    void forgetContext() { ctx_ = core::Context::Background(); }

   private:
    core::Context ctx_;
    handle raw_ = nullptr;
  };

  Connection(const std::string& options, const core::Context& ctx);

  Connector connector_;
  CancelHandle cancel_;
};

}  // namespace korvane::pool
