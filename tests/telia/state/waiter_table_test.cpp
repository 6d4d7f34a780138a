// The table of waiting callers: who is woken, how often, and what a registration
// that is already woken or abandoned leaves behind.

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/telia/state/waiter_table.hpp"
#include "tests/support/poll.hpp"

namespace korvane::telia {
namespace {

core::Context ended() {
  auto ctx = core::Context::Background().WithCancel();
  ctx.Cancel();
  return ctx;
}

TEST(WaiterTableTest, OneDispatchWakesEveryWaiterOfTheKeyOnce) {
  WaiterTable table;
  auto a = table.Register("K");
  auto b = table.Register("K");
  auto other = table.Register("L");

  EXPECT_EQ(table.Dispatch("K", "P1"), 2);
  EXPECT_EQ(a.Wait(ended()), "P1");
  EXPECT_EQ(b.Wait(ended()), "P1");
  EXPECT_EQ(other.Wait(ended()), std::nullopt);
  // The key left the table with the dispatch: a second value reaches nobody.
  EXPECT_EQ(table.Waiting("K"), 0u);
  EXPECT_EQ(table.Dispatch("K", "P2"), 0);
  EXPECT_EQ(a.Wait(ended()), std::nullopt);
}

TEST(WaiterTableTest, AValueThatCameBeforeTheWaitIsKept) {
  WaiterTable table;
  auto wait = table.Register("K");
  table.Dispatch("K", "");
  // An empty value is a value.
  EXPECT_EQ(wait.Wait(core::Context::Background()), "");
}

TEST(WaiterTableTest, LeavingRemovesOnlyThatWaiterAndEmptyKeys) {
  WaiterTable table;
  auto keep = table.Register("K");
  {
    auto leave = table.Register("K");
    EXPECT_EQ(table.Waiting("K"), 2u);
  }
  EXPECT_EQ(table.Waiting("K"), 1u);
  {
    auto moved = table.Register("M");
    auto target = std::move(moved);
    EXPECT_EQ(table.Waiting("M"), 1u);
  }
  EXPECT_EQ(table.Waiting("M"), 0u);
  EXPECT_EQ(table.Dispatch("K", "P"), 1);
  EXPECT_EQ(keep.Wait(ended()), "P");
}

TEST(WaiterTableTest, WaitEndsWithItsContext) {
  WaiterTable table;
  auto wait = table.Register("K");
  auto ctx = core::Context::Background().WithCancel();
  std::optional<std::optional<std::string>> got;
  std::thread waiter([&] { got = wait.Wait(ctx); });
  ctx.Cancel();
  waiter.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::nullopt);

  auto timed = table.Register("T");
  EXPECT_EQ(timed.Wait(core::Context::Background().WithTimeout(std::chrono::milliseconds(5))), std::nullopt);
}

TEST(WaiterTableTest, BlockedWaitersAreWokenFromAnotherThread) {
  WaiterTable table;
  constexpr int kWaiters = 50;
  std::vector<PendingWait> waits;
  for (int i = 0; i < kWaiters; ++i) {
    waits.push_back(table.Register("K"));
  }
  std::vector<std::optional<std::string>> got(kWaiters);
  std::vector<std::thread> threads;
  const auto ctx = core::Context::Background().WithTimeout(std::chrono::seconds(20));
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] { got[i] = waits[i].Wait(ctx); });
  }
  EXPECT_EQ(table.Dispatch("K", "P9"), kWaiters);
  for (auto& t : threads) {
    t.join();
  }
  for (const auto& value : got) {
    EXPECT_EQ(value, "P9");
  }
}

}  // namespace
}  // namespace korvane::telia
