// The lookup queue's claim and the native worker's cycle, against the local
// cluster (a database of this binary's own, dropped at exit), over a queue of
// 100,000 pending and 1,000,000 finished items.
//
// Claim: PickNext from 1, 4 and 8 threads, each with a pool of one connection of
// its own, 2,000 claims per iteration in all; beside it, in the same run and
// interleaved with it, a bare single-row UPDATE ... RETURNING by primary key on the
// same rows (the 2,000 a claim takes first) from the same threads. Claimed items go
// back to pending between iterations, and each benchmark starts from a vacuumed
// table: every round leaves dead row versions behind, which the next one would
// otherwise pay for. It is analyzed there too: fresh statistics keep autovacuum's
// ANALYZE out of the runs. While that runs, its snapshot keeps the claims from
// marking the index entries of earlier claims dead, so that each claim reads those
// rows again (one such ANALYZE cost the claim run it struck about 30%). Counter
// "duplicates" counts items claimed more than once in an iteration (must be 0).
//
// Each pair runs twice: with the test cluster's synchronous_commit off
// (sync_commit=0), and with it on for every connection of the run (sync_commit=1),
// the server's default. With it off, the next claim starts before the previous
// one's commit is flushed, and until it is, the row version that claim left behind
// cannot be marked as deleted by a committed transaction, nor its entry in the
// pending items' index as dead. Until the WAL writer's next flush (every 200 ms)
// each claim's scan of that index therefore reads again every row claimed since
// the last flush: hundreds per claim at this rate, where the update by key reads
// one row. A worker that makes a supplier lookup per claim is far slower than that.
//
// Besides the time, each claim run reports the processor time spent per item by
// the database backends serving its connections (server_us, read from
// /proc/<pid>/schedstat: the cluster is local) and by this process (client_us).
// On a machine shared with other work, these vary far less than the time does.
//
// Worker: whole cycles of RunNativeQueueWorker (claim, AF34 refresh with a fake
// searcher that answers at once, cache write and read-back, negative-row clean-up,
// completion) with the throttle off, as items per second. The run is ended by a
// stop signal after 500 items.

#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <pqxx/pqxx>

#include "internal/backend/telia/state/bff_queue_store.hpp"
#include "internal/queueworker/worker.hpp"
#include "internal/storage/pool/pool.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::queueworker {
namespace {

constexpr int kPending = 100000;
constexpr int kFinished = 1000000;
constexpr int kClaimsPerIteration = 2000;
constexpr int kWorkerItems = 500;

// Whether commits wait for the log flush: as the cluster is set up, or always.
enum class Commit { kCluster, kSynchronous };

std::string connectionString(Commit commit = Commit::kCluster) {
  std::string s = testsupport::TestDatabase().ConnectionString();
  if (commit == Commit::kSynchronous) {
    s += " options='-c synchronous_commit=on'";
  }
  return s;
}

std::unique_ptr<pool::Pool> openPool(int max_open, Commit commit = Commit::kCluster) {
  auto p =
      pool::Pool::Open({.connection_string = connectionString(commit), .max_open = max_open, .max_idle = max_open});
  if (!p) {
    std::fprintf(stderr, "open pool: %s\n", p.error().Message().c_str());
    std::abort();
  }
  return std::move(*p);
}

void exec(const std::string& sql, Commit commit = Commit::kCluster) {
  pqxx::connection conn(connectionString(commit));
  pqxx::nontransaction tx(conn);
  tx.exec(sql);
}

// Fills the queue once per process.
void ensureQueue() {
  static std::once_flag once;
  std::call_once(once, [] {
    testsupport::TruncateTables({"bff_lookup_queue", "telia_af34_cache"});
    exec(fmt::format(
        "INSERT INTO bff_lookup_queue (street, street_number, city, priority_tier, status, queued_at, started_at, "
        "completed_at, af34_cache_id, error_message) "
        "SELECT 'Klar ' || (g / 1000), (g % 1000)::text, 'Stad ' || (g % 97), 1 + g % 5, "
        "CASE WHEN g % 10 = 0 THEN 'failed' ELSE 'completed' END, now() - interval '30 days', now() - interval "
        "'29 days', now() - interval '29 days', CASE WHEN g % 10 = 0 THEN NULL ELSE g END, "
        "CASE WHEN g % 10 = 0 THEN 'address_not_found' END FROM generate_series(1, {}) g",
        kFinished));
    exec(fmt::format(
        "INSERT INTO bff_lookup_queue (street, street_number, city, priority_tier, queued_at) "
        "SELECT 'Väntar ' || (g / 1000), (g % 1000)::text, 'Umeå', 1 + g % 5, now() - g * interval '1 second' "
        "FROM generate_series(1, {}) g",
        kPending));
    exec("VACUUM ANALYZE bff_lookup_queue");
  });
}

void repend(Commit commit = Commit::kCluster) {
  exec(
      "UPDATE bff_lookup_queue SET status = 'pending', started_at = NULL, completed_at = NULL, af34_cache_id = NULL "
      "WHERE street LIKE 'Väntar %' AND status <> 'pending'",
      commit);
}

// All items pending, the dead versions of earlier rounds gone and the statistics
// fresh.
void resetQueue(Commit commit) {
  repend(commit);
  exec("VACUUM ANALYZE bff_lookup_queue");
}

// The ids the claims of one iteration take, in the order a lone claimer takes them.
std::vector<std::int64_t> claimOrder() {
  pqxx::connection conn(connectionString());
  pqxx::nontransaction tx(conn);
  std::vector<std::int64_t> ids;
  for (const auto& row : tx.exec(fmt::format("SELECT id FROM bff_lookup_queue WHERE status = 'pending' "
                                             "ORDER BY priority_tier, queued_at LIMIT {}",
                                             kClaimsPerIteration))) {
    ids.push_back(row[0].as<std::int64_t>());
  }
  return ids;
}

// Runs `claims` claims split over `threads` threads, each with a connection of its
// own; the ids claimed.
template <typename Claim>
std::vector<std::int64_t> claimFromThreads(std::vector<std::unique_ptr<pool::Pool>>& pools, int claims, Claim claim) {
  const int threads = static_cast<int>(pools.size());
  std::vector<std::vector<std::int64_t>> ids(threads);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        ++ready;
        while (!go.load()) {
          std::this_thread::yield();
        }
        for (int i = t; i < claims; i += threads) {
          if (auto id = claim(*pools[t], i)) {
            ids[t].push_back(*id);
          }
        }
      });
    }
    while (ready.load() < threads) {
      std::this_thread::yield();
    }
    go = true;
  }
  std::vector<std::int64_t> all;
  for (auto& v : ids) {
    all.insert(all.end(), v.begin(), v.end());
  }
  return all;
}

