/*
 * Serves a fixed "pong" over HTTP/1.1 on the loopback address. Impl accepts connections on an
 * io_context run by a pool of threads and hands each socket to a Session, which alternates between
 * one asynchronous read and one asynchronous write until an error or a request without keep-alive
 * ends it. The pending handler holds the shared pointer that keeps a Session alive, so no list of
 * sessions exists.
 */
#include "bench/beast_server.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <thread>
#include <vector>

namespace korvane::bench {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

class Session : public std::enable_shared_from_this<Session> {
 public:
  explicit Session(tcp::socket&& socket) : stream_(std::move(socket)) {}

  void Run() {
    // Moves the first read onto the connection's own strand, as the accept handler that calls this
    // does not run on it.
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
  }

 private:
  void read() {
    // The parser needs an empty message each time; buffer_ is kept, since it may already hold
    // bytes of the next request.
    req_ = {};
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        return;
      }
      self->respond();
    });
  }

  void respond() {
    res_ = {};
    res_.result(http::status::ok);
    res_.version(req_.version());
    res_.keep_alive(req_.keep_alive());
    res_.set(http::field::content_type, "text/plain");
    res_.body() = "pong";
    // Derives Content-Length from the body (4 here), so it has to follow the body's assignment.
    res_.prepare_payload();
    http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec || !self->res_.keep_alive()) {
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        return;
      }
      self->read();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
  http::response<http::string_body> res_;
};

}  // namespace

struct BeastServer::Impl {
  Impl(int threads, int port)
      : ioc(threads),
        acceptor(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port))) {
    // Queued before the threads start: run() returns at once when there is no work.
    accept();
    for (int i = 0; i < threads; ++i) {
      pool.emplace_back([this] { ioc.run(); });
    }
  }
  ~Impl() {
    // The threads use ioc, so they must be joined before the members are destroyed.
    ioc.stop();
    for (auto& t : pool) t.join();
  }
  void accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (!ec) {
        socket.set_option(tcp::no_delay(true));
        std::make_shared<Session>(std::move(socket))->Run();
      }
      accept();
    });
  }

  net::io_context ioc;
  tcp::acceptor acceptor;
  std::vector<std::thread> pool;
};

BeastServer::BeastServer(int threads, int port) : impl_(std::make_unique<Impl>(threads, port)) {}
BeastServer::~BeastServer() = default;
int BeastServer::Port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace korvane::bench
