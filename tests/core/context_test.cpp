#include "internal/core/context.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace korvane::core {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  auto ctx = Context::Background();
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Err().has_value());
  EXPECT_FALSE(ctx.Deadline().has_value());
  EXPECT_TRUE(ctx.WaitFor(1ms));
}

TEST(ContextTest, CancelReachesChildrenNotParents) {
  auto root = Context::Background();
  auto mid = root.WithCancel();
  auto leaf = mid.WithTimeout(1h);
  mid.Cancel();
  EXPECT_TRUE(leaf.Done());
  EXPECT_TRUE(leaf.Err()->Is(kCanceled));
  EXPECT_FALSE(root.Done());
  // A child of a cancelled context starts cancelled.
  EXPECT_TRUE(mid.WithCancel().Done());
}

TEST(ContextTest, DeadlineIsTheEarlierOfParentAndChild) {
  auto parent = Context::Background().WithTimeout(50ms);
  auto child = parent.WithTimeout(1h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  EXPECT_FALSE(child.WaitFor(1h));  // wakes at the parent's deadline
  EXPECT_TRUE(child.Err()->Is(kDeadlineExceeded));
  EXPECT_EQ(child.Remaining(), std::chrono::nanoseconds::zero());
}

// Until(d) is Background().WithDeadline(d): it ends at the deadline or on a
// cancel, and passes both on to its children.
TEST(ContextTest, UntilEndsAtItsDeadlineOrOnCancel) {
  const auto soon = Context::Clock::now() + 20ms;
  auto timed = Context::Until(soon);
  EXPECT_EQ(timed.Deadline(), soon);
  EXPECT_EQ(timed.WithTimeout(1h).Deadline(), soon);
  EXPECT_FALSE(timed.WaitFor(1h));
  EXPECT_TRUE(timed.Err()->Is(kDeadlineExceeded));

  auto cancelled = Context::Until(Context::Clock::now() + 1h);
  auto child = cancelled.WithCancel();
  EXPECT_FALSE(child.Done());
  cancelled.Cancel();
  EXPECT_TRUE(cancelled.Err()->Is(kCanceled));
  EXPECT_TRUE(child.Err()->Is(kCanceled));
}

TEST(ContextTest, WithoutDeadlineOutlivesTheDeadlineButNotACancel) {
  auto parent = Context::Background().WithCancel().WithTimeout(1ms);
  ASSERT_FALSE(parent.WaitFor(1h));
  auto free = parent.WithoutDeadline();
  EXPECT_FALSE(free.Done());
  EXPECT_FALSE(free.Deadline().has_value());
  auto bounded = free.WithTimeout(1h);
  EXPECT_TRUE(bounded.Deadline().has_value());
  parent.Cancel();
  EXPECT_TRUE(free.Err()->Is(kCanceled));
  EXPECT_TRUE(bounded.Done());
  // Made from a cancelled context, it starts cancelled.
  EXPECT_TRUE(parent.WithoutDeadline().Done());
}

TEST(ContextTest, WaitForWakesOnCancelFromAnotherThread) {
  auto ctx = Context::Background().WithCancel();
  std::thread canceller([ctx] { ctx.Cancel(); });
  EXPECT_FALSE(ctx.WaitFor(1h));
  canceller.join();
}

TEST(ContextTest, OnCancelRunsOnceAndNotAfterUnregistering) {
  auto ctx = Context::Background().WithCancel();
  std::atomic<int> calls{0};
  auto kept = ctx.OnCancel([&] { ++calls; });
  {
    auto dropped = ctx.OnCancel([&] { calls += 100; });
  }
  ctx.Cancel();
  ctx.Cancel();
  EXPECT_EQ(calls, 1);
  // Registering on a cancelled context runs the callback at once.
  auto late = ctx.OnCancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace korvane::core