void warmConnections(pool::Pool& db) {
  auto lease = db.Acquire(core::Context::Background());
  if (!lease) std::abort();
}

// The process id of the backend serving the pool's one connection.
int backendPID(pool::Pool& db) {
  auto lease = db.Acquire(core::Context::Background());
  if (!lease) std::abort();
  pqxx::nontransaction tx(lease->Connection());
  return tx.exec1("SELECT pg_backend_pid()")[0].as<int>();
}

// Nanoseconds the process has run on a processor, or 0 when unknown.
std::int64_t cpuNanos(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  std::int64_t ns = 0;
  in >> ns;
  return ns;
}

// Processor time of the backends of `pools` and of this process, per claim.
class CPUMeter {
 public:
  explicit CPUMeter(std::vector<std::unique_ptr<pool::Pool>>& pools) {
    for (auto& p : pools) {
      pids_.push_back(backendPID(*p));
    }
    start_server_ = serverNanos();
    start_client_ = clientNanos();
  }
  void Report(benchmark::State& state, double claims) const {
    state.counters["server_us"] = static_cast<double>(serverNanos() - start_server_) / 1000 / claims;
    state.counters["client_us"] = static_cast<double>(clientNanos() - start_client_) / 1000 / claims;
  }

 private:
  std::int64_t serverNanos() const {
    std::int64_t sum = 0;
    for (int pid : pids_) {
      sum += cpuNanos(pid);
    }
    return sum;
  }
  static std::int64_t clientNanos() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  }
  std::vector<int> pids_;
  std::int64_t start_server_ = 0;
  std::int64_t start_client_ = 0;
};

// One pool of one open connection per thread.
std::vector<std::unique_ptr<pool::Pool>> threadPools(int threads, Commit commit) {
  std::vector<std::unique_ptr<pool::Pool>> pools;
  for (int t = 0; t < threads; ++t) {
    pools.push_back(openPool(1, commit));
    warmConnections(*pools.back());
  }
  return pools;
}

void BM_PickNext(benchmark::State& state) {
  ensureQueue();
  const int threads = static_cast<int>(state.range(0));
  const Commit commit = state.range(1) != 0 ? Commit::kSynchronous : Commit::kCluster;
  auto pools = threadPools(threads, commit);
  resetQueue(commit);
  const CPUMeter cpu(pools);
  double duplicates = 0;
  for (auto _ : state) {
    state.PauseTiming();
    repend(commit);
    state.ResumeTiming();
    const auto ids = claimFromThreads(pools, kClaimsPerIteration, [](pool::Pool& db, int) {
      telia::BFFQueueStore store = telia::NewBFFQueueStore(db);
      auto item = store.PickNext(core::Context::Background());
      if (!item || !*item) {
        std::fprintf(stderr, "claim failed\n");
        std::abort();
      }
      return std::optional<std::int64_t>((*item)->ID);
    });
    duplicates += static_cast<double>(ids.size() - std::set<std::int64_t>(ids.begin(), ids.end()).size());
  }
  state.SetItemsProcessed(state.iterations() * kClaimsPerIteration);
  cpu.Report(state, static_cast<double>(state.iterations() * kClaimsPerIteration));
  state.counters["duplicates"] = duplicates;
  state.counters["threads"] = threads;
  state.counters["sync_commit"] = static_cast<double>(state.range(1));
}

