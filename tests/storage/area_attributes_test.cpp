/*
 * Checks, from tables of inputs, how stored area data is read: the area key is split into a type
 * and an id, a connectivity status is derived from the properties, and the zone attributes are
 * picked out of them. The tables mostly hold odd input, because these readers answer with zero,
 * "unknown" or an empty string and not with an error. Status cases go through both the decoded
 * object and the raw text, so the two readings must agree.
 */
#include "internal/storage/area_attributes.hpp"

#include <gtest/gtest.h>

namespace korvane::storage {
namespace {

// The first dash separates the halves, so "1--2" has the id -2. Text after the id's digits is
// ignored, but text between the type and the dash is not. If either half fails, both are zero, as
// for "1-".
TEST(AreaAttributesTest, ParseAreaKey) {
  struct Case {
    const char* in;
    AreaKey want;
  } cases[] = {
      {"1-2", {1, 2}},
      {"2913-123456789012", {2913, 123456789012}},
      {"2913-77-extra", {2913, 77}},
      {"2913-77abc", {2913, 77}},
      {" 1- 2", {1, 2}},
      {"+1-2", {1, 2}},
      {"1--2", {1, -2}},
      {"12", {0, 0}},
      {"", {0, 0}},
      {"a-1", {0, 0}},
      {"1-", {0, 0}},
      {"1 -2", {0, 0}},
      {"1_2", {0, 0}},
      // The type is 32 bits and the id 64 bits; anything larger reads as nothing.
      {"2147483648-1", {0, 0}},
      {"1-9223372036854775808", {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ParseAreaKey(c.in), c.want);
  }
}

// engangsniv, as a number or as text, outranks zone_color: level 3 with green gives offnet,
// although green alone gives onnet. connectivity_status must match exactly, without case folding
// or trimming.
TEST(AreaAttributesTest, ConnectivityStatus) {
  struct Case {
    const char* properties;
    const char* want;
  } cases[] = {
      {R"({"engangsniv": 2})", "nearnet"},
      {R"({"engangsniv": 2.0})", "nearnet"},
      {R"({"engangsniv": "1"})", "onnet"},
      {R"({"engangsniv": "3", "zone_color": "green"})", "offnet"},
      {R"({"engangsniv": "4", "zone_color": "red"})", "offnet"},
      {R"({"zone_color": "yellow"})", "nearnet"},
      {R"({"zone_color": "Green", "connectivity_status": "onnet"})", "onnet"},
      {R"({"connectivity_status": "ONNET"})", "unknown"},
      {R"({"connectivity_status": " onnet"})", "unknown"},
      {R"({"engangsniv": true})", "unknown"},
      {R"({})", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties);
    auto props = ParseJSONObject(c.properties);
    ASSERT_TRUE(props.has_value());
    EXPECT_EQ(determineConnectivityStatus("telia_twf", *props), c.want);
    // The first argument makes no difference for these properties.
    EXPECT_EQ(determineConnectivityStatus("", *props), c.want);
    // The exports' reading of the stored text gives the same answer.
    EXPECT_EQ(ConnectivityStatusOfJSON(c.properties), c.want);
  }
  EXPECT_EQ(determineConnectivityStatus("x", JSONObject()), "unknown");
  for (const char* not_object : {"", "[1]", "\"red\"", R"({"zone_color": "red",)", "null"}) {
    SCOPED_TRACE(not_object);
    EXPECT_EQ(ConnectivityStatusOfJSON(not_object), "unknown");
  }
  // A repeated member counts with its last value, as when decoded.
  EXPECT_EQ(ConnectivityStatusOfJSON(R"({"zone_color": "red", "zone_color": "green"})"), "onnet");
  EXPECT_EQ(ConnectivityStatusOfJSON(R"({"zone\u005fcolor": "yellow"})"), "nearnet");
}

// The price category falls back to manadsniva when priskategori is absent or not a string. Values
// that are not strings read as empty; numbers are not converted.
TEST(AreaAttributesTest, TWFZoneAttributes) {
  struct Case {
    const char* properties;
    TWFZoneAttributes want;
  } cases[] = {
      {R"({"priskategori": "A", "manadsniva": "2", "engangsniv": "1", "tillhorand": "S1"})", {"A", "1", "2", "S1"}},
      {R"({"manadsniva": "2"})", {"2", "", "2", ""}},
      {R"({"priskategori": 3, "manadsniva": "B"})", {"B", "", "B", ""}},
      {R"({"priskategori": 3, "manadsniva": 4})", {"", "", "", ""}},
      {R"({"tillhorand": 12345, "engangsniv": 2})", {"", "", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.properties);
    auto props = ParseJSONObject(c.properties);
    ASSERT_TRUE(props.has_value());
    const auto got = ReadTWFZoneAttributes(*props);
    EXPECT_EQ(got.PriceCategory, c.want.PriceCategory);
    EXPECT_EQ(got.Engangsniva, c.want.Engangsniva);
    EXPECT_EQ(got.Manadsniva, c.want.Manadsniva);
    EXPECT_EQ(got.AccessPointStation, c.want.AccessPointStation);
  }
}

}  // namespace
}  // namespace korvane::storage
