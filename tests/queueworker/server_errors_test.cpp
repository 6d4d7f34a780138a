// Which failures pause the worker.

#include "internal/queueworker/server_errors.hpp"

#include <gtest/gtest.h>

#include "internal/backend/backend_error.hpp"

namespace korvane::queueworker {
namespace {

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
    EXPECT_EQ(isRateLimitOrServerError(c.err), c.want);
  }
}

}  // namespace
}  // namespace korvane::queueworker
