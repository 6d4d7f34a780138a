#pragma once
// Where a mode writes: progress and summaries as plain lines on standard output,
// warnings through the plain logger on standard error.

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "internal/logging/plain_logger.hpp"

namespace korvane::strandel {

struct Console {
  std::ostream& out;
  const logging::PlainLogger& log;
};

// Writes whole lines to `out` in one piece and flushes them at once. Standard
// output is fully buffered when it is not a terminal (cron, systemd, "> file"):
// without the flush a run that is killed leaves none of its progress behind, and a
// warning on standard error can land inside a line written out only in part.
template <typename... Args>
void printLine(std::ostream& out, fmt::format_string<Args...> f, Args&&... a) {
  const std::string text = fmt::format(f, std::forward<Args>(a)...);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
}

// Outside text (addresses, names, point ids from files and from the portal) as it
// may be printed: invalid UTF-8 and control characters each become "?", so that a
// value cannot move the cursor, clear the screen or forge a line of its own.
std::string displayText(std::string_view text);

}  // namespace korvane::strandel
