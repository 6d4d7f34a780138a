/*
 * Four threads draw 1000 ids each from NewUUID() and pool them in one set, which must end with
 * 4000 entries of the version 4 form; an id repeated within or across threads would leave it
 * smaller.
 */
#include "internal/core/uuid.hpp"

#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korvane::core {
namespace {

TEST(UUIDTest, VersionFourAndDistinctAcrossThreads) {
  // The fixed 4 is the version digit; 8, 9, a or b carries the variant bits.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::mutex mu;
  std::set<std::string> seen;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      std::vector<std::string> mine;
      // More than one pool refill per thread.
      for (int i = 0; i < 1000; ++i) mine.push_back(NewUUID());
      std::lock_guard lock(mu);
      seen.insert(mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 4000u);
  for (const auto& id : seen) {
    ASSERT_TRUE(std::regex_match(id, form)) << id;
  }
}

}  // namespace
}  // namespace korvane::core
