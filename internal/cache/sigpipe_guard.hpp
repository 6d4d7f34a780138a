#pragma once
// Keeps a write to a socket the peer has closed from killing the process.
//
// hiredis writes with plain write(), so a server that went away between two
// commands raises SIGPIPE, whose default action ends the process. Linux has no
// per-socket switch for that; the guard blocks SIGPIPE on the calling thread while
// it lives and discards one raised meanwhile (the way libpq protects its own
// writes), leaving the process's signal handling as it found it.

#include <signal.h>

namespace korvane::cache {

class SigpipeGuard {
 public:
  SigpipeGuard();
  ~SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_mask_;
  // A SIGPIPE that was already pending belongs to someone else and is left alone.
  bool was_pending_ = false;
};

}  // namespace korvane::cache
