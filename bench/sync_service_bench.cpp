// One organisation synced end to end through the sync Service against a fake
// CESAR2 on loopback and the real database:
//   - 100k nodes whose products come embedded in the areas, at 0 ms and 20 ms
//     per answer;
//   - 1k meetme and area nodes with per-node product calls, at 20 ms.
//
// Reported (one run each, seconds unless named):
//   wall       the whole sync, outcome bookkeeping included;
//   fetch      time spent waiting for CESAR2: the fetch stages' wall time minus
//              their writes, minus decode;
//   decode     the same answers decoded on their own, one after another (in the
//              sync, the four area and four node answers decode in parallel, so
//              this is an upper bound of what decoding adds to the wall time);
//   write      fiber_areas (the area stage's wall time after its slowest
//              answer), area links, nodes, nearest links and products;
//   calls      CESAR2 requests made;
//   peak_mb    growth of the process's resident high-water mark during the sync
//              (the fake's bodies are built before it and not counted).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>

#include "internal/backend/caching_dispatcher.hpp"
#include "internal/backend/cesar2/client.hpp"
#include "internal/backend/cesar2/decode.hpp"
#include "internal/backend/dispatcher.hpp"
#include "internal/ent/client.hpp"
#include "internal/ent/pool_client.hpp"
#include "internal/logging/logging.hpp"
#include "internal/storage/storage.hpp"
#include "internal/sync/adapters.hpp"
#include "internal/sync/service.hpp"
#include "tests/support/test_database.hpp"
#include "tests/sync/fake_cesar2.hpp"

namespace {

using namespace korvane;
using namespace korvane::sync::testing;
using Clock = std::chrono::steady_clock;

// The served paths, the bodies and the tracked organisation's row share this id; the sync finds
// its answers only while they agree.
constexpr std::int64_t kOrg = 57;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The resident high-water mark, after resetting it when `reset`.
long peakRSS(bool reset) {
  if (reset) {
    // The temporary stream is destroyed at the end of this statement, which flushes the write
    // before the status is read below.
    std::ofstream("/proc/self/clear_refs") << "5";
  }
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Skips the six characters of "VmHWM:"; atol passes over the padding and stops at the unit. A
    // line giving 2048 kB returns 2097152, so callers work in bytes.
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) * 1024;
  }
  return 0;
}

// Times every call through the client seam; keeps the slowest area answer.
class TimingClient final : public sync::CESAR2Client {
 public:
  // Keeps only a reference, so the wrapped client must outlive this one.
  explicit TimingClient(sync::CESAR2Client& c) : c_(c) {}
  Clock::duration slowest_area{};

  // Returns the result of f untouched, whatever its type, so the service sees the same answers and
  // errors as without the wrapper.
  template <typename F>
  auto timed(bool area, F&& f) {
    const auto start = Clock::now();
    // Runs outside the lock; holding it here would make the parallel area requests wait for one
    // another and change what is measured.
    auto r = f();
    if (area) {
      std::lock_guard lock(mu_);
      // The area requests overlap, so the longest one stands for the wait and a sum would count
      // the same time several times. Answers of 20, 25, 22 and 30 ms leave 30 ms.
      slowest_area = std::max(slowest_area, Clock::now() - start);
    }
    return r;
  }

