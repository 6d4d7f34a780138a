// The Service's lifecycle and daemon loop: due organisations, start and stop,
// refused settings, one failing organisation beside a succeeding one, faults
// contained per organisation, the concurrency limit and the sync of all.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "internal/sync/bounded_run.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/poll.hpp"
#include "tests/sync/sync_fixture.hpp"

namespace korvane::sync::testing {
namespace {

using namespace std::chrono_literals;
using ServiceTest = SyncTest;

TEST(NeedsSync, DueWhenNeverSyncedOrStrictlyPastItsInterval) {
  const core::TimePoint now = ent::SystemNow();
  struct Case {
    std::string name;
    std::optional<core::Duration> synced_ago;
    std::int64_t interval_hours;
    bool due;
  };
  const Case cases[] = {
      {"never synced", std::nullopt, 24, true},
      {"23 hours ago, daily", 23h, 24, false},
      {"25 hours ago, daily", 25h, 24, true},
      {"exactly one interval ago", 24h, 24, false},
      {"interval 0 is due at every cycle", 1s, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ent::TrackedOrganization org;
    org.SyncIntervalHours = c.interval_hours;
    if (c.synced_ago) org.LastSyncedAt = now - *c.synced_ago;
    EXPECT_EQ(needsSync(org, now), c.due);
  }
}

TEST(DefaultConcurrency, IsBetweenOneAndThirtyTwo) {
  EXPECT_GE(DefaultConcurrency(), 1);
  EXPECT_LE(DefaultConcurrency(), 32);
}

TEST(RunBounded, NeverRunsMoreThanTheLimitAndWaitsForAll) {
  std::mutex mu;
  std::condition_variable cv;
  int active = 0, max_active = 0, done = 0;
  const int total = 5, limit = 2;
  RunBounded(
      total, limit,
      [&](std::size_t) {
        std::unique_lock lock(mu);
        max_active = std::max(max_active, ++active);
        cv.notify_all();
        // Hold the slot until the limit is reached (or nothing else can start),
        // so that a broken limit would show as a third job inside.
        cv.wait_for(lock, 10s, [&] { return active >= limit || done + active == total; });
        --active;
        ++done;
        cv.notify_all();
      },
      [](std::size_t, std::exception_ptr) {});
  EXPECT_EQ(done, total);
  EXPECT_EQ(max_active, limit);
}

TEST_F(ServiceTest, StartRefusesBadSettingsAndASecondStart) {
  service_->SetConcurrency(0);
  auto st = service_->Start(ctx_, 1h);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "sync concurrency must be at least 1");
  service_->SetConcurrency(-4);
  EXPECT_FALSE(service_->SyncAllOrganizations(ctx_));
  service_->SetConcurrency(2);
  for (core::Duration bad : {core::Duration::zero(), core::Duration(-5s)}) {
    st = service_->Start(ctx_, bad);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "check interval must be positive");
  }
  ASSERT_TRUE(service_->Start(ctx_, 1h));
  st = service_->Start(ctx_, 1h);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "sync service already running");
  service_->Stop();
  service_->Stop();
  // Startable again after a stop.
  ASSERT_TRUE(service_->Start(ctx_, 1h));
  service_->Stop();
}

TEST_F(ServiceTest, StopWithoutStartDoesNothing) {
  service_->Stop();
  service_->Stop();
}

TEST_F(ServiceTest, TheDaemonSyncsAtOnceAndOneFailureLeavesTheOtherSynced) {
  Track(57, "Lyckas");
  Track(58, "Misslyckas");
  Track(59, "Avstängd", /*enabled=*/false);
  ServeEmpty(57);
  ServeEmpty(58);
  fake_.Fail(AreasPath("sales", 58), 500);
  ServeEmpty(59);
  // An hour between ticks: only the cycle at start can do this.
  ASSERT_TRUE(service_->Start(ctx_, 1h));
  ASSERT_TRUE(
      testsupport::Eventually([&] { return Row(57).LastSyncedAt.has_value() && !Row(58).LastSyncError.empty(); }));
  service_->Stop();
  EXPECT_FALSE(Row(58).LastSyncedAt.has_value());
  EXPECT_TRUE(Row(58).LastSyncError.starts_with("sync completed with 1 fetch error(s) for org 58: sales_areas: "));
  EXPECT_FALSE(Row(59).LastSyncedAt.has_value());
  EXPECT_EQ(fake_.CallsUnder("/dpwholesale/sales-areas/org/59"), 0);
}

TEST_F(ServiceTest, TheDaemonEndsWithItsContext) {
  testsupport::LogCapture logs;
  auto ctx = ctx_.WithCancel();
  ASSERT_TRUE(service_->Start(ctx, 1h));
  ctx.Cancel();
  ASSERT_TRUE(
      testsupport::Eventually([&] { return !logs.With("Sync service stopping due to context cancellation").empty(); }));
  // Still counted as running until stopped; Stop succeeds and it starts again.
  EXPECT_FALSE(service_->Start(ctx_, 1h));
  service_->Stop();
  ASSERT_TRUE(service_->Start(ctx_, 1h));
  service_->Stop();
  EXPECT_EQ(logs.With("Sync service stopping due to stop signal").size(), 1u);
}

