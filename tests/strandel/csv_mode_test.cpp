// The CSV mode end to end against the test database: the summary, the dry run's
// sample, batches with their progress lines, and a batch that fails.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pqxx/pqxx>

#include "tests/strandel/cache_table.hpp"
#include "tests/strandel/csv_rows.hpp"
#include "tests/strandel/harness.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/silent_server.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::strandel {
namespace {

using testing::CSVExport;
using testing::CSVRecord;
using testing::Fields;
using testing::Harness;
using ::testing::HasSubstr;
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

// The same in the second batch: the third, read while the second was being
// written, is never written.
TEST_F(CSVMode, AFailingRowInTheSecondBatchStopsBeforeTheThird) {
  std::string csv = "header\n";
  for (int i = 1; i <= 1201; ++i) {
    const std::string city = i == 700 ? "Ume\xE5" : "Umeå";
    csv += CSVRecord(Fields("P" + std::to_string(i), 28, "Storgatan", city)) + "\n";
  }
  const std::string path = WriteTempFile("bad2.csv", csv);
  EXPECT_EQ(h_.Run({"-file", path, "-batch", "500"}), 1);
  EXPECT_EQ(h_.Out(),
            "Parsed 1201 rows  (0 skipped, 0 parse errors)\n"
            "  upserted 500/1201\n");
  ASSERT_EQ(h_.LogLines().size(), 1u);
  EXPECT_THAT(h_.LogLines()[0], ::testing::StartsWith("upsert failed after 500 rows: upsert point_id=P700: "));
  EXPECT_EQ(count(), 500);
  EXPECT_TRUE(row("P500"));
  EXPECT_FALSE(row("P501"));
  EXPECT_FALSE(row("P1001"));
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
  {
    SCOPED_TRACE("a database that accepts the connection and never answers");
    testsupport::SilentServer silent;
    Harness h;
    h.env = {"DATABASE_URL=postgres://nobody@127.0.0.1:" + std::to_string(silent.Port()) + "/none?sslmode=disable"};
    EXPECT_EQ(h.Run({"-file", WriteTempFile("y.csv", CSVExport(2))}), 1);
    EXPECT_GT(silent.Accepted(), 0);
    ASSERT_EQ(h.LogLines().size(), 1u);
    EXPECT_EQ(h.LogLines()[0], "ping db: no answer from 127.0.0.1:" + std::to_string(silent.Port()) + " within 15s");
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

// A batch size far beyond the file reserves nothing for rows that never come: the
// whole file is one transaction.
TEST_F(CSVMode, ABatchLargerThanAnyFileIsOneTransaction) {
  const std::string path = WriteTempFile("two.csv", CSVExport(2));
  for (const std::string batch : {"100000000", "9223372036854775807"}) {
    SCOPED_TRACE(batch);
    Harness h;
    h.env = h_.env;
    ASSERT_EQ(h.Run({"-file", path, "-batch", batch}), 0) << h.Log();
    EXPECT_EQ(h.Out(),
              "Parsed 2 rows  (0 skipped, 0 parse errors)\n"
              "  upserted 2/2\n"
              "Done. Upserted 2 rows.\n"
              "Table now holds 2 rows total.\n");
  }
}

// The file is edited while the import is between its passes' batches: the third
// batch's write is held up by a row lock of the test, the file is changed behind the
// reader's buffer, then the lock goes. The import writes only batches that hold
// what the first pass read, and names the committed count.
TEST_F(CSVMode, AFileEditedDuringTheImportStopsBeforeTheFirstChangedBatch) {
  constexpr int kRows = 20000;
  const auto exportWith = [](int rows, int first_edited) {
    std::string csv = "street,street_number,entrance,city,postal_code,point_id\n";
    for (int i = 1; i <= rows; ++i) {
      // "Edså" has as many bytes as "Umeå": the file keeps its size and its count.
      csv += CSVRecord(Fields("P" + std::to_string(i), 28, "Storgatan", i >= first_edited ? "Edså" : "Umeå")) + "\n";
    }
    return csv;
  };
  const std::string original = exportWith(kRows, kRows + 1);
  struct Case {
    std::string name;
    std::function<void(const std::string& path)> edit;
    std::int64_t committed;
  };
  const Case cases[] = {
      {"the last rows' city rewritten in place",
       [&](const std::string& path) {
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         f << exportWith(kRows, 15001);
       },
       15000},
      {"700 records appended",
       [&](const std::string& path) {
         std::string more;
         for (int i = kRows + 1; i <= kRows + 700; ++i) more += CSVRecord(Fields("P" + std::to_string(i))) + "\n";
         std::ofstream(path, std::ios::app | std::ios::binary) << more;
       },
       20000},
      {"cut at a batch boundary",
       [&](const std::string& path) { std::filesystem::resize_file(path, exportWith(19500, kRows + 1).size()); },
       19500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ExecSQL("TRUNCATE telia_af34_cache");
    const std::string path = WriteTempFile("edited.csv", original);
    pqxx::connection lock_conn(testsupport::TestDatabase().ConnectionString());
    pqxx::work lock(lock_conn);
    lock.exec0(
        "INSERT INTO telia_af34_cache (street, street_number, entrance, city, point_id, source) "
        "VALUES ('Låst', '1', '', 'Umeå', 'P1500', 'test')");

    Harness h;
    h.env = h_.env;
    int status = -1;
    std::thread import([&] { status = h.Run({"-file", path, "-batch", "500"}); });
    const bool held = testsupport::Eventually([&] { return count() == 1000; }, std::chrono::minutes(2));
    c.edit(path);
    lock.abort();
    import.join();
    ASSERT_TRUE(held);

    EXPECT_EQ(status, 1) << h.Out();
    ASSERT_EQ(h.LogLines().size(), 1u) << h.Log();
    EXPECT_EQ(h.LogLines()[0], fmt::format("upsert failed after {} rows: {} changed while it was being imported "
                                           "(rows from {} on differ from the first read)",
                                           c.committed, path, c.committed + 1));
    EXPECT_EQ(count(), c.committed);
    pqxx::nontransaction q(lock_conn);
    EXPECT_EQ(q.exec1("SELECT count(*) FROM telia_af34_cache WHERE city <> 'Umeå'")[0].as<int>(), 0);
  }
}

}  // namespace
}  // namespace korvane::strandel
