// RunManageTUI: the event loop around the Model. One thread (the caller's) owns the
// terminal and the model; it waits on three sources at once: the terminal's input,
// the queue of command results and the signal pipe.
#include "internal/tui/manage.hpp"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

#include "internal/logging/logging.hpp"
#include "internal/tui/event_queue.hpp"
#include "internal/tui/model.hpp"
#include "internal/tui/signal_pipe.hpp"
#include "internal/tui/task_runner.hpp"
#include "internal/tui/terminal.hpp"

namespace korvane::tui {
namespace {

// Discards the process logger's lines while alive, so that the sync's log lines
// do not scribble over the screen.
class MutedLogger {
 public:
  MutedLogger() : saved_(logging::Get().GetOutput()) {
    logging::Get().SetOutput([](std::string_view) {});
  }
  ~MutedLogger() { logging::Get().SetOutput(saved_); }
  MutedLogger(const MutedLogger&) = delete;
  MutedLogger& operator=(const MutedLogger&) = delete;

 private:
  logging::Output saved_;
};

// The loop proper; returns when the model quits, a signal ends the run, or the
// terminal fails.
core::Status runLoop(Model& model, Terminal& term, SignalPipe& signals, EventQueue& queue, TaskRunner& runner) {
  // True when the model asked to quit.
  auto dispatch = [&](Msg msg) {
    Command cmd = model.Update(msg);
    runner.Start(std::move(cmd.tasks));
    return cmd.quit;
  };

  runner.Start(model.Init().tasks);
  const auto [w, h] = term.Size();
  if (dispatch(WindowSizeMsg{w, h})) return {};
  term.Draw(model.View());

  pollfd fds[3] = {
      {signals.ReadFd(), POLLIN, 0},
      {term.InputFd(), POLLIN, 0},
      {queue.WakeFd(), POLLIN, 0},
  };
  for (;;) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::Errorf("wait for input: {}", std::strerror(errno)));
    }
    if (fds[0].revents != 0) {
      for (const int sig : signals.Take()) {
        if (sig == SIGINT) return core::Fail(core::Error(kInterrupted));
        if (sig == SIGTERM) return {};
        term.Resize();
        const auto [cols, lines] = term.Size();
        if (dispatch(WindowSizeMsg{cols, lines})) return {};
      }
    }
    if (fds[1].revents != 0) {
      Terminal::Input input = term.ReadInput();
      if (input.resized) {
        const auto [cols, lines] = term.Size();
        if (dispatch(WindowSizeMsg{cols, lines})) return {};
      }
      for (auto& key : input.keys) {
        if (dispatch(KeyMsg{std::move(key)})) return {};
      }
      if (input.keys.empty() && (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return core::Fail(core::Error("read input: the terminal has gone"));
      }
    }
    if (fds[2].revents != 0) {
      for (auto& msg : queue.Drain()) {
        if (dispatch(std::move(msg))) return {};
      }
    }
    term.Draw(model.View());
  }
}

}  // namespace

core::Status RunManageTUI(core::Context& ctx, SyncService& svc) {
  MutedLogger muted;
  core::Context sync_ctx = ctx.WithCancel();
  auto queue = EventQueue::New();
  if (!queue) return core::Fail(queue.error());

  Model model(svc, ctx, sync_ctx);
  core::Status result;
  {
    // Declared after the model and the queue: its threads are joined first.
    TaskRunner runner(**queue);
    {
      auto signals = SignalPipe::Install();
      if (!signals) return core::Fail(signals.error());
      auto term = Terminal::Open();
      if (!term) return core::Fail(term.error());
      result = runLoop(model, **term, **signals, **queue, runner);
      // The terminal is restored and the signals handed back here, before the
      // wait below: a signal while a stubborn sync winds down acts as usual.
    }
    sync_ctx.Cancel();
  }
  return result;
}

}  // namespace korvane::tui
