#include "internal/browser/connection.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/core/json_input.hpp"

namespace korvane::browser {
namespace {

using nlohmann::json;

// A reply larger than this means something is badly wrong; the connection is dropped
// rather than growing without bound. Real replies reach a few megabytes.
constexpr std::size_t kMaxMessage = 256u << 20;
constexpr std::size_t kReadChunk = 64u << 10;

// Waits until `fd` is ready for `events` or the stop descriptor fires; false on stop
// or error.
bool waitReady(int fd, short events, int stop_fd) {
  pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
  while (true) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (fds[1].revents != 0) return false;
    return fds[0].revents != 0;
  }
}

}  // namespace

struct Connection::Reply {
  std::int64_t id = 0;
  bool done = false;
  core::Result<json> result = json();
};

Connection::Connection(UniqueFD command_fd, UniqueFD reply_fd)
    : command_fd_(std::move(command_fd)),
      reply_fd_(std::move(reply_fd)),
      stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Non-blocking, so that a browser that stops reading can never hold the writer in
  // write() past shutdown: it waits in poll() beside the stop descriptor instead.
  if (command_fd_.Valid()) {
    ::fcntl(command_fd_.Get(), F_SETFL, ::fcntl(command_fd_.Get(), F_GETFL) | O_NONBLOCK);
  }
  reader_ = std::jthread([this](std::stop_token stop) { readLoop(stop); });
  writer_ = std::jthread([this](std::stop_token stop) { writeLoop(stop); });
}

Connection::~Connection() {
  reader_.request_stop();
  writer_.request_stop();
  if (stop_fd_.Valid()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(stop_fd_.Get(), &one, sizeof one);
  }
  // Taking the lock once orders the stop request before the writer's next check, so
  // the notification cannot slip in between its check and its wait.
  { std::lock_guard lock(mu_); }
  cv_.notify_all();
  reader_ = {};
  writer_ = {};
  markClosed();
}

bool Connection::enqueue(std::string_view method, const json& params, std::string_view session_id,
                         std::shared_ptr<Reply> reply) {
  json msg = json::object();
  std::lock_guard lock(mu_);
  if (closed_) {
    return false;
  }
  const auto id = next_id_++;
  if (reply) {
    reply->id = id;
    pending_[id] = std::move(reply);
  }
  msg["id"] = id;
  msg["method"] = std::string(method);
  msg["params"] = params.is_null() ? json::object() : params;
  if (!session_id.empty()) {
    msg["sessionId"] = std::string(session_id);
  }
  // Text typed into a page may not be valid UTF-8: replace rather than throw.
  outgoing_.push_back(msg.dump(-1, ' ', false, json::error_handler_t::replace));
  cv_.notify_all();
  return true;
}

core::Result<json> Connection::Call(core::Context& ctx, std::string_view method, const json& params,
                                    std::string_view session_id) {
  if (auto err = ctx.Err()) {
    return core::Fail(*err);
  }
  auto reply = std::make_shared<Reply>();
  // Registered before the lock is taken: when the context is already cancelled the
  // callback runs at once, on this thread.
  auto wake = ctx.OnCancel([this] {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  });
  if (!enqueue(method, params, session_id, reply)) {
    return core::Fail(core::Error(kBrowserClosed));
  }

  std::unique_lock lock(mu_);
  while (!reply->done && !closed_ && !ctx.Done()) {
    if (auto deadline = ctx.Deadline()) {
      cv_.wait_until(lock, *deadline);
    } else {
      cv_.wait(lock);
    }
  }
  pending_.erase(reply->id);
  if (reply->done) {
    return std::move(reply->result);
  }
  if (closed_) {
    return core::Fail(core::Error(kBrowserClosed));
  }
  lock.unlock();
  return core::Fail(ctx.Err().value_or(core::Error(core::kCanceled)));
}

void Connection::Post(std::string_view method, const json& params, std::string_view session_id) {
  enqueue(method, params, session_id, nullptr);
}

Connection::Subscription Connection::Subscribe(std::string session_id, EventHandler handler) {
  std::lock_guard lock(handlers_mu_);
  const auto id = next_handler_id_++;
  handlers_[id] = HandlerEntry{std::move(session_id), std::move(handler)};
  return Subscription(this, id);
}

