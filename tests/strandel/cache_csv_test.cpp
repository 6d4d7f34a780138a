// The AF34 cache export: fields by position, the number and truth-value rules, and
// the records that are skipped with their warnings.

#include "internal/strandel/cache_csv.hpp"

#include <limits>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/strandel/csv_rows.hpp"

namespace korvane::strandel {
namespace {

using testing::CSVRecord;

// The field is trimmed and must then be a whole decimal number with at most one sign. Anything
// else gives 0 instead of the digits read so far, so "1.5" and "1 000" are 0, not 1. Numbers out
// of range stop at the nearest limit: one above the maximum gives the maximum.
TEST(CacheCSV, Numbers) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The no-break space literal is split before "12" because a hex escape takes in every hex digit
  // that follows, so \xA012 would be read as one escape.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"12", 12},
      {"  12 ", 12},
      {"\t12\n", 12},
      {"\xC2\xA0"
       "12\xC2\xA0",
       12},  // no-break spaces of a spreadsheet export
      {"", 0},
      {"   ", 0},
      {"abc", 0},
      {"1.5", 0},
      {"1 000", 0},
      {"+7", 7},
      {"-7", -7},
      {"+", 0},
      {"--1", 0},
      {"0x1F", 0},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", kMax},
      {"99999999999999999999999", kMax},
      {"-99999999999999999999999", kMin},
  };
  for (const auto& [field, want] : cases) {
    SCOPED_TRACE(field);
    EXPECT_EQ(parseInt(field), want);
  }
}

// Only the word "true" counts, in any case and with blanks around it. Other common forms such as
// "1", "yes" and "t" are false.
TEST(CacheCSV, TruthValues) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"TRUE", true}, {" true ", true}, {"True", true}, {"tRuE", true},   {"1", false},
      {"yes", false}, {"t", false},     {"", false},    {"truee", false}, {"false", false},
  };
  for (const auto& [field, want] : cases) {
    SCOPED_TRACE(field);
    EXPECT_EQ(parseBool(field), want);
  }
}

struct Parsed {
  ParsedCSV csv;
  std::vector<std::string> log;
};

// Runs the parser on a string and keeps its log lines for comparison.
Parsed parse(const std::string& input) {
  Parsed p;
  // Cuts the 20 characters before the message and the one that ends the line, so a line of 25
  // characters leaves 4. A line shorter than 20 would make substr throw. The clock is fixed, so
  // the output does not depend on the time of the run.
  const logging::PlainLogger log([&](std::string_view line) { p.log.emplace_back(line.substr(20, line.size() - 21)); },
                                 [] { return core::TimePoint{}; });
  std::istringstream in(input);
  p.csv = parseCSV(in, "csv", log);
  return p;
}

TEST(CacheCSV, EveryFieldByPosition) {
  // Every field between blanks, the numbers in forms the rules accept.
  const std::vector<std::string> f = {" Storgatan ", "12",      "B",         " Umeå",  "903 25",
                                      " 4711 ",      "NTP-1",   "ON-7",      "se.on7", " 20 ",
                                      "10",          " TRUE ",  "B",         "1",      "Multi User MRC=3 NRC=1",
                                      "Källare",     "1000",    "15",        "10000",  "Gold",
                                      "30",          "UME-KS",  "350-420 m", "KC12",   "P1",
                                      "500",         "7088541", "1720345"};
  const auto p = parse("header\n" + CSVRecord(f) + "\n");
  ASSERT_EQ(p.csv.rows.size(), 1u);
  telia::AF34CacheRow want;
  want.Street = "Storgatan";
  want.StreetNumber = "12";
  want.Entrance = "B";
  want.City = "Umeå";
  want.PostalCode = "903 25";
  want.PointID = "4711";
  want.TWFConnectionPoint = "NTP-1";
  want.TWFONode = "ON-7";
  want.TWFONodeFQN = "se.on7";
  want.TWFDeliveryNormal = 20;
  want.TWFDeliveryFast = 10;
  want.TWFFixedPrice = true;
  want.TWFClass = "B";
  want.TWFCapacityColor = 1;
  want.TWFOffers = "Multi User MRC=3 NRC=1";
  want.TWFWalkway = "Källare";
  want.TWCMaxBandwidth = 1000;
  want.TWCDeliveryTime = 15;
  want.EthSEMaxBandwidth = 10000;
  want.EthSEMaxSLA = "Gold";
  want.EthSEDeliveryTime = 30;
  want.CopperCoverageArea = "UME-KS";
  want.CopperLineLength = "350-420 m";
  want.CopperCabinet = "KC12";
  want.CopperPeriod = "P1";
  want.IPSEMaxBandwidth = 500;
  want.CoordX = 7088541;
  want.CoordY = 1720345;
  want.Source = "csv";
  // Comparing the whole row also catches a value that lands in a field not set above.
  EXPECT_EQ(p.csv.rows[0], want);
  EXPECT_TRUE(p.log.empty());
}

