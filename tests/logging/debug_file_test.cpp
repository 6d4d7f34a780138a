#include "internal/logging/debug_file.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/core/time_format.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::logging {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string today() {
  return core::FormatMillisLocal(
             std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()))
      .substr(0, 10);
}

class DebugFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvane_debug_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
    Get().SetOutput([this](std::string_view line) { logged_ += line; });
  }
  void TearDown() override {
    CloseDebugFile();
    Get().SetOutput(nullptr);
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path dir_, old_;
  std::string logged_;
};

TEST_F(DebugFileTest, EmptyDirectoryMeansLogsAndRecordsAreFramed) {
  ASSERT_TRUE(InitDebugFile("").has_value());
  const fs::path file = dir_ / "logs" / ("backend_debug_" + today() + ".log");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(dir_ / "logs").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_NE(logged_.find("Debug logging enabled: logs/backend_debug_" + today() + ".log"), std::string::npos);

  DebugBackendResponse("cesar2", "/dpwholesale/org", R"({"a":1})");
  DebugBackendResponse("cesar2", "/dpwholesale/user", "");
  const std::string content = readFile(file);
  const std::string frame(80, '=');
  const auto first = content.find("Backend:   cesar2\nEndpoint:  /dpwholesale/org\nBody Length: 7 bytes\n" +
                                  frame + "\n{\"a\":1}\n\n");
  EXPECT_EQ(content.rfind(frame + "\nTimestamp: ", 0), 0u) << content;
  EXPECT_NE(first, std::string::npos) << content;
  // An empty body still gets its length line, closing frame and two line feeds.
  EXPECT_TRUE(content.ends_with("Endpoint:  /dpwholesale/user\nBody Length: 0 bytes\n" + frame + "\n\n\n"))
      << content;
}

TEST_F(DebugFileTest, ReopeningAppendsAndClosedFileTakesNothing) {
  ASSERT_TRUE(InitDebugFile("nested/dir").has_value());
  DebugBackendResponse("cesar2", "/one", "1");
  CloseDebugFile();
  DebugBackendResponse("cesar2", "/after-close", "x");
  CloseDebugFile();  // second close is harmless
  ASSERT_TRUE(InitDebugFile("nested/dir").has_value());
  DebugBackendResponse("cesar2", "/two", "2");
  const std::string content = readFile(dir_ / "nested/dir" / ("backend_debug_" + today() + ".log"));
  EXPECT_NE(content.find("/one"), std::string::npos);
  EXPECT_NE(content.find("/two"), std::string::npos);
  EXPECT_EQ(content.find("/after-close"), std::string::npos);
}

TEST_F(DebugFileTest, FailuresNameWhatFailed) {
  std::ofstream(dir_ / "plainfile") << "x";
  auto dir_err = InitDebugFile("plainfile/sub");
  ASSERT_FALSE(dir_err.has_value());
  EXPECT_TRUE(dir_err.error().Message().starts_with("failed to create debug log directory: ")) << dir_err.error().Message();

  fs::create_directories(dir_ / "ro");
  fs::create_directories(dir_ / "ro" / ("backend_debug_" + today() + ".log"));  // a directory in the file's place
  auto file_err = InitDebugFile("ro");
  ASSERT_FALSE(file_err.has_value());
  EXPECT_TRUE(file_err.error().Message().starts_with("failed to create debug log file: ")) << file_err.error().Message();
}

}  // namespace
}  // namespace korvane::logging
