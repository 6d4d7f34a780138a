#include "internal/core/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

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

// Long runs are scanned in blocks: a byte that needs escaping is found wherever it
// falls in a block, at its start, its end or in the short tail after the last one.
TEST(JSONWriterTest, EscapesAtEveryOffsetOfALongString) {
  struct Case {
    std::string byte;
    std::string want;
  } cases[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"<", R"(\u003c)"},
      {">", R"(\u003e)"},
      {"&", R"(\u0026)"},
      {"\x01", R"(\u0001)"},
      {"\x1f", R"(\u001f)"},
      {"\n", R"(\n)"},
      {"\x7f", "\x7f"},
      {" ", " "},
      {"~", "~"},
      {"å", "å"},
      {"\xE2\x80\xA8", R"(\u2028)"},
      {"\xff", R"(\ufffd)"},
  };
  for (const auto& c : cases) {
    for (std::size_t at = 0; at <= 40; ++at) {
      SCOPED_TRACE(c.want + " at " + std::to_string(at));
      const std::string before(at, 'a'), after(40 - at, 'b');
      std::string out;
      AppendJSONString(out, before + c.byte + after);
      EXPECT_EQ(out, "\"" + before + c.want + after + "\"");
      // The same string as a token of outside JSON text.
      JSONWriter w;
      w.CompactOrNull("[\"" + before + (c.byte == "\"" || c.byte == "\\" ? "\\" + c.byte : c.byte) + after + "\"]");
      const bool invalid_in_json = c.byte == "\x01" || c.byte == "\x1f" || c.byte == "\n";
      EXPECT_EQ(w.Buffer(),
                invalid_in_json
                    ? "null"
                    : "[\"" + before + (c.byte == "\"" || c.byte == "\\" ? "\\" + c.byte : c.want) + after + "\"]");
    }
  }
}

// Strings are appended after what the buffer holds, whether or not it has room left:
// 15 bytes fill the inline buffer, so the first append moves it.
TEST(JSONWriterTest, StringsAppendAfterExistingOutput) {
  const std::string long_plain(100, 'a');
  struct Case {
    std::string prefix;
    std::string in;
    std::string want;
  } cases[] = {
      {"", "", R"("")"},
      {"123456789012345", "", R"(123456789012345"")"},
      {"123456789012345", "x", R"(123456789012345"x")"},
      {"123456789012345", long_plain, "123456789012345\"" + long_plain + "\""},
      {"[", "eight ch", R"(["eight ch")"},
      {"123456789012345", long_plain + "&", "123456789012345\"" + long_plain + "\\u0026\""},
      {"p", "12345678<", R"(p"12345678\u003c")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out = c.prefix;
    AppendJSONString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JSONWriterTest, KeysPlainAndEscaped) {
  struct Case {
    std::vector<std::string> keys;
    const char* want;
  } cases[] = {
      {{"a"}, R"({"a":0})"},
      {{"a", "b", "c"}, R"({"a":0,"b":1,"c":2})"},
      {{""}, R"({"":0})"},
      {{"a<b", "q\"", "plain"}, R"({"a\u003cb":0,"q\"":1,"plain":2})"},
      {{"Umeå", "a_rather_long_key_name_past_one_word"}, R"({"Umeå":0,"a_rather_long_key_name_past_one_word":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    JSONWriter w;
    w.BeginObject();
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      w.Field(c.keys[i], static_cast<int>(i));
    }
    w.EndObject();
    EXPECT_EQ(w.Buffer(), c.want);
  }
}

// A text member is written in one piece when neither side needs an escape, and
// through the escaping path otherwise; the bytes are the same either way.
TEST(JSONWriterTest, TextMembersPlainAndEscaped) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> members;
    const char* want;
  } cases[] = {
      {{{"a", "x"}}, R"({"a":"x"})"},
      {{{"a", ""}, {"", "y"}}, R"({"a":"","":"y"})"},
      {{{"type", "dark_fiber"}, {"name", "Produkt 3"}, {"currency", "SEK"}},
       R"({"type":"dark_fiber","name":"Produkt 3","currency":"SEK"})"},
      {{{"a<b", "x"}, {"b", "q\"r"}, {"c", "<&>"}, {"d", "plain"}},
       R"({"a\u003cb":"x","b":"q\"r","c":"\u003c\u0026\u003e","d":"plain"})"},
      {{{"city", "Umeå"}, {"line", "a\nb"}, {"bad", "\xff"}}, R"({"city":"Umeå","line":"a\nb","bad":"\ufffd"})"},
      {{{"a_rather_long_key_name_past_one_block", "and a value longer than sixteen bytes"}},
       R"({"a_rather_long_key_name_past_one_block":"and a value longer than sixteen bytes"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    JSONWriter w;
    w.BeginObject();
    for (const auto& [key, value] : c.members) {
      w.Field(key, value);
    }
    w.EndObject();
    EXPECT_EQ(w.Buffer(), c.want);
    // Members after a text member still get their comma.
    JSONWriter nested;
    nested.BeginArray().BeginObject();
    for (const auto& [key, value] : c.members) {
      nested.Field(key, value.c_str());
    }
    nested.Field("n", 1).EndObject().String("z").EndArray();
    std::string want = c.want;
    want.pop_back();
    EXPECT_EQ(nested.Buffer(), "[" + want + R"(,"n":1},"z"])");
  }
}