// The same number of single-row updates by primary key of the rows the claims
// take, with the same SET and RETURNING lists, over the same kind of connection:
// the floor a claim cannot beat.
void BM_UpdateByID(benchmark::State& state) {
  ensureQueue();
  const int threads = static_cast<int>(state.range(0));
  const Commit commit = state.range(1) != 0 ? Commit::kSynchronous : Commit::kCluster;
  auto pools = threadPools(threads, commit);
  resetQueue(commit);
  const std::vector<std::int64_t> ids = claimOrder();
  if (ids.size() != static_cast<std::size_t>(kClaimsPerIteration)) {
    std::fprintf(stderr, "too few pending items\n");
    std::abort();
  }
  const CPUMeter cpu(pools);
  constexpr std::string_view kSQL = R"(
UPDATE bff_lookup_queue SET status = 'in_progress', started_at = now() WHERE id = $1
RETURNING id, street, street_number, entrance, city, kommun, fastighet_ref, priority_tier, status,
  extract(epoch from queued_at), extract(epoch from started_at), extract(epoch from completed_at),
  error_message, af34_cache_id)";
  for (auto _ : state) {
    state.PauseTiming();
    repend(commit);
    state.ResumeTiming();
    claimFromThreads(pools, kClaimsPerIteration, [&](pool::Pool& db, int i) {
      auto lease = db.Acquire(core::Context::Background());
      if (!lease) std::abort();
      pqxx::nontransaction tx(lease->Connection());
      auto& conn = lease->Connection();
      try {
        conn.prepare("bench_update_by_id", std::string(kSQL));
      } catch (const pqxx::usage_error&) {
        // prepared on this connection already
      }
      const auto rows = tx.exec_prepared("bench_update_by_id", ids[static_cast<std::size_t>(i)]);
      return std::optional<std::int64_t>(rows[0][0].as<std::int64_t>());
    });
  }
  state.SetItemsProcessed(state.iterations() * kClaimsPerIteration);
  cpu.Report(state, static_cast<double>(state.iterations() * kClaimsPerIteration));
  state.counters["threads"] = threads;
  state.counters["sync_commit"] = static_cast<double>(state.range(1));
}

// Answers every address at once with a point id of its own; after `stop_after`
// answers it sends the stop signal (the item then in hand goes back to pending).
class InstantSearcher final : public telia::AF34Searcher {
 public:
  explicit InstantSearcher(int stop_after) : stop_after_(stop_after) {}
  core::Result<telia::TeliaAF34Result> SearchByAddressAF34(core::Context& ctx, std::string_view city,
                                                           std::string_view street, std::string_view number,
                                                           std::string_view) override {
    if (++answered_ == stop_after_) {
      std::raise(SIGTERM);
      ctx.WaitFor(std::chrono::seconds(30));
      return core::Fail(ctx.Err().value_or(core::Error("not stopped")));
    }
    telia::TeliaAF34Result r;
    r.Status = "yes";
    r.ErrorCode = "000";
    telia::FiberAddress f;
    f.City = std::string(city);
    f.Street = std::string(street);
    f.Number = std::string(number);
    f.PointID = fmt::format("B-{}-{}", street, number);
    r.FiberAddresses.push_back(f);
    return r;
  }
  core::Result<telia::TeliaAF34Result> SearchByPointIDAF34(core::Context&, std::string_view) override {
    return core::Fail(core::Error("not asked"));
  }

 private:
  const int stop_after_;
  int answered_ = 0;
};

void BM_NativeWorkerCycles(benchmark::State& state) {
  ensureQueue();
  auto db = openPool(4);
  warmConnections(*db);
  WorkerOptions options;
  options.out = [](std::string_view) {};
  options.environment = [] { return config::Environment{"BFF_QUEUE_BUSINESS_RATE=0"}; };
  for (auto _ : state) {
    state.PauseTiming();
    repend();
    InstantSearcher searcher(kWorkerItems + 1);
    state.ResumeTiming();
    core::Context base = core::Context::Background();
    auto done = RunNativeQueueWorker(base, *db, connectionString(), searcher, false, options);
    if (!done) {
      state.SkipWithError(done.error().Message().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kWorkerItems);
}

// Each claim run directly followed by its reference, so that both see the same
// load on a shared machine.
#define CLAIM_RUN(threads, sync_commit)                                                                              \
  BENCHMARK(BM_PickNext)->Args({threads, sync_commit})->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime(); \
  BENCHMARK(BM_UpdateByID)->Args({threads, sync_commit})->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime()
CLAIM_RUN(1, 0);
CLAIM_RUN(4, 0);
CLAIM_RUN(8, 0);
CLAIM_RUN(1, 1);
CLAIM_RUN(4, 1);
CLAIM_RUN(8, 1);
BENCHMARK(BM_NativeWorkerCycles)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace korvane::queueworker

BENCHMARK_MAIN();
