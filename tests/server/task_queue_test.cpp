#include "internal/server/task_queue.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/gate.hpp"
#include "tests/support/poll.hpp"

namespace korvane::server::detail {
namespace {

using namespace std::chrono_literals;

using testsupport::Gate;

// Tasks blocked in their work each get a thread, also past the ones started
// without waiting (two per core), and up to the cap; the rest wait their turn.
TEST(DynamicTaskQueueTest, BlockedTasksEachGetAThreadUpToTheCap) {
  const int many = static_cast<int>(2 * std::thread::hardware_concurrency() + 40);
  struct Case {
    const char* name;
    int tasks;
    std::size_t max_threads;
    int running;  // blocked at once
  };
  const Case cases[] = {
      {"a few", 3, 4096, 3},
      {"more than two per core", many, 4096, many},
      {"more than the cap", 30, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gate gate;
    std::atomic<int> done{0};
    DynamicTaskQueue queue(c.max_threads, 10s);
    for (int i = 0; i < c.tasks; ++i) {
      queue.Enqueue([&] {
        gate.Wait();
        ++done;
      });
    }
    EXPECT_TRUE(testsupport::Eventually([&] { return gate.Waiting() == c.running; }, 10s))
        << gate.Waiting() << " of " << c.tasks << " running";
    EXPECT_LE(queue.Threads(), c.max_threads);
    gate.Open();
    queue.Shutdown();
    EXPECT_EQ(done.load(), c.tasks);
  }
}

// A burst of tasks that all block gets one thread per task, not more: threads that
// were started but have not yet taken their task count as taken. The grower looks
// every few milliseconds while the burst ramps up; each look must not add the same
// shortfall again.
TEST(DynamicTaskQueueTest, ABurstOfBlockedTasksGetsOneThreadEach) {
  constexpr std::size_t kSlack = 4;
  for (const int tasks : {300, 600}) {
    SCOPED_TRACE(tasks);
    Gate gate;
    DynamicTaskQueue queue(4096, 10s);
    for (int i = 0; i < tasks; ++i) {
      queue.Enqueue([&] { gate.Wait(); });
    }
    ASSERT_TRUE(testsupport::Eventually([&] { return gate.Waiting() == tasks; }, 30s))
        << gate.Waiting() << " of " << tasks << " running";
    // Threads started in the last looks of the ramp are registered by now or soon;
    // none may be beyond the tasks.
    EXPECT_LE(queue.Threads(), static_cast<std::size_t>(tasks) + kSlack);
    // Enqueued while every thread is busy: one more thread, not a second burst.
    queue.Enqueue([&] { gate.Wait(); });
    ASSERT_TRUE(testsupport::Eventually([&] { return gate.Waiting() == tasks + 1; }, 30s));
    EXPECT_LE(queue.Threads(), static_cast<std::size_t>(tasks) + 1 + kSlack);
    gate.Open();
  }
}

// Past two threads per core, tasks that wait while the process keeps its cores
// busy get no thread of their own: more would only take turns on the cores. Once
// the cores have room, the waiting tasks are blocked, not busy, and each gets one.
TEST(DynamicTaskQueueTest, NoThreadPerTaskWhileTheCoresAreBusy) {
  std::atomic<bool> busy{true};
  // Busy: the process seems to use a thousand cores' worth of time; otherwise none.
  const auto start = std::chrono::steady_clock::now();
  DynamicTaskQueue::CPUTime cpu_time = [&busy, start] {
    return busy.load() ? 1000 * (std::chrono::steady_clock::now() - start) : std::chrono::nanoseconds(0);
  };
  Gate gate;
  const auto cores = std::thread::hardware_concurrency();
  const int tasks = static_cast<int>(2 * cores + 40);
  DynamicTaskQueue queue(4096, 10s, cpu_time);
  const auto enqueued = std::chrono::steady_clock::now();
  for (int i = 0; i < tasks; ++i) {
    queue.Enqueue([&] { gate.Wait(); });
  }
  // Long enough for the grower to have looked many times. A task that waits long
  // still gets a thread now and then, but one at a time (one per 50 ms).
  std::this_thread::sleep_for(100ms);
  const std::size_t threads = queue.Threads();
  const auto waited = std::chrono::steady_clock::now() - enqueued;
  EXPECT_LE(threads, std::max<std::size_t>(4, 2 * cores) + static_cast<std::size_t>(waited / 50ms) + 1);
  EXPECT_LT(gate.Waiting(), tasks);
  busy = false;
  EXPECT_TRUE(testsupport::Eventually([&] { return gate.Waiting() == tasks; }, 10s))
      << gate.Waiting() << " of " << tasks << " running";
  gate.Open();
}

// Busy cores do not hold a waiting task back for good: the threads there are may
// all be running long answers, and each task that waits long gets a thread of its
// own in turn.
TEST(DynamicTaskQueueTest, LongWaitingTasksGetAThreadOnBusyCores) {
  const auto start = std::chrono::steady_clock::now();
  DynamicTaskQueue::CPUTime always_busy = [start] { return 1000 * (std::chrono::steady_clock::now() - start); };
  Gate gate;
  const int tasks = static_cast<int>(2 * std::thread::hardware_concurrency() + 5);
  DynamicTaskQueue queue(4096, 10s, always_busy);
  for (int i = 0; i < tasks; ++i) {
    queue.Enqueue([&] { gate.Wait(); });
  }
  EXPECT_TRUE(testsupport::Eventually([&] { return gate.Waiting() == tasks; }, 20s))
      << gate.Waiting() << " of " << tasks << " running";
  gate.Open();
}

// A shutdown while tasks wait for more threads still runs every task and ends.
TEST(DynamicTaskQueueTest, ShutdownRunsWaitingTasks) {
  Gate gate;
  std::atomic<int> done{0};
  const int tasks = static_cast<int>(2 * std::thread::hardware_concurrency() + 40);
  DynamicTaskQueue queue(4096, 10s);
  for (int i = 0; i < tasks; ++i) {
    queue.Enqueue([&] {
      gate.Wait();
      ++done;
    });
  }
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    gate.Open();
  });
  queue.Shutdown();
  opener.join();
  EXPECT_EQ(done.load(), tasks);
}

// Idle threads end, the added ones too.
TEST(DynamicTaskQueueTest, IdleThreadsRetire) {
  Gate gate;
  const int tasks = static_cast<int>(2 * std::thread::hardware_concurrency() + 10);
  DynamicTaskQueue queue(4096, 50ms);
  for (int i = 0; i < tasks; ++i) {
    queue.Enqueue([&] { gate.Wait(); });
  }
  ASSERT_TRUE(testsupport::Eventually([&] { return gate.Waiting() == tasks; }, 10s));
  gate.Open();
  EXPECT_TRUE(testsupport::Eventually([&] { return queue.Threads() == 0; }, 10s)) << queue.Threads() << " threads";
}

}  // namespace
}  // namespace korvane::server::detail
