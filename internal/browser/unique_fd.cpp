/*
 * Closes the held descriptor before taking over another, and marks an empty or moved-from owner
 * with -1.
 */
#include "internal/browser/unique_fd.hpp"

#include <unistd.h>

namespace korvane::browser {

UniqueFD& UniqueFD::operator=(UniqueFD&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void UniqueFD::Reset() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace korvane::browser
