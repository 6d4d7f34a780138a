#include "internal/server/http_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "internal/logging/logging.hpp"
#include "internal/server/query_string.hpp"
#include "internal/server/task_queue.hpp"

namespace korvane::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Request headers may take this much, as common servers allow.
constexpr std::uint32_t kMaxHeaderBytes = 1 << 20;

// The connection's socket for the blocking reads and writes of a worker thread,
// each bounded by a deadline (asio's own blocking calls on a socket that also serves
// asynchronous reads wait without limit). A synchronous stream as Beast wants one.
class TimedSocket {
 public:
  TimedSocket(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}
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
        if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || !wait(POLLIN, ec)) {
          if (!ec) ec = beast::error_code(errno, beast::system_category());
          return 0;
        }
      }
    }
    return 0;
  }
  template <typename MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers, beast::error_code& ec) {
    iovec iov[16];
    int count = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers) && count < 16;
         ++it) {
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
      if ((errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || !wait(POLLOUT, ec)) {
        if (!ec) ec = beast::error_code(errno, beast::system_category());
        return 0;
      }
    }
  }
  template <typename ConstBuffers>
  std::size_t write_some(const ConstBuffers& buffers) {
    beast::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

  // Waits until the socket is readable for up to `timeout`; true when it is.
  bool Readable(std::chrono::milliseconds timeout) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0;
  }

 private:
  bool wait(short events, beast::error_code& ec) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
      ec = net::error::timed_out;
      return false;
    }
    pollfd p{fd_, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30)));
    if (r == 0) {
      ec = net::error::timed_out;
      return false;
    }
    return r > 0 || errno == EINTR;
  }

  int fd_;
  Clock::time_point deadline_;
};

// How long a worker stays with a connection after an answer, waiting for the next
// request. Under load the next one comes within this, and the connection keeps its
// thread instead of going through the event loop and back for every request.
constexpr std::chrono::milliseconds kLinger{2};

}  // namespace

struct HTTPServer::Impl {
  class Session;

  HTTPServerSettings settings;
  Handler handler;
  Handler too_large;
  std::size_t io_threads = std::max(2u, std::thread::hardware_concurrency());
  net::io_context ioc;
  // On a strand of its own: Shutdown closes it from another thread.
  tcp::acceptor acceptor{net::make_strand(ioc)};
  std::atomic<int> port{0};
  // Handlers run here, not on the I/O threads: they may block for seconds.
  detail::DynamicTaskQueue workers;

  // Set once a shutdown has begun; read by every request.
  std::atomic<bool> stopping{false};
  // mu guards sessions, accepting and serve_done.
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::shared_ptr<Session>> sessions;
  bool accepting = false;
  bool serve_done = false;

  explicit Impl(HTTPServerSettings s) : settings(std::move(s)), workers(settings.max_threads) {}

  std::string addr() const { return fmt::format("{}:{}", settings.host, settings.port); }

  void accept();
  void sessionEnded(const std::shared_ptr<Session>& s) {
    std::lock_guard lock(mu);
    sessions.erase(s);
    cv.notify_all();
  }
};

