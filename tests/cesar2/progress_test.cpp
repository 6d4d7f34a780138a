// Progress lines of long downloads, on an injected clock: nothing for a download
// of 59 s, one progress line and one summary for one of 61 s that keeps delivering.
#include "internal/backend/cesar2/progress.hpp"

#include <gtest/gtest.h>

#include "tests/cesar2/log_capture.hpp"

namespace korvane::cesar2 {
namespace {

using namespace std::chrono_literals;
using Clock = DownloadProgress::Clock;

// Drives a DownloadProgress through simulated downloads and checks the log lines it leaves. The
// fixture owns the time: make() builds an object whose clock reads now_, each test moves now_ on
// from t0_ between calls, and logs_ collects what is written meanwhile. The calls run in the order
// Start, OnBytes, Finish, after which entries are looked up by message text.
class ProgressTest : public ::testing::Test {
 protected:
  DownloadProgress make() {
    return DownloadProgress("/dpwholesale/area-nodes/org/57?include-geometry=true", 60s, [this] { return now_; });
  }
  Clock::time_point t0_ = Clock::time_point{} + 1000h;
  Clock::time_point now_ = t0_;
  LogCapture logs_;
};

TEST_F(ProgressTest, ShortDownloadIsSilent) {
  auto p = make();
  p.Start(t0_);
  for (int s = 1; s <= 59; ++s) {
    now_ = t0_ + std::chrono::seconds(s);
    // The argument is the running total, not the size of one chunk: s MiB after s seconds.
    p.OnBytes(static_cast<std::uint64_t>(s) * 1024 * 1024);
  }
  p.Finish();
  EXPECT_TRUE(logs_.With("Bulk download progress").empty());
  EXPECT_TRUE(logs_.With("Bulk download complete").empty());
}

TEST_F(ProgressTest, LongDownloadLogsProgressAndSummary) {
  auto p = make();
  p.Start(t0_);
  for (int s = 1; s <= 61; ++s) {
    now_ = t0_ + std::chrono::seconds(s);
    p.OnBytes(static_cast<std::uint64_t>(s) * 1024 * 1024);
  }
  p.Finish();
  const auto progress = logs_.With("Bulk download progress");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0]["level"], "info");
  EXPECT_EQ(progress[0]["backend"], "cesar2");
  EXPECT_EQ(progress[0]["endpoint"], "/dpwholesale/area-nodes/org/57?include-geometry=true");
  // The line is written by the call at 60 s, so it holds 60 MiB; the call at 61 s comes too soon
  // for a second line.
  EXPECT_EQ(progress[0]["bytes_read"], 60 * 1024 * 1024);
  EXPECT_EQ(progress[0]["mb_read"], "60.00 MB");
  EXPECT_EQ(progress[0]["elapsed"], "1m0s");
  EXPECT_EQ(progress[0]["speed"], "1024.0 KB/s");

  const auto done = logs_.With("Bulk download complete");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["total_bytes"], 61 * 1024 * 1024);
  EXPECT_EQ(done[0]["total_size"], "61.00 MB");
  EXPECT_EQ(done[0]["total_time"], "1m1s");
  EXPECT_EQ(done[0]["avg_speed"], "1024.0 KB/s");
}

TEST_F(ProgressTest, ExactlySixtySecondsHasNoSummaryAndNoBytesNoProgress) {
  auto p = make();
  p.Start(t0_);
  // The summary needs more than 60 s, while a progress line is already due at 60 s, so only the
  // zero byte count holds that one back.
  now_ = t0_ + 60s;
  p.OnBytes(0);  // nothing new: no line
  p.Finish();
  EXPECT_TRUE(logs_.With("Bulk download progress").empty());
  EXPECT_TRUE(logs_.With("Bulk download complete").empty());
}

TEST(ProgressFormatTest, Texts) {
  EXPECT_EQ(formatMegabytes(1572864), "1.50 MB");
  EXPECT_EQ(formatSpeed(1536, 1s), "1.5 KB/s");
  EXPECT_EQ(formatSpeed(1536, 0s), "0.0 KB/s");
}

}  // namespace
}  // namespace korvane::cesar2
