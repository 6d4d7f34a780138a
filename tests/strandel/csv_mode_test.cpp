// The CSV mode end to end against the test database: the summary, the dry run's
// sample, batches with their progress lines, and a batch that fails.

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/strandel/cache_table.hpp"
#include "tests/strandel/csv_rows.hpp"
#include "tests/strandel/harness.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::strandel {
namespace {

using ::testing::HasSubstr;
using testing::CSVExport;
using testing::CSVRecord;
using testing::Fields;
using testing::Harness;
using testing::WriteTempFile;

class CSVMode : public ::testing::Test {
 protected:
  void SetUp() override { h_.env = {"DATABASE_URL=" + testsupport::TestDatabase().URL()}; }

  std::int64_t count() { return table_.Count(); }
  std::optional<telia::AF34CacheRow> row(const std::string& point_id) { return table_.Row(point_id); }

  testing::CacheTable table_;
  Harness h_;
};

TEST_F(CSVMode, DryRunPrintsTheSampleAndTouchesNoDatabase) {
  auto bare = Fields("P-2");
  for (std::size_t i = 6; i < bare.size(); ++i) bare[i] = "";
  bare[3] = "Umeå\x1b[2J";  // a terminal escape in outside text
  const std::string path =
      WriteTempFile("dry.csv", "header\n" + CSVRecord(Fields("P-1")) + "\n" + CSVRecord(bare) + "\n");
  h_.env = {};  // no database at all
  ASSERT_EQ(h_.Run({"-file", path, "-dry-run"}), 0) << h_.Log();
  EXPECT_EQ(h_.Out(),
            "Parsed 2 rows  (0 skipped, 0 parse errors)\n"
            "\n"
            "Sample (2 of 2 rows):\n"
            "  point_id=P-1           Storgatan 12 B Umeå  twf=[oNode=ON-7 fqn=se.on7 delivNorm=20]  "
            "copper=[stn=UME-KS len=350 m]\n"
            "  point_id=P-2           Storgatan 12 B Umeå?[2J  twf=[-]  copper=[-]\n");
  EXPECT_EQ(h_.Log(), "");
}

TEST_F(CSVMode, DryRunCountsEveryRowAndShowsThree) {
  const std::string path = WriteTempFile("many.csv", CSVExport(7));
  ASSERT_EQ(h_.Run({"-file", path, "-dry-run"}), 0);
  EXPECT_THAT(h_.Out(), HasSubstr("Parsed 7 rows  (0 skipped, 0 parse errors)\n\nSample (3 of 7 rows):\n"));
  EXPECT_THAT(h_.Out(), HasSubstr("point_id=P3 "));
  EXPECT_THAT(h_.Out(), ::testing::Not(HasSubstr("point_id=P4 ")));
  EXPECT_EQ(count(), 0);
}

TEST_F(CSVMode, BatchesOfFiveHundred) {
  const std::string path = WriteTempFile("rows.csv", CSVExport(1201));
  ASSERT_EQ(h_.Run({"-file", path, "-batch", "500", "-source", "export-2025"}), 0) << h_.Log();
  EXPECT_EQ(h_.Out(),
            "Parsed 1201 rows  (0 skipped, 0 parse errors)\n"
            "  upserted 500/1201\n"
            "  upserted 1000/1201\n"
            "  upserted 1201/1201\n"
            "Done. Upserted 1201 rows.\n"
            "Table now holds 1201 rows total.\n");
  EXPECT_EQ(count(), 1201);
  const auto stored = row("P1201");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Source, "export-2025");
  EXPECT_EQ(stored->City, "Umeå");
  EXPECT_EQ(stored->TWFONode, "ON-7");
  EXPECT_TRUE(stored->TWFFixedPrice);
  EXPECT_EQ(stored->CoordX, 7088541);
}

// A Latin-1 byte in the third batch: the server refuses the row. The count printed
// is where an operator can resume: the rolled-back rows are not in it.
TEST_F(CSVMode, AFailingRowInTheThirdBatch) {
  std::string csv = "header\n";
  for (int i = 1; i <= 1201; ++i) {
    const std::string city = i == 1100 ? "Ume\xE5" : "Umeå";
    csv += CSVRecord(Fields("P" + std::to_string(i), 28, "Storgatan", city)) + "\n";
  }
  const std::string path = WriteTempFile("bad.csv", csv);
  EXPECT_EQ(h_.Run({"-file", path, "-batch", "500"}), 1);
  EXPECT_EQ(h_.Out(),
            "Parsed 1201 rows  (0 skipped, 0 parse errors)\n"
            "  upserted 500/1201\n"
            "  upserted 1000/1201\n");
  ASSERT_EQ(h_.LogLines().size(), 1u);
  EXPECT_THAT(h_.LogLines()[0], ::testing::StartsWith("upsert failed after 1000 rows: upsert point_id=P1100: "));
  EXPECT_EQ(count(), 1000);
  EXPECT_TRUE(row("P1000"));
  EXPECT_FALSE(row("P1001"));  // the failing batch is rolled back whole
}

TEST_F(CSVMode, EmptyFileStillOpensTheDatabase) {
  const std::string path = WriteTempFile("empty.csv", "");
  ASSERT_EQ(h_.Run({"-file", path}), 0) << h_.Log();
  EXPECT_EQ(h_.LogLines(), std::vector<std::string>{"warn: could not read CSV header: EOF"});
  EXPECT_EQ(h_.Out(),
            "Parsed 0 rows  (0 skipped, 0 parse errors)\n"
            "Done. Upserted 0 rows.\n"
            "Table now holds 0 rows total.\n");
}

TEST_F(CSVMode, FatalTexts) {
  {
    SCOPED_TRACE("missing file");
    Harness h;
    h.env = h_.env;
    EXPECT_EQ(h.Run({"-file", "/nonexistent/af34.csv"}), 1);
    EXPECT_EQ(h.LogLines(), std::vector<std::string>{"open /nonexistent/af34.csv: No such file or directory"});
  }
  {
    SCOPED_TRACE("unreachable database after the parse");
    Harness h;
    h.env = {"DATABASE_URL=postgres://nobody@127.0.0.1:1/none"};
    EXPECT_EQ(h.Run({"-file", WriteTempFile("x.csv", CSVExport(2))}), 1);
    EXPECT_EQ(h.Out(), "Parsed 2 rows  (0 skipped, 0 parse errors)\n");
    ASSERT_EQ(h.LogLines().size(), 1u);
    EXPECT_THAT(h.LogLines()[0], ::testing::StartsWith("ping db: "));
  }
}

// Input that cannot be read twice (a pipe) is kept in memory instead.
TEST_F(CSVMode, PipeInput) {
  const std::string dir = WriteTempFile("unused", "");
  const std::string fifo = dir + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(fifo) << CSVExport(3); });
  const int status = h_.Run({"-file", fifo, "-batch", "2"});
  writer.join();
  ASSERT_EQ(status, 0) << h_.Log();
  EXPECT_EQ(h_.Out(),
            "Parsed 3 rows  (0 skipped, 0 parse errors)\n"
            "  upserted 2/3\n"
            "  upserted 3/3\n"
            "Done. Upserted 3 rows.\n"
            "Table now holds 3 rows total.\n");
}

}  // namespace
}  // namespace korvane::strandel
