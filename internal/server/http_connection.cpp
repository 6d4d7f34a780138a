// One connection of the HTTP listener: reads its requests through the request
// reader, runs the chain on them (on the I/O thread for the quick routes, on a
// worker for the rest) and writes the answers through the answer writer.
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>

#include "internal/logging/logging.hpp"
#include "internal/server/answer_writer.hpp"
#include "internal/server/http_server_impl.hpp"
#include "internal/server/query_string.hpp"
#include "internal/server/request_reader.hpp"

namespace korvane::server {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

using detail::AppendHead;
using detail::AppendWhole;
using detail::BodyForm;
using detail::BodyFraming;
using detail::ChunkSizeLine;
using detail::kContinueLine;
using detail::kLastChunk;
using detail::RefusalAnswer;
using detail::RequestHead;
using detail::RequestReader;

// A connection reads up to this much at a time.
constexpr std::size_t kReadSize = 64 * 1024;
// The most a connection's input buffer holds. The request reader refuses a head
// or trailer section past its limit (1 MiB) and a chunk-size line past a few KiB,
// and body bytes leave the buffer as they are read, so this is never reached by a
// request read as it should be; it guards against a fault in that reasoning.
constexpr std::size_t kMaxBufferBytes = (1 << 20) + 2 * kReadSize;

// The connection's socket for the blocking reads and writes of a worker thread,
// each bounded by a deadline (asio's own blocking calls on a socket that also serves
// asynchronous reads wait without limit). A synchronous stream as Beast wants one.
// Reads also end when `stop_fd` becomes readable (the server stops): a client that
// is still sending a body must not hold up a shutdown. Writes do not: a drain lets
// answers go out.
class TimedSocket {
 public:
  TimedSocket(int fd, Clock::time_point deadline, int stop_fd) : fd_(fd), stop_fd_(stop_fd), deadline_(deadline) {}
  void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }

  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, beast::error_code& ec) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      while (true) {
        const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0) {
          ec = net::error::eof;
          return 0;
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || !wait(POLLIN, true, ec)) {
          if (!ec) ec = beast::error_code(errno, beast::system_category());
          return 0;
        }
      }
    }
    return 0;
  }

  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, beast::error_code& ec) {
    // An answer's header is a buffer per field: room for all of them, so that the
    // whole answer leaves in one call (one segment) rather than in pieces the
    // client must be woken for one by one.
    iovec iov[kMaxWriteBuffers];
    int count = 0;
    for (auto it = net::buffer_sequence_begin(buffers);
         it != net::buffer_sequence_end(buffers) && count < kMaxWriteBuffers; ++it) {
      net::const_buffer b = *it;
      if (b.size() == 0) continue;
      iov[count].iov_base = const_cast<void*>(b.data());
      iov[count].iov_len = b.size();
      ++count;
    }
    if (count == 0) return 0;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    while (true) {
      const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n);
      if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || !wait(POLLOUT, false, ec)) {
        if (!ec) ec = beast::error_code(errno, beast::system_category());
        return 0;
      }
    }
  }

  int Fd() const { return fd_; }

  static constexpr int kMaxWriteBuffers = 128;

  // Waits until the socket is readable for up to `timeout`; true when it is.
  bool Readable(std::chrono::milliseconds timeout) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
  }

 private:
  bool wait(short events, bool stoppable, beast::error_code& ec) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
      ec = net::error::timed_out;
      return false;
    }
    pollfd p[2] = {{fd_, events, 0}, {stop_fd_, POLLIN, 0}};
    const int r = ::poll(p, stoppable ? 2 : 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (r == 0) {
      ec = net::error::timed_out;
      return false;
    }
    if (r > 0 && stoppable && (p[1].revents & POLLIN) != 0) {
      ec = net::error::operation_aborted;
      return false;
    }
    return r > 0 || errno == EINTR;
  }

  int fd_;
  int stop_fd_;
  Clock::time_point deadline_;
};