// Short texts are copied in words of their own length: every length up to past two
// words comes out whole, as key, as value and as a member of both.
TEST(JSONWriterTest, PlainTextsOfEveryLength) {
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOP";
  for (std::size_t n = 0; n <= 40; ++n) {
    SCOPED_TRACE(n);
    const std::string text = alphabet.substr(0, n);
    const std::string quoted = "\"" + text + "\"";
    std::string out = "x";
    AppendJSONString(out, text);
    EXPECT_EQ(out, "x" + quoted);
    JSONWriter w;
    w.BeginObject().Field(text, text).Key(text).String(text).Field("k", text).EndObject();
    EXPECT_EQ(w.Buffer(), "{" + quoted + ":" + quoted + "," + quoted + ":" + quoted + ",\"k\":" + quoted + "}");
  }
}

TEST(JSONWriterTest, NumbersInTheirShortestForm) {
  struct Case {
    std::function<void(JSONWriter&)> write;
    const char* want;
  } cases[] = {
      {[](JSONWriter& w) { w.Int(0); }, "[0]"},
      {[](JSONWriter& w) { w.Int(INT64_MIN); }, "[-9223372036854775808]"},
      {[](JSONWriter& w) { w.Int(INT64_MAX); }, "[9223372036854775807]"},
      {[](JSONWriter& w) { w.Uint(0); }, "[0]"},
      {[](JSONWriter& w) { w.Double(-0.5); }, "[-0.5]"},
      {[](JSONWriter& w) { w.Double(1e-7); }, "[1e-7]"},
      {[](JSONWriter& w) { w.Double(1.5e-10); }, "[1.5e-10]"},
      {[](JSONWriter& w) { w.Double(1e-6); }, "[0.000001]"},
      {[](JSONWriter& w) { w.Double(123456789.125); }, "[123456789.125]"},
      {[](JSONWriter& w) { w.Double(std::numeric_limits<double>::infinity()); }, "[null]"},
      {[](JSONWriter& w) { w.Double(std::numeric_limits<double>::quiet_NaN()); }, "[null]"},
      {[](JSONWriter& w) { w.Int(7).Double(2.5).Uint(9); }, "[7,2.5,9]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    JSONWriter w;
    w.BeginArray();
    c.write(w);
    w.EndArray();
    EXPECT_EQ(w.Buffer(), c.want);
  }
}

TEST(JSONWriterTest, ReserveKeepsOutput) {
  JSONWriter w;
  w.BeginArray().Int(1);
  w.Reserve(1 << 16);
  w.String("x").EndArray();
  EXPECT_EQ(w.Buffer(), R"([1,"x"])");
  EXPECT_GE(w.Buffer().capacity(), std::size_t{1} << 16);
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
  EXPECT_EQ(w.Buffer(), R"({"zeta":1,"alpha":15,"ratio":0.25,"big":1e+21,"ok":true,"none":null,"some":"x",)"
                        R"("list":[-3,18446744073709551615,null,{}],"raw":{"a":[1]}})");
}

// Outside JSON text in its compact form, or null: invalid text that was partly
// copied before the fault is found leaves nothing behind, in an array and after a
// key alike.
TEST(JSONWriterTest, CompactOrNullCopiesValidTextOnly) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {R"({"a": 1, "b": [true, false, null], "c": {"d": "x y"}})", R"({"a":1,"b":[true,false,null],"c":{"d":"x y"}})"},
      {R"({"t": "<b>&</b>", "n": 2.50})", R"({"t":"\u003cb\u003e\u0026\u003c/b\u003e","n":2.50})"},
      {"\"bad\xff\"", R"("bad\ufffd")"},
      {R"( [1, "two"] )", R"([1,"two"])"},
      {"0", "0"},
      {R"({"a": [1, 2, {"b": "long enough to be copied before the fault"}, 3}})", "null"},
      {R"({"a": 1} {"b": 2})", "null"},
      {"", "null"},
      {std::string(600, '[') + std::string(600, ']'), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 60));
    JSONWriter w;
    w.BeginArray().Int(1).CompactOrNull(c.in).Int(2).EndArray();
    EXPECT_EQ(w.Buffer(), "[1," + c.want + ",2]");
    JSONWriter o;
    o.BeginObject().Key("raw").CompactOrNull(c.in).Field("next", true).EndObject();
    EXPECT_EQ(o.Buffer(), R"({"raw":)" + c.want + R"(,"next":true})");
  }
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