  Areas GetActiveWDMAreasByOrg(core::Context& ctx, std::string_view o) override {
    return timed(true, [&] { return c_.GetActiveWDMAreasByOrg(ctx, o); });
  }
  // Node and product requests pass through untimed: runSync works out their cost from the stage
  // times less the writes.
  Nodes GetAreaNodesByOrg(core::Context& ctx, std::string_view o) override { return c_.GetAreaNodesByOrg(ctx, o); }
  Nodes GetAssetNodesByOrg(core::Context& ctx, std::string_view o) override { return c_.GetAssetNodesByOrg(ctx, o); }
  Nodes GetConnectionNodesByOrg(core::Context& ctx, std::string_view o) override {
    return c_.GetConnectionNodesByOrg(ctx, o);
  }
  Areas GetDarkFiberAreasByOrg(core::Context& ctx, std::string_view o) override {
    return timed(true, [&] { return c_.GetDarkFiberAreasByOrg(ctx, o); });
  }
  OneProduct GetDarkFiberProductByID(core::Context& ctx, std::int64_t id) override {
    return c_.GetDarkFiberProductByID(ctx, id);
  }
  Products GetDarkFiberProductsAtNode(core::Context& ctx, std::int32_t t, std::int64_t id) override {
    return c_.GetDarkFiberProductsAtNode(ctx, t, id);
  }
  Areas GetEthernetAreasByOrg(core::Context& ctx, std::string_view o) override {
    return timed(true, [&] { return c_.GetEthernetAreasByOrg(ctx, o); });
  }
  OneProduct GetEthernetProductByID(core::Context& ctx, std::int64_t id) override {
    return c_.GetEthernetProductByID(ctx, id);
  }
  Products GetEthernetProductsAtNode(core::Context& ctx, std::int32_t t, std::int64_t id) override {
    return c_.GetEthernetProductsAtNode(ctx, t, id);
  }
  Nodes GetMeetmeNodesByOrg(core::Context& ctx, std::string_view o) override { return c_.GetMeetmeNodesByOrg(ctx, o); }
  core::Result<std::vector<models::Organization>> GetOrganizations(core::Context& ctx) override {
    return c_.GetOrganizations(ctx);
  }
  Areas GetSalesAreasByOrg(core::Context& ctx, std::string_view o) override {
    return timed(true, [&] { return c_.GetSalesAreasByOrg(ctx, o); });
  }
  OneProduct GetWDMProductByID(core::Context& ctx, std::int64_t id) override { return c_.GetWDMProductByID(ctx, id); }
  Products GetWDMProductsAtNode(core::Context& ctx, std::int32_t t, std::int64_t id) override {
    return c_.GetWDMProductsAtNode(ctx, t, id);
  }

 private:
  sync::CESAR2Client& c_;
  std::mutex mu_;
};

// Times every cache write, by kind.
class TimingCache final : public sync::CacheDispatcher {
 public:
  explicit TimingCache(sync::CacheDispatcher& c) : c_(c) {}
  // Totals, not maxima as in TimingClient: writes of one kind follow one another, so their times
  // add up. They start at zero with each new wrapper.
  Clock::duration area_links{}, nodes{}, node_links{}, products{};

  // Writes run on the pipeline's task only, one after another.
  template <typename F>
  core::Status timed(Clock::duration& total, F&& f) {
    const auto start = Clock::now();
    auto r = f();
    total += Clock::now() - start;
    return r;
  }

  core::Status SyncAreaLinks(core::Context& ctx, const std::vector<models::Area>& a) override {
    return timed(area_links, [&] { return c_.SyncAreaLinks(ctx, a); });
  }
  core::Status SyncNodeNearestLinks(core::Context& ctx, std::string_view o,
                                    const std::vector<models::Node>& n) override {
    return timed(node_links, [&] { return c_.SyncNodeNearestLinks(ctx, o, n); });
  }
  core::Status SyncNodes(core::Context& ctx, std::string_view b, std::string_view o,
                         const std::vector<models::Node>& n) override {
    // runSync takes this total off stage 3 and the products total off stage 6, which leaves the
    // fetching and decoding of those stages.
    return timed(nodes, [&] { return c_.SyncNodes(ctx, b, o, n); });
  }
  core::Status SyncProducts(core::Context& ctx, std::string_view b, std::string_view o,
                            const std::vector<models::Product>& p) override {
    return timed(products, [&] { return c_.SyncProducts(ctx, b, o, p); });
  }

 private:
  sync::CacheDispatcher& c_;
};

// The order of served matters: entries 0 to 3 are the area lists, 4 to 7 the node lists, and
// products start at 8. The decoders pick bodies by these positions.
struct Bodies {
  std::vector<std::pair<std::string, std::string>> served;  // path, body
  // Decoding all of them once, as the client would.
  std::function<void()> decode_all;
};

