// The notification waiters and the lookup queue's enqueue, against the local
// cluster (a database of this binary's own, dropped at exit).
//
// Wake-up: the time from sending a NOTIFY (a side connection runs pg_notify and
// commits) to the moment the waiting thread returns from its wait, one waiter at a
// time; and the same for 1,000 waiters on 100 keys woken by 100 notifications of one
// transaction (every waiter's own latency counts). Counters p50_us and p99_us over
// all samples of the run.
//
// Enqueue: EnqueueBatch of 10,000 new addresses with and without the cache check
// (against 10,000 cached rows of other addresses), beside the same batch written
// item by item (a cache check and an insert per item, in one transaction) and a
// bare set-based INSERT of the same rows for reference.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <pqxx/pqxx>

#include "internal/backend/telia/state/af34_cache_waiter.hpp"
#include "internal/backend/telia/state/bff_queue_store.hpp"
#include "internal/backend/telia/state/waiter_table.hpp"
#include "internal/storage/pool/pool.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::telia {
namespace {

using Clock = std::chrono::steady_clock;

std::string connectionString() { return testsupport::TestDatabase().ConnectionString(); }

pool::Pool& benchPool() {
  static std::unique_ptr<pool::Pool> db = [] {
    auto p = pool::Pool::Open({.connection_string = connectionString()});
    if (!p) {
      std::fprintf(stderr, "open pool: %s\n", p.error().Message().c_str());
      std::abort();
    }
    return std::move(*p);
  }();
  return *db;
}

AF34CacheWaiter& startedWaiter() {
  static std::unique_ptr<AF34CacheWaiter> waiter = [] {
    auto w = std::make_unique<AF34CacheWaiter>(connectionString());
    if (auto started = w->Start(core::Context::Background().WithTimeout(std::chrono::seconds(30))); !started) {
      std::fprintf(stderr, "start waiter: %s\n", started.error().Message().c_str());
      std::abort();
    }
    return w;
  }();
  return *waiter;
}

void reportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) {
    return;
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["min_us"] = micros.front();
  state.counters["max_us"] = micros.back();
  state.counters["samples"] = static_cast<double>(micros.size());
}

// Blocks one thread per wait (each with a context of its own, as every request
// has), runs `send` once all are about to wait, and gives each caller's wake-up
// latency from the start of `send`, in microseconds.
std::vector<double> wakeLatencies(std::vector<PendingWait>& waits, const std::function<void()>& send) {
  const auto ctx = core::Context::Background().WithTimeout(std::chrono::minutes(5));
  std::vector<Clock::time_point> woken(waits.size());
  std::atomic<std::size_t> ready{0};
  std::vector<std::thread> callers;
  callers.reserve(waits.size());
  for (std::size_t i = 0; i < waits.size(); ++i) {
    callers.emplace_back([&, i] {
      const auto own = ctx.WithCancel();
      ++ready;
      if (waits[i].Wait(own)) {
        woken[i] = Clock::now();
      }
    });
  }
  while (ready < waits.size()) {
    std::this_thread::yield();
  }
  const auto sent = Clock::now();
  send();
  for (auto& t : callers) {
    t.join();
  }
  std::vector<double> micros;
  for (const auto& t : woken) {
    micros.push_back(std::chrono::duration<double, std::micro>(t - sent).count());
  }
  return micros;
}

constexpr int kFanOutKeys = 100;
constexpr int kWaitersPerKey = 10;

// Runs iterations of `send` against 1,000 waits made by `wait_for(key number)`;
// the iteration time is the slowest caller's.
template <typename WaitFor>
void fanOut(benchmark::State& state, WaitFor wait_for, const std::function<void()>& send) {
  std::vector<double> all;
  for (auto _ : state) {
    std::vector<PendingWait> waits;
    for (int k = 0; k < kFanOutKeys; ++k) {
      for (int i = 0; i < kWaitersPerKey; ++i) {
        waits.push_back(wait_for(k));
      }
    }
    const auto micros = wakeLatencies(waits, send);
    state.SetIterationTime(*std::max_element(micros.begin(), micros.end()) / 1e6);
    all.insert(all.end(), micros.begin(), micros.end());
  }
  reportPercentiles(state, all);
}

void BM_WakeUpLatency(benchmark::State& state) {
  auto& waiter = startedWaiter();
  pqxx::connection sender(connectionString());
  std::vector<double> all;
  for (auto _ : state) {
    std::vector<PendingWait> waits;
    waits.push_back(waiter.RegisterAddress("Latensgatan", "1", "", "Umeå"));
    const auto micros = wakeLatencies(waits, [&] {
      pqxx::nontransaction(sender).exec("SELECT pg_notify('af34_cache_ready', 'P1|LATENSGATAN|1||UMEÅ')");
    });
    state.SetIterationTime(micros[0] / 1e6);
    all.push_back(micros[0]);
  }
  reportPercentiles(state, all);
}
BENCHMARK(BM_WakeUpLatency)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_FanOut1000WaitersOn100Keys(benchmark::State& state) {
  auto& waiter = startedWaiter();
  pqxx::connection sender(connectionString());
  fanOut(
      state, [&](int k) { return waiter.RegisterAddress(fmt::format("Fangatan {}", k), "1", "", "Umeå"); },
      [&] {
        pqxx::nontransaction(sender).exec(
            fmt::format("SELECT count(pg_notify('af34_cache_ready', 'P' || k || '|FANGATAN ' || k || '|1||UMEÅ')) "
                        "FROM generate_series(0, {}) k",
                        kFanOutKeys - 1));
      });
}
BENCHMARK(BM_FanOut1000WaitersOn100Keys)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// The in-process share of the fan-out: the same callers woken by dispatching the
// 100 keys straight into a table, without the database.
void BM_FanOutTableOnly(benchmark::State& state) {
  WaiterTable table;
  fanOut(
      state, [&](int k) { return table.Register(fmt::format("K{}", k)); },
      [&] {
        for (int k = 0; k < kFanOutKeys; ++k) {
          table.Dispatch(fmt::format("K{}", k), "P");
        }
      });
}
BENCHMARK(BM_FanOutTableOnly)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

