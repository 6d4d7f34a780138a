#include "internal/core/json_writer.hpp"

#include <gtest/gtest.h>

namespace korvane::core {
namespace {

TEST(JSONWriterTest, StringEscapes) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"sep\xE2\x80\xA8para\xE2\x80\xA9", R"("sep\u2028para\u2029")"},
      {"bad\xffutf8\xC3", R"("bad\ufffdutf8\ufffd")"},
      {"Umeå", "\"Umeå\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    AppendJSONString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JSONWriterTest, KeysInOrderCompactWithNumbers) {
  JSONWriter w;
  w.BeginObject()
      .Field("zeta", 1)
      .Field("alpha", 15.0)
      .Field("ratio", 0.25)
      .Field("big", 1e21)
      .Field("ok", true)
      .Field("none", std::optional<std::string>())
      .Field("some", std::optional<std::string>("x"));
  w.Key("list").BeginArray().Int(-3).Uint(18446744073709551615ull).Null().BeginObject().EndObject().EndArray();
  w.Key("raw").Raw(R"({"a":[1]})");
  w.EndObject();
  EXPECT_EQ(w.Buffer(),
            R"({"zeta":1,"alpha":15,"ratio":0.25,"big":1e+21,"ok":true,"none":null,"some":"x",)"
            R"("list":[-3,18446744073709551615,null,{}],"raw":{"a":[1]}})");
}

TEST(JSONWriterTest, StreamsThroughSinkInChunks) {
  std::string received;
  int chunks = 0;
  JSONWriter w(
      [&](std::string_view chunk) {
        received.append(chunk);
        ++chunks;
        return true;
      },
      64);
  w.BeginArray();
  for (int i = 0; i < 100; ++i) {
    w.BeginObject().Field("id", i).EndObject();
    EXPECT_LT(w.Buffer().size(), 64u + 16u);  // never holds much more than a chunk
  }
  w.EndArray();
  w.Flush();
  EXPECT_GT(chunks, 10);
  EXPECT_EQ(received.front(), '[');
  EXPECT_EQ(received.back(), ']');
  EXPECT_NE(received.find(R"({"id":99})"), std::string::npos);
}

TEST(JSONWriterTest, RefusingSinkStopsOutput) {
  int calls = 0;
  JSONWriter w(
      [&](std::string_view) {
        ++calls;
        return false;
      },
      8);
  w.BeginArray();
  for (int i = 0; i < 50; ++i) w.String("0123456789");
  EXPECT_FALSE(w.Ok());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace korvane::core
