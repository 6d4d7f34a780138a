#include "internal/core/uuid.hpp"

#include <sys/random.h>

#include <array>
#include <cstddef>

namespace korvane::core {

namespace {

// Random bytes from the kernel, drawn a page at a time per thread: one system call
// serves 256 UUIDs, which matters when every HTTP request makes one. (A child forked
// without exec would repeat its parent's pool; none of our programs makes UUIDs in
// one.)
class RandomPool {
 public:
  void Fill(unsigned char* out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (pos_ == buf_.size()) {
        refill();
      }
      out[i] = buf_[pos_++];
    }
  }

 private:
  void refill() {
    std::size_t filled = 0;
    while (filled < buf_.size()) {
      const ssize_t got = getrandom(buf_.data() + filled, buf_.size() - filled, 0);
      if (got > 0) {
        filled += static_cast<std::size_t>(got);
      }
    }
    pos_ = 0;
  }

  std::array<unsigned char, 4096> buf_{};
  std::size_t pos_ = buf_.size();
};

}  // namespace

std::string NewUUID() {
  thread_local RandomPool pool;
  std::array<unsigned char, 16> b{};
  pool.Fill(b.data(), b.size());
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      out.push_back('-');
    }
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

}  // namespace korvane::core
