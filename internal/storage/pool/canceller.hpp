#pragma once
// Ends a running statement when its caller's context ends.
//
// Every lease whose context has a deadline or can be cancelled is watched here. At
// the deadline, or when the context is cancelled, one thread of the pool sends the
// server a cancel request for the lease's connection, so the statement stops there
// instead of running on for nobody. A cancel request travels on a connection of its
// own and may arrive after the statement has already ended, so a connection that
// was sent one is never lent out again: Unwatch reports it and the pool closes it.
//
// Sending a cancel request connects to the server and so may block; it happens on
// the canceller's thread, never under a caller's lock or on the cancelling thread.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/core/context.hpp"
#include "internal/storage/pool/connection.hpp"

namespace korvane::pool {

class Canceller {
 public:
  Canceller();
  // Stops and joins the thread; watches still registered are dropped.
  ~Canceller();
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;

  // Keeps a watch registered for as long as it lives.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept;
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

    // Ends the watch. True when a cancel request was sent (or is being sent): the
    // connection must then not be reused.
    bool Stop();

   private:
    friend class Canceller;
    Watch(Canceller* owner, std::uint64_t id, core::Context::Registration registration);
    Canceller* owner_ = nullptr;
    std::uint64_t id_ = 0;
    core::Context::Registration registration_;
  };

  // Watches `ctx` for the statements run on the connection behind `cancel`.
  [[nodiscard]] Watch Start(const core::Context& ctx, CancelHandle cancel);

 private:
  struct Target {
    CancelHandle cancel;
    std::optional<core::Context::TimePoint> deadline;
    bool requested = false;  // the context was cancelled
    bool fired = false;      // a cancel request was sent or is on its way
  };

  void request(std::uint64_t id);
  bool stop(std::uint64_t id);
  void run(std::stop_token stop);

  std::mutex mu_;  // guards the four members below
  std::condition_variable_any cv_;
  std::map<std::uint64_t, Target> targets_;
  std::uint64_t next_id_ = 1;
  // When the thread wakes next on its own (nullopt: only when told), and whether it
  // was told that something changed since it last looked.
  std::optional<core::Context::TimePoint> wake_at_;
  bool dirty_ = false;
  std::jthread thread_;  // last: started after the state above exists
};

}  // namespace korvane::pool
