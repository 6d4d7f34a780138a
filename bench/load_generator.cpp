/*
 * Drives a number of non-blocking sockets with one epoll loop per thread to measure how fast a
 * local server answers. RunLoad divides the connections among Workers, runs each on its own
 * thread, and merges their counts and latencies after joining them. Within a Worker a connection
 * goes round a cycle: open, send, receive, then either send again or close and reopen, with at
 * most one request outstanding. Workers share no mutable state except the atomic address counter,
 * so the rest needs no locking.
 */
#include "bench/load_generator.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

namespace korvane::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPoolSize = 256 * 254;

// The next source address of the pool: 127.1.0.1 .. 127.1.255.254.
std::uint32_t nextSource() {
  // Shared by every worker thread; relaxed order is enough because only the uniqueness of each
  // count matters, not its order against other memory.
  static std::atomic<std::uint32_t> next{0};
  const std::uint32_t i = next.fetch_add(1, std::memory_order_relaxed) % kPoolSize;
  return (127u << 24) | (1u << 16) | ((i / 254) << 8) | (1 + i % 254);
}

// Finds the status and the length of a whole answer at the start of `in`; 0 while
// the answer is incomplete, -1 when it is malformed.
long answerLength(std::string_view in, int& status) {
  const auto end = in.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    return 0;
  }
  // Twelve characters reach just past the status code: in "HTTP/1.1 200" the code sits at offsets
  // 9 to 11.
  if (in.size() < 12 || in.substr(0, 5) != "HTTP/") {
    return -1;
  }
  status = std::atoi(std::string(in.substr(9, 3)).c_str());
  const std::string_view head = in.substr(0, end);
  long length = -1;
  std::size_t pos = 0;
  // Starting from the first line break skips the status line. The name is compared in lower case,
  // so "Content-Length" matches too.
  while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    constexpr std::string_view kName = "content-length:";
    if (head.size() - pos > kName.size() &&
        std::equal(kName.begin(), kName.end(), head.begin() + static_cast<long>(pos),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
      length = std::atol(std::string(head.substr(pos + kName.size(), 20)).c_str());
    }
  }
  if (length < 0) {
    return -1;
  }
  // The 4 is the blank-line separator. With the separator at 100 and a length of 50, the whole
  // answer is 154 bytes; at 153 received the result is still 0.
  const long whole = static_cast<long>(end) + 4 + length;
  return static_cast<long>(in.size()) >= whole ? whole : 0;
}

struct Conn {
  int fd = -1;
  int done = 0;  // requests answered on this connection
  bool connected = false;
  Clock::time_point sent;
  std::string in;
};

class Worker {
 public:
  Worker(const LoadSpec& spec, int connections, Clock::time_point count_from, Clock::time_point until)
      : spec_(spec), conns_(static_cast<std::size_t>(connections)), count_from_(count_from), until_(until) {
    request_ =
        "GET " + spec.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + (spec.close ? "Connection: close\r\n" : "") + "\r\n";
    latencies_us_.reserve(1 << 20);
  }

