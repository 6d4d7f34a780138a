// The supplier error's text form, its payload on core::Error and its helpers.
#include "internal/backend/backend_error.hpp"

#include <gtest/gtest.h>

namespace korvane::backend {
namespace {

inline constexpr core::ErrorCode kEOF{"eof"};

// The cases pin the order of the text: supplier in brackets, code, message, then the request id,
// then the cause, both optional parts in their own parentheses. In the third case the cause is
// given before WithRequestID is called, yet "(request_id=r1)" stands before "(eof)", so the order
// comes from the format and not from the calls.
TEST(BackendErrorTest, TextForms) {
  struct Case {
    const char* name;
    BackendError err;
    std::string want;
  };
  const Case cases[] = {
      {"no cause", NewBackendError("cesar2", kCodeNotFound, "m"), "[cesar2] NOT_FOUND: m"},
      {"cause", NewBackendError("cesar2", kCodeBackendError, "request failed", core::Error("dial tcp: refused")),
       "[cesar2] BACKEND_ERROR: request failed (dial tcp: refused)"},
      {"request id then cause", NewBackendError("telia", kCodeBackendError, "m", core::Error(kEOF)).WithRequestID("r1"),
       "[telia] BACKEND_ERROR: m (request_id=r1) (eof)"},
      {"request id only", NewBackendError("telia", kCodeUnauthorized, "m").WithRequestID("r2"),
       "[telia] UNAUTHORIZED: m (request_id=r2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.err.Error(), c.want);
    // Code that holds only a core::Error must see the same text and still reach Code and Backend
    // through As.
    const core::Error as_error = c.err;
    EXPECT_EQ(as_error.Message(), c.want);
    const auto* detail = as_error.As<BackendError>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->Code, c.err.Code);
    EXPECT_EQ(detail->Backend, c.err.Backend);
  }
}

TEST(BackendErrorTest, CauseStaysReachable) {
  // Is has to pass two levels to find kEOF, the supplier error and the "read" wrap. Unwrap goes
  // down one level only, hence "read: eof" below and not "eof".
  const core::Error err = NewBackendError("telia", kCodeBackendError, "m", core::Wrap(core::Error(kEOF), "read"));
  EXPECT_TRUE(err.Is(kEOF));
  const auto* detail = err.As<BackendError>();
  ASSERT_NE(detail, nullptr);
  ASSERT_NE(detail->Unwrap(), nullptr);
  EXPECT_EQ(detail->Unwrap()->Message(), "read: eof");
  // Without a cause Unwrap gives null, so a caller has to check before it dereferences.
  EXPECT_EQ(NewBackendError("telia", kCodeBackendError, "m").Unwrap(), nullptr);
}

TEST(BackendErrorTest, ContextIsCreatedOnFirstUse) {
  BackendError err = NewBackendError("cesar2", kCodeBackendError, "m");
  // Reading must not create the map: GetContext answers with an empty one while the optional stays
  // unset.
  EXPECT_TRUE(err.GetContext().empty());
  EXPECT_FALSE(err.Context.has_value());
  // The chained calls change err in place; their result is not used.
  err.WithContext("org", "5").WithContext("kind", "area");
  EXPECT_EQ(err.GetContext(), (std::map<std::string, std::string>{{"kind", "area"}, {"org", "5"}}));
  EXPECT_EQ(err.Error(), "[cesar2] BACKEND_ERROR: m");  // context is not part of the text
}

TEST(BackendErrorTest, IsNotFoundOnlyForTheErrorItself) {
  const core::Error not_found = NewBackendError("cesar2", kCodeNotFound, "resource not found: x");
  EXPECT_TRUE(IsNotFoundError(not_found));
  // One wrap is enough to turn the answer to false, so a caller has to ask before it adds its own
  // context.
  EXPECT_FALSE(IsNotFoundError(core::Wrap(not_found, "fetch areas")));
  EXPECT_FALSE(IsNotFoundError(NewBackendError("cesar2", kCodeBackendError, "HTTP 500: x")));
  EXPECT_FALSE(IsNotFoundError(core::Error("not found")));
  // A NOT_FOUND carried as the cause of another supplier error does not count either.
  EXPECT_FALSE(IsNotFoundError(NewBackendError("cesar2", kCodeBackendError, "m", not_found)));
  // ...but a NOT_FOUND that wraps another supplier error does.
  EXPECT_TRUE(IsNotFoundError(
      NewBackendError("telia", kCodeNotFound, "m", NewBackendError("telia", kCodeBackendError, "inner"))));
}

}  // namespace
}  // namespace korvane::backend