TEST(CacheCSV, SkippedRecordsAndTheirWarnings) {
  const std::string input = "street,number,entrance,city,...\n" +          // 1: header, unread
                            CSVRecord(testing::Fields("P1")) + "\n" +      // 2
                            CSVRecord(testing::Fields("P2", 27)) + "\n" +  // 3: 27 fields
                            CSVRecord(testing::Fields("P3", 30)) + "\n" +  // 4: 30 fields, extra ignored
                            CSVRecord(testing::Fields("  ")) + "\n" +      // 5: blank point id
                            "a,b\"c\n" +                                   // 6: malformed
                            CSVRecord(testing::Fields("P7", 28, "Åvägen", "Örebro")) + "\n";  // 7
  const auto p = parse(input);
  ASSERT_EQ(p.csv.rows.size(), 3u);
  EXPECT_EQ(p.csv.rows[0].PointID, "P1");
  EXPECT_EQ(p.csv.rows[1].PointID, "P3");
  EXPECT_EQ(p.csv.rows[1].CoordY, p.csv.rows[0].CoordY);  // the 29th and 30th fields change nothing
  EXPECT_EQ(p.csv.rows[2].Street, "Åvägen");
  EXPECT_EQ(p.csv.rows[2].City, "Örebro");
  EXPECT_EQ(p.csv.skipped, 2);
  EXPECT_EQ(p.csv.unreadable, 1);
  // The blank point id is shown as "", so it was trimmed before the check. Columns count from 1:
  // in a,b"c the quote is the fourth character.
  EXPECT_EQ(p.log, (std::vector<std::string>{
                       "line 3: only 27 columns (need 28, skipping)",
                       "line 5: missing required field (point_id=\"\" street=\"Storgatan\" city=\"Umeå\", skipping)",
                       "line 6: csv read error: parse error on line 6, column 4: bare \" in non-quoted-field "
                       "(skipping)",
                   }));
}

TEST(CacheCSV, QuotedFieldsInARow) {
  auto f = testing::Fields("P1");
  // A comma or a line break inside a quoted field belongs to the value. The second record must
  // still be read as its own row after one that spans two lines.
  f[0] = "Kvarn, gatan";
  f[3] = "Väs\nterås";
  const auto p = parse("h\n" + CSVRecord(f) + "\n" + CSVRecord(testing::Fields("P2")) + "\n");
  ASSERT_EQ(p.csv.rows.size(), 2u);
  EXPECT_EQ(p.csv.rows[0].Street, "Kvarn, gatan");
  EXPECT_EQ(p.csv.rows[0].City, "Väs\nterås");
  EXPECT_EQ(p.csv.rows[1].PointID, "P2");
}

// A missing header is only a warning here and gives an empty result, whereas the address import
// ends with a failure on an empty file.
TEST(CacheCSV, EmptyInput) {
  const auto p = parse("");
  EXPECT_TRUE(p.csv.rows.empty());
  EXPECT_EQ(p.csv.skipped, 0);
  EXPECT_EQ(p.csv.unreadable, 0);
  EXPECT_EQ(p.log, std::vector<std::string>{"warn: could not read CSV header: EOF"});
}

}  // namespace
}  // namespace korvane::strandel
