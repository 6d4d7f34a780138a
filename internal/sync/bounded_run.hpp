#pragma once
// Module-internal: runs `count` jobs with at most `limit` running at once, in
// index order, and returns once every job has ended. Jobs run on worker threads
// (min(count, limit) of them), never on the caller's; an exception escaping a job
// ends only that job and is handed to `on_fault` on the job's thread.

#include <cstddef>
#include <exception>
#include <functional>

namespace korvane::sync {

void RunBounded(std::size_t count, int limit, const std::function<void(std::size_t index)>& job,
                const std::function<void(std::size_t index, std::exception_ptr fault)>& on_fault);

}  // namespace korvane::sync
