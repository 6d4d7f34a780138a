// The refresh executor: a bounded number of threads, a capped queue, notices
// before refreshes, and a stop that cancels, drops and joins.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/server/handlers/availability/refresh_executor.hpp"
#include "tests/support/poll.hpp"

namespace korvane::handlers {
namespace {

using Admission = RefreshExecutor::Admission;

TEST(RefreshExecutorTest, RunsAtMostItsBoundAtOnceAndServesNoticesFirst) {
  // Two threads, and a cap of 100 that is far above the four tasks of this test, so no refusal
  // gets in the way.
  RefreshExecutor ex(RefreshExecutorLimits{2, 100});
  std::atomic<int> running = 0;
  std::atomic<int> most = 0;
  std::atomic<bool> release = false;
  std::mutex mu;
  std::vector<std::string> order;
  const auto blocker = [&](const core::Context& ctx) {
    most = std::max(most.load(), ++running);
    // Ends on release or when the context is cancelled, so a stop can end it too.
    while (!release.load() && !ctx.Done()) {
      ctx.WaitFor(std::chrono::milliseconds(1));
    }
    --running;
  };
  const auto note = [&](std::string name) {
    // The name is copied because the task runs after note has returned and its parameter is gone.
    return [&, name](const core::Context&) {
      std::lock_guard lock(mu);
      order.push_back(name);
    };
  };
  ASSERT_EQ(ex.Submit(blocker), Admission::kAccepted);
  ASSERT_EQ(ex.Submit(blocker), Admission::kAccepted);
  // Both threads must be held before the next two tasks go in. With a thread free, the refresh
  // could start before the notice is even submitted.
  ASSERT_TRUE(testsupport::Eventually([&] { return running.load() == 2; }));
  ASSERT_EQ(ex.Submit(note("refresh")), Admission::kAccepted);
  ASSERT_EQ(ex.SubmitNotice(note("notice")), Admission::kAccepted);
  release = true;
  ASSERT_TRUE(testsupport::Eventually([&] {
    std::lock_guard lock(mu);
    return order.size() == 2;
  }));
  EXPECT_EQ(order.front(), "notice");
  EXPECT_EQ(most.load(), 2);
  EXPECT_EQ(ex.Threads(), 2u);
}

TEST(RefreshExecutorTest, RefusesPastTheCapAndAfterStopAndDropsWhatWaits) {
  // One thread and room for one waiting task.
  RefreshExecutor ex(RefreshExecutorLimits{1, 1});
  std::atomic<bool> cancelled = false;
  std::atomic<bool> started = false;
  std::atomic<int> dropped_ran = 0;
  ASSERT_EQ(ex.Submit([&](const core::Context& ctx) {
    started = true;
    while (!ctx.Done()) {
      ctx.WaitFor(std::chrono::milliseconds(1));
    }
    cancelled = true;
  }),
            Admission::kAccepted);
  // Until the thread has taken the first task, that task may still fill the single waiting place,
  // and the next Submit would be refused.
  ASSERT_TRUE(testsupport::Eventually([&] { return started.load(); }));
  EXPECT_EQ(ex.Submit([&](const core::Context&) { ++dropped_ran; }), Admission::kAccepted);
  EXPECT_EQ(ex.Submit([&](const core::Context&) { ++dropped_ran; }), Admission::kFull);
  // Notices have a cap of their own: this one gets in although the refreshes are full, and the
  // second one does not.
  EXPECT_EQ(ex.SubmitNotice([&](const core::Context&) { ++dropped_ran; }), Admission::kAccepted);
  EXPECT_EQ(ex.SubmitNotice([&](const core::Context&) { ++dropped_ran; }), Admission::kFull);

  ex.Stop();
  // Read without polling, because Stop returns only after the running task has ended.
  EXPECT_TRUE(cancelled.load());
  EXPECT_EQ(dropped_ran.load(), 0);
  EXPECT_EQ(ex.Submit([](const core::Context&) {}), Admission::kStopped);
  EXPECT_EQ(ex.SubmitNotice([](const core::Context&) {}), Admission::kStopped);
}

}  // namespace
}  // namespace korvane::handlers
