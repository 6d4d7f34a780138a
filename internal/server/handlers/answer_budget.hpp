#pragma once
// How long a handler may wait on a peer (a supplier call, a health check, a portal
// search) and still deliver its answer.
//
// The server writes an answer only until the deadline the request's context
// carries; one ready later is lost. A wait that ran to that deadline would leave
// the handler nothing to answer with, so such waits end a reserve earlier: 5 s,
// or a quarter of the time left when that is shorter (tests run with short
// deadlines). What the handler does after the wait (a database write, the
// encoding, the write itself) fits in the reserve.

#include <algorithm>
#include <chrono>
#include <optional>

#include "internal/core/context.hpp"

namespace korvane::handlers {

inline constexpr std::chrono::seconds kAnswerReserve{5};

// The instant by which waits on peers should end; nullopt when the context has no
// deadline.
inline std::optional<core::Context::TimePoint> AnswerBudgetEnd(const core::Context& ctx) {
  const auto deadline = ctx.Deadline();
  if (!deadline) {
    return std::nullopt;
  }
  const auto left = std::max(*deadline - core::Context::Clock::now(), core::Context::Clock::duration::zero());
  return *deadline - std::min<core::Context::Clock::duration>(kAnswerReserve, left / 4);
}

// A child of `ctx` that ends at AnswerBudgetEnd (with `ctx` when it has no deadline),
// for the wait on a peer.
inline core::Context WithAnswerBudget(const core::Context& ctx) {
  const auto end = AnswerBudgetEnd(ctx);
  return end ? ctx.WithDeadline(*end) : ctx.WithCancel();
}

}  // namespace korvane::handlers
