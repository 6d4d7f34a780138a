// The CESAR2 cache writers of the sync program against a real database, the part of
// a sync that we own.
//
// SyncNodes and SyncProducts for 10,000 and 100,000 records, into an empty table
// ("empty") and with every row already stored ("present"). The reference is COPY of
// the same rows (encoded from the same records, positions converted the same way)
// into an empty twin table with the same columns and indexes, timed in the same run:
// "vs_copy" is the writer's throughput over COPY's. "ent_multirow" times the shape the
// entity layer would send (1500-row multi-VALUES upserts, one parameter per value)
// for the same rows, and "copy_upsert" COPY into a temporary table followed by one
// upsert from it: the two alternatives to the array statements.
//
// Peak memory: the growth of the resident set's high-water mark (reset first) during
// one 100,000-node SyncNodes, against the resident growth the node list itself
// caused when it was built ("input_MiB").
//
// BulkUpsertFiberAreas for 10,000 areas with realistic outlines (60 to 240 corners,
// 0.3 to 3 km across, in SWEREF 99 TM), into an empty table, against the same
// geometry expressions run as one statement over a staging table the same rows were
// copied into ("staging_areas_per_s").
//
// The database is the binary's own, cloned from the migrated template.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <pqxx/pqxx>

#include "bench/support/memory.hpp"
#include "internal/backend/caching_dispatcher.hpp"
#include "internal/ent/cache_entities.hpp"
#include "internal/ent/pool_client.hpp"
#include "internal/logging/logging.hpp"
#include "internal/storage/pool/connection.hpp"
#include "internal/storage/storage.hpp"
#include "pkg/geo/geo.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::backend {
namespace {

using Clock = std::chrono::steady_clock;

// Declared ahead because Rig::copySeconds calls both, while their definitions follow the struct.
void rawExec(PGconn* conn, const std::string& sql);
void rawCopy(PGconn* conn, const std::string& copy, const std::vector<std::string>& lines);

// What the benchmarks share: one pool and the cache writer on top of it. The cache is built from
// references to the dispatcher, the client and the pool, so the members stand in the order of
// their dependence and are destroyed in reverse, the cache first and the pool last.
struct Rig {
  std::unique_ptr<pool::Pool> pool;
  std::unique_ptr<ent::Client> ent;
  std::unique_ptr<Dispatcher> dispatcher;
  std::unique_ptr<CachingDispatcher> cache;

  Rig() {
    auto opened = pool::Pool::Open({testsupport::TestDatabase().ConnectionString(), 4, 4});
    if (!opened) {
      std::fprintf(stderr, "open pool: %s\n", opened.error().Message().c_str());
      std::exit(1);
    }
    pool = std::move(*opened);
    ent = std::make_unique<ent::Client>(ent::NewClient(*pool));
    dispatcher = NewDispatcher();
    cache = NewCachingDispatcher(*dispatcher, *ent, *pool);
    // INCLUDING ALL copies the indexes too, so COPY into a twin pays for the same index upkeep as
    // a write to the real table. IF NOT EXISTS lets the statement run against a database that
    // already has the twins.
    exec(
        "CREATE TABLE IF NOT EXISTS cached_nodes_twin (LIKE cached_nodes INCLUDING ALL);"
        "CREATE TABLE IF NOT EXISTS cached_products_twin (LIKE cached_products INCLUDING ALL)");
    logging::Get().SetLevel(logging::Level::Warn);
  }

  void exec(const std::string& sql) {
    // The lease goes back to the pool on return. A nontransaction opens no transaction block, so a
    // TRUNCATE sent through here takes effect without a commit call.
    auto lease = pool->Acquire(core::Context::Background());
    pqxx::nontransaction tx(lease->Connection());
    tx.exec(sql);
  }

