#pragma once
// Collects the process logger's lines while it lives, for tests that check what was
// logged. Declare it before the objects under test, so that they (and their
// threads) end first.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/logging/logging.hpp"

namespace korvane::testsupport {

class LogCapture {
 public:
  LogCapture() {
    logging::Get().SetOutput([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { logging::Get().SetOutput(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines whose message is exactly `message`.
  std::vector<std::string> With(std::string_view message) const {
    const std::string key = "\"message\":\"" + std::string(message) + "\"";
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (l.find(key) != std::string::npos) out.push_back(l);
    }
    return out;
  }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

  std::size_t Count() const {
    std::lock_guard lock(mu_);
    return lines_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace korvane::testsupport
