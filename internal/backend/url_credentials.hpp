#pragma once
// Keeping URL credentials out of what the system writes down. Every URL (base URL,
// proxy, redirect target) that reaches a log line, a stored call-log row or an
// error text goes through here first.

#include <string>
#include <string_view>

namespace korvane::backend {

// The text with the user information ("user:password@", or just "user@") of every
// "scheme://" URL in it removed: "GET \"https://u:p@host/x\"" gives
// "GET \"https://host/x\"". Text without such URLs comes back unchanged.
std::string StripURLCredentials(std::string_view text);

}  // namespace korvane::backend
