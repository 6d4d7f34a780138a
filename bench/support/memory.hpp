#pragma once
// Resident-set figures of the benchmark process, from /proc/self/status.

#include <string_view>

namespace korvane::bench {

// Kilobytes of a line of /proc/self/status ("VmHWM", "VmRSS"); 0 when absent.
long StatusKB(std::string_view key);

// Starts measuring the peak resident set (VmHWM) from now; false when the kernel
// refuses.
bool ResetPeakRSS();

}  // namespace korvane::bench