  // Seconds COPY of `lines` (COPY text, one row each) into `table` (`columns`) takes,
  // in a transaction of its own, through bare libpq on a pooled connection.
  double copySeconds(const std::string& table, const std::string& columns, const std::vector<std::string>& lines) {
    auto lease = pool->Acquire(core::Context::Background());
    PGconn* conn = static_cast<pool::Connection&>(lease->Connection()).LibpqHandle();
    // Starts once the connection is held, so waiting for the pool is not counted, and stops after
    // COMMIT, so making the rows durable is.
    const auto start = Clock::now();
    rawExec(conn, "BEGIN");
    rawCopy(conn, "COPY " + table + " (" + columns + ") FROM STDIN", lines);
    rawExec(conn, "COMMIT");
    return std::chrono::duration<double>(Clock::now() - start).count();
  }
};

void rawExec(PGconn* conn, const std::string& sql) {
  PGresult* r = PQexec(conn, sql.c_str());
  // A failed statement ends the process, so no figure is ever reported for a run in which a BEGIN,
  // upsert or COMMIT did not succeed.
  const auto status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), PQerrorMessage(conn));
    std::exit(1);
  }
  PQclear(r);
}

// Sends `lines` as the data of the COPY ... FROM STDIN statement `copy`.
void rawCopy(PGconn* conn, const std::string& copy, const std::vector<std::string>& lines) {
  PGresult* r = PQexec(conn, copy.c_str());
  // The server must answer with the copy-in state before data may be sent; a missing table or
  // column shows up here instead.
  if (PQresultStatus(r) != PGRES_COPY_IN) {
    std::fprintf(stderr, "%s: %s\n", copy.c_str(), PQerrorMessage(conn));
    std::exit(1);
  }
  PQclear(r);
  // Rows are gathered into chunks of a little over 1 MiB (1 << 20 is 1,048,576 bytes), so 100,000
  // rows do not cost 100,000 calls. The size is tested after a whole row has been added, and the
  // remainder is sent after the loop.
  std::string buf;
  for (const auto& l : lines) {
    buf += l;
    buf.push_back('\n');
    if (buf.size() > (1 << 20)) {
      PQputCopyData(conn, buf.data(), static_cast<int>(buf.size()));
      buf.clear();
    }
  }
  if (!buf.empty()) PQputCopyData(conn, buf.data(), static_cast<int>(buf.size()));
  // A null message ends the data normally; a text here would make the server abort the COPY.
  PQputCopyEnd(conn, nullptr);
  // The outcome of the COPY, such as a duplicate key or a malformed value, arrives only now.
  // Reading until null is also required before the connection accepts another command, here the
  // COMMIT or the upsert.
  while ((r = PQgetResult(conn)) != nullptr) {
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      std::fprintf(stderr, "copy: %s\n", PQerrorMessage(conn));
      std::exit(1);
    }
    PQclear(r);
  }
}

// Built on the first call, so the database is opened by whichever benchmark runs first and then
// reused by the others.
Rig& rig() {
  static Rig r;
  return r;
}

// Stops the whole program on an error, so a writer that fails early cannot pass for a fast one.
void must(const core::Status& st) {
  if (!st) {
    std::fprintf(stderr, "%s\n", st.error().Message().c_str());
    std::exit(1);
  }
}

// Nodes as a CESAR2 organisation delivers them: Swedish positions, an address, a
// property designation, services and one or two nearest access nodes.
std::vector<models::Node> makeNodes(int n) {
  // The fixed seed gives the same positions on each call, so the benchmarks that build their own
  // node list still work on equal rows.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> north(6200000, 7500000), east(300000, 900000);
  std::vector<models::Node> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    models::Node node;
    node.Backend = "cesar2";
    // Distinct for each i, from 2915-1000000 upwards. Together with the backend it is the conflict
    // key of the upserts, and PostgreSQL refuses an ON CONFLICT DO UPDATE statement that meets the
    // same key twice.
    node.BackendID = fmt::format("2915-{}", 1000000 + i);
    node.Type = "connection";
    node.Name = fmt::format("Anslutningspunkt {} Storgatan {}", i, i % 120);
    node.DpOid = 1000000 + i;
    node.DpOtype = 2915;
    node.DpSubtype = i % 4;
    node.ObjID = fmt::format("OBJ{:08}", i);
    node.Northing = north(rng);
    node.Easting = east(rng);
    // Splits the nodes into thirds: 0 is onnet, 1 offnet, 2 nearnet, 3 onnet again.
    node.ConnectionState = i % 3 == 0 ? "onnet" : (i % 3 == 1 ? "offnet" : "nearnet");
    node.Services = models::NodeServices{.DarkFiber = true, .Ethernet = i % 2 == 0, .Power = i % 5 == 0};
    node.PropertyDesignation = fmt::format("Umeå Haga {}:{}", i % 500, i % 37);
    node.PropertyType = "villa";
    node.ClosestParentNode = fmt::format("2915-{}", i / 50);
    // One entry per node, shared by 100 consecutive nodes: 0 to 99 point to 500000, 100 to 199 to
    // 500001. nodeCopyLines reads element 0 unchecked and dereferences Services and Address
    // likewise, so all three must stay filled.
    node.NearestANodes = {{2916, 500000 + i / 100, fmt::format("A-nod {}", i / 100)}};
    node.Address = models::Address{.Street = fmt::format("Storgatan {}", i % 120),
                                   .PostalCode = "903 26",
                                   .City = "Umeå",
                                   .County = "Västerbotten",
                                   .Country = "SE"};
    out.push_back(std::move(node));
  }
  return out;
}