// How long a worker waits for a connection's next request after an answer, while
// none of it has arrived and no other request waits for a worker. Under load the
// next request comes within this and the connection keeps its thread instead of
// going through the event loop and back for every request; a request that is
// incomplete goes back to the event loop, so a client that sends slowly never
// holds a worker.
constexpr std::chrono::milliseconds kLinger{2};

// A connection keeps the buffer of its quick answers up to this size between them.
constexpr std::size_t kKeptAnswerBuffer = 16 * 1024;

// After a refusal or an answer that left a body unread, the connection is shut for
// sending and what the client still sends is read and dropped for up to this long
// before it is closed: closing with unread data would reset the connection and
// could destroy the answer before the client reads it.
constexpr auto kLingeringClose = std::chrono::seconds(1);

// What reading the buffered bytes gave.
enum class Step {
  NeedMore,  // the request is not complete yet
  Ready,     // a whole request (or a streamed route's header) is read
  TooLarge,  // the body is over the cap
  Refuse,    // not a request we can read: answer the reader's status, then close
  Closed,    // the client closed or the connection failed
};

// What becomes of a connection after a worker is done with it.
enum class After {
  Resume,  // back to the event loop for the rest of the next request
  Close,   // everything sent was read: close now
  Linger,  // a body may be left unread: close after a lingering read
  Refuse,  // answer the reader's refusal, then close
};

// Whether an escaped request path is `want` once decoded, without decoding the
// paths that have nothing to decode.
bool pathIs(std::string_view raw, std::string_view want) {
  return raw.find('%') == std::string_view::npos ? raw == want : DecodePath(raw) == want;
}

// Tells the chain's logging what became of an answer (see Request::after_answer).
void report(const Request& r, int status_sent, bool whole) {
  if (r.after_answer) {
    r.after_answer(r, status_sent, whole);
  }
}

}  // namespace

