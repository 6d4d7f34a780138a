#pragma once
// WakePipe: a non-blocking pipe that wakes the manager's event loop. Writers put
// single bytes in (also from a signal handler, through the raw descriptor); the
// loop polls the read end and takes everything waiting at once.

#include <string>

#include "internal/core/error.hpp"

namespace korvane::tui {

class WakePipe {
 public:
  [[nodiscard]] static core::Result<WakePipe> New();
  WakePipe(WakePipe&& other) noexcept;
  WakePipe& operator=(WakePipe&&) = delete;
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  ~WakePipe();

  int ReadFd() const { return readFd_; }
  int WriteFd() const { return writeFd_; }
  // Writes one byte; never blocks (a full pipe already wakes the reader).
  void Put(unsigned char byte) const;
  // Every byte waiting; never blocks.
  std::string TakeAll() const;

 private:
  WakePipe(int read_fd, int write_fd) : readFd_(read_fd), writeFd_(write_fd) {}
  int readFd_;
  int writeFd_;
};

}  // namespace korvane::tui
