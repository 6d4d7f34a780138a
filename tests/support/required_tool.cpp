/*
 * Searches PATH for an executable and, when there is none, picks skip or fail from the CI
 * variable, which must be exactly "true" to mean fail.
 */
#include "tests/support/required_tool.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace korvane::testsupport {
namespace {

bool inPath(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    std::string candidate(dirs.substr(0, colon));
    // An empty PATH entry, as in "/bin::/usr/bin", is passed over, so the current directory is not
    // searched for it.
    if (!candidate.empty()) {
      candidate.push_back('/');
      candidate.append(tool);
      if (::access(candidate.c_str(), X_OK) == 0) {
        return true;
      }
    }
    // Without a further colon this was the last entry; npos + 1 would wrap to 0 and the loop would
    // never advance.
    if (colon == std::string_view::npos) {
      break;
    }
    dirs.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

ToolCheck CheckTool(const std::string& tool) {
  if (inPath(tool)) {
    return ToolCheck::Present;
  }
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true" ? ToolCheck::Fail : ToolCheck::Skip;
}

}  // namespace korvane::testsupport
