#pragma once
// Which lookup failures make a queue worker pause: the supplier said "slow down",
// failed on its side or could not be reached, so the next item would most likely
// fail the same way.

#include "internal/core/error.hpp"

namespace korvane::queueworker {

// True when a BackendError anywhere in the chain has the code RATE_LIMIT, or when
// the text holds "status " or "HTTP " right before 429, 500, 502 or 503 (the forms
// the NEBI and portal clients give a reply status in). A 504 does not count.
bool isRateLimitOrServerError(const core::Error& err);

// True when the lookup never got an answer of Telia's own: the request failed on
// its way (connection refused, a time-out, a reply cut off) or no token could be
// had. The Telia client reports both as a BackendError wrapping the failure it
// met; its other errors (a status, a fault, an answer it could not read) are
// answers and wrap nothing. A Telia outage fails every item alike.
bool isTransportOrTokenFailure(const core::Error& err);

}  // namespace korvane::queueworker
