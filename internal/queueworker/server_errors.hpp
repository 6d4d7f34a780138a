#pragma once
// Which lookup failures make a queue worker pause: the supplier said "slow down"
// or failed on its side, so the next item would most likely fail the same way.

#include "internal/core/error.hpp"

namespace korvane::queueworker {

// True when a BackendError anywhere in the chain has the code RATE_LIMIT, or when
// the text holds "status " or "HTTP " right before 429, 500, 502 or 503 (the forms
// the NEBI and portal clients give a reply status in). A 504 does not count.
bool isRateLimitOrServerError(const core::Error& err);

}  // namespace korvane::queueworker