  void Run() {
    epoll_ = ::epoll_create1(0);
    for (auto& c : conns_) open(c);
    // The extra slot keeps the size above zero for a worker with no connections, since epoll_wait
    // rejects a maximum of 0.
    std::vector<epoll_event> events(conns_.size() + 1);
    while (Clock::now() < until_) {
      // The 10 ms timeout lets the loop notice the deadline even when no socket has events.
      const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), 10);
      for (int i = 0; i < n; ++i) {
        Conn& c = conns_[events[static_cast<std::size_t>(i)].data.u64];
        // Once connected, a hangup goes to receive instead, where recv reports it.
        if ((events[static_cast<std::size_t>(i)].events & (EPOLLERR | EPOLLHUP)) != 0 && !c.connected) {
          fail(c);
        } else if (!c.connected) {
          c.connected = true;
          send(c);
        } else {
          receive(c);
        }
      }
    }
    for (auto& c : conns_) {
      if (c.fd >= 0) ::close(c.fd);
    }
    ::close(epoll_);
  }

  LoadResult result;
  std::vector<std::uint32_t> latencies_us_;

 private:
  void open(Conn& c) {
    // Resets the request count and partial input but closes nothing, so callers must close the old
    // descriptor first.
    c = Conn{};
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (spec_.own_addresses) {
      // The port is chosen at connect, per destination: the pool never runs out of
      // ports however many connections come and go.
      ::setsockopt(c.fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(nextSource());
      ::bind(c.fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(spec_.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    epoll_event ev{};
    // Events carry the connection's index, which stays valid because conns_ is never resized.
    ev.data.u64 = static_cast<std::uint64_t>(&c - conns_.data());
    if (::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      c.connected = true;
      ev.events = EPOLLIN;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
      send(c);
      return;
    }
    if (errno != EINPROGRESS) {
      ++result.errors;
      ::close(c.fd);
      c.fd = -1;
      return;
    }
    // Writable once connected; then only answers are waited for.
    ev.events = EPOLLOUT | EPOLLIN;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
  }

  void send(Conn& c) {
    // Before the first request, drops EPOLLOUT: epoll is level-triggered here, and a writable
    // socket would otherwise wake the loop continually.
    if (c.done == 0) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = static_cast<std::uint64_t>(&c - conns_.data());
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
    }
    c.sent = Clock::now();
    // A short write counts as a failure rather than being resumed. MSG_NOSIGNAL turns a closed
    // peer into an error instead of SIGPIPE.
    if (::send(c.fd, request_.data(), request_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request_.size())) {
      fail(c);
    }
  }

  void receive(Conn& c) {
    char buf[16384];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      return;
    }
    if (n <= 0) {
      fail(c);
      return;
    }
    c.in.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    const long whole = answerLength(c.in, status);
    if (whole == 0) {
      return;
    }
    // With one request outstanding, bytes beyond the answer cannot belong to another one, so they
    // are treated as malformed.
    if (whole < 0 || static_cast<std::size_t>(whole) != c.in.size()) {
      fail(c);
      return;
    }
    const auto now = Clock::now();
    // The arrival time decides, so a request sent during warmup but answered after it is counted
    // with its full latency.
    if (now >= count_from_) {
      ++result.answers;
      if (status == 200) ++result.ok;
      latencies_us_.push_back(
          static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - c.sent).count()));
    }
    c.in.clear();
    ++c.done;
    if (spec_.close || (spec_.requests_per_connection > 0 && c.done >= spec_.requests_per_connection)) {
      ::close(c.fd);
      open(c);
      return;
    }
    send(c);
  }

  void fail(Conn& c) {
    if (Clock::now() >= count_from_) ++result.errors;
    ::close(c.fd);
    open(c);
  }

  // Held by reference: the caller's spec must outlive the worker, which RunLoad ensures by joining
  // before it returns.
  const LoadSpec& spec_;
  std::vector<Conn> conns_;
  Clock::time_point count_from_;
  Clock::time_point until_;
  std::string request_;
  int epoll_ = -1;
};

}  // namespace

LoadResult RunLoad(const LoadSpec& spec) {
  const auto start = Clock::now();
  const auto count_from = start + spec.warmup;
  const auto until = count_from + spec.duration;
  std::vector<std::unique_ptr<Worker>> workers;
  for (int t = 0; t < spec.threads; ++t) {
    // The remainder goes to the first threads: 10 connections over 4 threads become 3, 3, 2, 2.
    const int share = spec.connections / spec.threads + (t < spec.connections % spec.threads ? 1 : 0);
    workers.push_back(std::make_unique<Worker>(spec, share, count_from, until));
  }
  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([&w] { w->Run(); });
  for (auto& t : threads) t.join();

  LoadResult r;
  std::vector<std::uint32_t> all;
  for (const auto& w : workers) {
    r.answers += w->result.answers;
    r.ok += w->result.ok;
    r.errors += w->result.errors;
    all.insert(all.end(), w->latencies_us_.begin(), w->latencies_us_.end());
  }
  // The planned window, not a measured one.
  r.seconds = std::chrono::duration<double>(until - count_from).count();
  if (!all.empty()) {
    auto at = [&all](double q) {
      // The rank is rounded down: for 10 samples the median index is 4.5, so 4. nth_element only
      // partly orders the list, which is enough to place that one element.
      const auto k = static_cast<std::size_t>(q * static_cast<double>(all.size() - 1));
      std::nth_element(all.begin(), all.begin() + static_cast<long>(k), all.end());
      return all[k] / 1000.0;
    };
    r.p50_ms = at(0.50);
    r.p99_ms = at(0.99);
  }
  return r;
}

}  // namespace korvane::bench