// 100k nodes (70k connection, 20k area, 5k asset, 5k meetme); 500 dark-fibre
// areas naming 2 products each out of 1,000, and 100 sales areas.
Bodies areaEmbedded() {
  Bodies b;
  std::vector<AreaSpec> df, sales;
  // Area i names products 10000 + 2i and the one after it, so no product is named twice: area 0
  // has 10000 and 10001, area 499 has 10998 and 10999. The linked meetme ids, 500000 to 500499,
  // fall among the meetme nodes served below.
  for (int i = 0; i < 500; ++i) {
    df.push_back({.dp_oid = 1000 + i,
                  .name = "DF area",
                  .linked_meetme = {{2916, 500000 + i}},
                  .products = {{2950, 10000 + 2 * i}, {2950, 10000 + 2 * i + 1}}});
  }
  for (int i = 0; i < 100; ++i) sales.push_back({.dp_oid = 3000 + i, .name = "Sales area"});
  auto nodes = [](int count, std::int64_t first, std::int32_t type) {
    std::vector<NodeSpec> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
      // The nearest node wraps around the 20,000 area nodes served below, so each reference names
      // a served id: connection node i = 69999 gives 69999 % 20000 = 9999, hence 209999.
      out.push_back({.dp_oid = first + i, .dp_otype = type, .name = "Node", .nearest = {{2915, 200000 + (i % 20000)}}});
    }
    return out;
  };
  // Keep this order in step with the indexes in decode_all, as each body needs the decoder of its
  // own kind. The id ranges of the four node lists do not overlap.
  b.served = {
      {AreasPath("dark-fiber", kOrg), AreasBody("dark-fiber", kOrg, df)},
      {AreasPath("sales", kOrg), AreasBody("sales", kOrg, sales)},
      {AreasPath("ethernet", kOrg), AreasBody("ethernet", kOrg, {})},
      {AreasPath("active-wdm", kOrg), AreasBody("active-wdm", kOrg, {})},
      {NodesPath("connection", kOrg), NodesBody("connection", kOrg, nodes(70000, 100000, 2915))},
      {NodesPath("area", kOrg), NodesBody("area", kOrg, nodes(20000, 200000, 2915))},
      {NodesPath("asset", kOrg), NodesBody("asset", kOrg, nodes(5000, 300000, 2917))},
      {NodesPath("meetme", kOrg), NodesBody("meetme", kOrg, nodes(5000, 500000, 2916))},
  };
  // Covers 10000 to 10999, exactly the ids that the dark-fibre areas name.
  for (int i = 0; i < 1000; ++i) {
    b.served.emplace_back(ProductPath("dark-fiber", 10000 + i),
                          ProductBody("dark-fiber", kOrg, {.dp_oid = 10000 + i, .name = "Product"}));
  }
  b.decode_all = [&served = b.served] {
    using namespace korvane::cesar2;
    (void)decodeAreas<AreaKind::DarkFiber>(served[0].second);
    (void)decodeAreas<AreaKind::Sales>(served[1].second);
    (void)decodeAreas<AreaKind::Ethernet>(served[2].second);
    (void)decodeAreas<AreaKind::ActiveWDM>(served[3].second);
    (void)decodeNodes<NodeKind::Connection>(served[4].second);
    (void)decodeNodes<NodeKind::Area>(served[5].second);
    (void)decodeNodes<NodeKind::Asset>(served[6].second);
    (void)decodeNodes<NodeKind::Meetme>(served[7].second);
    // The eight lists come first; everything after them is a single dark-fibre product.
    for (std::size_t i = 8; i < served.size(); ++i) (void)decodeProduct<ProductKind::DarkFiber>(served[i].second);
  };
  return b;
}

