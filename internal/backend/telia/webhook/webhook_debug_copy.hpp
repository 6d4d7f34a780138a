#pragma once
// Copies of what the webhook received and of its errors, written into the debug
// directory for an operator to read. A copy never replaces another: the file is
// created exclusively under its name, and when that exists under the name with
// ".1", ".2", ... before the extension. Files are made rw-r--r-- (less any umask);
// the directory is not created. A failure is logged as the warning "Failed to
// write webhook debug file" and is never the caller's failure.

#include <string>
#include <string_view>

namespace korvane::telia {

// Nothing when `dir` is empty. Returns the path written, or empty.
std::string writeDebugFile(std::string_view dir, std::string_view name, std::string_view bytes);

// The local time as the copies name it: "20250301-140509".
std::string debugTimestamp();

}  // namespace korvane::telia
