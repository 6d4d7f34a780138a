// The shared body of the notification waiters: start, stop and the dispatch loop.

#include "internal/backend/telia/state/channel_waiter.hpp"

#include "internal/logging/logging.hpp"

namespace korvane::telia {

ChannelWaiter::ChannelWaiter(std::string connection_string, std::string channel, std::string listener_warning,
                             PayloadParser parse, ReconnectIntervals intervals)
    : channel_(std::move(channel)),
      parse_(std::move(parse)),
      listener_(ListenerSettings{
          .connection_string = std::move(connection_string),
          .min_reconnect_interval = intervals.min,
          .max_reconnect_interval = intervals.max,
          .on_event =
              [warning = std::move(listener_warning)](const ListenerEvent& event) {
                // Connected and Reconnected events carry no error, so they pass without a log
                // line.
                if (event.error) {
                  logging::WithField("error", *event.error).Warn(warning);
                }
              },
      }),
      done_(core::Context::Background().WithCancel()) {}

// The loop takes no stop token, so the jthread's own join would hang unless done_ is cancelled
// first.
ChannelWaiter::~ChannelWaiter() { Stop(); }

core::Status ChannelWaiter::Start(const core::Context& ctx) {
  if (started_ || done_.Done()) {
    return core::Fail(core::Errorf("waiter on {} already started or stopped", channel_));
  }
  if (auto listening = listener_.Listen(ctx, channel_); !listening) {
    return listening;
  }
  // Set only once LISTEN has succeeded, so Stop sends UNLISTEN only for a channel that was
  // subscribed.
  started_ = true;
  dispatch_ = std::jthread([this] { dispatchLoop(); });
  return {};
}

void ChannelWaiter::Stop() {
  // Must precede the join: on an idle channel the loop sleeps in Next until done_ ends.
  done_.Cancel();
  if (dispatch_.joinable()) {
    dispatch_.join();
  }
  // Comes before Close, which drops the connection UNLISTEN needs. On a repeated Stop the channel
  // is already gone and Unlisten returns at once.
  if (started_) {
    listener_.Unlisten(channel_);
  }
  listener_.Close();
}

void ChannelWaiter::dispatchLoop() {
  while (true) {
    // Next checks its queue before the context, so notifications queued when Stop cancels are
    // still dispatched.
    auto notification = listener_.Next(done_);
    if (!notification) {
      return;  // stopped, or the listener closed
    }
    // The mark of a reconnect names no key: whatever was missed meanwhile is lost.
    if (notification->Empty()) {
      continue;
    }
    if (auto keyed = parse_(notification->payload)) {
      table_.Dispatch(keyed->key, keyed->value);
    }
  }
}

}  // namespace korvane::telia