// 1k nodes (600 area, 400 meetme), no product references: three product calls
// per node, each node offering one ethernet product; the other families 404.
Bodies perNode() {
  Bodies b;
  std::vector<NodeSpec> area, meetme;
  for (int i = 0; i < 600; ++i) area.push_back({.dp_oid = 200000 + i, .name = "Area node"});
  for (int i = 0; i < 400; ++i) meetme.push_back({.dp_oid = 500000 + i, .dp_otype = 2916, .name = "Meetme"});
  b.served = {
      {AreasPath("dark-fiber", kOrg), AreasBody("dark-fiber", kOrg, {})},
      {AreasPath("sales", kOrg), AreasBody("sales", kOrg, {})},
      {AreasPath("ethernet", kOrg), AreasBody("ethernet", kOrg, {})},
      {AreasPath("active-wdm", kOrg), AreasBody("active-wdm", kOrg, {})},
      {NodesPath("connection", kOrg), NodesBody("connection", kOrg, {})},
      {NodesPath("area", kOrg), NodesBody("area", kOrg, area)},
      {NodesPath("asset", kOrg), NodesBody("asset", kOrg, {})},
      {NodesPath("meetme", kOrg), NodesBody("meetme", kOrg, meetme)},
  };
  // Adds one path per node, built from the node's own type and id, so the bodies follow the eight
  // lists at indexes 8 to 1007.
  for (const auto* list : {&area, &meetme}) {
    for (const auto& n : *list) {
      // The offset gives each node a product of its own: area nodes get 1200000 to 1200599, meetme
      // nodes 1500000 to 1500399.
      b.served.emplace_back(ProductsAtNodePath("ethernet", n.dp_otype, n.dp_oid),
                            ProductsBody("ethernet", kOrg, {{.dp_oid = n.dp_oid + 1000000, .name = "Product"}}));
    }
  }
  b.decode_all = [&served = b.served] {
    using namespace korvane::cesar2;
    (void)decodeNodes<NodeKind::Area>(served[5].second);
    (void)decodeNodes<NodeKind::Meetme>(served[7].second);
    // Only the two filled node lists and the ethernet answers are decoded; the other six lists are
    // empty here.
    for (std::size_t i = 8; i < served.size(); ++i) {
      (void)decodeProductsAtNode<ProductKind::Ethernet>(served[i].second);
    }
  };
  return b;
}

