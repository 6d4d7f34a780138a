/*
 * Writes a byte string to a new file, trying numbered names until one is free, and supplies the
 * timestamp callers put into those names. Each attempt lets the file system decide whether a name
 * is taken, so concurrent writers need no shared lock or counter. Failures end in a logged warning
 * and an empty path.
 */
#include "internal/backend/telia/webhook/webhook_debug_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "internal/core/time_format.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::telia {
namespace {

// Enough for any burst within one second; beyond it the copy is given up.
constexpr int kMaxSuffix = 10000;

// The number goes before the extension: "d/a.xml" with n = 2 gives "d/a.2.xml", and n = 0 gives
// the name unchanged.
std::string candidate(const std::filesystem::path& base, int n) {
  if (n == 0) {
    return base.string();
  }
  std::filesystem::path p = base;
  const std::string ext = p.extension().string();
  p.replace_extension();
  return fmt::format("{}.{}{}", p.string(), n, ext);
}

// write may take fewer bytes than offered, so the rest is offered again until nothing is left; a
// call interrupted by a signal is repeated.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void warn(const std::string& path, std::string_view error) {
  logging::WithField("error", std::string(error)).WithField("path", path).Warn("Failed to write webhook debug file");
}

}  // namespace

std::string writeDebugFile(std::string_view dir, std::string_view name, std::string_view bytes) {
  if (dir.empty()) {
    return {};
  }
  const std::filesystem::path base = std::filesystem::path(dir) / std::filesystem::path(name);
  for (int n = 0; n <= kMaxSuffix; ++n) {
    const std::string path = candidate(base, n);
    // O_EXCL makes the existence test and the creation one step, so of two threads opening the
    // same name one gets EEXIST and moves on to the next number.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      warn(path, fmt::format("open {}: {}", path, std::strerror(errno)));
      return {};
    }
    const bool ok = writeAll(fd, bytes);
    // Saved before close, which may overwrite errno; a failed close reports its own errno instead.
    const int write_errno = errno;
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed) {
      warn(path, fmt::format("write {}: {}", path, std::strerror(ok ? errno : write_errno)));
      return {};
    }
    return path;
  }
  warn(base.string(), "no free file name");
  return {};
}

std::string debugTimestamp() {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // Adding the offset shifts the instant so that its calendar fields read as local time: 13:05:09
  // UTC at +1 h prints as 140509. Copies made within one second share this stamp, which is why the
  // names may need a suffix.
  const auto local = std::chrono::floor<std::chrono::seconds>(now) + core::LocalOffset(now);
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(local - day);
  return fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace korvane::telia
