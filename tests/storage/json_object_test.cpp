/*
 * Checks the JSON object reader from both ends: ParseJSONObject, which decodes keys, compacts
 * member values and can write the object back, and ForEachMember, which walks the text and hands
 * over the values as written. String and PlainText then read a stored member, giving nothing for a
 * missing key, a wrong type or malformed text.
 */
#include "internal/storage/json_object.hpp"

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

namespace korvane::storage {
namespace {

TEST(JSONObjectTest, ParsesObjectsOnly) {
  // The repeated key a keeps its last value, so three members in the text make two, and ToJSON
  // gives a before b although b came first.
  auto obj = ParseJSONObject(R"({"b": {"x": [1, 2]}, "a": "text", "a": "last"})");
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ(obj->members().size(), 2u);
  EXPECT_EQ(*obj->Find("b"), R"({"x":[1,2]})");
  EXPECT_EQ(obj->String("a"), "last");
  EXPECT_EQ(obj->ToJSON(), R"({"a":"last","b":{"x":[1,2]}})");

  for (const char* not_object : {"[1]", "\"x\"", "null", "12", "{", "{\"a\":}", ""}) {
    SCOPED_TRACE(not_object);
    EXPECT_FALSE(ParseJSONObject(not_object).has_value());
  }
}

TEST(JSONObjectTest, StringAndPlainText) {
  auto obj = ParseJSONObject(
      R"({"s": "Umeå \u00e5 \ud83d\ude00 \ud800", "one": 1, "onef": 1.0, "two": "2", "big": 1000000,)"
      R"( "small": 0.00001, "frac": 2.5, "hundredk": 100000, "neg": -3, "t": true, "n": null, "arr": [1],)"
      R"( "html": "<&>"})");
  ASSERT_TRUE(obj.has_value());
  struct Case {
    const char* key;
    std::optional<std::string> string;
    std::optional<std::string> plain;
  } cases[] = {
      {"s", "Umeå å \xF0\x9F\x98\x80 \xEF\xBF\xBD", "Umeå å \xF0\x9F\x98\x80 \xEF\xBF\xBD"},
      {"one", std::nullopt, "1"},
      {"onef", std::nullopt, "1"},
      {"two", "2", "2"},
      {"big", std::nullopt, "1e+06"},
      {"small", std::nullopt, "1e-05"},
      {"frac", std::nullopt, "2.5"},
      {"hundredk", std::nullopt, "100000"},
      {"neg", std::nullopt, "-3"},
      {"t", std::nullopt, std::nullopt},
      {"n", std::nullopt, std::nullopt},
      {"arr", std::nullopt, std::nullopt},
      {"html", "<&>", "<&>"},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(obj->String(c.key), c.string);
    EXPECT_EQ(obj->PlainText(c.key), c.plain);
  }
}

// Texts that are no complete JSON string or number give nothing, and are never read
// past their end (a truncated escape once was).
TEST(JSONObjectTest, MalformedMemberTextsGiveNothing) {
  for (const std::string raw : {"\"", "\"\\", "\"\\\"", "\"\\u\"", "\"\\u12\"", "\"\\uzzzz\"", "\"\\ud83d\\u\"", "\"ab",
                                "\"\\x\"", "-", "1x", "nul"}) {
    SCOPED_TRACE(raw);
    // A copy of exactly the text's length, so that a read past it is caught by the
    // sanitizers rather than landing in the string's terminator.
    const auto exact = std::make_unique<char[]>(raw.size());
    std::memcpy(exact.get(), raw.data(), raw.size());
    const std::string_view text(exact.get(), raw.size());
    EXPECT_EQ(PlainTextOfJSON(text), std::nullopt);
    // Building the object from Members directly puts the malformed text in without going through
    // the parser.
    const JSONObject obj(JSONObject::Members{{"k", raw}});
    EXPECT_EQ(obj.String("k"), std::nullopt);
    EXPECT_EQ(obj.PlainText("k"), std::nullopt);
  }
}

TEST(JSONObjectTest, ForEachMemberWithoutDecoding) {
  std::vector<std::pair<std::string, std::string>> seen;
  auto collect = [&](std::string_view key, std::string_view raw) { seen.emplace_back(key, raw); };
  ASSERT_TRUE(ForEachMember(R"( {"a": [1, 2], "b\u0020c": "x", "d": {"e": null}} )", collect));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {"a", "[1, 2]"}, {"b c", "\"x\""}, {"d", R"({"e": null})"}}));
  seen.clear();
  EXPECT_TRUE(ForEachMember("{}", collect));
  EXPECT_TRUE(seen.empty());
  for (const char* bad : {"", "[]", R"({"a": 1,})", R"({"a": 1} x)", R"({"a" 1})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ForEachMember(bad, collect));
  }
}

TEST(JSONObjectTest, KeysNeedingEscapesRoundTrip) {
  auto obj = ParseJSONObject(R"({"q\"<k>": 1, "tab\t": 2})");
  ASSERT_TRUE(obj.has_value());
  EXPECT_EQ(obj->ToJSON(), R"({"q\"\u003ck\u003e":1,"tab\u0009":2})");
  auto again = ParseJSONObject(obj->ToJSON());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *obj);
}

}  // namespace
}  // namespace korvane::storage
