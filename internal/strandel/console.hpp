#pragma once
// Where a mode writes: progress and summaries as plain lines on standard output,
// warnings through the plain logger on standard error.

#include <ostream>
#include <string>
#include <string_view>

#include "internal/logging/plain_logger.hpp"

namespace korvane::strandel {

struct Console {
  std::ostream& out;
  const logging::PlainLogger& log;
};

// Outside text (addresses, names, point ids from files and from the portal) as it
// may be printed: invalid UTF-8 and control characters each become "?", so that a
// value cannot move the cursor, clear the screen or forge a line of its own.
std::string displayText(std::string_view text);

}  // namespace korvane::strandel
