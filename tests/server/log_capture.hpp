#pragma once
// The process logger's lines, read back as JSON.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/log_capture.hpp"

namespace korvane::server::testing {

class LogCapture : public testsupport::LogCapture {
 public:
  // Every captured line with this message, parsed.
  std::vector<nlohmann::json> WithMessage(std::string_view message) const {
    std::vector<nlohmann::json> out;
    for (const auto& line : With(message)) {
      out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }
  std::string All() const {
    std::string out;
    for (const auto& l : Lines()) out += l;
    return out;
  }
};

}  // namespace korvane::server::testing
