#pragma once
// The start flags of an automated browser: no first-run dialogs, no background
// traffic of its own (updates, sync, metrics, safe-browsing lists), no throttling of
// pages that are not in front, and nothing that waits for a user.

#include <string>
#include <vector>

namespace korvane::browser {

// Flags every automated run gets, in a fixed order. Headless mode, the sandbox and
// the window size are the caller's choice.
std::vector<std::string> AutomationFlags();

}  // namespace korvane::browser
