// The availability request reader on its own: each refusal's exact text (the
// handler puts "invalid JSON: " before it), which member is named first when
// several are wrong, and where the nesting bound and the 64-bit range lie.
#include "internal/server/handlers/availability/availability_request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "internal/core/json_compact.hpp"

namespace korvane::handlers {
namespace {

// Puts inner inside the given number of array brackets: nestedArrays(3) is "[[[]]]", whose
// innermost array is at depth 2. So n levels reach depth n - 1 on their own, and depth n as a
// member of the body's object. The count must not be negative, since the cast to std::size_t would
// turn it into a huge length.
std::string nestedArrays(int levels, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(levels), ']');
}

// Compares whole messages, so a change in the path, in the JSON type named or in the target type
// shows up here. The texts tagged json.exception come from nlohmann/json and can change when that
// library does.
TEST(AvailabilityRequestTest, RefusalTexts) {
  struct Case {
    std::string body;
    std::string want;
  };
  // kMaxJSONDepth + 1 bare arrays end exactly at the bound and pass, while the same number under
  // queries starts at depth 1 and ends one too deep. 9223372036854775808 is one above INT64_MAX;
  // 18446744073709551615 still fits an unsigned 64-bit value, but one more is parsed as floating
  // point, so its message loses "64-bit". 1e2 is refused for the same reason, although its value
  // is whole.
  const Case cases[] = {
      // The parser's own texts, tag included.
      {"",
       "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - "
       "unexpected "
       "end of input; expected '[', '{', or a literal"},
      {"{",
       "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing object key - "
       "unexpected end of input; expected string literal"},
      {R"({"queries":[]} x)",
       "[json.exception.parse_error.101] parse error at line 1, column 16: syntax error while parsing value - invalid "
       "literal; last read: '\"queries\":[]} x'; expected end of input"},
      // The outermost value sits at depth 0.
      {nestedArrays(core::kMaxJSONDepth + 2), "nested too deeply"},
      {R"({"queries":)" + nestedArrays(core::kMaxJSONDepth + 1) + "}", "nested too deeply"},
      // Deep, but within the bound: read as any other body.
      {nestedArrays(core::kMaxJSONDepth + 1), "cannot read array body into object"},
      {R"({"queries":)" + nestedArrays(core::kMaxJSONDepth) + "}", "cannot read array queries[0] into object"},
      // The body itself.
      {"[]", "cannot read array body into object"},
      {"5", "cannot read number body into object"},
      {R"("x")", "cannot read string body into object"},
      {"true", "cannot read boolean body into object"},
      // The queries and their members.
      {R"({"queries":"x"})", "cannot read string queries into array"},
      {R"({"queries":{}})", "cannot read object queries into array"},
      {R"({"queries":[1]})", "cannot read number queries[0] into object"},
      {R"({"queries":[{},null,"a"]})", "cannot read string queries[2] into object"},
      {R"({"queries":[{"type":1}]})", "cannot read number queries[0].type into string"},
      {R"({"queries":[{"value":[]}]})", "cannot read array queries[0].value into string"},
      {R"({"queries":[{"city":{}}]})", "cannot read object queries[0].city into string"},
      {R"({"queries":[{"postal_code":false}]})", "cannot read boolean queries[0].postal_code into string"},
      {R"({"queries":[{"lat":"55"}]})", "cannot read string queries[0].lat into number"},
      {R"({"queries":[{"lon":true}]})", "cannot read boolean queries[0].lon into number"},
      {R"({"queries":[{"ref":2.5}]})", "cannot read number queries[0].ref into string"},
      // The request's own members.
      {R"({"refresh":"yes"})", "cannot read string refresh into boolean"},
      {R"({"include_alt_scenario":1})", "cannot read number include_alt_scenario into boolean"},
      {R"({"callback_url":5})", "cannot read number callback_url into string"},
      {R"({"max_age_hours":"24"})", "cannot read string max_age_hours into integer"},
      {R"({"max_age_hours":1.5})", "cannot read number max_age_hours into integer"},
      {R"({"max_age_hours":1e2})", "cannot read number max_age_hours into integer"},
      {R"({"max_age_hours":9223372036854775808})", "cannot read number max_age_hours into 64-bit integer"},
      {R"({"max_age_hours":18446744073709551615})", "cannot read number max_age_hours into 64-bit integer"},
      {R"({"max_age_hours":18446744073709551616})", "cannot read number max_age_hours into integer"},
      // The first wrong member in reading order, whatever order the body has.
      {R"({"include_alt_scenario":0,"callback_url":0,"max_age_hours":"","refresh":0,"queries":0})",
       "cannot read number queries into array"},
      {R"({"include_alt_scenario":0,"callback_url":0,"max_age_hours":"","refresh":0})",
       "cannot read number refresh into boolean"},
      {R"({"include_alt_scenario":0,"callback_url":0,"max_age_hours":""})",
       "cannot read string max_age_hours into integer"},
      {R"({"include_alt_scenario":0,"callback_url":0})", "cannot read number callback_url into string"},
      {R"({"refresh":0,"queries":[{"ref":0,"lon":"","lat":"","postal_code":0,"city":0,"value":0,"type":0},1]})",
       "cannot read number queries[0].type into string"},
      {R"({"queries":[{"ref":0,"lon":"","lat":"","postal_code":0,"city":0,"value":0}]})",
       "cannot read number queries[0].value into string"},
      {R"({"queries":[{"ref":0,"lon":"","lat":"","postal_code":0,"city":0}]})",
       "cannot read number queries[0].city into string"},
      {R"({"queries":[{"ref":0,"lon":"","lat":"","postal_code":0}]})",
       "cannot read number queries[0].postal_code into string"},
      {R"({"queries":[{"ref":0,"lon":"","lat":""}]})", "cannot read string queries[0].lat into number"},
      {R"({"queries":[{"ref":0,"lon":""}]})", "cannot read string queries[0].lon into number"},
      {R"({"queries":[{},{"type":0}],"refresh":0})", "cannot read number queries[1].type into string"},
  };
  // The reading order is queries, refresh, max_age_hours, callback_url, include_alt_scenario, and
  // within a query type, value, city, postal_code, lat, lon, ref. The last cases fix it by
  // dropping the first wrong member step by step.
  for (const auto& c : cases) {
    // Cut short because the nested bodies grow with kMaxJSONDepth.
    SCOPED_TRACE(c.body.substr(0, 120));
    auto req = DecodeAvailabilityRequest(c.body);
    // Stops the test if a body is accepted, because error() needs a result that holds an error.
    ASSERT_FALSE(req.has_value());
    EXPECT_EQ(req.error().Message(), c.want);
  }
}

TEST(AvailabilityRequestTest, EdgesThatRead) {
  struct Case {
    std::string body;
    AvailabilityRequest want;
  };
  // Null counts as absent for the body, for a member and for an entry of queries, which still
  // yields a default query. Names are case-sensitive, so "Queries" is passed over as unknown, and
  // of two refresh members the later one wins. lat accepts the integer 1, and -2.5e1 becomes -25.
  // The byte 0xff is not valid UTF-8 and comes out as U+FFFD, the bytes ef bf bd.
  const Case cases[] = {
      {"null", {}},
      {"{}", {}},
      {R"({"queries":null,"refresh":null,"max_age_hours":null,"callback_url":null,"include_alt_scenario":null})", {}},
      {R"({"queries":[null,{"type":null,"lat":null}]})", {.Queries = {{}, {}}}},
      {R"({"max_age_hours":9223372036854775807})", {.MaxAgeHours = INT64_MAX}},
      {R"({"max_age_hours":-9223372036854775808})", {.MaxAgeHours = INT64_MIN}},
      {R"({"queries":[{"lat":1,"lon":-2.5e1}]})", {.Queries = {{.Lat = 1, .Lon = -25}}}},
      {R"({"Queries":[{}],"refresh":false,"refresh":true})", {.Refresh = true}},
      {R"(  {"callback_url":"http://cb"}  )", {.CallbackURL = "http://cb"}},
      {"{\"queries\":[{\"value\":\"a\xff\"}]}", {.Queries = {{.Value = "a\xef\xbf\xbd"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto req = DecodeAvailabilityRequest(c.body);
    ASSERT_TRUE(req.has_value()) << req.error().Message();
    // Compares the whole request, so members that should have kept their defaults are checked too.
    EXPECT_EQ(*req, c.want);
  }
}

}  // namespace
}  // namespace korvane::handlers
