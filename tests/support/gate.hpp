#pragma once
// Holding a thread (a handler, a fake peer, a task) until the test lets it go: how
// a peer or handler that hangs is made without sleeping.

#include <condition_variable>
#include <mutex>

namespace korvane::testsupport {

class Gate {
 public:
  // Blocks until Open; returns at once after it.
  void Wait() {
    std::unique_lock lock(mu_);
    ++waiting_;
    cv_.wait(lock, [this] { return open_; });
    --waiting_;
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Threads blocked in Wait now.
  int Waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

}  // namespace korvane::testsupport
