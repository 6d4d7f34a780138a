/*
 * Checks the file that keeps raw backend responses: where it is created, with which modes, how a
 * record is framed, and what opening, closing and failing do. The fixture moves the process into
 * an empty directory of its own, because the tests open the file by relative paths, and catches
 * the process logger's lines. A test takes the date before it opens the file, writes records, then
 * finds the file by its dated name and reads it back. The open file, the working directory, the
 * umask and the logger's output belong to the whole process, so TearDown puts them back after each
 * test.
 */
#include "internal/logging/debug_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/core/time_format.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::logging {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the line feeds as they were written. A file that cannot be opened gives an
// empty string, so the caller's own checks have to notice it.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The first ten characters of the local timestamp are the date, as in "2025-03-01". Local time is
// used because the file names are compared with this date.
std::string today() {
  return core::FormatMillisLocal(
             std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()))
      .substr(0, 10);
}

// The date after `date`: "2025-12-31" gives "2026-01-01".
std::string nextDate(const std::string& date) {
  // The day is added in UTC, where each day has 24 hours; in a local zone a clock change could
  // land on the wrong date.
  const auto midnight = core::ParseRFC3339(date + "T00:00:00Z");
  EXPECT_TRUE(midnight.has_value()) << date;
  return core::FormatRFC3339Nano(midnight.value_or(core::TimePoint{}) + std::chrono::days{1}).substr(0, 10);
}

// The debug files in `dir`, oldest date first: one, or two when midnight passed
// while the test ran. Each is named by a date from `first_date` (taken before the
// first open) on.
std::vector<fs::path> debugFiles(const fs::path& dir, const std::string& first_date) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("backend_debug_") && name.ends_with(".log")) {
      // The prefix "backend_debug_" is 14 characters long, so the date is the ten characters from
      // position 14. Dates written year first compare as text in calendar order.
      EXPECT_GE(name.substr(14, 10), first_date) << name;
      files.push_back(entry.path());
    }
  }
  // The names differ only in their date, so sorting by path sorts by day, and readFiles then joins
  // the records in the order they were written.
  std::sort(files.begin(), files.end());
  return files;
}

std::string readFiles(const std::vector<fs::path>& files) {
  std::string out;
  for (const auto& f : files) out += readFile(f);
  return out;
}

class DebugFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The modes the files are created with are part of what is tested; a umask of
    // 077 in the caller's shell would narrow them.
    old_umask_ = ::umask(022);
    // The process id keeps test processes that run at the same time apart; remove_all clears what
    // an earlier run with the same id may have left.
    dir_ = fs::temp_directory_path() / ("korvane_debug_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
    Get().SetOutput([this](std::string_view line) { logged_ += line; });
  }
  void TearDown() override {
    // Closing comes first, so that no file is open in the directory when it is removed and the
    // next test starts with none.
    CloseDebugFile();
    // The output set in SetUp points at this fixture, so it must be replaced before the fixture is
    // destroyed.
    Get().SetOutput(nullptr);
    // The process has to leave the directory before it is deleted, or it would be left with a
    // working directory that no longer exists.
    fs::current_path(old_);
    fs::remove_all(dir_);
    ::umask(old_umask_);
  }
  fs::path dir_, old_;
  mode_t old_umask_ = 0;
  std::string logged_;
};

TEST_F(DebugFileTest, EmptyDirectoryMeansLogsAndRecordsAreFramed) {
  const std::string date = today();
  ASSERT_TRUE(InitDebugFile("").has_value());
  const auto files = debugFiles(dir_ / "logs", date);
  // Stops the test here if there is no file, since front() on an empty vector is undefined.
  ASSERT_EQ(files.size(), 1u);
  const fs::path& file = files.front();
  // The mask drops the file type and compares only permission bits. With a umask of 022 the group
  // and others can read but not write.
  EXPECT_EQ(fs::status(dir_ / "logs").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_NE(logged_.find("Debug logging enabled: logs/" + file.filename().string()), std::string::npos) << logged_;

  DebugBackendResponse("cesar2", "/dpwholesale/org", R"({"a":1})");
  DebugBackendResponse("cesar2", "/dpwholesale/user", "");
  const std::string content = readFile(file);
  const std::string frame(80, '=');
  // The body {"a":1} is seven bytes long, which is the length the header must give.
  const auto first = content.find("Backend:   cesar2\nEndpoint:  /dpwholesale/org\nBody Length: 7 bytes\n" + frame +
                                  "\n{\"a\":1}\n\n");
  // Searching backwards from position 0 can only match at the very start, so this checks that the
  // file begins with the frame and nothing comes before it.
  EXPECT_EQ(content.rfind(frame + "\nTimestamp: ", 0), 0u) << content;
  EXPECT_NE(first, std::string::npos) << content;
  // An empty body still gets its length line, closing frame and two line feeds.
  EXPECT_TRUE(content.ends_with("Endpoint:  /dpwholesale/user\nBody Length: 0 bytes\n" + frame + "\n\n\n")) << content;
}

TEST_F(DebugFileTest, ReopeningAppendsAndClosedFileTakesNothing) {
  const std::string date = today();
  ASSERT_TRUE(InitDebugFile("nested/dir").has_value());
  DebugBackendResponse("cesar2", "/one", "1");
  CloseDebugFile();
  // Written while the file is closed; the text is looked for at the end to show that it was
  // dropped and not saved up for the next opening.
  DebugBackendResponse("cesar2", "/after-close", "x");
  CloseDebugFile();  // second close is harmless
  ASSERT_TRUE(InitDebugFile("nested/dir").has_value());
  DebugBackendResponse("cesar2", "/two", "2");
  const auto files = debugFiles(dir_ / "nested/dir", date);
  ASSERT_FALSE(files.empty());
  const std::string content = readFiles(files);
  EXPECT_NE(content.find("/one"), std::string::npos);
  EXPECT_NE(content.find("/two"), std::string::npos);
  EXPECT_EQ(content.find("/after-close"), std::string::npos);
}

TEST_F(DebugFileTest, FailuresNameWhatFailed) {
  // A plain file where a parent directory is needed makes the creation fail for any user. Taking
  // away permissions would not stop a test run as root.
  std::ofstream(dir_ / "plainfile") << "x";
  auto dir_err = InitDebugFile("plainfile/sub");
  ASSERT_FALSE(dir_err.has_value());
  EXPECT_TRUE(dir_err.error().Message().starts_with("failed to create debug log directory: "))
      << dir_err.error().Message();

  // A directory in the file's place, today's and tomorrow's in case midnight passes.
  const std::string date = today();
  // The directory carries the exact name the log file would get, so the log directory itself is
  // fine and only opening the file can fail.
  fs::create_directories(dir_ / "ro" / ("backend_debug_" + date + ".log"));
  fs::create_directories(dir_ / "ro" / ("backend_debug_" + nextDate(date) + ".log"));
  auto file_err = InitDebugFile("ro");
  ASSERT_FALSE(file_err.has_value());
  EXPECT_TRUE(file_err.error().Message().starts_with("failed to create debug log file: "))
      << file_err.error().Message();
}

}  // namespace
}  // namespace korvane::logging
