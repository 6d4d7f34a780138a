// The process-wide part of the stop signals: one pipe, one handler pair and one
// thread, shared by every live StopSignals and taken down with the last.

#include "internal/queueworker/stop_signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <list>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace korvane::queueworker {
namespace {

constexpr char kSignalByte = 's';
constexpr char kQuitByte = 'q';

// The pipe's write end for the handler; -1 while no handler is installed.
std::atomic<int> g_signal_fd{-1};

extern "C" void onStopSignal(int) {
  const int saved = errno;
  const int fd = g_signal_fd.load();
  if (fd >= 0) {
    [[maybe_unused]] auto n = ::write(fd, &kSignalByte, 1);
  }
  errno = saved;
}

class Hub {
 public:
  static Hub& Get() {
    static Hub hub;
    return hub;
  }

  std::list<core::Context>::iterator Add(core::Context ctx) {
    std::lock_guard lock(mu_);
    if (contexts_.empty()) {
      install();
    }
    return contexts_.insert(contexts_.end(), std::move(ctx));
  }

  void Remove(std::list<core::Context>::iterator it) {
    std::jthread thread;
    int fds[2] = {-1, -1};
    {
      std::lock_guard lock(mu_);
      contexts_.erase(it);
      if (!contexts_.empty() || fds_[1] < 0) {
        return;
      }
      ::sigaction(SIGINT, &old_int_, nullptr);
      ::sigaction(SIGTERM, &old_term_, nullptr);
      g_signal_fd.store(-1);
      [[maybe_unused]] auto n = ::write(fds_[1], &kQuitByte, 1);
      thread = std::move(thread_);
      fds[0] = fds_[0];
      fds[1] = fds_[1];
      fds_[0] = fds_[1] = -1;
    }
    // Joined outside the lock: the thread takes it for every signal byte it reads
    // before the quit byte.
    thread = std::jthread();
    ::close(fds[0]);
    ::close(fds[1]);
  }

 private:
  // mu_ is held.
  void install() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) {
      fds_[0] = fds_[1] = -1;
      return;  // no pipe, no handler: the signals keep their default action
    }
    g_signal_fd.store(fds_[1]);
    struct sigaction sa = {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
    thread_ = std::jthread([this, rfd = fds_[0]] { run(rfd); });
  }

  void run(int rfd) {
    char byte = 0;
    while (true) {
      const auto n = ::read(rfd, &byte, 1);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0 || byte == kQuitByte) {
        return;
      }
      std::lock_guard lock(mu_);
      for (const auto& ctx : contexts_) {
        ctx.Cancel();
      }
    }
  }

  std::mutex mu_;  // guards contexts_, fds_, the saved dispositions and thread_
  std::list<core::Context> contexts_;
  int fds_[2] = {-1, -1};
  struct sigaction old_int_ = {};
  struct sigaction old_term_ = {};
  std::jthread thread_;
};

}  // namespace

StopSignals::StopSignals(core::Context stop) : entry_(Hub::Get().Add(std::move(stop))) {}

StopSignals::~StopSignals() { Hub::Get().Remove(entry_); }

}  // namespace korvane::queueworker
