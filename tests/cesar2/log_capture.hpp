#pragma once
// Collects the process logger's lines during a test, parsed, at debug level.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/logging/logging.hpp"

namespace korvane::cesar2 {

class LogCapture {
 public:
  LogCapture() {
    logging::Get().SetLevel(logging::Level::Debug);
    logging::Get().SetOutput([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.push_back(nlohmann::json::parse(line));
    });
  }
  ~LogCapture() {
    logging::Get().SetOutput(nullptr);
    logging::Get().SetLevel(logging::Level::Info);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line with this message, in order.
  std::vector<nlohmann::json> With(std::string_view message) const {
    std::lock_guard lock(mu_);
    std::vector<nlohmann::json> out;
    for (const auto& l : lines_) {
      if (l.value("message", "") == message) out.push_back(l);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;  // guards lines_
  std::vector<nlohmann::json> lines_;
};

}  // namespace korvane::cesar2