// Products with distinct backend ids, for the same reason as the nodes. Pricing must be set on
// each one, because productCopyLines dereferences it without a test.
std::vector<models::Product> makeProducts(int n) {
  std::vector<models::Product> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    models::Product p;
    p.Backend = "cesar2";
    p.BackendID = fmt::format("4001-{}", 2000000 + i);
    p.Name = fmt::format("Svartfiber par {}", i);
    p.ProductID = fmt::format("P{}", i);
    p.Type = "dark_fiber";
    p.Pricing = models::Pricing{.OneTime = 15000 + i % 100, .Monthly = 450.5, .Currency = "SEK"};
    p.DeliveryDays = 60;
    p.ContractMonths = 36;
    p.Available = true;
    p.DirectOrder = i % 2 == 0;
    p.DpOid = 2000000 + i;
    p.DpOtype = 4001;
    p.ConnectionState = "On net";
    p.ServiceLevel = "Standard";
    p.FiberPolish = "APC";
    p.FiberPurpose = "Access";
    p.FiberRedundant = i % 3 == 0;
    out.push_back(std::move(p));
  }
  return out;
}

// COPY text escaping of one value; NULL as \N.
void field(std::string& line, const std::string* value) {
  // The tab goes in only when the line already has content, so the first field of a row must not
  // be empty: the second would then get no separator and the columns would shift. The callers
  // start with the backend or the source type, which are never empty here.
  if (!line.empty()) line.push_back('\t');
  if (value == nullptr) {
    // Written unescaped, since this is COPY's own mark for NULL. A value that really holds a
    // backslash and an N gets its backslash doubled below, so the two cannot be confused.
    line += "\\N";
    return;
  }
  for (char c : *value) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default: line.push_back(c);
    }
  }
}
// Never yields NULL: an empty string is written as an empty field, which COPY's text format reads
// as an empty string.
void field(std::string& line, const std::string& value) { field(line, &value); }
// The shortest text that reads back as the same double, so 450.5 becomes "450.5" and no position
// loses precision on its way through COPY.
std::string num(double v) { return fmt::format("{}", v); }

// The 27 names must keep the order of the field calls in nodeCopyLines, as COPY matches values by
// position. BM_SyncNodesCopyUpsert also splits this list at its commas, so an entry must be a
// plain column name.
const char* kNodeCopyColumns =
    "backend, backend_id, org_backend_id, node_type, name, dp_oid, dp_otype, dp_subtype, obj_id, connection_state,"
    " has_dark_fiber, has_ethernet, has_power, property_designation, property_type, closest_parent_node,"
    " nearest_a_nodes, street, postal_code, city, county, country, latitude, longitude, northing, easting,"
    " synced_at";

