#include "internal/sync/bounded_run.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace korvane::sync {

// A fixed set of workers taking the next index rather than a thread per job
// waiting on a semaphore: the same order and limit without a thread for every
// organisation of a large cycle.
void RunBounded(std::size_t count, int limit, const std::function<void(std::size_t index)>& job,
                const std::function<void(std::size_t index, std::exception_ptr fault)>& on_fault) {
  if (count == 0) {
    return;
  }
  const std::size_t workers = std::min(count, static_cast<std::size_t>(std::max(limit, 1)));
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (std::size_t w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
          try {
            job(i);
          } catch (...) {
            on_fault(i, std::current_exception());
          }
        }
      });
    }
  }  // joins every worker
}

}  // namespace korvane::sync
