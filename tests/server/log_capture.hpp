#pragma once
// Captures the process logger's lines for the duration of a test.

#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/logging/logging.hpp"

namespace korvane::server::testing {

class LogCapture {
 public:
  LogCapture() {
    logging::Get().SetOutput([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { logging::Get().SetOutput(nullptr); }

  // Every captured line with this message, parsed.
  std::vector<nlohmann::json> WithMessage(std::string_view message) const {
    std::vector<nlohmann::json> out;
    std::lock_guard lock(mu_);
    for (const auto& line : lines_) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("message", "") == message) {
        out.push_back(std::move(j));
      }
    }
    return out;
  }
  std::string All() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& l : lines_) out += l;
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace korvane::server::testing
