#include "internal/tui/wake_pipe.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::tui {

core::Result<WakePipe> WakePipe::New() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return core::Fail(core::Errorf("make pipe: {}", std::strerror(errno)));
  }
  return WakePipe(fds[0], fds[1]);
}

WakePipe::WakePipe(WakePipe&& other) noexcept : readFd_(other.readFd_), writeFd_(other.writeFd_) {
  other.readFd_ = -1;
  other.writeFd_ = -1;
}

WakePipe::~WakePipe() {
  if (readFd_ >= 0) close(readFd_);
  if (writeFd_ >= 0) close(writeFd_);
}

void WakePipe::Put(unsigned char byte) const { [[maybe_unused]] auto n = write(writeFd_, &byte, 1); }

std::string WakePipe::TakeAll() const {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(readFd_, buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace korvane::tui
