// The record reader: quoting, records over several lines, line ends, and how a
// malformed record is reported and passed over.

#include "internal/strandel/csv_reader.hpp"

#include <sstream>

#include <gtest/gtest.h>

namespace korvane::strandel {
namespace {

// Each record as its fields, or "!" followed by the error text.
std::vector<std::vector<std::string>> readAll(const std::string& input) {
  std::istringstream in(input);
  CSVReader reader(in);
  std::vector<std::vector<std::string>> out;
  std::vector<std::string_view> fields;
  while (true) {
    auto got = reader.Read(fields);
    if (!got) {
      out.push_back({"!" + got.error().Message()});
      continue;
    }
    if (!*got) break;
    out.emplace_back(fields.begin(), fields.end());
  }
  return out;
}

TEST(CSVReader, Records) {
  using Records = std::vector<std::vector<std::string>>;
  struct Case {
    std::string name;
    std::string input;
    Records want;
  };
  const std::vector<Case> cases = {
      {"plain", "a,b,c\n1,2,3\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
      {"quoted comma", "Storgatan,\"12,B\",Umeå\n", {{"Storgatan", "12,B", "Umeå"}}},
      {"quoted field over two lines", "\"Väs\nterås\",x\nnext\n", {{"Väs\nterås", "x"}, {"next"}}},
      {"doubled quotes", "\"say \"\"hej\"\"\",1\n", {{"say \"hej\"", "1"}}},
      {"empty fields", ",,\n", {{"", "", ""}}},
      {"trailing comma at the end of the input", "a,", {{"a", ""}}},
      {"different field counts", "a\nb,c,d\n", {{"a"}, {"b", "c", "d"}}},
      {"CRLF line ends", "a,b\r\nc\r\n", {{"a", "b"}, {"c"}}},
      {"CRLF inside quotes reads as LF", "\"x\r\ny\"\r\n", {{"x\ny"}}},
      {"empty lines passed over", "a\n\n\r\n\nb\n", {{"a"}, {"b"}}},
      {"no line feed at the end", "a,b", {{"a", "b"}}},
      {"lone CR at the end of the input dropped", "a,b\r", {{"a", "b"}}},
      {"blanks kept", " a , b \n", {{" a ", " b "}}},
      {"bare quote, then the next line",
       "a,b\"c,d\nnext\n",
       {{"!parse error on line 1, column 4: bare \" in non-quoted-field"}, {"next"}}},
      {"text after a closing quote",
       "\"a\"b,c\nnext\n",
       {{"!parse error on line 1, column 3: extraneous or missing \" in quoted-field"}, {"next"}}},
      {"quote never closed",
       "ok\n\"open,\nmore\n",
       {{"ok"}, {"!record on line 2; parse error on line 3, column 6: extraneous or missing \" in quoted-field"}}},
      {"empty input", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readAll(c.input), c.want);
  }
}

// Lines and quoted fields longer than the reader's block.
TEST(CSVReader, RecordsLongerThanABlock) {
  const std::string long_field(3 << 20, 'x');
  const std::string quoted = "a\n" + long_field + "\nb";
  const auto got = readAll(long_field + ",\"" + quoted + "\"\nend\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (std::vector<std::string>{long_field, quoted}));
  EXPECT_EQ(got[1], std::vector<std::string>{"end"});
}

}  // namespace
}  // namespace korvane::strandel
