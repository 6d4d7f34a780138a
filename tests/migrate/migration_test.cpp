// Choosing files: which entries of the directory are migrations, their order, what the
// baseline marks, the checksum and the status listing.
#include "internal/migrate/migration.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "internal/migrate/status.hpp"
#include "tests/migrate/temp_dir.hpp"

namespace korvane::migrate {
namespace {

std::vector<std::string> names(const std::vector<Migration>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.filename);
  return out;
}

// Entries made in memory: nothing is written under /m, and the three fields are filename, path and
// content.
std::vector<Migration> migrations(std::initializer_list<const char*> list) {
  std::vector<Migration> out;
  for (const char* name : list) out.push_back(Migration{name, std::string("/m/") + name, "SELECT 1;"});
  return out;
}

TEST(FindPendingMigrationsTest, Table) {
  struct Case {
    const char* label;
    std::vector<const char*> files;
    // Filename mapped to checksum. The checksums here match no content, yet 002_b.sql is left out:
    // the name alone decides.
    AppliedMigrations applied;
    // Sorted by bytes: '1' comes before '2', so 10_x.sql precedes 2_y.sql, and numbers need
    // leading zeros to run in numeric order.
    std::vector<std::string> want;
  } cases[] = {
      {"only .sql files that are not directories, in name order",
       {"002_b.sql", "001_a.sql", "notes.txt", "003_c.SQL", "README"},
       {},
       {"001_a.sql", "002_b.sql"}},
      {"byte order, not numeric", {"2_y.sql", "10_x.sql"}, {}, {"10_x.sql", "2_y.sql"}},
      {"upper case before lower case", {"b.sql", "B.sql", "a.sql"}, {}, {"B.sql", "a.sql", "b.sql"}},
      {"applied files are left out",
       {"001_a.sql", "002_b.sql", "003_c.sql"},
       {{"002_b.sql", "x"}, {"gone.sql", "y"}},
       {"001_a.sql", "003_c.sql"}},
      {"empty directory", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // The content repeats the name, so the loop below notices content that was paired with the
    // wrong file.
    for (const char* f : c.files) dir.Write(f, std::string("-- ") + f + "\n");
    // Has the right suffix but is a directory, so no case may list it, not even the one without
    // files.
    std::filesystem::create_directory(dir.Path() / "x.sql");
    auto got = findPendingMigrations(dir.Path(), c.applied);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(names(*got), c.want);
    for (const auto& m : *got) {
      EXPECT_EQ(m.path, (dir.Path() / m.filename).string());
      EXPECT_EQ(m.content, "-- " + m.filename + "\n");
    }
  }
}

TEST(FindPendingMigrationsTest, Errors) {
  TempDir dir;
  const auto missing = dir.Path() / "nowhere";
  auto got = findPendingMigrations(missing, {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "cannot read migrations directory " + missing.string() + ": open " +
                                       missing.string() + ": No such file or directory");

  // A pending file that cannot be read (a link to nothing) fails the listing.
  dir.Write("001_a.sql", "SELECT 1;");
  // The link is a directory entry, but opening it fails because its target does not exist; this
  // holds for root too, which file permissions would not stop.
  std::filesystem::create_symlink(dir.Path() / "absent", dir.Path() / "002_b.sql");
  // 001_a.sql can be read, yet the result is the error alone and no partial list.
  got = findPendingMigrations(dir.Path(), {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(),
            "cannot read 002_b.sql: open " + (dir.Path() / "002_b.sql").string() + ": No such file or directory");

  // The same file, already applied, is not read at all.
  got = findPendingMigrations(dir.Path(), {{"002_b.sql", "x"}});
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(names(*got), std::vector<std::string>{"001_a.sql"});
}

TEST(SelectBaselineTargetsTest, Table) {
  // The selector sees pending files alone, so it cannot tell an applied cut-off from an unknown
  // one; the message names both.
  const auto pending = migrations({"001_a.sql", "002_b.sql", "003_c.sql"});
  struct Case {
    // Inclusive and matched by the whole name: 002_b.sql selects the first two files, 002_b none.
    // Empty means no limit.
    const char* cutoff;
    std::vector<std::string> want;
    // Null for the cases that succeed. A line feed in the name is written as \n, so the message
    // stays on one line.
    const char* err;
  } cases[] = {
      {"", {"001_a.sql", "002_b.sql", "003_c.sql"}, nullptr},
      {"001_a.sql", {"001_a.sql"}, nullptr},
      {"002_b.sql", {"001_a.sql", "002_b.sql"}, nullptr},
      {"003_c.sql", {"001_a.sql", "002_b.sql", "003_c.sql"}, nullptr},
      {"002_b", {}, "baseline cutoff \"002_b\" not found in migrations directory (or already applied)"},
      {"000_applied.sql",
       {},
       "baseline cutoff \"000_applied.sql\" not found in migrations directory (or already applied)"},
      {"002_b.sql\n", {}, "baseline cutoff \"002_b.sql\\n\" not found in migrations directory (or already applied)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cutoff);
    auto got = selectBaselineTargets(pending, c.cutoff);
    if (c.err != nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.err);
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(names(*got), c.want);
    }
  }
  // Nothing pending and no cut-off is a success with an empty list, not an error.
  auto none = selectBaselineTargets({}, "");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(ChecksumTest, SHA256Hex) {
  EXPECT_EQ(checksumOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(checksumOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PrintStatusTest, Table) {
  struct Case {
    const char* label;
    // Rows are printed sorted by filename whatever order they are given in here; the pending list
    // keeps its own order.
    AppliedMigrations applied;
    std::vector<Migration> pending;
    // The closing line about being up to date appears just when nothing is pending.
    const char* want;
  } cases[] = {
      {"nothing at all", {}, {}, "Applied migrations: 0\nPending migrations: 0\nDatabase is up to date.\n"},
      {"applied rows whose files are gone still count",
       {{"002_b.sql", "c2"}, {"001_a.sql", "c1"}},
       {},
       "Applied migrations: 2\n  [applied] 001_a.sql\n  [applied] 002_b.sql\nPending migrations: 0\n"
       "Database is up to date.\n"},
      {"pending in list order",
       {{"001_a.sql", "c1"}},
       migrations({"002_b.sql", "003_c.sql"}),
       "Applied migrations: 1\n  [applied] 001_a.sql\nPending migrations: 2\n  [pending] 002_b.sql\n"
       "  [pending] 003_c.sql\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::ostringstream out;
    printStatus(out, c.applied, c.pending);
    EXPECT_EQ(out.str(), c.want);
  }
}

}  // namespace
}  // namespace korvane::migrate
