/*
 * Writes text lines stamped with local time to the second through a replaceable output, by default
 * standard error, flushed after each line.
 */
#include "internal/logging/plain_logger.hpp"

#include <cstdio>

namespace korvane::logging {
namespace {

void writeStderr(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

core::TimePoint plainLoggerNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace

PlainLogger::PlainLogger() : PlainLogger(writeStderr, plainLoggerNow) {}

PlainLogger::PlainLogger(Output output, Clock clock) : output_(std::move(output)), clock_(std::move(clock)) {}

void PlainLogger::Print(std::string_view text) const {
  const auto now = clock_();
  // "2025-03-01T14:05:09.000+01:00" -> "2025/03/01 14:05:09"
  std::string stamp = core::FormatMillisLocal(now).substr(0, 19);
  // Positions 4, 7 and 10 hold the two dashes and the "T".
  stamp[4] = '/';
  stamp[7] = '/';
  stamp[10] = ' ';
  std::string line = stamp + " " + std::string(text);
  // Text that already ends in a line feed gets no second one; empty text still yields a stamped
  // line.
  if (line.empty() || line.back() != '\n') {
    line.push_back('\n');
  }
  output_(line);
}

}  // namespace korvane::logging
