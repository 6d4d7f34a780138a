// The browser's start and stop, and 100 portal logins in a row against a fake portal
// and identity provider on loopback, with the login's waits shortened (its own waits
// would measure only its sleeps). The leak counters must stay flat: browser processes
// still running and folders left in the temporary directory after each login, and
// the growth of this process's resident memory between the tenth and the last login.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "internal/browser/browser.hpp"
#include "internal/browser/flags.hpp"
#include "internal/logging/logging.hpp"
#include "internal/portal/bff_login.hpp"
#include "tests/browser/private_tmpdir.hpp"
#include "tests/portal/fake_portal.hpp"

namespace korvane::telia {
namespace {

using Clock = std::chrono::steady_clock;

// A "Name:   123 kB" line of a /proc file, in kB; 0 when absent.
long procKB(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return 0;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_BrowserStartStop(benchmark::State& state) {
  testsupport::PrivateTmpDir tmp;
  browser::LaunchOptions options;
  options.flags = browser::AutomationFlags();
  options.flags.push_back("--headless");
  options.flags.push_back("--no-sandbox");
  double start_ms = 0;
  double stop_ms = 0;
  for (auto _ : state) {
    auto ctx = core::Context::Background().WithTimeout(std::chrono::seconds(30));
    const auto t0 = Clock::now();
    auto b = browser::Browser::Launch(ctx, options);
    const auto t1 = Clock::now();
    if (!b) {
      state.SkipWithError(b.error().Message().c_str());
      return;
    }
    auto tab = (*b)->NewTab(ctx);
    benchmark::DoNotOptimize(tab);
    tab = core::Fail(core::Error("done"));
    const auto t2 = Clock::now();
    (*b)->Close();
    const auto t3 = Clock::now();
    start_ms += ms(t1 - t0);
    stop_ms += ms(t3 - t2);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["start_ms"] = start_ms / n;
  state.counters["stop_ms"] = stop_ms / n;
  state.counters["procs_left"] = tmp.LiveProcesses();
  state.counters["tmp_left"] = static_cast<double>(tmp.Entries().size());
}
BENCHMARK(BM_BrowserStartStop)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PortalLogin(benchmark::State& state) {
  testsupport::PrivateTmpDir tmp;
  testsupport::FakePortal fake;
  auto setup = fake.Setup();
  setup.between_login_clicks = std::chrono::milliseconds(300);
  const BFFAuthConfig cfg{testsupport::kPortalUser, testsupport::kPortalPassword, true, ""};
  logging::Get().SetOutput([](std::string_view) {});

  long rss_at_10 = 0;
  int failures = 0;
  int max_procs_between = 0;
  int max_tmp_between = 0;
  int done = 0;
  for (auto _ : state) {
    auto ctx = core::Context::Background();
    auto cookies = LoginBFFWith(ctx, cfg, setup);
    if (!cookies) ++failures;
    ++done;
    state.PauseTiming();
    // Leaks between logins, counted after each one (helpers may need a moment to go).
    for (int i = 0; i < 200 && tmp.LiveProcesses() > 0; ++i) ::usleep(5000);
    max_procs_between = std::max(max_procs_between, tmp.LiveProcesses());
    max_tmp_between = std::max(max_tmp_between, static_cast<int>(tmp.Entries().size()));
    // The fakes' records of what they were sent would otherwise grow with every login.
    fake.portal.ClearRequests();
    fake.idp.ClearRequests();
    if (done == 10) rss_at_10 = procKB("/proc/self/status", "VmRSS");
    state.ResumeTiming();
  }
  logging::Get().SetOutput(nullptr);
  state.counters["failures"] = failures;
  state.counters["procs_left_max"] = max_procs_between;
  state.counters["tmp_left_max"] = max_tmp_between;
  state.counters["rss_growth_kB"] = static_cast<double>(procKB("/proc/self/status", "VmRSS") - rss_at_10);
}
BENCHMARK(BM_PortalLogin)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvane::telia

BENCHMARK_MAIN();
