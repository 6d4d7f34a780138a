/*
 * Logs how a long download is going. OnBytes stores the running total, sets the start time if
 * Start has not, and writes a line once the interval has passed since the last one. Finish builds
 * its summary from the same total and start time. Times handed to Start must come from the clock
 * behind now_, or the elapsed times mean nothing.
 */
#include "internal/backend/cesar2/progress.hpp"

#include <fmt/format.h>

#include "internal/backend/cesar2/client.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::cesar2 {
namespace {

// The summary goes out only after downloads of more than a minute, whatever the
// interval of the progress lines.
constexpr core::Duration kSummaryAfter = std::chrono::seconds(60);

std::string roundedSeconds(core::Duration d) {
  return core::FormatDuration(std::chrono::round<std::chrono::seconds>(d));
}

}  // namespace

std::string formatMegabytes(std::uint64_t bytes) {
  return fmt::format("{:.2f} MB", static_cast<double>(bytes) / 1048576.0);
}

std::string formatSpeed(std::uint64_t bytes, core::Duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double kb = static_cast<double>(bytes) / 1024.0;
  // An average since the start, not since the last line: 1048576 bytes in 4 seconds give 256.0
  // KB/s. Zero elapsed time yields 0.0 instead of a division by zero.
  return fmt::format("{:.1f} KB/s", seconds > 0 ? kb / seconds : 0.0);
}

DownloadProgress::DownloadProgress(std::string endpoint, core::Duration interval, Now now)
    : endpoint_(std::move(endpoint)), interval_(interval), now_(std::move(now)) {}

void DownloadProgress::Start(Clock::time_point at) {
  if (!start_) {
    start_ = at;
    last_log_ = at;
  } else if (at < *start_) {
    start_ = at;  // the head arrived before the first bytes were reported
  }
}

void DownloadProgress::OnBytes(std::uint64_t total) {
  const auto now = now_();
  Start(now);
  // total is cumulative, so a repeated or lower value brings nothing new.
  if (total <= bytes_read_) {
    return;
  }
  // Stored before the interval check, so that Finish reports the full size even when the last
  // calls logged nothing.
  bytes_read_ = total;
  if (now - last_log_ < interval_) {
    return;
  }
  const auto elapsed = now - *start_;
  logging::WithField("backend", kBackendName)
      .WithField("endpoint", endpoint_)
      .WithField("bytes_read", bytes_read_)
      .WithField("mb_read", formatMegabytes(bytes_read_))
      .WithField("elapsed", roundedSeconds(elapsed))
      .WithField("speed", formatSpeed(bytes_read_, elapsed))
      .Info("Bulk download progress");
  last_log_ = now;
}

void DownloadProgress::Finish() {
  if (!start_) {
    return;
  }
  const auto elapsed = now_() - *start_;
  if (elapsed <= kSummaryAfter) {
    return;
  }
  logging::WithField("backend", kBackendName)
      .WithField("endpoint", endpoint_)
      .WithField("total_bytes", bytes_read_)
      .WithField("total_size", formatMegabytes(bytes_read_))
      .WithField("total_time", roundedSeconds(elapsed))
      .WithField("avg_speed", formatSpeed(bytes_read_, elapsed))
      .Info("Bulk download complete");
}

}  // namespace korvane::cesar2