std::vector<std::string> nodeCopyLines(const std::vector<models::Node>& nodes) {
  std::vector<std::string> lines;
  lines.reserve(nodes.size());
  const std::string now = "2026-01-01 00:00:00+00";
  for (const auto& n : nodes) {
    std::string l;
    field(l, n.Backend);
    field(l, n.BackendID);
    field(l, std::string("77"));
    field(l, n.Type);
    field(l, n.Name);
    field(l, std::to_string(n.DpOid));
    field(l, std::to_string(n.DpOtype));
    field(l, std::to_string(n.DpSubtype));
    field(l, n.ObjID);
    // The column holds a number: onnet becomes 0, offnet 1 and whatever else 2.
    field(l, std::string(n.ConnectionState == "onnet" ? "0" : n.ConnectionState == "offnet" ? "1" : "2"));
    field(l, std::string(n.Services->DarkFiber ? "t" : "f"));
    field(l, std::string(n.Services->Ethernet ? "t" : "f"));
    field(l, std::string(n.Services->Power ? "t" : "f"));
    field(l, n.PropertyDesignation);
    field(l, n.PropertyType);
    field(l, n.ClosestParentNode);
    // Doubled braces are fmt's escape for single ones, so node 0 gives
    // [{"dp_otype":2916,"dp_oid":500000,"name":"A-nod 0"}]. The name is inserted without JSON
    // escaping, which holds only while makeNodes puts no quotes or backslashes in it.
    field(l, fmt::format(R"([{{"dp_otype":{},"dp_oid":{},"name":"{}"}}])", n.NearestANodes[0].DpOtype,
                         n.NearestANodes[0].DpOid, n.NearestANodes[0].Name));
    field(l, n.Address->Street);
    field(l, n.Address->PostalCode);
    field(l, n.Address->City);
    field(l, n.Address->County);
    field(l, n.Address->Country);
    // Converted while the lines are prepared, before a clock runs, so the time of COPY does not
    // include this work.
    auto p = geo::SWEREF99TMToWGS84(n.Northing, n.Easting);
    field(l, p ? num(p->latitude) : std::string());
    field(l, p ? num(p->longitude) : std::string());
    field(l, num(n.Northing));
    field(l, num(n.Easting));
    field(l, now);
    lines.push_back(std::move(l));
  }
  return lines;
}

// The 24 names follow the order of the values below: 22 from the list in the loop, then
// fiber_redundant and synced_at, which are added separately.
const char* kProductCopyColumns =
    "backend, backend_id, org_backend_id, product_type, name, product_id, dp_oid, dp_otype, dp_subtype,"
    " price_onetime, price_monthly, currency, delivery_days, contract_months, available, direct_order,"
    " enquiry_product, supplied, connection_state, service_level, fiber_polish, fiber_purpose, fiber_redundant,"
    " synced_at";

std::vector<std::string> productCopyLines(const std::vector<models::Product>& products) {
  std::vector<std::string> lines;
  lines.reserve(products.size());
  for (const auto& p : products) {
    std::string l;
    // The loop can deduce the list only if its elements share one type, hence the std::string
    // around the literals. The elements are copies that live until the loop ends, so the reference
    // is valid throughout.
    for (const std::string& v : {p.Backend,
                                 p.BackendID,
                                 std::string("77"),
                                 p.Type,
                                 p.Name,
                                 p.ProductID,
                                 std::to_string(p.DpOid),
                                 std::to_string(p.DpOtype),
                                 std::to_string(p.DpSubtype),
                                 std::to_string(p.Pricing->OneTime),
                                 num(p.Pricing->Monthly),
                                 p.Pricing->Currency,
                                 std::to_string(p.DeliveryDays),
                                 std::to_string(p.ContractMonths),
                                 std::string(p.Available ? "t" : "f"),
                                 std::string(p.DirectOrder ? "t" : "f"),
                                 std::string("f"),
                                 std::string(p.Supplied ? "t" : "f"),
                                 p.ConnectionState,
                                 p.ServiceLevel,
                                 p.FiberPolish,
                                 p.FiberPurpose}) {
      field(l, v);
    }
    const std::string yes = "t";
    // False is stored as NULL, not as "f". With makeProducts' i % 3, products 0, 3 and 6 get "t"
    // and those between them NULL.
    field(l, p.FiberRedundant ? &yes : nullptr);
    field(l, std::string("2026-01-01 00:00:00+00"));
    lines.push_back(std::move(l));
  }
  return lines;
}

