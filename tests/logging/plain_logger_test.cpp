/*
 * Gives a PlainLogger a fixed clock and a sink that collects its lines, then compares the two
 * lines it writes with the exact text expected.
 */
#include "internal/logging/plain_logger.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace korvane::logging {
namespace {

TEST(PlainLoggerTest, DatePrefixedLines) {
  // 13:05:09 UTC on 1 March becomes 14:05:09 in Stockholm.
  setenv("TZ", "Europe/Stockholm", 1);
  tzset();
  std::string out;
  PlainLogger log([&](std::string_view line) { out += line; },
                  [] {
                    using namespace std::chrono;
                    return core::TimePoint(sys_days{year{2025} / 3 / 1} + hours{13} + minutes{5} + seconds{9});
                  });
  log.Printf("Applied {} migrations", 3);
  log.Print("already ends\n");
  EXPECT_EQ(out, "2025/03/01 14:05:09 Applied 3 migrations\n2025/03/01 14:05:09 already ends\n");
}

}  // namespace
}  // namespace korvane::logging
