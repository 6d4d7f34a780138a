// 1,000 asynchronous Ability refreshes queued at once against a slow Telia (each
// Ability answer takes 200 ms), each ending in a callback to a loopback receiver.
//
// Reported: the time from the first refresh queued to the last callback arrived,
// the refresh threads the handler's executor started (goal: never above its bound of
// 64), the process's peak thread count while the refreshes ran, and the growth of
// the peak resident set. At 64 at a time and 200 ms each, the floor for 1,000 is
// about 3.1 s.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/support/memory.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/handlers/availability/availability_handler.hpp"
#include "tests/handlers/availability/availability_fakes.hpp"
#include "tests/handlers/availability/scripted_telia.hpp"
#include "tests/support/fake_peer.hpp"

namespace korvane::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRefreshes = 1000;
constexpr auto kTeliaDelay = 200ms;

// Every Ability request is answered with a priced quote after kTeliaDelay.
core::Result<telia::TWFAbilityResponse> slowPricedAnswer(core::Context& ctx, const telia::TWFAbilityRequest& req) {
  if (!ctx.WaitFor(kTeliaDelay)) {
    return core::Fail(*ctx.Err());
  }
  telia::TWFAbilityResponse r;
  r.Reference = "REF-" + req.CustomerRef;
  r.SupplierQuoteID = "SQ-" + req.CustomerRef;
  r.IsAvailable = true;
  r.TotalNRC = 1500;
  r.TotalMRC = 250;
  r.DeliveryDays = 30;
  return r;
}

// The quote store in memory: what the exchange stores it reads back.
class MemoryQuotes final : public handlers::QuoteLedger {
 public:
  core::Status CreatePendingQuote(core::Context&, std::string_view reference, std::string_view,
                                  const telia::TWFAbilityRequest& req) override {
    std::lock_guard lock(mu_);
    auto& q = quotes_[std::string(reference)];
    q.Reference = std::string(reference);
    q.Status = "pending";
    q.BSideNode = req.BSideNode;
    return {};
  }
  core::Status CreateRefreshQuote(core::Context& ctx, std::string_view reference, std::string_view buyer_reference,
                                  const telia::TWFAbilityRequest& req) override {
    return CreatePendingQuote(ctx, reference, buyer_reference, req);
  }
  core::Status UpdateFromWebhook(core::Context&, std::string_view reference,
                                 const telia::TWFAbilityResponse& a) override {
    std::lock_guard lock(mu_);
    auto& q = quotes_[std::string(reference)];
    q.Status = "complete";
    q.SupplierQuoteID = a.SupplierQuoteID;
    q.IsAvailable = a.IsAvailable;
    q.TotalNRC = a.TotalNRC;
    q.TotalMRC = a.TotalMRC;
    q.DeliveryDays = a.DeliveryDays;
    return {};
  }
  core::Result<models::TeliaAbilityQuoteInfo> GetByReference(core::Context&, std::string_view reference) override {
    std::lock_guard lock(mu_);
    auto it = quotes_.find(std::string(reference));
    if (it == quotes_.end()) {
      return core::Fail(core::Error("not found"));
    }
    return it->second;
  }
  core::Result<std::vector<models::TeliaAbilityQuoteInfo>> FindByAddress(core::Context&, std::string_view,
                                                                         std::string_view, std::string_view) override {
    return std::vector<models::TeliaAbilityQuoteInfo>{};
  }
  core::Result<std::optional<models::TeliaAbilityQuoteInfo>> FindLatestPricedByAddressCI(core::Context&,
                                                                                         std::string_view,
                                                                                         std::string_view,
                                                                                         std::string_view) override {
    return std::nullopt;
  }
  core::Result<std::optional<telia::TWFAbilityResponse>> GetFullResponseByReference(core::Context&,
                                                                                    std::string_view) override {
    return std::nullopt;
  }

 private:
  std::mutex mu_;
  std::map<std::string, models::TeliaAbilityQuoteInfo> quotes_;
};

void BM_ThousandQueuedRefreshes(benchmark::State& state) {
  logging::Init("error");  // the unsigned-callback warnings would swamp the output
  testsupport::FakePeer receiver;
  std::atomic<int> arrived = 0;
  std::atomic<Clock::rep> last_arrival = 0;
  receiver.On("POST", "/hook", [&](const testsupport::RecordedRequest&) {
    last_arrival.store(Clock::now().time_since_epoch().count());
    ++arrived;
    // The receiver has few threads and keeps each connection for its whole
    // keep-alive life: closing after each answer keeps it from being the bottleneck.
    return testsupport::FakeResponse{200, "", "text/plain", {{"Connection", "close"}}};
  });
  const std::string url = receiver.BaseURL() + "/hook";

  for (auto _ : state) {
    handlers::testing::ScriptedTelia telia;
    telia.Then(slowPricedAnswer);
    MemoryQuotes quotes;
    handlers::testing::FakeQueries queries;  // the refresh reads none of them
    arrived = 0;
    long peak_threads = StatusKB("Threads");
    const long rss_before = StatusKB("VmRSS");
    ResetPeakRSS();
    std::atomic<bool> sampling = true;
    std::thread sampler([&] {
      while (sampling.load()) {
        peak_threads = std::max(peak_threads, StatusKB("Threads"));
        std::this_thread::sleep_for(5ms);
      }
    });

    std::size_t executor_threads = 0;
    Clock::time_point start;
    {
      handlers::AvailabilityHandler h(queries, [] { return nullptr; });
      h.SetTeliaClient(&telia);
      h.SetAbilityQuoteStore(&quotes);
      h.SetDevelopmentMode(true);
      start = Clock::now();
      for (int i = 0; i < kRefreshes; ++i) {
        handlers::ProviderResult r;
        r.Provider = "telia_twf";
        r.Zone = handlers::AvailZoneInfo{"Kista 4", "fixed_price", "P4", "2", "HOME", std::nullopt};
        handlers::AvailabilityQuery q;
        q.Type = "point";
        q.Ref = "r" + std::to_string(i);
        core::Context ctx = core::Context::Background();
        h.maybeQueueTWFRefresh(ctx, r, url, 0, q);
      }
      while (arrived.load() < kRefreshes) {
        std::this_thread::sleep_for(2ms);
      }
      executor_threads = h.RefreshThreads();
    }
    sampling = false;
    sampler.join();
    const double seconds =
        std::chrono::duration<double>(Clock::duration(last_arrival.load()) - start.time_since_epoch()).count();
    state.SetIterationTime(seconds);
    state.counters["seconds_all_callbacks"] = seconds;
    state.counters["callbacks"] = arrived.load();
    state.counters["executor_threads"] = static_cast<double>(executor_threads);
    state.counters["executor_bound"] = 64;
    state.counters["process_threads_peak"] = static_cast<double>(peak_threads);
    state.counters["rss_before_kb"] = static_cast<double>(rss_before);
    state.counters["peak_rss_growth_kb"] = static_cast<double>(StatusKB("VmHWM") - rss_before);
  }
}
BENCHMARK(BM_ThousandQueuedRefreshes)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane::bench

BENCHMARK_MAIN();