// Throws from the node write of one organisation: a fault inside its sync.
class ThrowingCache final : public CacheDispatcher {
 public:
  ThrowingCache(CacheDispatcher& real, std::string victim) : real_(real), victim_(std::move(victim)) {}
  core::Status SyncAreaLinks(core::Context& ctx, const std::vector<models::Area>& a) override {
    return real_.SyncAreaLinks(ctx, a);
  }
  core::Status SyncNodeNearestLinks(core::Context& ctx, std::string_view org,
                                    const std::vector<models::Node>& n) override {
    return real_.SyncNodeNearestLinks(ctx, org, n);
  }
  core::Status SyncNodes(core::Context& ctx, std::string_view backend, std::string_view org,
                         const std::vector<models::Node>& n) override {
    if (org == victim_) throw std::runtime_error("node writer exploded");
    return real_.SyncNodes(ctx, backend, org, n);
  }
  core::Status SyncProducts(core::Context& ctx, std::string_view backend, std::string_view org,
                            const std::vector<models::Product>& p) override {
    return real_.SyncProducts(ctx, backend, org, p);
  }

 private:
  CacheDispatcher& real_;
  std::string victim_;
};

TEST_F(ServiceTest, AFaultInOneOrganizationIsContainedInTheDaemon) {
  testsupport::LogCapture logs;
  ThrowingCache throwing(*cache_seam_, "58");
  auto service = NewService(*ent_, throwing, *client_seam_);
  service->SetConcurrency(1);
  Track(57, "Hel");
  Track(58, "Trasig");
  for (std::int64_t org : {57, 58}) {
    ServeEmpty(org);
    fake_.Serve(NodesPath("connection", org), NodesBody("connection", org, {{.dp_oid = 600 + org, .name = "C"}}));
  }
  ASSERT_TRUE(service->Start(ctx_, 1h));
  ASSERT_TRUE(testsupport::Eventually([&] { return !logs.With("Sync cycle completed").empty(); }));
  service->Stop();
  EXPECT_TRUE(Row(57).LastSyncedAt.has_value());
  auto panics = logs.With("Panic during organization sync - recovered");
  ASSERT_EQ(panics.size(), 1u);
  for (const char* part : {R"("org_id":"58")", R"("org_name":"Trasig")", R"("panic":"node writer exploded")",
                           R"("stack":")", R"("level":"error")"}) {
    EXPECT_NE(panics[0].find(part), std::string::npos) << part << " in " << panics[0];
  }
}

TEST_F(ServiceTest, SyncAllGivesAFaultBackToTheCallerAfterTheOthersEnd) {
  ThrowingCache throwing(*cache_seam_, "58");
  auto service = NewService(*ent_, throwing, *client_seam_);
  service->SetConcurrency(2);
  for (std::int64_t org : {57, 58, 59}) {
    Track(org, "Org " + std::to_string(org));
    ServeEmpty(org);
    fake_.Serve(NodesPath("connection", org), NodesBody("connection", org, {{.dp_oid = 600 + org, .name = "C"}}));
  }
  EXPECT_THROW((void)service->SyncAllOrganizations(ctx_), std::runtime_error);
  EXPECT_TRUE(Row(57).LastSyncedAt.has_value());
  EXPECT_TRUE(Row(59).LastSyncedAt.has_value());
}

TEST_F(ServiceTest, SyncAllCountsTheFailuresAndSkipsDisabledOrganizations) {
  for (std::int64_t org = 1; org <= 10; ++org) {
    Track(org, "Org " + std::to_string(org), /*enabled=*/true, 24);
    ServeEmpty(org);
    if (org % 3 == 0) fake_.Fail(NodesPath("asset", org), 500);
  }
  Track(11, "Avstängd", /*enabled=*/false);
  service_->SetConcurrency(3);
  auto st = service_->SyncAllOrganizations(ctx_);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "3 organizations failed to sync");
  EXPECT_EQ(Count("SELECT count(*) FROM tracked_organizations WHERE last_synced_at IS NOT NULL"), 7);
  EXPECT_EQ(Count("SELECT count(*) FROM tracked_organizations WHERE last_sync_error IS NOT NULL"), 3);
  EXPECT_EQ(fake_.CallsUnder("/dpwholesale/dark-fiber-areas/org/11"), 0);

  // Asked by name, the disabled one is synced.
  ServeEmpty(11);
  ASSERT_TRUE(service_->SyncOrganization(ctx_, "cesar2", "11"));
  EXPECT_TRUE(Row(11).LastSyncedAt.has_value());
}

TEST_F(ServiceTest, ADueOrganizationIsSyncedOnceAndThenNotAgainUntilDue) {
  testsupport::LogCapture logs;
  logging::Get().SetLevel(logging::Level::Debug);
  Track(57, "Norr", true, 24);
  ServeEmpty(57);
  ASSERT_TRUE(service_->Start(ctx_, 1h));
  ASSERT_TRUE(testsupport::Eventually([&] { return !logs.With("Sync cycle completed").empty(); }));
  service_->Stop();
  // A second service's first cycle finds nothing due.
  ASSERT_TRUE(service_->Start(ctx_, 1h));
  ASSERT_TRUE(testsupport::Eventually([&] { return !logs.With("No organizations need syncing").empty(); }));
  service_->Stop();
  logging::Get().SetLevel(logging::Level::Info);
  EXPECT_EQ(fake_.Calls(AreasPath("dark-fiber", 57)), 1);
}

}  // namespace
}  // namespace korvane::sync::testing