constexpr int kBatch = 10'000;

std::vector<EnqueueItem> batchItems() {
  std::vector<EnqueueItem> items;
  items.reserve(kBatch);
  for (int i = 0; i < kBatch; ++i) {
    EnqueueItem item;
    item.Street = fmt::format("Köbatchgatan {}", i / 50);
    item.StreetNumber = std::to_string(i % 50 + 1);
    item.City = "Umeå";
    item.Kommun = "Umeå";
    item.PriorityTier = i % 6;
    items.push_back(std::move(item));
  }
  return items;
}

void prepareQueueTables() {
  static bool done = false;
  if (done) {
    return;
  }
  done = true;
  // Cached rows of other addresses, so that the check has an index to search.
  testsupport::ExecSQL(
      "TRUNCATE telia_af34_cache; "
      "INSERT INTO telia_af34_cache (street, street_number, city, point_id, source) "
      "SELECT 'Cachegatan ' || (i / 50), (i % 50 + 1)::text, 'Umeå', 'P' || i, 'bench' "
      "FROM generate_series(0, 9999) i; ANALYZE telia_af34_cache;");
}

void BM_EnqueueBatch10000(benchmark::State& state) {
  prepareQueueTables();
  BFFQueueStore store(benchPool());
  const auto items = batchItems();
  const auto max_age =
      state.range(0) != 0 ? std::chrono::nanoseconds(std::chrono::hours(24)) : std::chrono::nanoseconds::zero();
  for (auto _ : state) {
    state.PauseTiming();
    testsupport::ExecSQL("TRUNCATE bff_lookup_queue");
    state.ResumeTiming();
    auto got = store.EnqueueBatch(core::Context::Background(), items, max_age);
    if (!got || got->Enqueued != kBatch) {
      state.SkipWithError("enqueue failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EnqueueBatch10000)->ArgName("cache_check")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same batch one item at a time: a cache check and an insert per item.
void BM_EnqueueItemByItem10000(benchmark::State& state) {
  prepareQueueTables();
  const auto items = batchItems();
  pqxx::connection conn(connectionString());
  conn.prepare("check",
               "SELECT count(*) FROM telia_af34_cache WHERE upper(street) = upper($1) AND street_number = $2 "
               "AND entrance = $3 AND upper(city) = upper($4) AND updated_at >= now() - interval '24 hours'");
  conn.prepare("insert",
               "INSERT INTO bff_lookup_queue (street, street_number, entrance, city, kommun, fastighet_ref, "
               "priority_tier) VALUES ($1, $2, $3, $4, $5, $6, $7) "
               "ON CONFLICT (upper(street), street_number, entrance, upper(city)) DO NOTHING");
  for (auto _ : state) {
    state.PauseTiming();
    testsupport::ExecSQL("TRUNCATE bff_lookup_queue");
    state.ResumeTiming();
    pqxx::work tx(conn);
    for (const auto& item : items) {
      tx.exec_prepared("check", item.Street, item.StreetNumber, item.Entrance, item.City);
      const int tier = item.PriorityTier >= 1 && item.PriorityTier <= 5 ? item.PriorityTier : 5;
      tx.exec_prepared("insert", item.Street, item.StreetNumber, item.Entrance, item.City, item.Kommun,
                       item.FastighetRef, tier);
    }
    tx.commit();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EnqueueItemByItem10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The floor: one INSERT ... SELECT generating the same rows on the server.
void BM_BareSetBasedInsert10000(benchmark::State& state) {
  pqxx::connection conn(connectionString());
  for (auto _ : state) {
    state.PauseTiming();
    testsupport::ExecSQL("TRUNCATE bff_lookup_queue");
    state.ResumeTiming();
    pqxx::work tx(conn);
    tx.exec(
        "INSERT INTO bff_lookup_queue (street, street_number, entrance, city, kommun, fastighet_ref, priority_tier) "
        "SELECT 'Köbatchgatan ' || (i / 50), (i % 50 + 1)::text, '', 'Umeå', 'Umeå', '', 5 "
        "FROM generate_series(0, 9999) i "
        "ON CONFLICT (upper(street), street_number, entrance, upper(city)) DO NOTHING");
    tx.commit();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BareSetBasedInsert10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane::telia

BENCHMARK_MAIN();
