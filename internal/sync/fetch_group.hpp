#pragma once
// Module-internal: the parallel fetches of one pipeline stage. Each fetch runs on
// a thread of its own under a context derived from the caller's and hands back
// one result; the caller takes the results as they arrive. No fetch cancels
// another.
//
// Destroying the group (a fatal error, an exception or the normal end) cancels
// the derived context and joins every fetch thread, so no fetch outlives the
// pipeline's data. The group belongs to the task that made it.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/models/area.hpp"
#include "internal/models/node.hpp"

namespace korvane::sync {

// One fetch outcome: areas or nodes, or the error.
struct FetchResult {
  std::string dataType;
  std::vector<models::Area> areas;
  std::vector<models::Node> nodes;
  std::optional<core::Error> err;
};

class FetchGroup {
 public:
  struct Fetch {
    std::string dataType;
    // Fills areas/nodes or err of the result; runs on the fetch's own thread.
    std::function<void(core::Context& ctx, FetchResult& out)> run;
  };

  FetchGroup(const core::Context& parent, std::vector<Fetch> fetches);
  ~FetchGroup();
  FetchGroup(const FetchGroup&) = delete;
  FetchGroup& operator=(const FetchGroup&) = delete;

  // The next result in order of arrival, waiting for it; nullopt once every
  // result was taken. An exception thrown by a fetch is thrown again here.
  std::optional<FetchResult> Next();

 private:
  struct Delivery {
    FetchResult result;
    std::exception_ptr fault;
  };

  core::Context ctx_;
  std::size_t pending_;  // results not yet taken
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Delivery> ready_;
  std::vector<std::jthread> threads_;  // last: joined before the rest goes
};

}  // namespace korvane::sync
