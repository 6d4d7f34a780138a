/*
 * Keeps a plain logger's lines without their time prefix and runs a streamed answer into a string,
 * refusing a chunk on request to imitate a client that left.
 */
#include "tests/handlers/export_test_support.hpp"

namespace korvane::handlers::testing {

void PlainLines::add(std::string_view line) {
  // "2006/01/02 15:04:05 " before the text.
  constexpr std::size_t kPrefix = 20;
  std::string text(line.size() > kPrefix ? line.substr(kPrefix) : line);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::lock_guard lock(mu_);
  lines_.push_back(std::move(text));
}

Streamed RunStream(const Response& res, int stop_after) {
  Streamed out;
  int chunks = 0;
  out.complete = res.stream([&](std::string_view chunk) {
    // With stop_after 1 the first chunk is kept and the second is refused.
    if (stop_after > 0 && chunks == stop_after) {
      return false;
    }
    ++chunks;
    out.body.append(chunk);
    return true;
  });
  return out;
}

}  // namespace korvane::handlers::testing