// range(0): rows; range(1): 0 into an empty table, 1 with every row present.
void BM_SyncNodes(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool present = state.range(1) == 1;
  // Read before the nodes are built and again right after, before the COPY lines exist, so the
  // difference covers the node list and not the text made from it.
  const long rss_before = bench::StatusKB("VmRSS");
  const auto nodes = makeNodes(n);
  const long input_kb = bench::StatusKB("VmRSS") - rss_before;
  const auto lines = nodeCopyLines(nodes);
  auto ctx = core::Context::Background();
  rig().exec("TRUNCATE cached_nodes");
  // Stores the same nodes once, untimed. The later runs then find each key present and take the
  // update path with equal values.
  if (present) must(rig().cache->SyncNodes(ctx, "cesar2", "77", nodes));

  double ours = 0, copy = 0;
  long peak_kb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // In the present case the rows stay from one iteration to the next. The twin is emptied either
    // way, because a plain COPY would fail on the unique keys left by the iteration before.
    if (!present) rig().exec("TRUNCATE cached_nodes");
    rig().exec("TRUNCATE cached_nodes_twin");
    // Nodes and lines are resident by now, so the growth measured from here is what the writer
    // adds on top of its input.
    const long before = bench::StatusKB("VmRSS");
    const bool peak_ok = bench::ResetPeakRSS();
    state.ResumeTiming();
    const auto start = Clock::now();
    must(rig().cache->SyncNodes(ctx, "cesar2", "77", nodes));
    // Summed by hand, because the counters below need the writer's time apart from that of COPY.
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    // Keeps the largest growth of the iterations. If the high-water mark could not be reset, the
    // reading would include earlier peaks, so it is left out and the counter stays 0.
    if (peak_ok) peak_kb = std::max(peak_kb, bench::StatusKB("VmHWM") - before);
    // Runs while the benchmark's timer is paused, so it counts towards the comparison and not
    // towards the reported time. Alternating the two in each iteration exposes both to similar
    // conditions on the machine.
    copy += rig().copySeconds("cached_nodes_twin", kNodeCopyColumns, lines);
    state.ResumeTiming();
  }
  const double iters = static_cast<double>(state.iterations());
  // Rates over all iterations: 3 runs of 10,000 rows in 1.5 s give 20,000 rows per second. As the
  // row counts are equal, vs_copy reduces to the ratio of the times: 0.5 s of COPY against 1.0 s
  // for the writer gives 0.5, half of COPY's throughput.
  state.counters["rows_per_s"] = n * iters / ours;
  state.counters["copy_rows_per_s"] = n * iters / copy;
  state.counters["vs_copy"] = copy / ours;
  state.counters["peak_growth_MiB"] = static_cast<double>(peak_kb) / 1024;
  state.counters["input_MiB"] = static_cast<double>(input_kb) / 1024;
}
BENCHMARK(BM_SyncNodes)->ArgsProduct({{10000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);

// The entity layer's shape for the same upsert with every row present: multi-row
// VALUES, one parameter per value, 1500 rows a statement, in one transaction.
void BM_SyncNodesEntMultiRow(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto nodes = makeNodes(n);
  auto ctx = core::Context::Background();
  rig().exec("TRUNCATE cached_nodes");
  // Fills the table through the real writer, so each statement timed below meets only keys that
  // exist.
  must(rig().cache->SyncNodes(ctx, "cesar2", "77", nodes));
  namespace col = ent::cachednode;
  for (auto _ : state) {
    auto tx = rig().ent->BeginTx(ctx);
    // Taken once per iteration, so all rows of one transaction carry the same synced_at.
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    // PostgreSQL's protocol allows at most 65,535 parameters in a statement. With 27 columns, 1500
    // rows need 40,500; the ceiling would be 2,427 rows, so an added column lowers it. For 10,000
    // nodes this makes six full statements and one of 1,000 rows.
    for (std::size_t start = 0; start < nodes.size(); start += 1500) {
      std::vector<ent::CreateBuilder<ent::CachedNode>> rows;
      for (std::size_t i = start; i < std::min(nodes.size(), start + 1500); ++i) {
        const auto& x = nodes[i];
        auto b = tx->For<ent::CachedNode>().Create();
        // Inside the timed loop, so this figure includes converting positions and building the
        // rows as well as the database's work.
        auto p = geo::SWEREF99TMToWGS84(x.Northing, x.Easting);
        b.Set(col::Backend, x.Backend)
            .Set(col::BackendID, x.BackendID)
            .Set(col::OrgBackendID, std::string("77"))
            .Set(col::NodeType, x.Type)
            .Set(col::Name, x.Name)
            .Set(col::DpOid, x.DpOid)
            .Set(col::DpOtype, x.DpOtype)
            .Set(col::DpSubtype, x.DpSubtype)
            .Set(col::ObjID, x.ObjID)
            .Set(col::ConnectionState, 0)
            .Set(col::HasDarkFiber, true)
            .Set(col::HasEthernet, x.Services->Ethernet)
            .Set(col::HasPower, x.Services->Power)
            .Set(col::PropertyDesignation, x.PropertyDesignation)
            .Set(col::PropertyType, x.PropertyType)
            .Set(col::ClosestParentNode, x.ClosestParentNode)
            .Set(col::NearestANodes, models::RawJSON{R"([{"dp_otype":2916,"dp_oid":1,"name":"x"}])"})
            .Set(col::Street, x.Address->Street)
            .Set(col::PostalCode, x.Address->PostalCode)
            .Set(col::City, x.Address->City)
            .Set(col::County, x.Address->County)
            .Set(col::Country, x.Address->Country)
            .Set(col::Latitude, p ? p->latitude : 0)
            .Set(col::Longitude, p ? p->longitude : 0)
            .Set(col::Northing, x.Northing)
            .Set(col::Easting, x.Easting)
            .Set(col::SyncedAt, now);
        rows.push_back(std::move(b));
      }
      auto st = tx->For<ent::CachedNode>()
                    .CreateBulk(std::move(rows))
                    .OnConflictColumns(ent::OnConflict::UpdateNewValues, col::Backend, col::BackendID)
                    .Exec(ctx);
      must(st);
    }
    // One commit covers all the statements of an iteration, so the cost of making them durable is
    // paid once and not per 1500 rows.
    must(tx->Commit());
  }
  // The library multiplies the value by the number of iterations and divides by the elapsed time,
  // which gives rows per second.
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
// UseRealTime matters for the rate: by default it would be divided by this process's CPU time,
// which leaves out the time spent waiting for the server.
BENCHMARK(BM_SyncNodesEntMultiRow)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The other statement shape for the same upsert: COPY into a temporary table, then
// one INSERT ... SELECT ... ON CONFLICT from it (no stale-row delete, which only
// flatters it).
void BM_SyncNodesCopyUpsert(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool present = state.range(1) == 1;
  const auto lines = nodeCopyLines(makeNodes(n));
  rig().exec("TRUNCATE cached_nodes");
  std::string update;
  std::string columns = kNodeCopyColumns;
  // Builds the SET list from the column names. Each pass cuts the text up to the next comma, or to
  // the end for the last name, and strips the leading space: " name" becomes "name =
  // EXCLUDED.name".
  for (std::size_t at = 0; at < columns.size();) {
    std::size_t end = columns.find(',', at);
    if (end == std::string::npos) end = columns.size();
    std::string c = columns.substr(at, end - at);
    c.erase(0, c.find_first_not_of(' '));
    // The two conflict keys are skipped, as they are equal by definition when a row conflicts.
    // That leaves 25 assignments, with the comma put before each but the first.
    if (c != "backend" && c != "backend_id") update += (update.empty() ? "" : ", ") + c + " = EXCLUDED." + c;
    at = end + 1;
  }
  const std::string upsert = std::string("INSERT INTO cached_nodes (") + kNodeCopyColumns + ") SELECT " +
                             kNodeCopyColumns + " FROM nodes_stage ON CONFLICT (backend, backend_id) DO UPDATE SET " +
                             update;
  // One whole upsert, used both to fill the table and as the timed work. All of it runs on one
  // lease, because a temporary table is visible only to the session that created it.
  auto run = [&] {
    auto lease = rig().pool->Acquire(core::Context::Background());
    PGconn* conn = static_cast<pool::Connection&>(lease->Connection()).LibpqHandle();
    rawExec(conn, "BEGIN");
    // WITH NO DATA takes the names and types of the columns but no rows, and a table made this way
    // has no indexes or constraints, so the COPY into it is cheap. ON COMMIT DROP frees the name,
    // without which the next run on the same pooled connection would fail.
    rawExec(conn, std::string("CREATE TEMP TABLE nodes_stage ON COMMIT DROP AS SELECT ") + kNodeCopyColumns +
                      " FROM cached_nodes WITH NO DATA");
    rawCopy(conn, std::string("COPY nodes_stage (") + kNodeCopyColumns + ") FROM STDIN", lines);
    rawExec(conn, upsert);
    rawExec(conn, "COMMIT");
  };
  // The first run inserts the rows, so each timed run afterwards goes through DO UPDATE. Otherwise
  // the table is emptied before each iteration and the rows take the insert path.
  if (present) run();
  for (auto _ : state) {
    if (!present) {
      state.PauseTiming();
      rig().exec("TRUNCATE cached_nodes");
      state.ResumeTiming();
    }
    run();
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SyncNodesCopyUpsert)
    ->ArgsProduct({{10000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Measures products in the way BM_SyncNodes measures nodes, without the memory figures: the writer
// and COPY alternate, each with its own sum of seconds.
void BM_SyncProducts(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool present = state.range(1) == 1;
  const auto products = makeProducts(n);
  const auto lines = productCopyLines(products);
  auto ctx = core::Context::Background();
  rig().exec("TRUNCATE cached_products");
  if (present) must(rig().cache->SyncProducts(ctx, "cesar2", "77", products));
  double ours = 0, copy = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!present) rig().exec("TRUNCATE cached_products");
    // Needed in both cases, as COPY cannot skip or update rows that the previous iteration left in
    // the twin.
    rig().exec("TRUNCATE cached_products_twin");
    state.ResumeTiming();
    const auto start = Clock::now();
    must(rig().cache->SyncProducts(ctx, "cesar2", "77", products));
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    copy += rig().copySeconds("cached_products_twin", kProductCopyColumns, lines);
    state.ResumeTiming();
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["rows_per_s"] = n * iters / ours;
  state.counters["copy_rows_per_s"] = n * iters / copy;
  state.counters["vs_copy"] = copy / ours;
}
BENCHMARK(BM_SyncProducts)->ArgsProduct({{10000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(3);

// An outline of 60 to 240 corners around a random Swedish point, 0.3 to 3 km
// across, its radius wobbling as a drawn area's border does.
std::string outline(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> north(6200000, 7500000), east(300000, 900000), radius(150, 1500),
      wobble(0.8, 1.2);
  std::uniform_int_distribution<int> corners(60, 240);
  const double cn = north(rng), ce = east(rng), r = radius(rng);
  const int k = corners(rng);
  std::string out = R"({"type":"Polygon","coordinates":[[)";
  std::string first;
  for (int i = 0; i < k; ++i) {
    // The angle grows by an equal step, 6 degrees for 60 corners, and the radius stays positive,
    // so the outline goes round its centre once and does not cross itself however the radius
    // wobbles.
    const double a = 2 * M_PI * i / k;
    const double rr = r * wobble(rng);
    // GeoJSON wants x before y, so the easting comes first. Two decimals keep the corners to the
    // centimetre.
    const std::string corner = fmt::format("[{:.2f},{:.2f}]", ce + rr * std::cos(a), cn + rr * std::sin(a));
    // A GeoJSON ring must end at exactly the point where it began. The text of the first corner is
    // kept for that, since computing it again would draw a new wobble; 60 corners thus give 61
    // positions.
    if (i == 0) first = corner;
    out += corner + ",";
  }
  out += first + "]]}";
  return out;
}

std::vector<storage::FiberAreaUpsert> makeAreas(int n) {
  std::mt19937_64 rng(7);
  std::vector<storage::FiberAreaUpsert> out;
  out.reserve(n);
  for (int i = 0; i < n; ++i) {
    storage::FiberAreaUpsert a;
    a.SourceType = "cesar2_dark_fiber";
    a.Provider = "cesar2";
    a.ProviderAreaID = fmt::format("3001-{}", i);
    a.AreaType = "dark_fiber";
    a.Name = fmt::format("Område {}", i);
    // Dereferenced without a test: the pattern takes only integers, so the text is valid JSON for
    // each i. Area 2, for example, gets dp_oid 2 and a linked node with dp_oid 6.
    a.Properties = *storage::ParseJSONObject(fmt::format(
        R"({{"org_unit_id":"77","dp_oid":{},"dp_otype":3001,"linked_meetme_nodes":[{{"dp_otype":2915,"dp_oid":{},"name":"M"}}]}})",
        i, i * 3));
    a.BackendID = a.ProviderAreaID;
    a.GeometryJSON = outline(rng);
    out.push_back(std::move(a));
  }
  return out;
}

// The innermost query names the transformed shape so that the outer ones can use it for
// geometry_3d, for the flattened geometry and for the hash. The coordinates are read as SWEREF 99
// TM (3006) and turned into WGS 84 (4326), and ST_Multi makes a multipolygon of each polygon. ON
// CONFLICT repeats WHERE is_current because a partial unique index is matched only when its
// predicate is given.
constexpr const char* kStagingUpsertSQL =
    "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, properties,"
    " backend_id, synced_at, geometry, geometry_3d, geometry_hash, valid_from, is_current, version,"
    " created_at, updated_at)"
    " SELECT s.source_type, s.provider, s.provider_area_id, s.area_type, s.name, s.properties::jsonb,"
    " s.backend_id, now(), g.flat, g.shape, compute_geometry_hash(g.flat), now(), true, 1, now(), now()"
    " FROM area_staging s, LATERAL (SELECT t.shape, ST_Force2D(t.shape) AS flat FROM (SELECT"
    " ST_Multi(ST_Transform(ST_SetSRID(ST_GeomFromGeoJSON(s.geojson), 3006), 4326)) AS shape) t) g"
    " ON CONFLICT (provider, provider_area_id, is_current) WHERE is_current"
    " DO UPDATE SET properties = EXCLUDED.properties, geometry = EXCLUDED.geometry,"
    " geometry_3d = EXCLUDED.geometry_3d, geometry_hash = EXCLUDED.geometry_hash,"
    " synced_at = EXCLUDED.synced_at, updated_at = now()";

// Times the staging route for the same areas. The rows are encoded before the clock starts;
// creating the staging table, the COPY, the upsert and the COMMIT all count.
double stagingSeconds(const std::vector<storage::FiberAreaUpsert>& areas) {
  std::vector<std::string> lines;
  lines.reserve(areas.size());
  for (const auto& a : areas) {
    std::string l;
    // These eight values must follow the column order of area_staging, since the COPY below names
    // no columns.
    for (const std::string& v : {a.SourceType, a.Provider, a.ProviderAreaID, a.AreaType, a.Name, a.Properties->ToJSON(),
                                 a.BackendID, a.GeometryJSON}) {
      field(l, v);
    }
    lines.push_back(std::move(l));
  }
  auto lease = rig().pool->Acquire(core::Context::Background());
  PGconn* conn = static_cast<pool::Connection&>(lease->Connection()).LibpqHandle();
  const auto start = Clock::now();
  rawExec(conn, "BEGIN");
  rawExec(conn,
          "CREATE TEMP TABLE area_staging (source_type text, provider text, provider_area_id text,"
          " area_type text, name text, properties text, backend_id text, geojson text) ON COMMIT DROP");
  rawCopy(conn, "COPY area_staging FROM STDIN", lines);
  rawExec(conn, kStagingUpsertSQL);
  rawExec(conn, "COMMIT");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_BulkUpsertFiberAreas(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto areas = makeAreas(n);
  auto store = storage::Storage::NewFromDB(*rig().pool);
  auto ctx = core::Context::Background();
  double ours = 0, staging = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig().exec("TRUNCATE fiber_areas");
    state.ResumeTiming();
    const auto start = Clock::now();
    must(store.BulkUpsertFiberAreas(ctx, areas));
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    // Both routes write to fiber_areas itself, with no twin, so it is emptied between them.
    // Otherwise the staging statement would find each area present and time updates where the
    // writer had timed inserts.
    rig().exec("TRUNCATE fiber_areas");
    staging += stagingSeconds(areas);
    state.ResumeTiming();
  }
  const double iters = static_cast<double>(state.iterations());
  // Each rate divides by that route's own sum, so 2 iterations of 10,000 areas in 4 s give 5,000
  // areas per second.
  state.counters["areas_per_s"] = n * iters / ours;
  state.counters["staging_areas_per_s"] = n * iters / staging;
}
BENCHMARK(BM_BulkUpsertFiberAreas)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace korvane::backend

BENCHMARK_MAIN();
