#include "internal/core/json_compact.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace korvane::core {
namespace {

TEST(JSONCompactTest, CompactsAndEscapesRawJSON) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      // jsonb's text form has blanks after ':' and ','.
      {R"({"a": 1, "b": [true, false, null], "c": {"d": "x y"}})", R"({"a":1,"b":[true,false,null],"c":{"d":"x y"}})"},
      {" \n{ }\t", "{}"},
      {R"({"t": "<b>&</b>"})", R"({"t":"\u003cb\u003e\u0026\u003c/b\u003e"})"},
      {"\"sep\xE2\x80\xA8\"", R"("sep\u2028")"},
      {"\"bad\xff\"", R"("bad\ufffd")"},
      {R"("esc \" \\ \/ \n \u00e5")", R"("esc \" \\ \/ \n \u00e5")"},
      {"-0.5e+10", "-0.5e+10"},
      {R"({"type":"Point","coordinates":[18.0592,59.3302]})", R"({"type":"Point","coordinates":[18.0592,59.3302]})"},
      {"", std::nullopt},
      {"{", std::nullopt},
      {R"({"a":1,})", std::nullopt},
      {"[1 2]", std::nullopt},
      {"01", std::nullopt},
      {"1.", std::nullopt},
      {"\"ctl\x01\"", std::nullopt},
      {R"("\x")", std::nullopt},
      {R"("\u12")", std::nullopt},
      {"{} {}", std::nullopt},
      {"tru", std::nullopt},
      {std::string(600, '[') + std::string(600, ']'), std::nullopt},
      // The depth limit bounds the recursion: 512 levels pass, 513 and far more fail.
      {std::string(512, '[') + std::string(512, ']'), std::string(512, '[') + std::string(512, ']')},
      {std::string(511, '[') + "1" + std::string(511, ']'), std::string(511, '[') + "1" + std::string(511, ']')},
      {std::string(512, '[') + "1" + std::string(512, ']'), std::nullopt},
      {std::string(150000, '[') + std::string(150000, ']'), std::nullopt},
      {"{\"a\":" + std::string(150000, '['), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 60));
    std::string out = "prefix";
    const bool ok = AppendCompactJSON(out, c.in);
    EXPECT_EQ(ok, c.want.has_value());
    EXPECT_EQ(out, "prefix" + c.want.value_or(""));
  }
}

TEST(JSONCompactTest, CompactJSONGivesTheTextOrNothing) {
  EXPECT_EQ(CompactJSON(R"([ 1 , "a" ])"), R"([1,"a"])");
  EXPECT_EQ(CompactJSON("nope"), std::nullopt);
}

}  // namespace
}  // namespace korvane::core
