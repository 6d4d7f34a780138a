#pragma once
// What the export handler tests share: a plain logger whose lines are kept, and the
// running of a streamed answer into a string.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/logging/plain_logger.hpp"
#include "internal/server/handlers/response.hpp"

namespace korvane::handlers::testing {

// The lines of a plain logger, without their date and time prefix.
class PlainLines {
 public:
  logging::PlainLogger Logger() {
    return logging::PlainLogger([this](std::string_view line) { add(line); }, [] { return core::TimePoint{}; });
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  void add(std::string_view line);
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

struct Streamed {
  bool complete = false;  // what the stream returned
  std::string body;
};

// `count` current areas of `source` and `provider`, each a 257-point polygon (about
// 10 KB of GeoJSON), enough for several output chunks of a stream.
std::string ManyAreasSQL(std::string_view source, std::string_view provider, int count);

// Runs the answer's stream into a string; `stop_after` > 0 refuses the write after
// that many chunks, as a client that went away.
Streamed RunStream(const Response& res, int stop_after = 0);

}  // namespace korvane::handlers::testing
