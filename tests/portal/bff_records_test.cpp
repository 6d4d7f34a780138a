// The portal's JSON answers against the odd text that comes from outside: lone
// surrogate escapes and invalid UTF-8 read as U+FFFD, and an escaped NUL too,
// reported once per answer, since the texts end up in cache rows.
#include "internal/portal/bff_records.hpp"

#include <gtest/gtest.h>

#include "tests/support/log_capture.hpp"
#include "tests/support/odd_text.hpp"

namespace korvane::telia {
namespace {

constexpr std::string_view kNULWarning = "Portal answer held NUL characters, read as U+FFFD";

TEST(BFFRecordsTest, OddTextTable) {
  for (const auto& c : testsupport::OddTexts()) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture logs;
    const std::string body =
        R"([[{"streetName":")" + c.json + R"(","streetNumber":"1","city":")" + c.json + R"(","pointId":7}]])";
    auto got = decodeAddressHits(body);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->size(), 1u);
    ASSERT_EQ((*got)[0].size(), 1u);
    EXPECT_EQ((*got)[0][0].StreetName, c.supplier);
    EXPECT_EQ((*got)[0][0].City, c.supplier);
    const auto lines = logs.With(kNULWarning);
    if (c.read != c.supplier) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(R"("values":2)"), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

}  // namespace
}  // namespace korvane::telia
