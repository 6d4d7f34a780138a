// The pure pieces of the CESAR2 and fibre-area exports: references read from a
// stored list and the compact durations of the stream's log lines.
#include "internal/server/handlers/exports/cesar2_records.hpp"

#include <gtest/gtest.h>

#include "internal/server/handlers/exports/export_stream.hpp"

namespace korvane::handlers {
namespace {

using korvaneclient::NodeRef;
using namespace std::chrono_literals;

TEST(NodeRefsFromJSON, TakesNumbersAndTextOnly) {
  struct Case {
    const char* list;
    std::vector<NodeRef> want;
  } cases[] = {
      {"", {}},
      {"not json", {}},
      {R"({"dp_oid": 1})", {}},
      {R"([{"dp_otype": 2917, "dp_oid": 42, "name": "A"}])", {{2917, 42, "A"}}},
      {R"([{"dp_otype": -3.7, "dp_oid": 12.9, "name": 7}])", {{-3, 12, ""}}},
      {R"([{"dp_otype": "2917", "dp_oid": null, "name": null}])", {{0, 0, ""}}},
      // Outside the field's range: no value rather than a wrapped one.
      {R"([{"dp_otype": 4294967296, "dp_oid": 9223372036854775808}])", {{0, 0, ""}}},
      {R"([{"dp_otype": 1e300, "dp_oid": -9.3e18}])", {{0, 0, ""}}},
      {R"([{"dp_otype": 2147483647, "dp_oid": -9223372036854775808}])",
       {{2147483647, std::numeric_limits<std::int64_t>::min(), ""}}},
      {R"([5, {"dp_oid": 1}])", {{0, 0, ""}, {0, 1, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(nodeRefsFromJSON(c.list), c.want);
  }
}

TEST(CompactDuration, MillisecondsThenHundredths) {
  struct Case {
    core::Duration d;
    const char* want;
  } cases[] = {
      {0ns, "0s"},       {400us, "0s"},    {640400us, "640ms"}, {850ms, "850ms"},     {999600us, "1s"},
      {1523ms, "1.52s"}, {2300ms, "2.3s"}, {12s, "12s"},        {65251ms, "1m5.25s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compactDuration(c.d), c.want) << c.d.count();
  }
}

}  // namespace
}  // namespace korvane::handlers