// One connection. Between requests it waits for the next one with an asynchronous
// read on its strand (no thread held); a request read whole goes to a worker
// thread, which runs the chain and writes the answer on the socket itself (no
// asynchronous operation is pending meanwhile), then hands the connection back to
// the strand for the next read.
class HTTPServer::Impl::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {
    beast::error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      const auto a = peer.address();
      remote_ = a.is_v6() ? fmt::format("[{}]:{}", a.to_string(), peer.port())
                          : fmt::format("{}:{}", a.to_string(), peer.port());
    }
  }

  void Start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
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
  void readHeader() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    // Checked once the header shows the route (prepareBody). Not boost::none: this
    // Beast compares a length with the empty limit as if every length exceeded it.
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    // Idle keep-alive connections are closed after the read time-out too.
    stream_.expires_after(server_.settings.read_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (ec) {
      if (ec == http::error::body_limit) {
        busy_ = true;
        dispatchTooLarge();
        return;
      }
      close();
      return;
    }
    busy_ = true;
    const auto& req = parser_->get();
    if (!prepareBody()) {
      dispatchTooLarge();
      return;
    }
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      beast::error_code wec;
      http::response<http::empty_body> cont{http::status::continue_, req.version()};
      http::write(stream_.socket(), cont, wec);
    }
    if (streamed_ != nullptr) {
      // The handler reads the body itself, on the worker thread.
      stream_.expires_never();
      server_.workers.Enqueue([self = shared_from_this()] { self->work(false); });
      return;
    }
    stream_.expires_after(server_.settings.read_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
  }

  void onBody(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      dispatchTooLarge();
      return;
    }
    if (ec) {
      close();
      return;
    }
    stream_.expires_never();
    server_.workers.Enqueue([self = shared_from_this()] { self->work(false); });
  }

  // Once the header is read: notes whether the request's route streams its body;
  // otherwise sets the body cap. False when the declared length is over that cap.
  bool prepareBody() {
    streamed_ = nullptr;
    const auto& req = parser_->get();
    const std::string_view target(req.target().data(), req.target().size());
    const std::string_view method(req.method_string().data(), req.method_string().size());
    const std::string path = DecodePath(target.substr(0, target.find('?')));
    for (const auto& route : server_.settings.streamed_routes) {
      if (route.method == method && route.path == path) {
        streamed_ = &route;
        return true;
      }
    }
    if (auto len = parser_->content_length(); len && *len > server_.settings.max_body_bytes) {
      return false;
    }
    parser_->body_limit(server_.settings.max_body_bytes);
    return true;
  }

  void dispatchTooLarge() {
    stream_.expires_never();
    server_.workers.Enqueue([self = shared_from_this()] { self->work(true); });
  }

  // On a worker thread: answers the request read, then the ones that follow quickly
  // on the same connection, then hands the connection back to the strand.
  void work(bool too_large) {
    TimedSocket sock(stream_.socket().native_handle(), Clock::now());
    while (true) {
      const bool again = serve(sock, too_large ? server_.too_large : server_.handler, !too_large);
      if (!again || server_.stopping.load()) {
        handBack(false);
        return;
      }
      if (buffer_.size() == 0 && !sock.Readable(kLinger)) {
        handBack(true);
        return;
      }
      const beast::error_code ec = readSync(sock);
      if (ec && ec != http::error::body_limit) {
        handBack(false);
        return;
      }
      too_large = ec == http::error::body_limit;
    }
  }

  // Reads the next request on the worker thread, within the read time-out.
  beast::error_code readSync(TimedSocket& sock) {
    beast::error_code ec;
    sock.SetDeadline(Clock::now() + server_.settings.read_timeout);
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read_header(sock, buffer_, *parser_, ec);
    if (ec) {
      return ec;
    }
    if (!prepareBody()) {
      return http::error::body_limit;
    }
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, parser_->get().version()};
      http::write(sock, cont, ec);
      if (ec) return ec;
    }
    if (streamed_ != nullptr) {
      return ec;
    }
    http::read(sock, buffer_, *parser_, ec);
    return ec;
  }

  // Back to the strand: wait for the next request there, or close.
  void handBack(bool keep) {
    net::post(stream_.get_executor(), [self = shared_from_this(), keep] {
      self->busy_ = false;
      if (keep && !self->server_.stopping.load()) {
        self->readHeader();
        return;
      }
      self->close();
    });
  }

  Request toRequest() const {
    const auto& req = parser_->get();
    Request r;
    r.method = std::string(req.method_string());
    const std::string_view target(req.target().data(), req.target().size());
    const auto q = target.find('?');
    r.path = DecodePath(target.substr(0, q));
    if (q != std::string_view::npos) {
      r.query = ParseQueryString(target.substr(q + 1));
    }
    for (const auto& field : req) {
      r.headers.Add(std::string_view(field.name_string().data(), field.name_string().size()),
                    std::string_view(field.value().data(), field.value().size()));
    }
    r.body = req.body();
    r.remote_addr = remote_;
    return r;
  }

  // Runs the chain on the request read and writes the answer; true when the
  // connection may carry another request.
  bool serve(TimedSocket& sock, const Handler& chain, bool keep_alive_allowed) {
    const StreamedBodyRoute* streamed = keep_alive_allowed ? streamed_ : nullptr;
    const Clock::time_point deadline =
        Clock::now() + (streamed != nullptr ? streamed->answer_timeout : server_.settings.write_timeout);
    Request r = toRequest();
    r.ctx = core::Context::Background().WithDeadline(deadline);
    const bool head = r.method == "HEAD";
    const unsigned version = parser_->get().version();
    const bool client_keep_alive = parser_->get().keep_alive();
    std::optional<http::request_parser<http::buffer_body>> body_parser;
    bool body_failed = false;
    if (streamed != nullptr) {
      body_parser.emplace(std::move(*parser_));
      body_parser->body_limit(streamed->max_body_bytes);
      r.read_body = [&](char* buf, std::size_t size) {
        return readStreamedBody(sock, *body_parser, *streamed, body_failed, buf, size);
      };
      r.client_gone = [fd = stream_.socket().native_handle()] {
        pollfd p{fd, POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
      };
    }
    Response answer = chain(r);
    // A body the handler left on the connection cannot be skipped safely.
    const bool body_consumed = !body_parser || (body_parser->is_done() && !body_failed);
    const bool keep_alive =
        keep_alive_allowed && client_keep_alive && body_consumed && !server_.stopping.load();
    bool ok = false;
    if (answer.stream) {
      // Each write of a stream has the write time-out, not the whole stream.
      sock.SetDeadline(Clock::now() + server_.settings.write_timeout);
      ok = writeStream(sock, std::move(answer), version, keep_alive, head);
    } else if (Clock::now() <= deadline) {
      sock.SetDeadline(deadline);
      ok = writeWhole(sock, std::move(answer), version, keep_alive, head);
    }
    // Otherwise the answer came too late: the connection closes without it, as when
    // a whole-answer write deadline has passed.
    return ok && keep_alive;
  }

  // One read of a streamed body into `buf`, within the read time-out.
  core::Result<std::size_t> readStreamedBody(TimedSocket& sock, http::request_parser<http::buffer_body>& p,
                                             const StreamedBodyRoute& route, bool& failed, char* buf,
                                             std::size_t size) {
    if (failed) {
      return core::Fail(core::Error("read body: an earlier read failed"));
    }
    if (p.is_done() || size == 0) {
      return std::size_t{0};
    }
    if (auto len = p.content_length(); len && *len > route.max_body_bytes) {
      failed = true;
      return core::Fail(core::Error(handlers::kBodyTooLarge));
    }
    sock.SetDeadline(Clock::now() + server_.settings.read_timeout);
    while (true) {
      p.get().body().data = buf;
      p.get().body().size = size;
      p.get().body().more = true;
      beast::error_code ec;
      http::read_some(sock, buffer_, p, ec);
      if (ec == http::error::need_buffer) {
        ec = {};
      }
      if (ec) {
        failed = true;
        if (ec == http::error::body_limit) {
          return core::Fail(core::Error(handlers::kBodyTooLarge));
        }
        return core::Fail(core::Errorf("read body: {}", ec.message()));
      }
      const std::size_t got = size - p.get().body().size;
      if (got > 0 || p.is_done()) {
        return got;
      }
    }
  }

  template <typename Body>
  void fillHeader(http::response<Body>& res, const Response& answer, unsigned version, bool keep_alive) {
    res.version(version);
    res.result(static_cast<unsigned>(answer.status));
    for (const auto& [name, value] : answer.headers.All()) {
      res.insert(name, value);
    }
    res.keep_alive(keep_alive);
  }

  bool writeWhole(TimedSocket& sock, Response&& answer, unsigned version, bool keep_alive, bool head) {
    beast::error_code ec;
    if (head) {
      http::response<http::empty_body> res;
      fillHeader(res, answer, version, keep_alive);
      res.content_length(answer.body.size());
      http::response_serializer<http::empty_body> sr{res};
      sr.split(true);
      http::write_header(sock, sr, ec);
      return !ec;
    }
    http::response<http::string_body> res;
    fillHeader(res, answer, version, keep_alive);
    res.body() = std::move(answer.body);
    res.prepare_payload();
    http::write(sock, res, ec);
    return !ec;
  }

  bool writeStream(TimedSocket& sock, Response&& answer, unsigned version, bool keep_alive, bool head) {
    beast::error_code ec;
    http::response<http::empty_body> res;
    fillHeader(res, answer, version, keep_alive);
    res.chunked(true);
    http::response_serializer<http::empty_body> sr{res};
    http::write_header(sock, sr, ec);
    if (ec) {
      return false;
    }
    if (head) {
      return true;  // an answer to HEAD has no body, not even an empty chunked one
    }
    bool ok = true;
    try {
      const bool complete = answer.stream([&](std::string_view chunk) {
        if (ok && !chunk.empty()) {
          // Each piece has the write time-out of its own.
          sock.SetDeadline(Clock::now() + server_.settings.write_timeout);
          net::write(sock, http::make_chunk(net::const_buffer(chunk.data(), chunk.size())), ec);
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
    if (ok) {
      net::write(sock, http::make_chunk_last(), ec);
      ok = !ec;
    }
    return ok;
  }

  void close() {
    if (closed_) {
      return;
    }
    closed_ = true;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    server_.sessionEnded(shared_from_this());
  }

  Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string remote_;
  // The streamed-body route of the current request, or null; set with its header.
  const StreamedBodyRoute* streamed_ = nullptr;
  // Touched on the strand only.
  bool busy_ = false;
  bool closed_ = false;
};

void HTTPServer::Impl::accept() {
  acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      if (!acceptor.is_open()) {
        return;  // closed by Shutdown
      }
      accept();
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto session = std::make_shared<Session>(*this, std::move(socket));
    {
      std::lock_guard lock(mu);
      if (stopping) {
        return;
      }
      sessions.insert(session);
    }
    session->Start();
    accept();
  });
}

HTTPServer::HTTPServer(HTTPServerSettings settings, Handler handler, Handler too_large)
    : impl_(std::make_shared<Impl>(std::move(settings))) {
  impl_->handler = std::move(handler);
  impl_->too_large = std::move(too_large);
}

HTTPServer::~HTTPServer() {
  // A Serve still running on another thread holds its own reference to the state
  // and finishes on it; here it is only told to end.
  std::set<std::shared_ptr<Impl::Session>> open;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    open.swap(impl_->sessions);
  }
  impl_->cv.notify_all();
  impl_->ioc.stop();
  impl_->workers.Shutdown();
}

std::string HTTPServer::Addr() const { return impl_->addr(); }

core::Status HTTPServer::Listen() {
  const std::string host = impl_->settings.host.empty() ? "0.0.0.0" : impl_->settings.host;
  beast::error_code ec;
  const auto address = net::ip::make_address(host, ec);
  if (ec) {
    return core::Fail(core::Errorf("listen tcp {}: {}", Addr(), ec.message()));
  }
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(impl_->settings.port));
  tcp::acceptor& a = impl_->acceptor;
  a.open(endpoint.protocol(), ec);
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) a.bind(endpoint, ec);
  if (ec) {
    beast::error_code ignored;
    a.close(ignored);
    return core::Fail(core::Errorf("listen tcp {}: bind: {}", Addr(), ec.message()));
  }
  a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    return core::Fail(core::Errorf("listen tcp {}: listen: {}", Addr(), ec.message()));
  }
  impl_->port = a.local_endpoint().port();
  return {};
}

