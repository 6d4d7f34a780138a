#pragma once
// What the two notification waiters share: a listener of their own on one channel,
// the table of waiting callers, and a dispatch thread that turns each notification's
// payload into a key and a value and wakes the callers of that key.
//
// The waiters differ only in channel, log message and payload form, which come in as
// settings and a parse function.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "internal/backend/telia/state/listener.hpp"
#include "internal/backend/telia/state/waiter_table.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

// How long the listener waits before reconnecting, and at most between attempts.
struct ReconnectIntervals {
  std::chrono::nanoseconds min = std::chrono::seconds(10);
  std::chrono::nanoseconds max = std::chrono::seconds(60);
};

struct KeyedValue {
  std::string key;
  std::string value;
};

// The key and value a payload names, or nullopt for a payload to ignore.
using PayloadParser = std::function<std::optional<KeyedValue>(std::string_view payload)>;

class ChannelWaiter {
 public:
  // `listener_warning` is the message logged (with the field error) for every
  // listener event that carries an error.
  ChannelWaiter(std::string connection_string, std::string channel, std::string listener_warning, PayloadParser parse,
                ReconnectIntervals intervals);
  // Stops the waiter if it runs.
  ~ChannelWaiter();
  ChannelWaiter(const ChannelWaiter&) = delete;
  ChannelWaiter& operator=(const ChannelWaiter&) = delete;

  // Connects, LISTENs on the channel and starts the dispatch thread. A failure is
  // returned and starts nothing; the waiter cannot be started again then, nor
  // after Stop.
  [[nodiscard]] core::Status Start(const core::Context& ctx);

  // Ends the dispatch thread, UNLISTENs and closes the listener, joining its
  // thread. Waits still pending stay registered and end with their contexts.
  // Later calls do nothing.
  void Stop();

  // Registers a wait under `key`; works in any state (before Start and after Stop
  // nothing wakes it). The waiter must outlive the returned wait.
  [[nodiscard]] PendingWait Register(std::string key) { return table_.Register(std::move(key)); }

  // Callers waiting under `key` (for tests and metrics).
  std::size_t Waiting(std::string_view key) const { return table_.Waiting(key); }

 private:
  void dispatchLoop();

  const std::string channel_;
  const PayloadParser parse_;
  Listener listener_;
  WaiterTable table_;
  const core::Context done_;  // the stop signal: cancelled by Stop
  bool started_ = false;      // set by a successful Start; Start and Stop run on one thread
  std::jthread dispatch_;
};

}  // namespace korvane::telia