// One connection: the thin part between the socket and the request reader and
// answer writer. Its requests are read on its strand by asynchronous reads (no
// thread held while a client is slow or idle) and framed by the reader, so that
// nothing the client sends can throw past us; a request read whole goes to a
// worker thread, which runs the chain and writes the answer on the socket itself
// (no asynchronous operation is pending meanwhile), takes the next request if it
// follows at once, and then hands the connection back to the strand.
class HTTPServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  // `peer` is the client's address as accept gave it.
  Session(Impl& server, tcp::socket socket, const tcp::endpoint& peer)
      : server_(server), stream_(std::move(socket)), read_timer_(stream_.get_executor()) {
    auto a = peer.address();
    // IPv4 clients of the dual-stack socket are shown (and rate-limited) as IPv4.
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
      a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
    }
    remote_ = a.is_v6() ? fmt::format("[{}]:{}", a.to_string(), peer.port())
                        : fmt::format("{}:{}", a.to_string(), peer.port());
  }

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      self->guarded([&] {
        self->beginRequest();
        self->boundRead();
        self->pump();
      });
    });
  }

  // Closes the connection if it waits for a next request; a busy one closes after
  // its answer. Runs on any thread.
  void CloseIfIdle() {
    net::post(stream_.get_executor(), [self = shared_from_this()] {
      if (!self->busy_) {
        self->close();
      }
    });
  }

 private:
  // Runs one step on the strand; a fault closes this connection only.
  template <typename F>
  void guarded(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      failed(e.what());
      close();
    } catch (...) {
      failed("unknown fault");
      close();
    }
  }

  // Runs a worker's turn with the connection, then hands it back to the strand; a
  // fault closes this connection only.
  template <typename F>
  void onWorker(F&& f) {
    After after = After::Close;
    try {
      after = f();
    } catch (const std::exception& e) {
      failed(e.what());
      after = After::Close;
    } catch (...) {
      failed("unknown fault");
      after = After::Close;
    }
    handBack(after);
  }

  void failed(std::string_view what) const {
    logging::WithField("error", std::string(what)).WithField("ip", remote_).Error("HTTP connection failed");
  }

  // Forgets the request read; the next one begins. Its time limit is set by the
  // caller: the strand's reads have one, a worker's linger its own.
  void beginRequest() {
    reader_.Reset();
    body_.clear();
    streamed_ = nullptr;
    streamed_bytes_ = 0;
    quick_ = false;
    want_continue_ = false;
    continue_sent_ = false;
  }

  std::string_view buffered() const { return {static_cast<const char*>(buffer_.data().data()), buffer_.size()}; }

  // Reads as much of the current request as is buffered, dropping what was read.
  Step feed() {
    while (true) {
      if (reader_.Finished() || (streamed_ != nullptr && reader_.HeadDone())) {
        return Step::Ready;
      }
      std::size_t used = 0;
      std::string_view piece;
      const auto status = reader_.Read(buffered(), used, piece);
      if (status == RequestReader::Status::Data) {
        if (body_.size() + piece.size() > server_.settings.max_body_bytes) {
          return Step::TooLarge;
        }
        body_.append(piece);
      }
      buffer_.consume(used);
      switch (status) {
        case RequestReader::Status::NeedMore: return Step::NeedMore;
        case RequestReader::Status::Head:
          if (const Step s = onHeader(); s != Step::NeedMore) {
            return s;
          }
          break;
        case RequestReader::Status::Data: break;
        case RequestReader::Status::Done: return Step::Ready;
        case RequestReader::Status::Error: return Step::Refuse;
      }
    }
  }

  // Once the head is read: its route decides where the body goes (streamed to
  // the handler, read whole, or refused over the cap). NeedMore to go on with the
  // body.
  Step onHeader() {
    const RequestHead& head = reader_.head();
    const bool body_follows = !reader_.Finished();
    quick_ = std::any_of(server_.settings.quick_paths.begin(), server_.settings.quick_paths.end(),
                         [&](const std::string& p) { return pathIs(head.path, p); });
    for (const auto& route : server_.settings.streamed_routes) {
      if ((route.method.empty() || route.method == head.method) && pathIs(head.path, route.path)) {
        streamed_ = &route;
        // The whole body has one deadline, counted from here.
        head_read_at_ = Clock::now();
        want_continue_ = head.expect_continue && body_follows;
        return Step::Ready;
      }
    }
    if (head.framing == BodyFraming::Length && head.content_length > server_.settings.max_body_bytes) {
      return Step::TooLarge;
    }
    want_continue_ = head.expect_continue && body_follows;
    return Step::NeedMore;
  }

  // On the strand: reads what is buffered and reads on while the request is
  // incomplete, within the read time-out set when the request began.
  void pump() {
    bool answered_here = false;
    while (true) {
      switch (feed()) {
        case Step::NeedMore: break;
        case Step::Ready:
          if (quick_ && streamed_ == nullptr) {
            if (serveHere()) {
              answered_here = true;
              continue;  // answered: the next request may be buffered already
            }
            return;
          }
          toWorker(false);
          return;
        case Step::TooLarge: toWorker(true); return;
        case Step::Refuse: refuse(reader_.error().status); return;
        case Step::Closed: close(); return;
      }
      break;
    }
    if (want_continue_ && !continue_sent_) {
      continue_sent_ = true;
      net::async_write(stream_, net::buffer(kContinueLine.data(), kContinueLine.size()),
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         self->guarded([&] {
                           if (ec) {
                             self->close();
                             return;
                           }
                           self->readMore();
                         });
                       });
      return;
    }
    if (answered_here && buffer_.size() == 0) {
      // A keep-alive client sends its next request only once it has read this
      // answer: a read now would find nothing, and cost a system call and then a
      // wait for readiness. Queued behind the other connections' ready work (as an
      // asynchronous write's completion would be), it mostly finds the request.
      net::post(stream_.get_executor(), [self = shared_from_this()] {
        self->guarded([&] {
          if (!self->closed_) {
            self->readMore();
          }
        });
      });
      return;
    }
    readMore();
  }

  void readMore() {
    stream_.async_read_some(buffer_.prepare(beast::read_size(buffer_, kReadSize)),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->guarded([&] {
                                if (ec) {
                                  self->close();  // closed, reset or timed out
                                  return;
                                }
                                self->buffer_.commit(n);
                                self->pump();
                              });
                            });
  }

  // A worker's blocking 100 Continue, when the client waits for it and it was not
  // sent yet. False when it could not be written.
  bool continueIfWanted(TimedSocket& sock) {
    if (!want_continue_ || continue_sent_) {
      return true;
    }
    continue_sent_ = true;
    sock.SetDeadline(Clock::now() + server_.settings.write_timeout);
    beast::error_code ec;
    net::write(sock, net::buffer(kContinueLine.data(), kContinueLine.size()), ec);
    return !ec;
  }

  // On the strand: a request to a quick route is answered here, without the
  // hand-over to a worker and back. The answer is sent without waiting; what the
  // socket does not take at once goes out by an asynchronous write, so a client
  // that does not read never holds an I/O thread. True when the answer went out
  // whole and the connection waits for its next request (already begun).
  bool serveHere() {
    const Clock::time_point deadline = Clock::now() + server_.settings.write_timeout;
    Request r = toRequest(deadline);
    const bool head_only = r.method == "HEAD";
    const unsigned version = reader_.head().version;
    Response answer = server_.handler(r);
    const bool keep_alive = reader_.head().keep_alive && !server_.stopping.load();
    if (answer.stream) {
      // Not expected of a quick route; a worker writes it as any other stream.
      streamOnWorker(std::move(r), std::move(answer), version, keep_alive, head_only);
      return false;
    }
    if (Clock::now() > deadline) {
      report(r, 0, false);
      close();
      return false;
    }
    out_.clear();
    AppendWhole(out_, answer, version, keep_alive, head_only);
    std::size_t sent = 0;
    while (sent < out_.size()) {
      const ssize_t n =
          ::send(stream_.socket().native_handle(), out_.data() + sent, out_.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        report(r, sent > 0 ? answer.status : 0, false);
        close();
        return false;
      }
    }
    if (sent == out_.size()) {
      report(r, answer.status, true);
      return answered(keep_alive);
    }
    sendRest(std::move(r), answer.status, sent, keep_alive, deadline);
    return false;
  }

  // On the strand: a quick route's streamed answer goes to a worker, which writes it
  // as it writes any other; the connection goes on after it only with HTTP/1.1,
  // whose chunked framing ends a stream without closing.
  void streamOnWorker(Request&& r, Response&& answer, unsigned version, bool keep_alive, bool head_only) {
    busy_ = true;
    unboundRead();
    server_.workers.Enqueue([self = shared_from_this(), r = std::move(r), answer = std::move(answer), version,
                             keep_alive, head_only]() mutable {
      self->onWorker([&] {
        TimedSocket sock(self->stream_.socket().native_handle(), Clock::now(), self->server_.stop_fd.Get());
        const bool keep = keep_alive && version >= 11;
        if (self->writeStream(sock, r, std::move(answer), version, keep, head_only) && keep) {
          self->beginRequest();
          return After::Resume;
        }
        return After::Close;
      });
    });
  }

  // On the strand: what the socket did not take at once of the quick answer in out_
  // (its first `sent` bytes went) goes out by an asynchronous write before
  // `deadline`; the connection then goes on as after any answer sent whole.
  void sendRest(Request&& r, int status, std::size_t sent, bool keep_alive, Clock::time_point deadline) {
    busy_ = true;
    unboundRead();
    limitStream(deadline);
    // The request stays until the answer is out, for the record of what went out.
    auto pending = std::make_shared<Request>(std::move(r));
    net::async_write(stream_, net::buffer(out_.data() + sent, out_.size() - sent),
                     [self = shared_from_this(), keep_alive, pending, status, sent](beast::error_code ec, std::size_t) {
                       report(*pending, ec && sent == 0 ? 0 : status, !ec);
                       self->guarded([&] {
                         self->busy_ = false;
                         if (ec) {
                           self->close();
                           return;
                         }
                         if (self->answered(keep_alive)) {
                           self->pump();
                         }
                       });
                     });
  }

  // On the strand, after an answer went out whole: the next request begins, or the
  // connection closes. True when it goes on.
  bool answered(bool keep_alive) {
    if (!keep_alive || server_.stopping.load()) {
      close();
      return false;
    }
    // The buffer serves the connection's next answer too; one grown by a large
    // answer is not kept while the connection idles.
    if (out_.capacity() > kKeptAnswerBuffer) {
      std::string().swap(out_);  // assigning an empty string would keep the capacity
    }
    beginRequest();
    boundRead();
    return true;
  }

  // On the strand: the stream's own time limit (an answer's or a closing's), noted so
  // that boundRead clears it only when one is set.
  void limitStream(Clock::time_point deadline) {
    stream_.expires_at(deadline);
    stream_limited_ = true;
  }

  // On the strand: the request being read, or the next one, must arrive whole within
  // the read time-out from now.
  void boundRead() {
    // Clearing a limit takes the reactor's lock: only when one was set.
    if (stream_limited_) {
      stream_.expires_never();
      stream_limited_ = false;
    }
    read_deadline_ = Clock::now() + server_.settings.read_timeout;
    if (!read_timer_armed_) {
      armReadTimer();
    }
  }

  // On the strand: the read time-out no longer applies; whoever takes the
  // connection sets its own limit.
  void unboundRead() { read_deadline_ = Clock::time_point::max(); }

  void armReadTimer() {
    read_timer_armed_ = true;
    read_timer_.expires_at(read_deadline_);
    read_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      self->guarded([&] {
        self->read_timer_armed_ = false;
        if (ec || self->closed_ || self->read_deadline_ == Clock::time_point::max()) {
          return;
        }
        if (Clock::now() < self->read_deadline_) {
          self->armReadTimer();  // moved on by a later request
          return;
        }
        self->close();  // the pending read ends with the socket
      });
    });
  }

  void toWorker(bool too_large) {
    busy_ = true;
    unboundRead();
    server_.workers.Enqueue([self = shared_from_this(), too_large] { self->work(too_large); });
  }

  // On the strand: a request the reader refused is answered by the listener
  // itself, then the connection closes.
  void refuse(int status) {
    busy_ = true;
    logging::WithField("ip", remote_)
        .WithField("status", status)
        .WithField("error", std::string(reader_.error().reason))
        .Debug("HTTP request refused");
    auto answer = std::make_shared<std::string>(RefusalAnswer(status));
    unboundRead();
    limitStream(Clock::now() + kLingeringClose);
    net::async_write(stream_, net::buffer(*answer),
                     [self = shared_from_this(), answer](beast::error_code ec, std::size_t) {
                       self->guarded([&] {
                         if (ec) {
                           self->close();
                           return;
                         }
                         self->lingeringClose();
                       });
                     });
  }

  // On the strand: stop sending, drop what the client still sends for a moment,
  // then close.
  void lingeringClose() {
    busy_ = true;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    unboundRead();
    limitStream(Clock::now() + kLingeringClose);
    buffer_.clear();
    drain();
  }

  void drain() {
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->guarded([&] {
        if (ec) {
          self->close();
          return;
        }
        self->drain();
      });
    });
  }

  // On a worker thread: answers the request read, then the ones that follow at
  // once on the same connection, then hands the connection back to the strand.
  void work(bool too_large) {
    onWorker([&] {
      TimedSocket sock(stream_.socket().native_handle(), Clock::now(), server_.stop_fd.Get());
      while (true) {
        const After after = serve(sock, too_large);
        if (after != After::Resume || server_.stopping.load()) {
          return after == After::Resume ? After::Close : after;
        }
        beginRequest();
        const Step next = feedWithinLinger(sock);
        if (next == Step::Ready || next == Step::TooLarge) {
          too_large = next == Step::TooLarge;
          continue;
        }
        return next == Step::NeedMore ? After::Resume : next == Step::Refuse ? After::Refuse : After::Close;
      }
    });
  }

  // On the worker: the next request from what is buffered and what arrives within
  // the linger, without waiting longer.
  Step feedWithinLinger(TimedSocket& sock) {
    const auto until = Clock::now() + kLinger;
    while (true) {
      const Step s = feed();
      if (s != Step::NeedMore) {
        return s;
      }
      if (!continueIfWanted(sock)) {
        return Step::Closed;
      }
      // Wait only for a next request that has not begun, and only while no other
      // request waits for a worker. A client that sent part of a request and
      // stopped has sent what it had: the rest, if it comes, is read by the event
      // loop, and the worker goes to the next request at once.
      const bool begun = reader_.HeadDone() || buffer_.size() > 0;
      if (begun || server_.workers.Waiting()) {
        if (!sock.Readable(std::chrono::milliseconds(0))) {
          return Step::NeedMore;
        }
      } else {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0 || !sock.Readable(left)) {
          return Step::NeedMore;
        }
      }
      const auto space = buffer_.prepare(beast::read_size(buffer_, kReadSize));
      const ssize_t n = ::recv(sock.Fd(), space.data(), space.size(), MSG_DONTWAIT);
      if (n > 0) {
        buffer_.commit(static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        return Step::Closed;
      }
    }
  }

  // Back to the strand: wait for the rest of the next request there, refuse it, or
  // close.
  void handBack(After after) {
    net::post(stream_.get_executor(), [self = shared_from_this(), after] {
      self->guarded([&] {
        self->busy_ = false;
        switch (after) {
          case After::Resume:
            if (self->server_.stopping.load()) {
              self->close();
              return;
            }
            // A request already begun keeps what was read of it.
            self->boundRead();
            self->pump();
            return;
          case After::Close: self->close(); return;
          case After::Linger: self->lingeringClose(); return;
          case After::Refuse: self->refuse(self->reader_.error().status); return;
        }
      });
    });
  }

  // The request read, with a context that ends at `deadline`. Its fields are the
  // header section's only: trailer fields never reach a handler.
  Request toRequest(Clock::time_point deadline) {
    const RequestHead& head = reader_.head();
    // The context given here, not a background one made only to be replaced.
    Request r{.ctx = core::Context::Until(deadline)};
    r.method = std::string(head.method);
    if (head.path.find('%') != std::string_view::npos) {
      r.raw_path = std::string(head.path);
      r.path = DecodePath(head.path);
    } else {
      r.path = std::string(head.path);
    }
    if (!head.query.empty()) {
      r.query = ParseQueryString(head.query);
    }
    for (const auto& [name, value] : head.fields) {
      r.headers.Add(name, value);
    }
    r.body = std::move(body_);
    body_.clear();
    r.remote_addr = remote_;
    r.reports_delivery = true;
    return r;
  }

  // Runs the chain on the request read and writes the answer; Resume when the
  // connection may carry another request.
  After serve(TimedSocket& sock, bool too_large) {
    const Handler& chain = too_large ? server_.too_large : server_.handler;
    const StreamedBodyRoute* streamed = too_large ? nullptr : streamed_;
    const Clock::time_point deadline =
        Clock::now() + (streamed != nullptr ? streamed->answer_timeout : server_.settings.write_timeout);
    Request r = toRequest(deadline);
    const bool head_only = r.method == "HEAD";
    const unsigned version = reader_.head().version;
    bool body_failed = false;
    if (streamed != nullptr) {
      // One deadline for the whole body: the read time-out from the end of the
      // header, and never past the answer's own.
      const Clock::time_point body_deadline = std::min(head_read_at_ + server_.settings.read_timeout, deadline);
      r.read_body = [&, body_deadline](char* buf, std::size_t size) {
        return readStreamedBody(sock, *streamed, body_deadline, body_failed, buf, size);
      };
      r.client_gone = [fd = stream_.socket().native_handle()] {
        pollfd p{fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
      };
    }
    Response answer = chain(r);
    // A body the handler left on the connection cannot be skipped safely.
    const bool body_consumed = !too_large && (streamed == nullptr || (reader_.Finished() && !body_failed));
    // An HTTP/1.0 client finds the end of a stream only by the connection's end.
    const bool keep_alive = !too_large && reader_.head().keep_alive && body_consumed && !server_.stopping.load() &&
                            !(answer.stream && version < 11);
    bool ok = false;
    if (answer.stream) {
      ok = writeStream(sock, r, std::move(answer), version, keep_alive, head_only);
    } else if (Clock::now() <= deadline) {
      sock.SetDeadline(deadline);
      ok = writeWhole(sock, r, answer, version, keep_alive, head_only);
    } else {
      // Ready too late: the connection closes without it, as when a whole answer's
      // write deadline passes.
      report(r, 0, false);
    }
    if (!ok) {
      return After::Close;
    }
    if (keep_alive) {
      return After::Resume;
    }
    return body_consumed ? After::Close : After::Linger;
  }

  // One read of a streamed body into `buf`, before `deadline`.
  core::Result<std::size_t> readStreamedBody(TimedSocket& sock, const StreamedBodyRoute& route,
                                             Clock::time_point deadline, bool& failed, char* buf, std::size_t size) {
    if (failed) {
      return core::Fail(core::Error("read body: an earlier read failed"));
    }
    if (reader_.Finished() || size == 0) {
      return std::size_t{0};
    }
    const RequestHead& head = reader_.head();
    if (head.framing == BodyFraming::Length && head.content_length > route.max_body_bytes) {
      failed = true;
      return core::Fail(core::Error(handlers::kBodyTooLarge));
    }
    // The client that asked waits for this before it sends the body: only now is
    // the body wanted (a request refused on its header never gets it).
    if (!continueIfWanted(sock)) {
      failed = true;
      return core::Fail(core::Error("read body: 100 Continue not written"));
    }
    sock.SetDeadline(deadline);
    while (true) {
      std::size_t used = 0;
      std::string_view piece;
      const auto status = reader_.Read(buffered(), used, piece, size);
      if (status == RequestReader::Status::Data) {
        std::memcpy(buf, piece.data(), piece.size());
      }
      buffer_.consume(used);
      switch (status) {
        case RequestReader::Status::Data:
          streamed_bytes_ += piece.size();
          if (streamed_bytes_ > route.max_body_bytes) {
            failed = true;
            return core::Fail(core::Error(handlers::kBodyTooLarge));
          }
          return piece.size();
        case RequestReader::Status::Done: return std::size_t{0};
        case RequestReader::Status::Error:
          failed = true;
          return core::Fail(core::Errorf("read body: {}", reader_.error().reason));
        case RequestReader::Status::Head:
        case RequestReader::Status::NeedMore: break;
      }
      beast::error_code ec;
      const std::size_t n = sock.read_some(buffer_.prepare(beast::read_size(buffer_, kReadSize)), ec);
      if (ec) {
        failed = true;
        if (ec == net::error::operation_aborted) {
          return core::Fail(core::Error("read body: server shutting down"));
        }
        return core::Fail(core::Errorf("read body: {}", ec.message()));
      }
      buffer_.commit(n);
    }
  }

  // Writes a whole answer; true when all of it went out.
  bool writeWhole(TimedSocket& sock, const Request& r, const Response& answer, unsigned version, bool keep_alive,
                  bool head_only) {
    std::string head;
    AppendHead(head, answer, version, keep_alive, BodyForm::Whole);
    const bool body = !head_only && answer.status >= 200 && answer.status != 204 && answer.status != 304;
    const std::array<net::const_buffer, 2> whole{net::buffer(head),
                                                 net::buffer(answer.body.data(), body ? answer.body.size() : 0)};
    beast::error_code ec;
    const std::size_t n = net::write(sock, whole, ec);
    report(r, n > 0 ? answer.status : 0, !ec);
    return !ec;
  }

  // Writes a streamed answer as it is produced: chunked to HTTP/1.1 clients,
  // unframed (ended by the close) to HTTP/1.0 ones. Each write has the write
  // time-out of its own, so a long export is not cut while its reader keeps up.
  // True when the whole answer went out.
  bool writeStream(TimedSocket& sock, const Request& r, Response&& answer, unsigned version, bool keep_alive,
                   bool head_only) {
    const bool chunked = version >= 11;
    const int status = answer.status;
    std::string head;
    AppendHead(head, answer, version, keep_alive, chunked ? BodyForm::Chunked : BodyForm::Unframed);
    sock.SetDeadline(Clock::now() + server_.settings.write_timeout);
    beast::error_code ec;
    const std::size_t n = net::write(sock, net::buffer(head), ec);
    if (ec) {
      report(r, n > 0 ? status : 0, false);
      return false;
    }
    if (head_only) {
      report(r, status, true);
      return true;  // an answer to HEAD has no body, not even an empty chunked one
    }
    bool ok = true;
    try {
      const bool complete = answer.stream([&](std::string_view piece) {
        if (ok && !piece.empty()) {
          sock.SetDeadline(Clock::now() + server_.settings.write_timeout);
          if (chunked) {
            std::array<char, 20> line;
            const std::array<net::const_buffer, 3> chunk{net::buffer(ChunkSizeLine(piece.size(), line)),
                                                         net::buffer(piece.data(), piece.size()),
                                                         net::buffer("\r\n", 2)};
            net::write(sock, chunk, ec);
          } else {
            net::write(sock, net::buffer(piece.data(), piece.size()), ec);
          }
          ok = !ec;
        }
        return ok;
      });
      ok = ok && complete;
    } catch (const std::exception& e) {
      logging::WithField("panic", e.what()).Error("Panic recovered");
      ok = false;
    } catch (...) {
      logging::WithField("panic", "unknown fault").Error("Panic recovered");
      ok = false;
    }
    // A cut body gets no final chunk and its connection is closed: the client sees
    // a broken transfer, never a short body passed off as whole.
    if (ok && chunked) {
      sock.SetDeadline(Clock::now() + server_.settings.write_timeout);
      net::write(sock, net::buffer(kLastChunk.data(), kLastChunk.size()), ec);
      ok = !ec;
    }
    report(r, status, ok);
    return ok;
  }

  void close() {
    if (closed_) {
      return;
    }
    closed_ = true;
    read_timer_.cancel();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    server_.sessionEnded(shared_from_this());
  }

  Impl& server_;
  beast::tcp_stream stream_;
  // Bounds reading a request (and waiting for the next) to the read time-out. One
  // timer per connection that wakes at most once per time-out and then looks at the
  // deadline: a connection carrying many requests moves the deadline with each,
  // instead of setting and cancelling a timer for every read. On the strand only.
  net::steady_timer read_timer_;
  // Max while the reads are not bounded by it (a worker has the connection, or an
  // answer or a closing has a limit of its own on the stream).
  Clock::time_point read_deadline_ = Clock::time_point::max();
  bool read_timer_armed_ = false;
  // What was received and not yet read. The reader's limits keep it below the
  // header limit plus one read; the cap is the last guard.
  beast::flat_buffer buffer_{kMaxBufferBytes};
  RequestReader reader_;
  // The body of a request read whole, as it arrives.
  std::string body_;
  std::string remote_;
  // Of the current request, set as its head is read: its streamed-body route (or
  // null), when its head was read (streamed routes only), how much of its body
  // went to the handler, whether its route is a quick one, whether the client
  // waits for a 100 Continue and whether it was sent.
  const StreamedBodyRoute* streamed_ = nullptr;
  Clock::time_point head_read_at_;
  std::uint64_t streamed_bytes_ = 0;
  bool quick_ = false;
  bool want_continue_ = false;
  bool continue_sent_ = false;
  // Touched on the strand only.
  bool busy_ = false;
  bool closed_ = false;
  // A quick answer on its way out; kept for the next one.
  std::string out_;
  // Whether the stream's own time limit is set (an answer's or a closing's).
  bool stream_limited_ = false;
};

std::shared_ptr<HTTPServer::Impl::Session> HTTPServer::Impl::newSession(tcp::socket socket, const tcp::endpoint& peer) {
  return std::make_shared<Session>(*this, std::move(socket), peer);
}

void HTTPServer::Impl::startSession(const std::shared_ptr<Session>& s) { s->Start(); }

void HTTPServer::Impl::closeIfIdle(const std::shared_ptr<Session>& s) { s->CloseIfIdle(); }

}  // namespace korvane::server
