#include "cmd/sync/shutdown_signals.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "internal/core/shutdown_signal_mask.hpp"

namespace korvane::synccmd {

core::Result<std::unique_ptr<ShutdownSignals>> ShutdownSignals::New() {
  if (auto blocked = core::BlockShutdownSignals(); !blocked) {
    return core::Fail(std::move(blocked.error()));
  }
  const sigset_t set = core::ShutdownSignalSet();
  const int signal_fd = ::signalfd(-1, &set, SFD_CLOEXEC);
  if (signal_fd < 0) {
    return core::Fail(core::Errorf("signalfd: {}", std::strerror(errno)));
  }
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd < 0) {
    const int err = errno;
    ::close(signal_fd);
    return core::Fail(core::Errorf("eventfd: {}", std::strerror(err)));
  }
  return std::unique_ptr<ShutdownSignals>(new ShutdownSignals(signal_fd, wake_fd));
}

ShutdownSignals::ShutdownSignals(int signal_fd, int wake_fd)
    : signal_fd_(signal_fd), wake_fd_(wake_fd), watcher_([this](std::stop_token stop) { watch(std::move(stop)); }) {}

ShutdownSignals::~ShutdownSignals() {
  watcher_.request_stop();
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_fd_, &one, sizeof one);
  if (watcher_.joinable()) {
    watcher_.join();
  }
  ::close(signal_fd_);
  ::close(wake_fd_);
}

void ShutdownSignals::watch(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if ((fds[0].revents & POLLIN) == 0) {
      continue;
    }
    signalfd_siginfo info{};
    if (::read(signal_fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
      continue;
    }
    {
      std::lock_guard lock(mu_);
      // Later signals are read only so that they do not stay pending.
      if (signal_) {
        continue;
      }
      signal_ = static_cast<int>(info.ssi_signo);
    }
    received_.notify_all();
    startup_.Cancel();
  }
}

std::optional<int> ShutdownSignals::Interrupted() const {
  std::lock_guard lock(mu_);
  return started_ ? std::nullopt : signal_;
}

bool ShutdownSignals::Started() {
  std::lock_guard lock(mu_);
  if (signal_) {
    return false;
  }
  started_ = true;
  return true;
}

int ShutdownSignals::Wait() {
  std::unique_lock lock(mu_);
  received_.wait(lock, [this] { return signal_.has_value(); });
  return *signal_;
}

const char* signalDescription(int signal) {
  switch (signal) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return "signal";
  }
}

}  // namespace korvane::synccmd