int HTTPServer::Port() const { return impl_->port; }

core::Status HTTPServer::Serve() {
  // The server object may be destroyed as soon as a shutdown has seen serving end,
  // while this thread still unwinds; the state stays alive until it has.
  const std::shared_ptr<Impl> impl = impl_;
  {
    std::lock_guard lock(impl->mu);
    impl->accepting = true;
  }
  // Keeps the I/O threads running while no operation is pending, as when every
  // connection is busy in a handler during a drain.
  auto work = net::make_work_guard(impl->ioc);
  net::post(impl->acceptor.get_executor(), [impl = impl.get()] { impl->accept(); });
  std::vector<std::thread> io;
  for (std::size_t i = 0; i < impl->io_threads; ++i) {
    io.emplace_back([impl = impl.get()] { impl->ioc.run(); });
  }
  // Serving ends once a shutdown has begun and every connection has closed.
  {
    std::unique_lock lock(impl->mu);
    impl->cv.wait(lock, [&impl] { return impl->stopping && impl->sessions.empty(); });
  }
  work.reset();
  impl->ioc.stop();
  for (auto& t : io) t.join();
  impl->workers.Shutdown();
  {
    std::lock_guard lock(impl->mu);
    impl->serve_done = true;
  }
  impl->cv.notify_all();
  return {};
}

core::Status HTTPServer::Shutdown(const core::Context& ctx) {
  std::vector<std::shared_ptr<Impl::Session>> open;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    open.assign(impl_->sessions.begin(), impl_->sessions.end());
  }
  impl_->cv.notify_all();
  net::post(impl_->acceptor.get_executor(), [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  // Idle connections close now; busy ones after their answer.
  for (auto& s : open) {
    s->CloseIfIdle();
  }
  std::unique_lock lock(impl_->mu);
  const auto done = [this] { return impl_->serve_done || (!impl_->accepting && impl_->sessions.empty()); };
  while (!done()) {
    auto wait = std::chrono::milliseconds(50);
    if (auto left = ctx.Remaining()) {
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*left) + std::chrono::milliseconds(1));
    }
    impl_->cv.wait_for(lock, wait, done);
    if (!done() && ctx.Done()) {
      return core::Fail(ctx.Err().value_or(core::Error(core::kDeadlineExceeded)));
    }
  }
  return {};
}

}  // namespace korvane::server
