// The registry of supplier clients and its concurrent health check.
#include "internal/backend/dispatcher.hpp"

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "internal/backend/backend_error.hpp"

namespace korvane::backend {
namespace {

using namespace std::chrono_literals;

// A supplier client whose health check answers as told; a "hanging" one waits
// until its context ends and answers with the context's error, as a real client
// does when its deadline passes mid-call.
class FakeBackend : public Backend {
 public:
  // The value fixed at construction picks the branch that HealthCheck takes.
  enum class Health { Healthy, Failing, Hanging };
  FakeBackend(std::string name, Health health) : name_(std::move(name)), health_(health) {}

  core::Status CancelOrder(core::Context&, std::string_view) override { return notOffered(); }
  core::Result<models::Order> CreateOrder(core::Context&, const CreateOrderRequest&) override { return notOffered(); }
  core::Result<models::Order> GetOrder(core::Context&, std::string_view) override { return notOffered(); }
  core::Result<models::Product> GetProductByID(core::Context&, std::string_view) override { return notOffered(); }
  core::Result<std::vector<models::Order>> ListOrders(core::Context&, const OrderQuery&) override {
    return notOffered();
  }
  std::string Name() const override { return name_; }

  core::Status HealthCheck(core::Context& ctx) override {
    ++calls;
    // Stored before the switch, so the deadline given by the dispatcher is known whichever way the
    // check ends.
    deadline = ctx.Deadline();
    switch (health_) {
      case Health::Healthy: return {};
      case Health::Failing: return core::Fail(NewBackendError(name_, kCodeUnauthorized, "token check failed"));
      case Health::Hanging:
        // An hour is far beyond any deadline used here, so in practice the wait ends when the
        // context does. Only then does the context have an error for the next line to dereference.
        ctx.WaitFor(1h);
        // The context's error is passed along as the cause, which is what lets a test recognise
        // the deadline inside the backend error.
        return core::Fail(NewBackendError(name_, kCodeBackendError, "request failed", *ctx.Err()));
    }
    return {};
  }

  // Atomic because the dispatcher runs health checks concurrently.
  std::atomic<int> calls{0};
  std::optional<core::Context::TimePoint> deadline;

 private:
  // Returning the bare unexpected value lets one helper serve the methods that give a Status as
  // well as those that give a Result of some type.
  std::unexpected<core::Error> notOffered() const {
    return core::Fail(NewBackendError(name_, kCodeBackendError, "not offered"));
  }
  std::string name_;
  Health health_;
};

TEST(DispatcherTest, EmptyDispatcherGivesEmptyReport) {
  auto d = NewDispatcher();
  auto ctx = core::Context::Background();
  EXPECT_TRUE(d->HealthCheck(ctx).empty());
  // Looking up a name that was never registered gives a null pointer, not an error.
  EXPECT_EQ(d->Get("cesar2"), nullptr);
}

TEST(DispatcherTest, LaterRegistrationReplacesEarlier) {
  FakeBackend first("cesar2", FakeBackend::Health::Failing);
  FakeBackend second("cesar2", FakeBackend::Health::Healthy);
  auto d = NewDispatcher();
  d->Register(first);
  d->Register(second);
  // The pointer returned is the address of the registered object itself, so the dispatcher refers
  // to its backends without copying them. They must outlive it, which is why the tests declare
  // them first.
  EXPECT_EQ(d->Get("cesar2"), &second);
  auto ctx = core::Context::Background();
  auto report = d->HealthCheck(ctx);
  ASSERT_EQ(report.size(), 1u);
  // An entry in the report holds an error or nothing, and nothing means healthy. The replaced
  // backend would have failed, so this also shows which of the two was asked.
  EXPECT_FALSE(report.at("cesar2").has_value());
  EXPECT_EQ(first.calls, 0);
}

TEST(DispatcherTest, EveryBackendReportedSlowOneByItsTimeout) {
  FakeBackend healthy("cesar2", FakeBackend::Health::Healthy);
  FakeBackend failing("telia", FakeBackend::Health::Failing);
  FakeBackend hanging("portal", FakeBackend::Health::Hanging);
  auto d = NewDispatcher();
  d->Register(healthy);
  d->Register(failing);
  d->Register(hanging);
  // Only the hanging backend gets a short limit; the other two keep the default and answer at
  // once. One slow supplier must neither hold up the report nor drop out of it.
  d->SetBackendTimeout("portal", 50ms);

  auto ctx = core::Context::Background();
  auto report = d->HealthCheck(ctx);
  ASSERT_EQ(report.size(), 3u);
  EXPECT_FALSE(report.at("cesar2").has_value());
  ASSERT_TRUE(report.at("telia").has_value());
  EXPECT_EQ(report.at("telia")->Message(), "[telia] UNAUTHORIZED: token check failed");
  ASSERT_TRUE(report.at("portal").has_value());
  // The deadline is still found beneath both the backend error and the timeout text put in front
  // of it.
  EXPECT_TRUE(report.at("portal")->Is(core::kDeadlineExceeded));
  EXPECT_EQ(report.at("portal")->Message(),
            "health check timed out: [portal] BACKEND_ERROR: request failed (context deadline exceeded)");
}

TEST(DispatcherTest, TimeoutOfZeroOrBelowFallsBackTo30Seconds) {
  struct Case {
    const char* name;
    std::optional<core::Duration> set;
    core::Duration want;
  };
  const Case cases[] = {
      {"unset", std::nullopt, 30s},
      {"zero", 0s, 30s},
      {"negative", -5s, 30s},
      {"positive", 7s, 7s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBackend b("cesar2", FakeBackend::Health::Healthy);
    auto d = NewDispatcher();
    d->Register(b);
    // The unset case skips the call altogether, so it covers a backend with no timeout entry, as
    // opposed to one whose entry is zero.
    if (c.set) d->SetBackendTimeout("cesar2", *c.set);
    auto ctx = core::Context::Background();
    // Taken before the call, so the deadline lies at least the full timeout after it. The five
    // seconds of slack allow for a slow machine: a setting of -5s must give between 30 and 35
    // seconds.
    const auto before = std::chrono::steady_clock::now();
    (void)d->HealthCheck(ctx);
    ASSERT_TRUE(b.deadline.has_value());
    const auto left = *b.deadline - before;
    EXPECT_GE(left, c.want);
    EXPECT_LT(left, c.want + 5s);
  }
}

TEST(DispatcherTest, CallersDeadlineBoundsEveryCheck) {
  FakeBackend hanging("cesar2", FakeBackend::Health::Hanging);
  auto d = NewDispatcher();
  d->Register(hanging);
  // No timeout is set for the backend, so its own limit would be 30 seconds. The caller's 30
  // milliseconds are shorter and must win, or the test would hang for that long.
  auto ctx = core::Context::Background().WithTimeout(30ms);
  auto report = d->HealthCheck(ctx);
  ASSERT_TRUE(report.at("cesar2").has_value());
  EXPECT_TRUE(report.at("cesar2")->Is(core::kDeadlineExceeded));
}

}  // namespace
}  // namespace korvane::backend
