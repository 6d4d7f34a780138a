// Which failures pause the worker.

#include "internal/queueworker/server_errors.hpp"

#include <gtest/gtest.h>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/http.hpp"

namespace korvane::queueworker {
namespace {

// A true result comes by two routes: a status phrase in the error text, or the rate-limit code on
// a backend error, found even under two wraps. The phrase needs its lead-in in exact case, so
// "HTTP 503" counts while "http 503" and a bare "503 Service Unavailable" do not. 504 is expected
// to be false, so widening the match to the whole 5xx range breaks this table.
TEST(IsRateLimitOrServerError, Table) {
  using backend::NewBackendError;
  struct Case {
    const char* name;
    core::Error err;
    bool want;
  } cases[] = {
      {"HTTP 503", core::Error("telia: HTTP 503: busy"), true},
      {"HTTP 429", core::Error("HTTP 429"), true},
      {"status 500", core::Error("bff: product accesses: unexpected status 500"), true},
      {"status 502", core::Error("unexpected status 502: bad gateway"), true},
      {"status 504", core::Error("unexpected status 504"), false},
      {"HTTP 404", core::Error("HTTP 404: no"), false},
      {"no prefix", core::Error("503 Service Unavailable"), false},
      {"lower case", core::Error("http 503"), false},
      {"wrapped text", core::Wrap(core::Error("HTTP 502: x"), "af34 search"), true},
      {"RATE_LIMIT code", NewBackendError("telia", backend::kCodeRateLimit, "slow down"), true},
      {"RATE_LIMIT deep in the chain",
       core::Wrap(core::Wrap(NewBackendError("telia", backend::kCodeRateLimit, "x"), "a"), "b"), true},
      {"other code", NewBackendError("telia", backend::kCodeUnauthorized, "no"), false},
      {"cancelled", core::Error(core::kCanceled), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT lets the remaining rows run after a mismatch, and the trace names the row that
    // failed.
    EXPECT_EQ(isRateLimitOrServerError(c.err), c.want);
  }
}

// Telia never answered: the client's transport and token failures wrap what they
// met; its answers (a status, a fault, a 401 after which the token was renewed)
// wrap nothing.
TEST(IsTransportOrTokenFailure, Table) {
  using backend::NewBackendError;
  // Serves as the wrapped cause in most rows and stands alone in the last one, where it must give
  // false: a connection failure counts only inside a backend error.
  const core::Error refused("POST http://127.0.0.1:1/nf: Couldn't connect to server");
  // The code alone never decides. kCodeBackendError is true for "request failed" with a cause and
  // false for "HTTP 504: gateway timeout" without one; kCodeUnauthorized splits the same way
  // between a failed token fetch and "authentication failed".
  struct Case {
    const char* name;
    core::Error err;
    bool want;
  } cases[] = {
      {"request failed", NewBackendError("telia", backend::kCodeBackendError, "request failed", refused), true},
      {"request timed out",
       NewBackendError("telia", backend::kCodeBackendError, "request failed", core::Error(backend::kTimeout)), true},
      {"reply cut off", NewBackendError("telia", backend::kCodeBackendError, "failed to read response", refused), true},
      {"token fetch failed",
       NewBackendError("telia", backend::kCodeUnauthorized, "failed to get OAuth2 token", refused), true},
      {"token refresh failed", NewBackendError("telia", backend::kCodeUnauthorized, "token refresh failed", refused),
       true},
      {"wrapped by the refresh",
       core::Wrap(NewBackendError("telia", backend::kCodeBackendError, "request failed", refused), "af34 search"),
       true},
      {"HTTP 504", NewBackendError("telia", backend::kCodeBackendError, "HTTP 504: gateway timeout"), false},
      {"401 with a renewed token", NewBackendError("telia", backend::kCodeUnauthorized, "authentication failed"),
       false},
      {"a fault", NewBackendError("telia", backend::kCodeNotFound, "no such address"), false},
      {"plain error", refused, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isTransportOrTokenFailure(c.err), c.want);
  }
}

}  // namespace
}  // namespace korvane::queueworker
