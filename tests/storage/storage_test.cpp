// Making a Storage (with and without retries), sharing and closing its pool, and
// the health probe.

#include "internal/storage/storage.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/logging/logging.hpp"
#include "tests/support/database_settings.hpp"

namespace korvane::storage {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

config::DatabaseConfig testDatabase() {
  config::DatabaseConfig settings = testsupport::TestDatabaseSettings();
  settings.MaxConnections = 4;
  settings.MaxIdleConnections = 2;
  return settings;
}

// A loopback socket bound and then listening or not: with `listening` a server
// that takes the connection and never answers, without it a refused port.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays zero, so the kernel picks a free port at bind, and getsockname then reads
    // back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (listening) {
      // The kernel completes handshakes for a listening socket without an accept call, so a client
      // connects and then waits for a reply that nobody sends.
      listen(fd_, 16);
    }
  }
  ~LoopbackPort() { close(fd_); }
  // A copy would close the same descriptor a second time.
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Points the test settings at another port and leaves the host as it is, so that host has to
// resolve to loopback for a LoopbackPort to be reached. The password is a marker that a test can
// look for in error messages.
config::DatabaseConfig serverAt(int port) {
  config::DatabaseConfig settings = testDatabase();
  settings.Port = port;
  settings.Password = "hunter2";
  return settings;
}

TEST(StorageTest, NewPingsAndServes) {
  auto storage = Storage::New(testDatabase());
  ASSERT_TRUE(storage.has_value()) << storage.error().Message();
  // The connection used for the ping stays open in the pool.
  EXPECT_EQ(storage->DB().GetStats().open, 1);
  EXPECT_TRUE(storage->Health(core::Context::Background()).has_value());
  EXPECT_TRUE(storage->Close().has_value());
}

TEST(StorageTest, NewFailsWhenTheServerRefuses) {
  LoopbackPort refused(false);
  auto storage = Storage::New(serverAt(refused.port()));
  ASSERT_FALSE(storage.has_value());
  EXPECT_THAT(storage.error().Message(), StartsWith("failed to ping database: "));
  EXPECT_THAT(storage.error().Message(), HasSubstr("Connection refused"));
  // The driver's text is passed on in the message, so this guards against the password coming
  // along with it.
  EXPECT_THAT(storage.error().Message(), ::testing::Not(HasSubstr("hunter2")));
}

TEST(StorageTest, ServerThatNeverAnswersFailsThePingWithinItsDeadline) {
  // Connecting succeeds here, so the failure has to come from the ping's own deadline; New gets no
  // context from the caller.
  LoopbackPort silent(true);
  auto storage = Storage::New(serverAt(silent.port()));
  ASSERT_FALSE(storage.has_value());
  EXPECT_EQ(storage.error().Message(), "failed to ping database: context deadline exceeded");
  EXPECT_TRUE(storage.error().Is(core::kDeadlineExceeded));
}