bool Connection::Closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void Connection::markClosed() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    outgoing_.clear();
  }
  cv_.notify_all();
}

void Connection::writeLoop(const std::stop_token& stop) {
  // A browser that died makes write() raise SIGPIPE; on this thread it stays blocked
  // and the write fails with EPIPE instead.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);

  while (true) {
    std::string message;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop.stop_requested() || closed_ || !outgoing_.empty(); });
      if (stop.stop_requested() || closed_) return;
      message = std::move(outgoing_.front());
      outgoing_.pop_front();
    }
    message.push_back('\0');
    std::size_t off = 0;
    while (off < message.size()) {
      const auto n = ::write(command_fd_.Get(), message.data() + off, message.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        if (!waitReady(command_fd_.Get(), POLLOUT, stop_fd_.Get())) return;
        continue;
      }
      if (n <= 0) {
        markClosed();
        return;
      }
      off += static_cast<std::size_t>(n);
    }
  }
}

void Connection::readLoop(const std::stop_token& stop) {
  std::string buffer;
  std::string chunk(kReadChunk, '\0');
  while (!stop.stop_requested()) {
    if (!waitReady(reply_fd_.Get(), POLLIN, stop_fd_.Get())) break;
    const auto n = ::read(reply_fd_.Get(), chunk.data(), chunk.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    const auto old_size = buffer.size();
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
    // Only the new bytes can hold a terminator not seen yet.
    std::size_t start = 0;
    std::size_t nul = buffer.find('\0', old_size);
    while (nul != std::string::npos) {
      handleMessage(std::string_view(buffer).substr(start, nul - start));
      start = nul + 1;
      nul = buffer.find('\0', start);
    }
    buffer.erase(0, start);
    if (buffer.size() > kMaxMessage) break;
  }
  markClosed();
}

void Connection::handleMessage(std::string_view text) {
  json msg = json::parse(core::MendJSONText(text).Text(), nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) {
    return;
  }
  if (auto id = msg.find("id"); id != msg.end() && id->is_number_integer()) {
    std::lock_guard lock(mu_);
    auto it = pending_.find(id->get<std::int64_t>());
    if (it == pending_.end()) {
      return;  // a posted command, or a caller that gave up
    }
    auto& reply = *it->second;
    if (auto err = msg.find("error"); err != msg.end()) {
      std::string text = err->is_object() ? err->value("message", std::string("unknown error")) : err->dump();
      if (err->is_object() && err->contains("data") && (*err)["data"].is_string()) {
        text += ": " + (*err)["data"].get<std::string>();
      }
      reply.result = core::Fail(core::Error(kProtocolError, text));
    } else if (auto res = msg.find("result"); res != msg.end()) {
      reply.result = std::move(*res);
    }
    reply.done = true;
    cv_.notify_all();
    return;
  }
  auto method = msg.find("method");
  if (method == msg.end() || !method->is_string()) {
    return;
  }
  static const json kNoParams = json::object();
  auto params = msg.find("params");
  std::string session;
  if (auto sid = msg.find("sessionId"); sid != msg.end() && sid->is_string()) {
    session = sid->get<std::string>();
  }
  const std::string method_name = method->get<std::string>();
  Event event{method_name, params != msg.end() ? *params : kNoParams, session};
  std::lock_guard lock(handlers_mu_);
  for (auto& [id, entry] : handlers_) {
    if (entry.session_id == session) {
      entry.handler(event);
    }
  }
}

Connection::Subscription::Subscription(Subscription&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), id_(std::exchange(other.id_, 0)) {}

Connection::Subscription& Connection::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    conn_ = std::exchange(other.conn_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

Connection::Subscription::~Subscription() { reset(); }

void Connection::Subscription::reset() {
  if (conn_ == nullptr) return;
  std::lock_guard lock(conn_->handlers_mu_);
  conn_->handlers_.erase(id_);
  conn_ = nullptr;
  id_ = 0;
}

}  // namespace korvane::browser
