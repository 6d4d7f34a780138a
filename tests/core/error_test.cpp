#include "internal/core/error.hpp"

#include <gtest/gtest.h>

namespace korvane::core {
namespace {

constexpr ErrorCode kTestNotFound{"not found"};
constexpr ErrorCode kOther{"other"};

struct SupplierDetail : ErrorDetail {
  explicit SupplierDetail(std::string c) : code(std::move(c)) {}
  std::string code;
};

TEST(ErrorTest, WrapReadsContextColonCause) {
  Error base(kTestNotFound);
  Error wrapped = Wrap(Wrap(base, "scan node"), "begin tx");
  EXPECT_EQ(wrapped.Message(), "begin tx: scan node: not found");
  EXPECT_TRUE(wrapped.Is(kTestNotFound));
  EXPECT_FALSE(wrapped.Is(kOther));
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_EQ(wrapped.Cause()->Message(), "scan node: not found");
}

TEST(ErrorTest, WrappingKeepsOwnTextAndCauseIdentity) {
  Error err = Error::Wrapping(Error(kOther), "other: PROJ said no");
  EXPECT_EQ(err.Message(), "other: PROJ said no");
  EXPECT_TRUE(Is(err, kOther));
}

TEST(ErrorTest, IdentityIsByAddressNotText) {
  constexpr static ErrorCode kSameText{"not found"};
  EXPECT_FALSE(Error(kTestNotFound).Is(kSameText));
  EXPECT_FALSE(Error("not found").Is(kTestNotFound));
}

TEST(ErrorTest, DetailFoundThroughWrapping) {
  Error err = Error("boom").WithDetail(std::make_shared<SupplierDetail>("UNAUTHORIZED"));
  Error outer = Wrapf(err, "call {}", "cesar2");
  ASSERT_NE(outer.As<SupplierDetail>(), nullptr);
  EXPECT_EQ(outer.As<SupplierDetail>()->code, "UNAUTHORIZED");
  EXPECT_EQ(Error("x").As<SupplierDetail>(), nullptr);
  EXPECT_EQ(fmt::format("{}", outer), "call cesar2: boom");
}

}  // namespace
}  // namespace korvane::core
