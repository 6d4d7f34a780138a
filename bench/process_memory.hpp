#pragma once
// The process's resident memory as the kernel reports it, for benchmarks that show
// how much a run needs: read a field of /proc/self/status, and reset the peak.

#include <fstream>
#include <string>

namespace korvane::bench {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); 0 when absent.
inline long StatusKB(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return 0;
}

// Resets the peak (VmHWM) to the current resident size; false where the kernel
// does not allow it.
inline bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

}  // namespace korvane::bench
