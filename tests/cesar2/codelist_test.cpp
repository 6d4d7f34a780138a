// The codelist rules: truth, text, integer, delivery time, contract time and
// connection state, each as a table of entries as CESAR2 sends them.
#include "internal/backend/cesar2/codelist.hpp"

#include <gtest/gtest.h>

#include "internal/backend/cesar2/json_stream.hpp"

namespace korvane::cesar2 {
namespace {

// An entry read the way answers are read, so the table holds JSON text.
Codelist entry(std::string_view json) {
  Codelist out;
  auto st = detail::DecodeInto(json, out);
  EXPECT_TRUE(st) << json << ": " << (st ? "" : st.error().Message());
  return out;
}

TEST(CodelistTest, Truth) {
  struct Case {
    std::string_view json;
    bool want;
  } cases[] = {
      {"null", false},
      {R"({"value":true})", true},
      {R"({"value":false,"code":"Y"})", false},
      {R"({"value":1})", true},
      {R"({"value":1.0})", true},
      {R"({"value":2})", false},
      {R"({"value":0,"code":"Y","text":"Yes"})", false},
      {R"({"value":"Y"})", true},
      {R"({"value":"YES"})", true},
      {R"({"value":"1"})", true},
      {R"({"value":"TRUE"})", true},
      {R"({"value":"yes","code":"Y"})", false},
      {R"({"value":"N","text":"YES"})", false},
      {R"({"code":"1"})", true},
      {R"({"code":"TRUE"})", true},
      {R"({"value":null,"code":"YES"})", true},
      {R"({"value":[1],"code":"Y"})", true},
      {R"({"value":{"a":1},"text":"Yes"})", true},
      {R"({"text":"YES"})", true},
      {R"({"text":"yes"})", false},
      {R"({"code":"y","text":"true"})", false},
      {R"({})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(isCodelistTrue(entry(c.json)), c.want);
  }
}

TEST(CodelistTest, TextAndInteger) {
  EXPECT_EQ(getCodelistText(std::nullopt), "");
  EXPECT_EQ(getCodelistText(entry(R"({"code":"A","label":"L","text":"Guld"})")), "Guld");
  EXPECT_EQ(getCodelistText(entry(R"({"code":"A","label":"L"})")), "");
  struct Case {
    std::string_view json;
    std::int64_t want;
  } cases[] = {
      {"null", 0},
      {R"({})", 0},
      {R"({"value":7})", 7},
      {R"({"value":2.9})", 2},
      {R"({"value":-2.9})", -2},
      {R"({"value":"7","text":"7"})", 0},
      {R"({"value":true})", 0},
      {R"({"value":1e300})", INT64_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parseCodelistValueToInt(entry(c.json)), c.want);
  }
}

TEST(CodelistTest, DeliveryTime) {
  struct Case {
    std::string_view json;
    std::int64_t want;
  } cases[] = {
      {"null", 0},
      {R"({"text":"10 dagar","value":3})", 10},
      {R"({"text":"10-15 days"})", 10},
      {R"({"text":"  +12"})", 12},
      {R"({"text":"-3 days"})", -3},
      {R"({"text":"0 days","value":30})", 0},
      {R"({"text":"ca 10 dagar","value":45})", 45},
      {R"({"text":"","value":14.9})", 14},
      {R"({"value":"14"})", 0},
      {R"({"text":"99999999999999999999 days","value":5})", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parseDeliveryTime(entry(c.json)), c.want);
  }
}

TEST(CodelistTest, ContractTime) {
  struct Case {
    std::string_view json;
    std::int64_t want;
  } cases[] = {
      {"null", 0},
      {R"({})", 0},
      {R"({"text":"24 months","value":7})", 24},
      {R"({"text":"  36   months and more"})", 36},
      {R"({"text":"24 mån","value":5})", 24},
      {R"({"text":"36","value":1})", 1},
      {R"({"text":"36months","value":2})", 3},
      {R"({"text":"36 Months","value":3})", 12},
      {R"({"value":2})", 3},
      {R"({"value":3.7})", 12},
      {R"({"value":12})", 144},
      {R"({"value":0})", 0},
      {R"({"value":-1})", -12},
      {R"({"value":"1_3"})", 12},
      {R"({"value":"1_7"})", 36},
      {R"({"value":"1_11"})", 60},
      {R"({"value":"2_4"})", 0},
      {R"({"value":true})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parseContractTimeToMonths(entry(c.json)), c.want);
  }
  // The whole code table: not linear, and read as years outside 1..11.
  const std::int64_t months[] = {0, 1, 3, 12, 18, 24, 30, 36, 42, 48, 54, 60, 144, 156};
  for (std::int64_t code = 0; code <= 13; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(contractTimeValueToMonths(code), months[code]);
  }
}

TEST(CodelistTest, ConnectionState) {
  struct Case {
    std::string_view json;
    std::string_view want;
  } cases[] = {
      {R"({"value":0})", "onnet"},     {R"({"value":1.0})", "offnet"}, {R"({"value":2})", "nearnet"},
      {R"({"value":2.7})", "nearnet"}, {R"({"value":3})", "unknown"},  {R"({"value":-1})", "unknown"},
      {R"({"value":"0"})", "unknown"}, {R"({"code":"0"})", "unknown"}, {"null", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parseConnectionState(entry(c.json)), c.want);
  }
}

TEST(CodelistTest, References) {
  EXPECT_TRUE(parseNearestANodes({}).empty());
  const auto refs = parseNearestANodes({{14, 200}, {15, 9000000000}});
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0], (models::NodeRef{14, 200, ""}));
  EXPECT_EQ(refs[1], (models::NodeRef{15, 9000000000, ""}));
}

}  // namespace
}  // namespace korvane::cesar2
