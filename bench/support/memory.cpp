/*
 * Reads and resets this process's memory figures through Linux's /proc text files.
 */
#include "bench/support/memory.hpp"

#include <fstream>
#include <string>

namespace korvane::bench {

long StatusKB(std::string_view key) {
  std::ifstream in("/proc/self/status");
  const std::string prefix = std::string(key) + ":";
  std::string line;
  while (std::getline(in, line)) {
    // The colon in the prefix keeps a key from matching a longer name.
    if (line.rfind(prefix, 0) == 0) {
      return std::stol(line.substr(prefix.size()));
    }
  }
  return 0;
}

bool ResetPeakRSS() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

}  // namespace korvane::bench