TEST(StorageTest, NewWithRetry) {
  LoopbackPort refused(false);
  // A retry line is printed between attempts, not after the last, so 3 attempts give 2 lines. With
  // 0 or -2 attempts the connection is not tried: the negative case uses settings that would
  // succeed and still fails.
  struct Case {
    const char* name;
    config::DatabaseConfig settings;
    int attempts;
    int want_lines;
    const char* want_error;  // prefix; nullptr when it succeeds
  };
  const Case cases[] = {
      {"first try succeeds", testDatabase(), 10, 0, nullptr},
      {"one attempt, no retry line", serverAt(refused.port()), 1, 0,
       "database not available after 1 attempts: failed to ping database: "},
      {"every attempt fails", serverAt(refused.port()), 3, 2,
       "database not available after 3 attempts: failed to ping database: "},
      {"no attempts", serverAt(refused.port()), 0, 0, "database not available after 0 attempts"},
      {"negative attempts", testDatabase(), -2, 0, "database not available after -2 attempts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStdout();
    auto storage = Storage::NewWithRetry(c.settings, c.attempts, std::chrono::milliseconds(2));
    const std::string out = ::testing::internal::GetCapturedStdout();

    std::vector<std::string> lines;
    // Splits the output into lines without their newlines; text after the last newline fails the
    // test, which catches a retry line printed without one.
    for (std::size_t at = 0; at < out.size();) {
      const std::size_t end = out.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "line without newline: " << out.substr(at);
      lines.push_back(out.substr(at, end - at));
      at = end + 1;
    }
    // An ASSERT, because the loop below indexes lines up to want_lines.
    ASSERT_EQ(static_cast<int>(lines.size()), c.want_lines) << out;
    for (int i = 0; i < c.want_lines; ++i) {
      EXPECT_THAT(lines[i],
                  StartsWith(fmt::format("Database connection failed (attempt {}/{}): failed to ping database: ", i + 1,
                                         c.attempts)));
      // The 2ms is the delay passed to NewWithRetry above.
      EXPECT_THAT(lines[i], ::testing::EndsWith(". Retrying in 2ms..."));
    }
    if (c.want_error == nullptr) {
      ASSERT_TRUE(storage.has_value()) << storage.error().Message();
      continue;
    }
    ASSERT_FALSE(storage.has_value());
    EXPECT_THAT(storage.error().Message(), StartsWith(c.want_error));
    // The last try's error stays reachable; without a try there is none.
    EXPECT_EQ(storage.error().Cause() != nullptr, c.attempts > 0);
  }
}

// The retry line goes to standard output directly; info lines the process logger
// still holds in its batch were logged before it and come first.
TEST(StorageTest, RetryLineFollowsTheLinesTheLoggerHolds) {
  LoopbackPort refused(false);
  logging::Logger& logger = logging::Get();
  ::testing::internal::CaptureStdout();
  logger.SetBatchDelay(std::chrono::hours(1));  // held until flushed
  logging::Info("logged before the database");
  auto storage = Storage::NewWithRetry(serverAt(refused.port()), 2, std::chrono::milliseconds(2));
  // This has to run before the capture is read, or a line still held by the logger would be
  // missing from out.
  logging::Init("info");  // back to unbatched, writing what is left
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(storage.has_value());
  const auto logged = out.find("logged before the database");
  const auto retry = out.find("Database connection failed (attempt 1/2)");
  // find gives npos, the largest size_t, for missing text, so both positions are checked before
  // they are compared.
  ASSERT_NE(logged, std::string::npos) << out;
  ASSERT_NE(retry, std::string::npos) << out;
  EXPECT_LT(logged, retry) << out;
}

TEST(StorageTest, ClosingOneStorageClosesThePoolForAll) {
  auto owner = Storage::New(testDatabase());
  ASSERT_TRUE(owner.has_value()) << owner.error().Message();
  // NewFromDB borrows the owner's pool instead of opening one, so closing through the borrower
  // also ends the owner's access.
  Storage borrower = Storage::NewFromDB(owner->DB());
  EXPECT_TRUE(borrower.Health(core::Context::Background()).has_value());

  ASSERT_TRUE(borrower.Close().has_value());
  for (Storage* s : {&*owner, &borrower}) {
    const auto health = s->Health(core::Context::Background());
    ASSERT_FALSE(health.has_value());
    EXPECT_EQ(health.error().Message(), "database health check failed: connection pool is closed");
  }
}

TEST(StorageTest, HealthKeepsTheCallersShorterDeadline) {
  config::DatabaseConfig settings = testDatabase();
  // One connection in total, so that the one held below leaves Health with nothing to acquire.
  settings.MaxConnections = 1;
  settings.MaxIdleConnections = 1;
  auto storage = Storage::New(settings);
  ASSERT_TRUE(storage.has_value()) << storage.error().Message();
  // With the only connection lent out the probe waits, until the caller's 100 ms
  // end rather than its own 2 s.
  auto held = storage->DB().Acquire(core::Context::Background());
  // held stays in scope to the end of the test; releasing it earlier would let the probe succeed.
  ASSERT_TRUE(held.has_value());
  const auto ctx = core::Context::Background().WithTimeout(std::chrono::milliseconds(100));
  const auto health = storage->Health(ctx);
  ASSERT_FALSE(health.has_value());
  EXPECT_EQ(health.error().Message(), "database health check failed: context deadline exceeded");
  EXPECT_TRUE(health.error().Is(core::kDeadlineExceeded));
}

}  // namespace
}  // namespace korvane::storage
