#pragma once
// The DevTools protocol over a pair of pipes: JSON messages, each ended by a NUL byte.
//
// One reader thread takes every message the browser sends: a reply (it carries the
// "id" of a command) wakes the caller waiting for it, an event (it carries "method")
// goes to the handlers subscribed to its session. One writer thread sends queued
// commands, so that anyone, an event handler included, can send without blocking on
// a full pipe. Thread safe; the destructor stops both threads.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "internal/browser/unique_fd.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::browser {

// The browser went away (its pipe closed or broke); nothing more will be answered.
inline constexpr core::ErrorCode kBrowserClosed{"browser connection closed"};
// The browser answered a command with a protocol error.
inline constexpr core::ErrorCode kProtocolError{"protocol error"};

struct Event {
  std::string_view method;
  const nlohmann::json& params;
  // The session of the tab that raised it; empty for browser-wide events.
  std::string_view session_id;
};

class Connection {
 public:
  // Runs on the reader thread and must be quick: it must not wait for a reply (only
  // the reader thread could deliver it), but it may Post().
  using EventHandler = std::function<void(const Event&)>;

  // Takes the two pipe ends: `command_fd` is written, `reply_fd` is read.
  Connection(UniqueFD command_fd, UniqueFD reply_fd);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends a command and waits for its reply. Fails with kProtocolError when the
  // browser answers with an error, kBrowserClosed when it goes away, or the context's
  // error when it ends first (a late reply is then dropped).
  [[nodiscard]] core::Result<nlohmann::json> Call(core::Context& ctx, std::string_view method,
                                                  const nlohmann::json& params, std::string_view session_id = {});

  // Sends a command without waiting; its reply is dropped.
  void Post(std::string_view method, const nlohmann::json& params, std::string_view session_id = {});

  // Keeps a handler subscribed; unsubscribes when destroyed, waiting for a call of the
  // handler that is running at that moment.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

   private:
    friend class Connection;
    Subscription(Connection* conn, std::uint64_t id) : conn_(conn), id_(id) {}
    void reset();
    Connection* conn_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // Events of one session (empty: browser-wide events only). The subscription must
  // not outlive the connection.
  [[nodiscard]] Subscription Subscribe(std::string session_id, EventHandler handler);

  // True once the browser's side closed or broke, or Abort() ran.
  bool Closed() const;
  // Fails every waiting and later call with kBrowserClosed (the browser was ended).
  void Abort() { markClosed(); }

 private:
  struct Reply;
  // Queues a command; with `reply`, registers it under the command's id in the same
  // step. False when the connection is closed.
  bool enqueue(std::string_view method, const nlohmann::json& params, std::string_view session_id,
               std::shared_ptr<Reply> reply);
  void readLoop(const std::stop_token& stop);
  void writeLoop(const std::stop_token& stop);
  void handleMessage(std::string_view text);
  void markClosed();

  UniqueFD command_fd_;
  UniqueFD reply_fd_;
  // Written to wake both threads for shutdown.
  UniqueFD stop_fd_;

  // mu_ guards next_id_, pending_, outgoing_ and closed_; cv_ wakes callers waiting
  // for replies and the writer waiting for work.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, std::shared_ptr<Reply>> pending_;
  std::deque<std::string> outgoing_;
  bool closed_ = false;

  // handlers_mu_ guards handlers_ and next_handler_id_, and is held while a handler
  // runs so that unsubscribing waits for it.
  std::mutex handlers_mu_;
  struct HandlerEntry {
    std::string session_id;
    EventHandler handler;
  };
  std::map<std::uint64_t, HandlerEntry> handlers_;
  std::uint64_t next_handler_id_ = 1;

  // Declared last: they start after everything above exists and stop before it goes.
  std::jthread reader_;
  std::jthread writer_;
};

}  // namespace korvane::browser
