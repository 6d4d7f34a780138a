// The LISTEN listener: its thread waits on the connection's socket and on an eventfd
// (so Close and Listen can wake it at once), reads notifications into the queue, and
// re-establishes a lost connection with growing pauses.

#include "internal/backend/telia/state/listener.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <pqxx/except>
#include <pqxx/notification>

#include "internal/backend/telia/state/context_wait.hpp"
#include "internal/storage/pool/wake_fd.hpp"

namespace korvane::telia {
namespace {

// A reconnect attempt that hangs (a server that accepts and never answers) is given
// up after this long and counts as a failed attempt.
constexpr auto kConnectTimeout = std::chrono::seconds(30);

}  // namespace

// Hands each notification of its channel to the listener. libpqxx calls it from
// get_notifs or a statement on the connection, so conn_mu_ is always held.
class Listener::Receiver final : public pqxx::notification_receiver {
 public:
  Receiver(Listener& owner, pqxx::connection_base& conn, const std::string& channel)
      : pqxx::notification_receiver(conn, channel), owner_(owner) {}

  void operator()(const std::string& payload, int backend_pid) override {
    owner_.pending_.push_back(Notification{channel(), payload, backend_pid});
  }

 private:
  Listener& owner_;
};

Listener::Listener(ListenerSettings settings)
    : settings_(std::move(settings)), stop_(core::Context::Background().WithCancel()) {}

Listener::~Listener() { Close(); }

void Listener::emit(ListenerEvent::Kind kind, std::optional<core::Error> error) const {
  if (settings_.on_event) {
    settings_.on_event(ListenerEvent{kind, std::move(error)});
  }
}

core::Status Listener::connectLocked(const core::Context& ctx, const std::set<std::string>& channels) {
  auto conn = pool::Connection::Open(settings_.connection_string, ctx);
  if (!conn) {
    return core::Fail(conn.error());
  }
  conn_ = std::move(*conn);
  for (const auto& channel : channels) {
    try {
      receivers_.push_back(std::make_unique<Receiver>(*this, *conn_, channel));
    } catch (const std::exception& e) {
      dropConnectionLocked();
      return core::Fail(core::Error(pool::ShortMessage(e.what())));
    }
    // libpqxx swallows a broken connection during LISTEN (it would listen again
    // on reactivation, which is off here), so ask the connection itself.
    if (!conn_->Healthy()) {
      dropConnectionLocked();
      return core::Fail(core::Error("connection lost while listening"));
    }
  }
  return {};
}

void Listener::dropConnectionLocked() {
  receivers_.clear();
  conn_.reset();
}

core::Status Listener::Listen(const core::Context& ctx, const std::string& channel) {
  std::unique_lock lock(conn_mu_);
  auto closed = [this] {
    std::lock_guard queue_lock(queue_mu_);
    return closed_;
  };
  if (closed()) {
    return core::Fail(core::Error(kListenerClosed));
  }
  if (channels_.contains(channel)) {
    return {};
  }
  if (!started_ && !conn_) {
    if (auto connected = connectLocked(ctx, channels_); !connected) {
      return connected;
    }
  }
  if (conn_) {
    try {
      receivers_.push_back(std::make_unique<Receiver>(*this, *conn_, channel));
    } catch (const std::exception& e) {
      return core::Fail(core::Error(pool::ShortMessage(e.what())));
    }
    if (!started_ && !conn_->Healthy()) {
      dropConnectionLocked();
      return core::Fail(core::Error("connection lost while listening"));
    }
    // Once the thread runs, a connection lost here is the thread's to notice.
  }
  channels_.insert(channel);
  if (started_) {
    // Notifications read while LISTEN ran sit in libpq's buffer or in pending_,
    // where no socket event would announce them.
    wake_.Signal();
    return {};
  }
  // Checked again under conn_mu_: Close takes it before it joins the thread, so
  // a thread started here is one Close will see.
  if (closed()) {
    dropConnectionLocked();
    channels_.clear();
    return core::Fail(core::Error(kListenerClosed));
  }
  started_ = true;
  // Notifications that came with the answer to LISTEN wait in libpq's buffer,
  // where no socket event announces them: the thread's first poll must not wait.
  wake_.Signal();
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  lock.unlock();
  emit(ListenerEvent::Kind::Connected);
  return {};
}

void Listener::Unlisten(const std::string& channel) {
  std::lock_guard lock(conn_mu_);
  if (channels_.erase(channel) == 0) {
    return;
  }
  // Destroying the channel's receiver sends UNLISTEN; libpqxx reports its failure
  // only as a notice.
  std::erase_if(receivers_, [&](const auto& r) { return r->channel() == channel; });
}

std::optional<core::Error> Listener::readLocked() {
  try {
    conn_->get_notifs();
  } catch (const std::exception& e) {
    return core::Error(pool::ShortMessage(e.what()));
  }
  // A session the server ended can leave libpq with a closed connection and no
  // exception; its socket would then stay readable for ever.
  if (!conn_->Healthy()) {
    return core::Error("connection lost");
  }
  return std::nullopt;
}

bool Listener::deliver(std::vector<Notification>& batch) {
  if (batch.empty()) {
    return true;
  }
  std::unique_lock lock(queue_mu_);
  for (auto& n : batch) {
    queue_cv_.wait(lock, [&] { return closed_ || queue_.size() < settings_.queue_capacity; });
    if (closed_) {
      return false;
    }
    queue_.push_back(std::move(n));
    queue_cv_.notify_all();
  }
  batch.clear();
  return true;
}

void Listener::run(std::stop_token stop) {
  auto backoff = settings_.min_reconnect_interval;
  std::vector<Notification> batch;
  while (!stop.stop_requested()) {
    const std::optional<int> fd = connectedSocket();
    if (!(fd ? waitAndRead(stop, *fd, batch) : reconnect(stop, backoff, batch))) {
      return;
    }
  }
}

std::optional<int> Listener::connectedSocket() {
  std::lock_guard lock(conn_mu_);
  if (conn_ == nullptr) {
    return std::nullopt;
  }
  return conn_->sock();
}

bool Listener::reconnect(const std::stop_token& stop, std::chrono::nanoseconds& backoff,
                         std::vector<Notification>& batch) {
  if (!stop_.WaitFor(backoff)) {
    return false;
  }
  core::Status up;
  {
    std::lock_guard lock(conn_mu_);
    up = connectLocked(stop_.WithTimeout(kConnectTimeout), channels_);
    if (up) {
      batch.swap(pending_);
    }
  }
  if (stop.stop_requested()) {
    return false;
  }
  if (!up) {
    emit(ListenerEvent::Kind::ConnectionAttemptFailed, up.error());
    backoff = std::min(backoff * 2, settings_.max_reconnect_interval);
    return true;
  }
  backoff = settings_.min_reconnect_interval;
  wake_.Signal();  // as after the first LISTEN: read what came with the answers
  batch.push_back(Notification{});
  emit(ListenerEvent::Kind::Reconnected);
  return deliver(batch);
}

bool Listener::waitAndRead(const std::stop_token& stop, int fd, std::vector<Notification>& batch) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
  // Without an eventfd (none could be made) the thread looks for a stop now and then.
  const int ready = poll(fds, 2, wake_.fd() >= 0 ? -1 : 100);
  if (ready < 0 && errno != EINTR) {
    // Nothing sensible to wait on; treat it as a lost connection and start over.
    std::lock_guard lock(conn_mu_);
    dropConnectionLocked();
    emit(ListenerEvent::Kind::Disconnected, core::Error("poll: " + std::string(std::strerror(errno))));
    return true;
  }
  if (fds[1].revents != 0) {
    wake_.Drain();
  }
  if (stop.stop_requested()) {
    return false;
  }
  std::optional<core::Error> lost;
  {
    std::lock_guard lock(conn_mu_);
    if (conn_) {
      lost = readLocked();
    }
    batch.swap(pending_);
    if (lost) {
      dropConnectionLocked();
    }
  }
  if (!deliver(batch)) {
    return false;
  }
  if (lost) {
    emit(ListenerEvent::Kind::Disconnected, std::move(lost));
  }
  return true;
}

core::Result<Notification> Listener::Next(const core::Context& ctx) {
  auto next = detail::WaitUntil(
      queue_mu_, queue_cv_, ctx, [this] { return closed_ || !queue_.empty(); },
      [this]() -> core::Result<Notification> {
        if (closed_) {
          return core::Fail(core::Error(kListenerClosed));
        }
        Notification n = std::move(queue_.front());
        queue_.pop_front();
        queue_cv_.notify_all();  // room for a listener thread waiting to deliver
        return n;
      });
  if (!next) {
    return core::Fail(*ctx.Err());
  }
  return std::move(*next);
}

void Listener::Close() {
  {
    std::lock_guard lock(queue_mu_);
    if (closed_) {
      return;
    }
    closed_ = true;
    queue_.clear();
  }
  queue_cv_.notify_all();
  stop_.Cancel();
  std::jthread thread;
  {
    std::lock_guard lock(conn_mu_);
    thread = std::move(thread_);
  }
  if (thread.joinable()) {
    thread.request_stop();
    wake_.Signal();
    thread.join();
  }
  std::lock_guard lock(conn_mu_);
  dropConnectionLocked();
}

}  // namespace korvane::telia