// Prepares the database, the fake and the organisation once, then times the sync in the loop. The
// make function builds the answers, active_market goes into the organisation's row, and the
// benchmark's argument is the latency in milliseconds.
void runSync(benchmark::State& state, Bodies (*make)(), bool active_market) {
  logging::Get().SetLevel(logging::Level::Warn);
  const int latency_ms = static_cast<int>(state.range(0));
  // Rows left by an earlier run would change the work the writes have to do, so each run starts
  // with these tables empty.
  testsupport::TruncateTables({"tracked_organizations", "cached_nodes", "cached_products", "cached_area_node_links",
                               "cached_node_nearest_links", "cached_areas", "fiber_areas"});
  auto db = pool::Pool::Open({.connection_string = testsupport::TestDatabase().ConnectionString(), .max_open = 16});
  if (!db) {
    // SkipWithError only marks the run as failed, so the function has to return by itself.
    state.SkipWithError(db.error().Message().c_str());
    return;
  }
  auto ent_client = ent::NewClient(**db);
  auto store = storage::Storage::NewFromDB(**db);
  auto dispatcher = backend::NewDispatcher();
  auto caching = backend::NewCachingDispatcher(*dispatcher, ent_client, **db);
  FakeCESAR2 fake;
  auto client = cesar2::NewBulkClient(fake.Settings());
  auto client_seam = sync::NewCESAR2ClientAdapter(*client);
  auto cache_seam = sync::NewCacheDispatcherAdapter(*caching);
  core::Context ctx = core::Context::Background();

  Bodies bodies = make();
  for (const auto& [path, body] : bodies.served) fake.Serve(path, body);
  // Decodes straight from the strings, with no request made, so neither the latency nor the call
  // count is affected. It runs before the loop and stays out of the wall time.
  const auto decode_start = Clock::now();
  bodies.decode_all();
  const double decode_s = seconds(Clock::now() - decode_start);
  fake.SetLatency(std::chrono::milliseconds(latency_ms));

  namespace to = ent::trackedorganization;
  (void)ent_client.For<ent::TrackedOrganization>()
      .Create()
      .Set(to::Backend, std::string("cesar2"))
      .Set(to::BackendID, std::to_string(kOrg))
      .Set(to::Name, std::string("Bench"))
      .Set(to::IsActiveMarket, active_market)
      .Save(ctx);

  for (auto _ : state) {
    // Fresh wrappers for each iteration, so that no time carries over from the one before.
    TimingClient timing_client(*client_seam);
    TimingCache timing_cache(*cache_seam);
    auto service = sync::NewService(ent_client, timing_cache, timing_client);
    service->SetStorage(&store);
    std::vector<Clock::time_point> marks;
    // The reset lowers the high-water mark to what is resident now, which makes this reading the
    // baseline for the growth reported as peak_mb.
    const long rss_before = peakRSS(true);
    const auto start = Clock::now();
    // Each progress call leaves a time mark, and the stage times below are the gaps between marks.
    // The callback does nothing else, to add little to the sync.
    auto st = service->SyncOrganizationWithProgress(ctx, "cesar2", std::to_string(kOrg),
                                                    [&](int, int, std::string_view) { marks.push_back(Clock::now()); });
    const auto end = Clock::now();
    const long rss_peak = peakRSS(false);
    // The stage numbers below hold only for a run of exactly seven marks; with another count the
    // indexes would point at the wrong stages or past the end.
    if (!st || marks.size() != 7) {
      state.SkipWithError(st ? "stages missing" : st.error().Message().c_str());
      return;
    }
    // The eighth mark closes the last stage, which no further progress call ends.
    marks.push_back(end);
    // marks[0] is the start of stage 1, so stage(1) is marks[1] - marks[0] and stage(7) would be
    // end - marks[6].
    auto stage = [&](int n) { return marks[n] - marks[n - 1]; };  // stage n, 1-based
    // What remains of the area stage after its slowest answer counts as writing: a stage of 3 s
    // with a slowest answer of 2 s gives 1 s.
    const auto fiber = stage(1) - timing_client.slowest_area;
    // Stages 3 and 6 mix requests with writes, so the write totals come off. Decoding is still
    // included here and is subtracted for the fetch counter.
    const auto fetch_decode =
        timing_client.slowest_area + (stage(3) - timing_cache.nodes) + (stage(6) - timing_cache.products);
    const auto write =
        fiber + timing_cache.area_links + timing_cache.nodes + timing_cache.node_links + timing_cache.products;
    // Taken from the two clock readings around the sync, since the library's own time also covers
    // the set-up and the /proc reads inside the loop.
    state.counters["wall"] = seconds(end - start);
    // Decoding was measured one answer after another but overlaps in the sync, so the difference
    // can fall below zero: 1.2 s less 1.5 s is reported as 0.
    state.counters["fetch"] = std::max(0.0, seconds(fetch_decode) - decode_s);
    state.counters["decode"] = decode_s;
    state.counters["write"] = seconds(write);
    state.counters["calls"] = fake.TotalCalls();
    // Both readings are in bytes, hence the division by 1024 twice.
    state.counters["peak_mb"] = static_cast<double>(rss_peak - rss_before) / (1024.0 * 1024.0);
  }
}

void BM_AreaEmbedded100kNodes(benchmark::State& state) { runSync(state, &areaEmbedded, false); }
void BM_PerNode1kNodes(benchmark::State& state) { runSync(state, &perNode, true); }

// One iteration only: the tables are emptied once per run, outside the loop, so a second sync
// would meet the first one's rows, and its counters would replace the first one's. The two Arg
// calls make two separate runs, at 0 and 20 ms.
BENCHMARK(BM_AreaEmbedded100kNodes)->Arg(0)->Arg(20)->ArgName("latency_ms")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PerNode1kNodes)->Arg(20)->ArgName("latency_ms")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
