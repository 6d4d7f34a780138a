#pragma once
// An eventfd to poll beside a connection's socket, so that another thread (a
// cancelled context, a closing owner) can end the poll at once.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace korvane::pool {

class WakeFD {
 public:
  WakeFD() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~WakeFD() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  WakeFD(const WakeFD&) = delete;
  WakeFD& operator=(const WakeFD&) = delete;

  // Negative when no eventfd could be made; the poller then waits on its other
  // descriptors and deadline alone.
  int fd() const { return fd_; }
  // Makes the descriptor readable. Safe from any thread.
  void Signal() const {
    const std::uint64_t one = 1;
    // On failure the counter is already non-zero, which wakes the poll just as well.
    [[maybe_unused]] auto n = write(fd_, &one, sizeof one);
  }
  // Makes it unreadable again, for a poller that goes on waiting.
  void Drain() const {
    std::uint64_t count = 0;
    [[maybe_unused]] auto n = read(fd_, &count, sizeof count);
  }

 private:
  int fd_;
};

}  // namespace korvane::pool
