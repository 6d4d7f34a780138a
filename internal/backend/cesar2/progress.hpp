#pragma once
// Module-internal: progress lines of long downloads. CESAR2 answers for a large
// organisation can take many minutes; while one streams, a line "Bulk download
// progress" goes out at most once per interval, and a download that took more than
// a minute ends with "Bulk download complete". Shorter downloads stay silent.
//
// One DownloadProgress belongs to one call and is fed on the calling thread (the
// HTTP client reports bytes from inside the call), so it needs no lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "internal/core/duration.hpp"

namespace korvane::cesar2 {

class DownloadProgress {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // `endpoint` is the request path, query included.
  DownloadProgress(std::string endpoint, core::Duration interval, Now now = Clock::now);

  // The body transfer started (the response head arrived). Until then the first
  // bytes mark the start.
  void Start(Clock::time_point at);
  // The running total of body bytes received.
  void OnBytes(std::uint64_t total);
  // The summary line, when the transfer took longer than the interval.
  void Finish();

 private:
  std::string endpoint_;
  core::Duration interval_;
  Now now_;
  std::uint64_t bytes_read_ = 0;
  std::optional<Clock::time_point> start_;
  Clock::time_point last_log_{};
};

// "%.2f MB" of bytes / 1048576.
std::string formatMegabytes(std::uint64_t bytes);
// "%.1f KB/s" of bytes / 1024 over the elapsed seconds.
std::string formatSpeed(std::uint64_t bytes, core::Duration elapsed);

}  // namespace korvane::cesar2
