#pragma once
// The HTTP listener: carries connections (Boost.Beast over Asio) and hands every
// request to one handler, our chain. Nothing of Beast or Asio leaks past this header.
//
// Threads: a few I/O threads read requests on every connection at once; a request
// read whole goes to a worker thread (made on demand: at once up to two per core,
// beyond that only for requests that wait while the cores have room; kept for
// reuse while busy, retired when idle), which runs the handler, writes the answer
// and keeps the connection only while its next request is already complete or,
// when none of it has come yet and no other request waits for a worker, arrives
// whole within a few milliseconds; otherwise the connection goes back to the I/O
// threads. So
// requests blocked for seconds in a handler, idle keep-alive connections and
// clients that send slowly never hold a worker or starve a new client, and a busy
// connection does not cross threads for every request. Requests to the quick
// paths, whose handlers answer from memory, are answered on the I/O thread itself,
// which never waits for a client to take its answer. Bodies above the cap are
// refused with 413 through a chain of their own.
//
// Hostile input: requests are framed by the request reader (request_reader.hpp),
// which bounds what a connection holds whatever a client sends: a field line over
// 32 KiB, a header block or trailer section over 1 MiB is answered 431, a request
// it cannot frame safely 400 (501 for a transfer coding other than chunked), and
// the connection closed after the answer. Nothing a client sends can end the
// process: a fault while serving one connection is logged and closes that
// connection only. Accept failures (out of descriptors) back off, and the listener
// keeps the number of open connections below the descriptor limit.
//
// Time-outs: `read_timeout` bounds reading a request (headers, then the body); idle
// keep-alive connections are closed after it. `write_timeout` bounds the whole
// answer of a plain handler, counted from when the request reached the chain: an
// answer ready later is not delivered (the connection is closed), and the request's
// context carries that deadline so handlers can give up early. A streamed answer is
// bounded per write instead, so a long export is not cut while its reader keeps up.
// What became of each answer (the status that went out, or none) is reported to
// the chain's logging through Request::after_answer once the write has ended.
//
// Streamed bodies: a request to one of `streamed_routes` reaches the chain as soon as
// its header is read, with its body left on the connection; the handler pulls it
// through Request::read_body under the route's own cap. The whole body must arrive
// within the read time-out from the end of its header and before the answer's own
// deadline (the route's time-out); a shutdown ends a read still waiting. A body the
// handler left unread closes the connection after the answer.
//
// HTTP/1.0 clients get streamed answers unframed, the connection closed after them,
// and never a 1xx answer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/server/handler.hpp"

namespace korvane::server {

// A route whose request body is streamed to its handler instead of read whole.
struct StreamedBodyRoute {
  // Empty: every method.
  std::string method;
  // Matched exactly against the decoded path.
  std::string path;
  std::uint64_t max_body_bytes = 0;
  // Bounds the whole answer in place of the write time-out, counted from when the
  // request reached the chain (the upload and the work it starts).
  std::chrono::nanoseconds answer_timeout = std::chrono::hours(1);
};

struct HTTPServerSettings {
  // Empty listens on every address, IPv6 and IPv4 (IPv4 alone where the host has
  // no IPv6).
  std::string host;
  // 0 lets the kernel choose (tests).
  int port = 0;
  std::chrono::nanoseconds read_timeout = std::chrono::seconds(30);
  std::chrono::nanoseconds write_timeout = std::chrono::seconds(30);
  std::size_t max_body_bytes = 10 * 1024 * 1024;
  // Most worker threads; requests beyond wait for one to be free.
  std::size_t max_threads = 4096;
  // A worker thread idle this long ends.
  std::chrono::nanoseconds worker_idle_timeout = std::chrono::seconds(10);
  // Most open connections; 0 takes it from the descriptor limit, leaving room for
  // the rest of the process. Beyond it, new connections wait in the backlog.
  std::size_t max_connections = 0;
  std::vector<StreamedBodyRoute> streamed_routes;
  // Paths (decoded, matched exactly, every method) whose handlers answer at once
  // from memory and never wait on anything: their requests are answered on the I/O
  // threads, without the hand-over to a worker and back.
  std::vector<std::string> quick_paths;
};

class HTTPServer {
 public:
  // `handler` answers every request; `too_large` answers requests whose body is over
  // the cap (it should end in a 413). Malformed requests are answered by the
  // listener itself, without either.
  HTTPServer(HTTPServerSettings settings, Handler handler, Handler too_large);
  ~HTTPServer();
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Binds the listening socket. Error: "listen tcp <addr>: bind: <reason>".
  [[nodiscard]] core::Status Listen();
  // The bound port, after Listen.
  int Port() const;
  // Serves until Shutdown; blocks. Returns no error after a shutdown, the serving
  // failure otherwise. Listen must have succeeded.
  [[nodiscard]] core::Status Serve();
  // Stops accepting, closes idle connections and waits for running requests until
  // they end or `ctx` does (then its error). Callable from any thread, once.
  [[nodiscard]] core::Status Shutdown(const core::Context& ctx);

  // "<host>:<port>" as configured, for messages.
  std::string Addr() const;

  // Worker threads alive now, busy or idle.
  std::size_t WorkerThreadsForTest() const;

 private:
  struct Impl;
  // Shared with a running Serve, which may outlive this object by its unwinding.
  std::shared_ptr<Impl> impl_;
};

}  // namespace korvane::server
