// What an operator's log holds when standard output is a file: each line as soon
// as it is printed, a batch's progress line as soon as its transaction committed,
// and a fatal line on standard error after the progress lines, never inside one.

#include <mutex>
#include <regex>
#include <sstream>
#include <streambuf>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "internal/strandel/batch_upsert.hpp"
#include "tests/strandel/cache_table.hpp"
#include "tests/strandel/csv_rows.hpp"
#include "tests/strandel/harness.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::strandel {
namespace {

using testing::CSVExport;
using testing::CSVRecord;
using testing::Fields;
using testing::WriteTempFile;

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::map<std::string, std::string> programEnv() {
  return {{"DATABASE_URL", testsupport::TestDatabase().URL()}, {"TZ", "UTC"}};
}

// The import's second batch waits on a row the test holds: what was printed
// before it is in the file while the program still runs.
TEST(ProgramOutput, LinesReachAFileWhileTheImportRuns) {
  testing::CacheTable table;
  const std::string csv = WriteTempFile("six.csv", CSVExport(6));
  const std::string out = WriteTempFile("out.txt", "");
  pqxx::connection lock_conn(testsupport::TestDatabase().ConnectionString());
  pqxx::work lock(lock_conn);
  lock.exec0(
      "INSERT INTO telia_af34_cache (street, street_number, entrance, city, point_id, source) "
      "VALUES ('Låst', '1', '', 'Umeå', 'P3', 'test')");

  testsupport::ChildProcess p(STRANDEL_BINARY, {"-file", csv, "-batch", "2"}, programEnv(), out);
  const std::string held = "Parsed 6 rows  (0 skipped, 0 parse errors)\n  upserted 2/6\n";
  EXPECT_TRUE(testsupport::Eventually([&] { return p.Out() == held; })) << p.Out();
  EXPECT_TRUE(p.Running());
  EXPECT_EQ(table.Count(), 2);
  lock.abort();
  EXPECT_EQ(p.Wait(std::chrono::minutes(2)), 0) << p.Out();
  EXPECT_EQ(p.Out(), held +
                         "  upserted 4/6\n"
                         "  upserted 6/6\n"
                         "Done. Upserted 6 rows.\n"
                         "Table now holds 6 rows total.\n");
}

// Standard output and error in one file, more progress than one stdio buffer holds,
// then a row the server refuses: every line whole, the fatal line last.
TEST(ProgramOutput, TheFatalLineFollowsWholeProgressLines) {
  testing::CacheTable table;
  constexpr int kGood = 400;
  std::string text = "header\n";
  for (int i = 1; i <= kGood + 1; ++i) {
    text += CSVRecord(Fields("P" + std::to_string(i), 28, "Storgatan", i > kGood ? "Ume\xE5" : "Umeå")) + "\n";
  }
  const std::string csv = WriteTempFile("bad.csv", text);
  const std::string out = WriteTempFile("out.txt", "");
  testsupport::ChildProcess p(STRANDEL_BINARY, {"-file", csv, "-batch", "1"}, programEnv(), out);
  ASSERT_EQ(p.Wait(std::chrono::minutes(2)), 1) << p.Out();

  const auto lines = splitLines(p.Out());
  ASSERT_EQ(lines.size(), kGood + 2u) << p.Out();
  EXPECT_EQ(lines[0], "Parsed 401 rows  (0 skipped, 0 parse errors)");
  for (int i = 1; i <= kGood; ++i) {
    ASSERT_EQ(lines[i], fmt::format("  upserted {}/401", i));
  }
  const std::regex fatal_line(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d upsert failed after 400 rows: )");
  EXPECT_TRUE(std::regex_search(lines.back(), fatal_line)) << lines.back();
  EXPECT_EQ(table.Count(), kGood);
}

// An output stream the writing thread and the test may use at once.
class SharedSink : public std::streambuf {
 public:
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 protected:
  int overflow(int c) override {
    if (c != traits_type::eof()) {
      std::lock_guard lock(mu_);
      text_.push_back(static_cast<char>(c));
    }
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mu_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::mutex mu_;  // guards text_
  std::string text_;
};

telia::AF34CacheRow cacheRow(const std::string& point_id) {
  telia::AF34CacheRow row;
  row.PointID = point_id;
  row.Street = "Storgatan";
  row.City = "Umeå";
  row.Source = "test";
  return row;
}

// The writer is left with one full batch and no further call: its line comes
// once the batch has committed, not with the next batch.
TEST(BatchUpserterOutput, ABatchLineFollowsItsCommitAtOnce) {
  testing::CacheTable table;
  SharedSink sink;
  std::ostream out(&sink);
  const core::Context ctx = core::Context::Background();
  BatchUpserter writer(ctx, table.Store(), 2, 3, out);
  ASSERT_TRUE(writer.Add(cacheRow("P1")));
  ASSERT_TRUE(writer.Add(cacheRow("P2")));
  ASSERT_TRUE(testsupport::Eventually([&] { return sink.Text() == "  upserted 2/3\n"; })) << sink.Text();
  EXPECT_EQ(table.Count(), 2);  // the line follows the commit
  ASSERT_TRUE(writer.Add(cacheRow("P3")));
  ASSERT_TRUE(writer.Finish());
  EXPECT_EQ(sink.Text(), "  upserted 2/3\n  upserted 3/3\n");
  EXPECT_EQ(writer.Committed(), 3);
}

}  // namespace
}  // namespace korvane::strandel
