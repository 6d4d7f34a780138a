#pragma once
// The raw-response debug file: a process-wide append-only file into which the CESAR2
// client copies every response body it reads, each framed by a small header.
// The three operations exclude each other, so records never interleave and nothing
// is written into a file being closed.

#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::logging {

// Opens (creating if needed) "<dir>/backend_debug_<YYYY-MM-DD>.log" for appending, the
// date being today's local date; an empty dir means "logs". Missing directories are
// created with mode 0755, the file with 0644. Logs "Debug logging enabled: <path>".
[[nodiscard]] core::Status InitDebugFile(std::string_view dir);

// Flushes and closes the file if one is open (failures are logged as warnings) and
// switches debug records off. Safe to call at any time, and more than once.
void CloseDebugFile();

// Appends one framed record when the file is open; does nothing otherwise. Write
// errors are ignored.
void DebugBackendResponse(std::string_view backend, std::string_view endpoint, std::string_view body);

}  // namespace korvane::logging
