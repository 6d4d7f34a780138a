#pragma once
// A PostgreSQL LISTEN listener on a connection of its own, with a thread of its own
// that reconnects after the connection is lost.
//
// Notifications come out of a queue (Next) in the order the server sent them. The
// server drops what it sends while no session of ours listens, so after a lost
// connection is re-established and the channels are listened on again, the queue
// gets an empty notification: "something may have been missed, look again".
//
// Reconnecting waits the minimum interval first and doubles the wait after every
// failed attempt up to the maximum. Connection events (a lost connection, a failed
// attempt, a reconnect) go to the event handler; events of failures carry the error.
//
// The connection belongs to the listener's thread while it waits for data and to
// Listen/Unlisten while they send their statement; a lock hands it over. The event
// handler runs on the listener's thread (and on the thread of the first Listen) and
// must not block. Every member is safe to call from any thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/pool/connection.hpp"
#include "internal/storage/pool/wake_fd.hpp"

namespace korvane::telia {

// Identity of Next's error once the listener is closed.
inline constexpr core::ErrorCode kListenerClosed{"listener closed"};

struct ListenerEvent {
  enum class Kind {
    Connected,                // the first connection is up
    Disconnected,             // the connection was lost (error set)
    Reconnected,              // a lost connection is back and listens again
    ConnectionAttemptFailed,  // a reconnect attempt failed (error set)
  };
  Kind kind = Kind::Connected;
  std::optional<core::Error> error;
};

struct Notification {
  // Empty for the mark a reconnect leaves in the queue.
  std::string channel;
  std::string payload;
  int backend_pid = 0;

  bool Empty() const { return channel.empty(); }
};

struct ListenerSettings {
  // libpq key/value or URL form; never appears in an error text.
  std::string connection_string;
  std::chrono::nanoseconds min_reconnect_interval = std::chrono::seconds(10);
  std::chrono::nanoseconds max_reconnect_interval = std::chrono::seconds(60);
  std::function<void(const ListenerEvent&)> on_event;
  // Notifications held for Next; when it is full the listener stops reading from
  // the server until there is room again (the server keeps them meanwhile).
  std::size_t queue_capacity = 1024;
};

class Listener {
 public:
  explicit Listener(ListenerSettings settings);
  // Closes the listener.
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Subscribes to `channel`; the listener listens on it again after every
  // reconnect. The first call connects (within `ctx`) and starts the listener's
  // thread; its failure (connecting or LISTEN) is returned and leaves nothing
  // started. While a lost connection is being re-established the channel is only
  // remembered and taken up on reconnect.
  [[nodiscard]] core::Status Listen(const core::Context& ctx, const std::string& channel);

  // Ends the subscription. The server's answer is not reported: a failed UNLISTEN
  // leaves nothing behind once the session ends.
  void Unlisten(const std::string& channel);

  // The next notification, waiting for it until `ctx` ends (the context's error)
  // or the listener is closed (kListenerClosed).
  [[nodiscard]] core::Result<Notification> Next(const core::Context& ctx);

  // Stops and joins the thread, closes the connection and ends every Next.
  // Notifications still queued are dropped. Later calls do nothing.
  void Close();

 private:
  class Receiver;

  void run(std::stop_token stop);
  // The socket of the connection, when there is one.
  std::optional<int> connectedSocket();
  // The thread's two steps, by whether it holds a connection: each returns false
  // when the thread is to end. Without one, waits `backoff` and tries to connect
  // (doubling `backoff` on failure, up to the maximum); with one, waits on its
  // socket and delivers what arrived, dropping the connection when it was lost.
  bool reconnect(const std::stop_token& stop, std::chrono::nanoseconds& backoff, std::vector<Notification>& batch);
  bool waitAndRead(const std::stop_token& stop, int fd, std::vector<Notification>& batch);
  // Opens a connection and listens on `channels`; conn_mu_ is held.
  [[nodiscard]] core::Status connectLocked(const core::Context& ctx, const std::set<std::string>& channels);
  void dropConnectionLocked();
  // Reads what has arrived. Returns the error when the connection was lost.
  std::optional<core::Error> readLocked();
  // Queues the notifications, waiting for room; false once closed.
  bool deliver(std::vector<Notification>& batch);
  void emit(ListenerEvent::Kind kind, std::optional<core::Error> error = std::nullopt) const;

  const ListenerSettings settings_;
  const core::Context stop_;  // cancelled by Close: ends waits and connection attempts
  pool::WakeFD wake_;         // ends the thread's poll: Close, and Listen on a running listener

  // conn_mu_ guards conn_, receivers_, channels_, pending_ and started_. Whoever
  // holds it drives the connection; receivers fill pending_ while it is held.
  std::mutex conn_mu_;
  std::unique_ptr<pool::Connection> conn_;
  std::vector<std::unique_ptr<Receiver>> receivers_;  // destroyed before conn_
  std::set<std::string> channels_;
  std::vector<Notification> pending_;
  bool started_ = false;

  // queue_mu_ guards queue_ and closed_; queue_cv_ wakes Next callers and a
  // listener thread waiting for room.
  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<Notification> queue_;
  bool closed_ = false;

  std::jthread thread_;  // last: started once the state above exists
};

}  // namespace korvane::telia
