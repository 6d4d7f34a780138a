// API request bodies and stored records against the odd text that comes from
// outside: a lone surrogate escape (what JavaScript writes for a cut emoji) and
// invalid UTF-8 read as U+FFFD rather than failing the request; an escaped NUL
// is left for the database boundary to refuse. Stored records are read the same
// way, except that invalid UTF-8 stays refused there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/core/utf8.hpp"
#include "internal/models/json.hpp"
#include "internal/server/handlers/availability/availability_request.hpp"
#include "internal/server/handlers/bounded_json.hpp"
#include "internal/server/handlers/telia/telia_request_bodies.hpp"
#include "tests/support/odd_text.hpp"

namespace korvane::handlers {
namespace {

TEST(RequestOddTextTest, EveryReaderOfRequestBodies) {
  for (const auto& c : testsupport::OddTexts()) {
    SCOPED_TRACE(c.name);
    const std::string text = "\"" + c.json + "\"";

    auto availability = DecodeAvailabilityRequest(R"({"queries":[{"type":"address","ref":)" + text + "}]}");
    ASSERT_TRUE(availability) << availability.error().Message();
    ASSERT_EQ(availability->Queries.size(), 1u);
    EXPECT_EQ(availability->Queries[0].Ref, c.read);

    auto cancel = DecodeCancelRequestBody(R"({"reason":)" + text + "}");
    ASSERT_TRUE(cancel) << cancel.error().Message();
    EXPECT_EQ(cancel->Reason, c.read);

    auto bounded = parseBoundedJSON(R"({"name":)" + text + "}");
    ASSERT_TRUE(bounded) << bounded.error().Message();
    EXPECT_EQ((*bounded)["name"].get<std::string>(), c.read);

    // The reader of stored records refuses invalid UTF-8, which our writers never
    // store; every other row reads as for a request.
    auto org = models::FromJSON<models::Organization>(R"({"name":)" + text + "}");
    if (!core::IsValidUTF8(c.json)) {
      EXPECT_FALSE(org);
      continue;
    }
    ASSERT_TRUE(org) << org.error().Message();
    EXPECT_EQ(org->Name, c.read);
  }
}

}  // namespace
}  // namespace korvane::handlers
