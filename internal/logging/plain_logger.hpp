#pragma once
// The plain logger of the command-line programs (migrate, strandel): each line on
// standard error prefixed with the local date and time, "2025/03/01 14:05:09 text".

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "internal/core/time_format.hpp"

namespace korvane::logging {

class PlainLogger {
 public:
  using Output = std::function<void(std::string_view line)>;
  using Clock = std::function<core::TimePoint()>;

  // Standard error and the system clock unless given.
  PlainLogger();
  PlainLogger(Output output, Clock clock);

  // Writes one line; a line feed is added unless the text ends with one.
  void Print(std::string_view text) const;
  template <typename... Args>
  void Printf(fmt::format_string<Args...> f, Args&&... a) const {
    Print(fmt::format(f, std::forward<Args>(a)...));
  }

 private:
  Output output_;
  Clock clock_;
};

}  // namespace korvane::logging
