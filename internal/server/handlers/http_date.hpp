#pragma once
// HTTP dates: written in the RFC 7231 form ("Sun, 06 Nov 1994 08:49:37 GMT"), read in
// that form, the RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT") and the asctime
// form ("Sun Nov  6 08:49:37 1994"), as HTTP/1.1 asks of a recipient.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::handlers {

using HTTPTime = std::chrono::sys_seconds;

std::string FormatHTTPDate(HTTPTime t);

// The instant of `text` in the first of the three forms that reads it whole;
// nullopt when none does. Day names are checked for spelling, not against the date.
std::optional<HTTPTime> ParseHTTPDate(std::string_view text);

}  // namespace korvane::handlers
