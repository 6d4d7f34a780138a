// The availability endpoint at national scale: 1,000,000 cached CESAR2 nodes,
// 100,000 fibre areas (40,000 TWF zones), 100,000 cached products and 10,000
// stations (storage_queries_data.sql plus kMoreStations below).
//
// Latency: one cached query of each type (point, address, property) through the
// real handler (decode, every lookup, transport on the loaded graph, the JSON
// answer), on a pool of one connection. As on the real route, the handler has the
// AF34 cache store, whose lookups address queries run. Beside each request the very
// statements it ran (recorded by a pass-through of the query interface, with the
// parameters as the storage sends them) run again one after another through bare
// libpq on that same open connection, and the AF34 lookups run again through the
// store: the round trips and the server's work, the floor the handler can
// approach. The two take turns at going first, as the second finds the rows the
// first read in the caches. A first pass over every body records what it runs and
// warms the plans. p50 and p99 of both; goal: the handler at most 1.2 times the
// bare statements. "af34" is how many AF34 lookups a request made.
//
// Throughput: the same mixed requests through the request chain and the HTTP
// server (keep-alive, loopback) with the rate limiter widened here, at 1, 4 and 16
// concurrent clients, on a pool of 16 connections; goal: requests/s does not fall
// as the clients rise to the pool's size. Beside each run, as many threads replay
// the statements each body ran (recorded by the latency pass) over bare libpq on
// connections of the same pool, after the body's AF34 lookups through the store:
// "libpq req/s", the rate the database allows at that count of sessions, and
// "x libpq" ours over it. Both first run at 16 clients unmeasured, so that every
// session of the pool is warm: a new session spends its first few hundred
// statements filling its caches and plans and touching the shared buffers, which
// would otherwise be counted against whichever client count opened it. "cpu
// ms/req" is the CPU time of this process (server and clients) and of the pool's
// database sessions per answer, so a fall in requests/s reads either as more work
// per request or as waiting; "libpq cpu" is the same for the replay; "busy cores"
// is the handler run's CPU time over the wall time. "pool wait" is how many Acquire calls waited
// for a connection, on average over samples every millisecond.
//
// The data lives in a database of this benchmark's own, korvane_bench_availability,
// built once from the migrations and the data scripts and reused while none of
// them changes; delete it to start afresh.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <libpq-fe.h>
#include <pqxx/pqxx>

#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/handlers/availability/availability_handler.hpp"
#include "internal/server/http_server.hpp"
#include "internal/server/middleware.hpp"
#include "internal/server/network_graph.hpp"
#include "internal/server/rate_limiter.hpp"
#include "internal/server/router.hpp"
#include "internal/storage/fiber_area_sql.hpp"
#include "internal/storage/like_pattern.hpp"
#include "internal/storage/pool/connection.hpp"
#include "internal/storage/query_exec.hpp"
#include "internal/storage/storage.hpp"
#include "tests/support/migrations.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using handlers::AvailabilityQueries;

constexpr const char* kDatabase = "korvane_bench_availability";

// 7,000 stations besides the data script's 3,000, spread over Sweden, every tenth
// with presence, each linked to two earlier ones.
constexpr const char* kMoreStations = R"(
  SELECT setseed(0.31);
  INSERT INTO network_nodes (station_id, has_presence, node_type, lat, lon, location)
  SELECT 'ST' || i, i % 10 = 0, 'O', lat, lon, ST_SetSRID(ST_MakePoint(lon, lat), 4326)
    FROM (SELECT i, 55.5 + random() * 13.0 AS lat, 11.5 + random() * 12.0 AS lon
            FROM generate_series(3000, 9999) AS i) AS s;
  INSERT INTO network_edges (source_id, target_id, km, mrc, nrc, edge_type)
  SELECT s.id, t.id, 5, round((100 + random() * 900)::numeric, 2), 10000, 'fiber'
    FROM network_nodes s
    JOIN network_nodes t ON t.station_id = 'ST' || ((substr(s.station_id, 3)::int * 7) % 3000)
                         OR t.station_id = 'ST' || (substr(s.station_id, 3)::int - 1)
   WHERE substr(s.station_id, 3)::int >= 3000
  ON CONFLICT DO NOTHING;
  ANALYZE;
)";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> dataScripts() {
  return {readFile(std::filesystem::path(KORVANE_SOURCE_DIR) / "bench" / "storage_queries_data.sql"), kMoreStations};
}

// FNV-1a over the migrations and the data scripts.
std::string dataKey() {
  std::string all;
  for (const auto& s : dataScripts()) all += s;
  for (const auto& file : testsupport::MigrationFiles()) {
    all += file.filename().string() + readFile(file);
  }
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : all) {
    h = (h ^ c) * 1099511628211ull;
  }
  return fmt::format("{:016x}", h);
}

std::string connectionString() {
  testsupport::DatabaseInfo info = testsupport::ClusterAdmin();
  info.name = kDatabase;
  return info.ConnectionString();
}

// Builds the benchmark database unless it holds the current data already.
void ensureData() {
  const std::string key = dataKey();
  pqxx::connection admin(testsupport::ClusterAdmin().ConnectionString());
  pqxx::nontransaction q(admin);
  if (!q.exec_params("SELECT 1 FROM pg_database WHERE datname = $1", kDatabase).empty()) {
    try {
      pqxx::connection conn(connectionString());
      pqxx::nontransaction check(conn);
      if (check.exec1("SELECT key FROM bench_data_key")[0].as<std::string>() == key) return;
    } catch (const std::exception&) {
      // Half-built or older: build again.
    }
    q.exec(fmt::format("DROP DATABASE {} WITH (FORCE)", kDatabase));
  }
  std::fprintf(stderr, "building %s (a minute or two)...\n", kDatabase);
  q.exec(fmt::format("CREATE DATABASE {} ENCODING 'UTF8' LOCALE 'C.UTF-8' TEMPLATE template0", kDatabase));
  testsupport::ApplyMigrations(connectionString());
  pqxx::connection conn(connectionString());
  pqxx::nontransaction fill(conn);
  for (const auto& script : dataScripts()) fill.exec(script);
  fill.exec("CREATE TABLE bench_data_key (key text NOT NULL)");
  fill.exec_params("INSERT INTO bench_data_key VALUES ($1)", key);
}

// One statement as the storage sent it: a prepared statement by name, or (for the
// unnamed ones) its text.
struct Statement {
  std::string name;
  std::string sql;
  std::vector<std::string> params;
};

// Passes every call on and records the statement it runs, so that the same
// statements can be replayed through bare libpq. Not thread-safe: one request at a
// time.
class Recorder final : public AvailabilityQueries {
 public:
  explicit Recorder(AvailabilityQueries& inner) : inner_(inner) {}
  std::vector<Statement> ran;

  core::Result<std::vector<storage::AvailabilityNode>> FindNearestNodes(const core::Context& ctx, double lat,
                                                                        double lon, std::int64_t radius_m,
                                                                        std::int64_t limit) override {
    add("storage_find_nearest_nodes", {f8(lon), f8(lat), std::to_string(radius_m), std::to_string(limit)});
    return inner_.FindNearestNodes(ctx, lat, lon, radius_m, limit);
  }
  core::Result<std::vector<storage::AvailabilityNode>> FindNodeByExactAddress(const core::Context& ctx,
                                                                              std::string_view street,
                                                                              std::string_view pc) override {
    add("storage_find_node_by_exact_address", {std::string(street), std::string(pc)});
    return inner_.FindNodeByExactAddress(ctx, street, pc);
  }
  core::Result<std::vector<storage::AvailabilityNode>> FindNodesByAddress(const core::Context& ctx,
                                                                          std::string_view street,
                                                                          std::string_view pc) override {
    add("storage_find_nodes_by_address", {storage::EscapeLikePattern(street), std::string(pc)});
    return inner_.FindNodesByAddress(ctx, street, pc);
  }
  core::Result<std::vector<storage::AvailabilityNode>> FindNodesByProperty(const core::Context& ctx,
                                                                           std::string_view designation,
                                                                           std::string_view city) override {
    add("storage_find_nodes_by_property", {std::string(designation), storage::EscapeLikePattern(city)});
    return inner_.FindNodesByProperty(ctx, designation, city);
  }
  core::Result<std::vector<storage::CESARAreaMatch>> FindCESAR2AreasAtPoint(const core::Context& ctx, double lat,
                                                                            double lon) override {
    add("storage_find_cesar2_areas_at_point", {f8(lon), f8(lat)});
    return inner_.FindCESAR2AreasAtPoint(ctx, lat, lon);
  }
  core::Result<std::vector<storage::CachedProductRow>> FindProductsForAreas(
      const core::Context& ctx, const std::vector<storage::AreaRef>& areas) override {
    std::vector<std::int64_t> oids, otypes;
    for (const auto& a : areas) {
      oids.push_back(a.DpOid);
      otypes.push_back(a.DpOtype);
    }
    add("storage_find_products_for_areas",
        {storage::detail::Int64ArrayLiteral(oids), storage::detail::Int64ArrayLiteral(otypes)});
    return inner_.FindProductsForAreas(ctx, areas);
  }
  core::Result<std::vector<storage::CachedProductRow>> FindProductsByOrg(const core::Context& ctx,
                                                                         std::string_view org) override {
    add("storage_find_products_by_org", {std::string(org)});
    return inner_.FindProductsByOrg(ctx, org);
  }
  core::Result<std::optional<storage::HubMapping>> LookupHubForNode(const core::Context& ctx, std::string_view org,
                                                                    std::int64_t dp_oid) override {
    add("storage_lookup_hub_for_node", {std::to_string(dp_oid), std::string(org)});
    return inner_.LookupHubForNode(ctx, org, dp_oid);
  }
  std::optional<std::chrono::system_clock::time_point> MaxFiberAreaSyncedAt(const core::Context& ctx,
                                                                            std::string_view provider,
                                                                            std::string_view org) override {
    const auto st = storage::detail::FiberAreaMaxSyncedAt(provider, org);
    ran.push_back({"", st.sql, st.params.Values()});
    return inner_.MaxFiberAreaSyncedAt(ctx, provider, org);
  }
  core::Result<std::optional<storage::TWFZone>> LookupTWFZone(const core::Context& ctx, double lat,
                                                              double lon) override {
    add("storage_lookup_twf_zone", {f8(lon), f8(lat)});
    return inner_.LookupTWFZone(ctx, lat, lon);
  }
  core::Result<storage::TWFPriceByMonths> LookupTWFAccessMRCs(const core::Context& ctx, std::string_view category,
                                                              std::string_view offering,
                                                              std::string_view connection) override {
    add("storage_lookup_twf_access_mrcs", {std::string(category), std::string(offering), std::string(connection)});
    return inner_.LookupTWFAccessMRCs(ctx, category, offering, connection);
  }
  core::Result<storage::TWFOTCFees> LookupTWFOTCFees(const core::Context& ctx, std::string_view level) override {
    add("storage_lookup_twf_otc_fees", {std::string(level)});
    return inner_.LookupTWFOTCFees(ctx, level);
  }
  core::Result<std::optional<storage::TWFAvailability>> LookupTWFAvailability(const core::Context& ctx,
                                                                              std::string_view street,
                                                                              std::string_view number,
                                                                              std::string_view city) override {
    add("storage_lookup_twf_availability",
        {storage::EscapeLikePattern(street), std::string(number), std::string(city), std::string(street)});
    return inner_.LookupTWFAvailability(ctx, street, number, city);
  }

 private:
  static std::string f8(double v) { return storage::detail::Float8Text(v); }
  void add(std::string name, std::vector<std::string> params) {
    ran.push_back({std::move(name), "", std::move(params)});
  }
  AvailabilityQueries& inner_;
};

// Passes every AF34 cache lookup on and records it, so that it can run again.
// Not thread-safe: one request at a time.
class AF34Recorder final : public handlers::AvailabilityAF34Store {
 public:
  explicit AF34Recorder(handlers::AvailabilityAF34Store& inner) : inner_(inner) {}
  std::vector<std::vector<std::string>> ran;  // {city, street, number, entrance} or {point id}

  core::Result<std::optional<telia::AF34CacheRow>> LookupByAddress(const core::Context& ctx, std::string_view city,
                                                                   std::string_view street, std::string_view number,
                                                                   std::string_view entrance) override {
    ran.push_back({std::string(city), std::string(street), std::string(number), std::string(entrance)});
    return inner_.LookupByAddress(ctx, city, street, number, entrance);
  }
  core::Result<std::optional<telia::AF34CacheRow>> LookupByPointID(const core::Context& ctx,
                                                                   std::string_view point_id) override {
    ran.push_back({std::string(point_id)});
    return inner_.LookupByPointID(ctx, point_id);
  }
  core::Status Upsert(const core::Context& ctx, const telia::AF34CacheRow& row) override {
    return inner_.Upsert(ctx, row);
  }

  // Runs the recorded lookups again; false on a failure.
  bool Replay() {
    for (const auto& call : ran) {
      const core::Context ctx = core::Context::Background();
      auto row = call.size() == 1 ? inner_.LookupByPointID(ctx, call[0])
                                  : inner_.LookupByAddress(ctx, call[0], call[1], call[2], call[3]);
      if (!row) {
        std::fprintf(stderr, "AF34 lookup: %s\n", row.error().Message().c_str());
        return false;
      }
    }
    return true;
  }

 private:
  handlers::AvailabilityAF34Store& inner_;
};

// Runs one recorded statement through bare libpq (a prepared one by its name with
// `prefix` before it), reads every value and drops the result. False (with
// libpq's message on stderr) on failure.
bool replay(PGconn* conn, const Statement& st, const std::string& prefix = "") {
  std::vector<const char*> values;
  for (const auto& p : st.params) values.push_back(p.c_str());
  const int n = static_cast<int>(values.size());
  const std::string name = prefix + st.name;
  PGresult* res = st.name.empty() ? PQexecParams(conn, st.sql.c_str(), n, nullptr, values.data(), nullptr, nullptr, 0)
                                  : PQexecPrepared(conn, name.c_str(), n, values.data(), nullptr, nullptr, 0);
  const bool ok = PQresultStatus(res) == PGRES_TUPLES_OK;
  if (ok) {
    std::size_t bytes = 0;
    for (int r = 0; r < PQntuples(res); ++r) {
      for (int c = 0; c < PQnfields(res); ++c) {
        benchmark::DoNotOptimize(PQgetvalue(res, r, c));
        bytes += static_cast<std::size_t>(PQgetlength(res, r, c));
      }
    }
    benchmark::DoNotOptimize(bytes);
  } else {
    std::fprintf(stderr, "libpq %s: %s", st.name.c_str(), PQerrorMessage(conn));
  }
  PQclear(res);
  return ok;
}

// A JSON string literal of plain text (the sampled texts hold no quotes or
// backslashes, but å, ä and ö pass as they are).
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

struct Bodies {
  std::vector<std::string> point, address, property;
};

// Requests over a sample of the cached nodes: each node's position, its address
// with postal code and its property designation in its city.
Bodies sampleBodies() {
  pqxx::connection conn(connectionString());
  pqxx::nontransaction q(conn);
  Bodies b;
  for (const auto& row : q.exec("SELECT latitude, longitude, street, postal_code, property_designation, city"
                                " FROM cached_nodes WHERE id % 1999 = 0 ORDER BY id LIMIT 500")) {
    b.point.push_back(fmt::format(R"({{"queries":[{{"type":"point","lat":{},"lon":{},"ref":"p"}}]}})",
                                  row[0].as<double>(), row[1].as<double>()));
    b.address.push_back(fmt::format(R"({{"queries":[{{"type":"address","value":{},"postal_code":{},"ref":"a"}}]}})",
                                    quoted(row[2].as<std::string>()), quoted(row[3].as<std::string>())));
    b.property.push_back(fmt::format(R"({{"queries":[{{"type":"property","value":{},"city":{},"ref":"f"}}]}})",
                                     quoted(row[4].as<std::string>()), quoted(row[5].as<std::string>())));
  }
  return b;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::size_t iterations() {
  const char* env = std::getenv("AVAILABILITY_BENCH_ITERATIONS");
  return env != nullptr ? std::strtoul(env, nullptr, 10) : 2000;
}

// What each body of one list ran, recorded by the latency pass.
struct Recorded {
  std::vector<std::vector<Statement>> statements;
  std::vector<std::vector<std::vector<std::string>>> af34;
};

struct Runs {
  Recorded point, address, property;
  // Every prepared statement's name and text, as the storage prepared them.
  std::vector<std::pair<std::string, std::string>> prepared;
};

void latency(const Bodies& bodies, Runs& runs) {
  auto db = pool::Pool::Open({.connection_string = connectionString(), .max_open = 1, .max_idle = 1});
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().Message().c_str());
    return;
  }
  storage::Storage store = storage::Storage::NewFromDB(**db);
  server::NetworkGraph graph(&store);
  (void)graph.reloadGraph();
  auto queries = handlers::BindAvailabilityQueries(store);
  Recorder recorder(*queries);
  telia::AF34CacheStore af34_impl = telia::NewAF34CacheStore(**db);
  auto af34 = handlers::BindAvailabilityAF34Store(af34_impl);
  AF34Recorder af34_recorder(*af34);
  handlers::AvailabilityHandler h(recorder, graph.getGraphProvider());
  h.SetAF34Store(&af34_recorder);

  std::printf("%-10s %10s %10s %10s %10s %8s %8s %6s %5s  (goal: at most 1.2x)\n", "query", "p50 ms", "p99 ms",
              "libpq p50", "libpq p99", "x p50", "x p99", "stmts", "af34");
  const std::tuple<const char*, const std::vector<std::string>*, Recorded*> kinds[] = {
      {"point", &bodies.point, &runs.point},
      {"address", &bodies.address, &runs.address},
      {"property", &bodies.property, &runs.property}};
  for (const auto& [kind, list, recorded] : kinds) {
    // What each body ran, recorded by a first pass over every body, which also
    // warms the plans and caches.
    std::vector<std::vector<Statement>> ran(list->size());
    std::vector<std::vector<std::vector<std::string>>> af34_ran(list->size());
    auto handle = [&](std::size_t body, double& ms) {
      handlers::Request r;
      r.method = "POST";
      r.body = (*list)[body];
      recorder.ran.clear();
      af34_recorder.ran.clear();
      const auto t0 = Clock::now();
      handlers::Response res = h.HandleAvailability(r);
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (res.status != 200) {
        std::fprintf(stderr, "%s: status %d %s\n", kind, res.status, res.body.c_str());
        return false;
      }
      ran[body] = recorder.ran;
      af34_ran[body] = af34_recorder.ran;
      return true;
    };
    auto replayBody = [&](std::size_t body, double& ms) {
      // The AF34 lookups borrow the pool's one connection themselves: before the
      // lease below is taken.
      af34_recorder.ran = af34_ran[body];
      const auto t0 = Clock::now();
      if (!af34_recorder.Replay()) return false;
      const auto t1 = Clock::now();
      auto lease = (*db)->Acquire(core::Context::Background());
      if (!lease) return false;
      PGconn* conn = static_cast<pool::Connection&>(lease->Connection()).LibpqHandle();
      const auto t2 = Clock::now();
      for (const auto& st : ran[body]) {
        if (!replay(conn, st)) return false;
      }
      ms = std::chrono::duration<double, std::milli>((t1 - t0) + (Clock::now() - t2)).count();
      return true;
    };
    double ms = 0, bare_ms = 0;
    for (std::size_t body = 0; body < list->size(); ++body) {
      if (!handle(body, ms)) return;
    }
    std::vector<double> ours, bare;
    std::size_t statements = 0, af34_lookups = 0;
    const std::size_t n = std::max<std::size_t>(1, iterations());
    for (std::size_t i = 0; i < n; ++i) {
      // Whichever runs second finds the body's rows just read: the two take turns.
      const std::size_t body = i % list->size();
      const bool ours_first = i % 2 == 0;
      if (ours_first && !handle(body, ms)) return;
      if (!replayBody(body, bare_ms)) return;
      if (!ours_first && !handle(body, ms)) return;
      ours.push_back(ms);
      bare.push_back(bare_ms);
      statements += ran[body].size();
      af34_lookups += af34_ran[body].size();
    }
    const double p50 = percentile(ours, 0.5), p99 = percentile(ours, 0.99);
    const double b50 = percentile(bare, 0.5), b99 = percentile(bare, 0.99);
    std::printf("%-10s %10.3f %10.3f %10.3f %10.3f %8.2f %8.2f %6.1f %5.1f\n", kind, p50, p99, b50, b99, p50 / b50,
                p99 / b99, static_cast<double>(statements) / static_cast<double>(ours.size()),
                static_cast<double>(af34_lookups) / static_cast<double>(ours.size()));
    recorded->statements = std::move(ran);
    recorded->af34 = std::move(af34_ran);
  }
  std::fflush(stdout);
  auto lease = (*db)->Acquire(core::Context::Background());
  if (!lease) return;
  PGconn* conn = static_cast<pool::Connection&>(lease->Connection()).LibpqHandle();
  PGresult* res = PQexec(conn, "SELECT name, statement FROM pg_prepared_statements");
  for (int r = 0; r < PQntuples(res); ++r) runs.prepared.emplace_back(PQgetvalue(res, r, 0), PQgetvalue(res, r, 1));
  PQclear(res);
}

// One keep-alive client: posts the bodies in turn until `stop`, counting answers.
void client(int port, const std::vector<std::string>& bodies, std::size_t offset, const std::atomic<bool>& stop,
            std::atomic<std::int64_t>& done, std::atomic<std::int64_t>& failed) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    ++failed;
    return;
  }
  std::string buf;
  char chunk[65536];
  for (std::size_t i = offset; !stop.load(std::memory_order_relaxed); ++i) {
    const std::string& body = bodies[i % bodies.size()];
    const std::string req = fmt::format(
        "POST /api/v1/pricing/availability HTTP/1.1\r\nHost: b\r\nContent-Type: application/json\r\n"
        "Content-Length: {}\r\n\r\n{}",
        body.size(), body);
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) break;
    // One answer: the head, then Content-Length bytes.
    buf.clear();
    std::size_t head_end = std::string::npos, want = 0;
    while (true) {
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) {
        ::close(fd);
        ++failed;
        return;
      }
      buf.append(chunk, static_cast<std::size_t>(got));
      if (head_end == std::string::npos && (head_end = buf.find("\r\n\r\n")) != std::string::npos) {
        const auto at = buf.find("Content-Length: ");
        want = head_end + 4 + (at < head_end ? std::strtoul(buf.c_str() + at + 16, nullptr, 10) : 0);
      }
      if (head_end != std::string::npos && buf.size() >= want) break;
    }
    if (buf.compare(0, 12, "HTTP/1.1 200") == 0) {
      ++done;
    } else {
      ++failed;
    }
  }
  ::close(fd);
}

// CPU seconds of this process so far.
double selfCPU() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds so far of the database's sessions on this benchmark's database
// (user and system time from /proc; the cluster runs on this machine).
double sessionsCPU(pqxx::connection& admin) {
  pqxx::nontransaction q(admin);
  double total = 0;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  for (const auto& row :
       q.exec_params("SELECT pid FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()", kDatabase)) {
    std::ifstream in("/proc/" + row[0].as<std::string>() + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    double utime = 0, stime = 0;
    for (int k = 3; k <= 15 && fields >> f; ++k) {  // field 3 is the state
      if (k == 14) utime = std::strtod(f.c_str(), nullptr);
      if (k == 15) stime = std::strtod(f.c_str(), nullptr);
    }
    total += (utime + stime) / tick;
  }
  return total;
}

// The reference's names for the prepared statements, beside the storage's own on
// the same sessions: libpqxx must not find its names taken.
constexpr const char* kBarePrefix = "bare_";

// One body of the reference: its statements and its AF34 lookups.
using BareBody = std::pair<const std::vector<Statement>*, const std::vector<std::vector<std::string>>*>;

// One client of the reference: each body's AF34 lookups through the store, then its
// recorded statements over bare libpq on one connection leased from the same pool
// (the same sessions the handler used), until `stop`, counting bodies.
void bareClient(pool::Pool& db, handlers::AvailabilityAF34Store& af34, const std::vector<BareBody>& mixed,
                const std::vector<std::pair<std::string, std::string>>& prepared, std::size_t offset,
                const std::atomic<bool>& stop, std::atomic<std::int64_t>& done, std::atomic<std::int64_t>& failed) {
  for (std::size_t i = offset; !stop.load(std::memory_order_relaxed); ++i) {
    const auto& [statements, lookups] = mixed[i % mixed.size()];
    bool ok = true;
    for (const auto& call : *lookups) {
      const core::Context ctx = core::Context::Background();
      auto row = call.size() == 1 ? af34.LookupByPointID(ctx, call[0])
                                  : af34.LookupByAddress(ctx, call[0], call[1], call[2], call[3]);
      ok = ok && row.has_value();
    }
    auto lease = db.Acquire(core::Context::Background());
    if (!lease) {
      ++failed;
      return;
    }
    PGconn* conn = static_cast<pool::Connection&>(lease->Connection()).LibpqHandle();
    for (const auto& st : *statements) {
      if (!st.name.empty()) {
        // Prepared once per session, as the storage does.
        const std::string name = kBarePrefix + st.name;
        PGresult* known = PQdescribePrepared(conn, name.c_str());
        const bool exists = PQresultStatus(known) == PGRES_COMMAND_OK;
        PQclear(known);
        if (!exists) {
          const auto text =
              std::find_if(prepared.begin(), prepared.end(), [&](const auto& p) { return p.first == st.name; });
          if (text == prepared.end()) {
            ok = false;
            continue;
          }
          PGresult* made = PQprepare(conn, name.c_str(), text->second.c_str(), 0, nullptr);
          ok = ok && PQresultStatus(made) == PGRES_COMMAND_OK;
          PQclear(made);
        }
      }
      ok = replay(conn, st, kBarePrefix) && ok;
    }
    ok ? ++done : ++failed;
  }
}

void throughput(const Bodies& bodies, const Runs& runs) {
  auto db = pool::Pool::Open({.connection_string = connectionString(), .max_open = 16, .max_idle = 16});
  if (!db) return;
  storage::Storage store = storage::Storage::NewFromDB(**db);
  server::NetworkGraph graph(&store);
  (void)graph.reloadGraph();
  auto queries = handlers::BindAvailabilityQueries(store);
  telia::AF34CacheStore af34_impl = telia::NewAF34CacheStore(**db);
  auto af34 = handlers::BindAvailabilityAF34Store(af34_impl);
  handlers::AvailabilityHandler h(*queries, graph.getGraphProvider());
  h.SetAF34Store(af34.get());
  server::Router router;
  router.Handle("POST", "/api/v1/pricing/availability", [&h](handlers::Request& r) { return h.HandleAvailability(r); });
  // Widened here: every client shares the loopback address, which the real
  // limit (10 per second) would throttle at once.
  server::RateLimiter limiter(1'000'000'000, 1'000'000'000);
  const server::Handler chain = server::BuildRequestChain(limiter, server::BuildCORSRules({"*"}),
                                                          [&router](handlers::Request& r) { return router.Serve(r); });
  server::HTTPServerSettings settings;
  settings.host = "127.0.0.1";
  server::HTTPServer srv(settings, chain, [](handlers::Request&) { return handlers::PlainText(413, "x"); });
  if (!srv.Listen()) return;
  std::thread serving([&] { (void)srv.Serve(); });

  std::vector<std::string> mixed;
  std::vector<BareBody> bare_mixed;
  for (std::size_t i = 0; i < bodies.point.size(); ++i) {
    mixed.insert(mixed.end(), {bodies.point[i], bodies.address[i], bodies.property[i]});
    for (const Recorded* r : {&runs.point, &runs.address, &runs.property}) {
      bare_mixed.emplace_back(&r->statements[i], &r->af34[i]);
    }
  }
  const char* env = std::getenv("AVAILABILITY_BENCH_SECONDS");
  const int seconds = env != nullptr ? std::atoi(env) : 5;
  pqxx::connection admin(connectionString());

  struct Figures {
    double per_second = 0, cpu_ms = 0, busy = 0, pool_wait = 0;
    std::int64_t failed = 0;
  };
  // `clients` threads of `run(offset, stop, done, failed)` for `seconds`.
  auto measure = [&](int clients, const auto& run) {
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> done{0}, failed{0};
    std::vector<std::thread> threads;
    const double cpu0 = selfCPU() + sessionsCPU(admin);
    std::int64_t wait_sum = 0, samples = 0;
    const auto t0 = Clock::now();
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] { run(static_cast<std::size_t>(c) * 37, stop, done, failed); });
    }
    for (const auto until = t0 + std::chrono::seconds(seconds); Clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      wait_sum += (*db)->GetStats().waiting;
      ++samples;
    }
    stop = true;
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = selfCPU() + sessionsCPU(admin) - cpu0;
    const double answered = static_cast<double>(std::max<std::int64_t>(1, done.load()));
    return Figures{.per_second = static_cast<double>(done.load()) / elapsed,
                   .cpu_ms = cpu * 1000 / answered,
                   .busy = cpu / elapsed,
                   .pool_wait = static_cast<double>(wait_sum) / static_cast<double>(std::max<std::int64_t>(1, samples)),
                   .failed = failed.load()};
  };
  auto handler = [&](std::size_t offset, const std::atomic<bool>& stop, std::atomic<std::int64_t>& done,
                     std::atomic<std::int64_t>& failed) { client(srv.Port(), mixed, offset, stop, done, failed); };
  auto bare = [&](std::size_t offset, const std::atomic<bool>& stop, std::atomic<std::int64_t>& done,
                  std::atomic<std::int64_t>& failed) {
    bareClient(**db, *af34, bare_mixed, runs.prepared, offset, stop, done, failed);
  };

  // A new session is slow for its first few hundred statements (its caches, the
  // plans, PostGIS's set-up, the shared buffers it has not touched yet): warm all
  // of the pool's sessions first, so that no client count pays for them.
  (void)measure(16, handler);
  (void)measure(16, bare);

  std::printf("%-8s %11s %11s %8s %7s %11s %11s %11s %10s  (mixed point/address/property, %d s each)\n", "clients",
              "requests/s", "libpq req/s", "x libpq", "failed", "cpu ms/req", "libpq cpu", "busy cores", "pool wait",
              seconds);
  for (int clients : {1, 4, 16}) {
    const Figures ours = measure(clients, handler);
    const Figures ref = measure(clients, bare);
    std::printf("%-8d %11.0f %11.0f %8.2f %7lld %11.2f %11.2f %11.2f %10.2f\n", clients, ours.per_second,
                ref.per_second, ours.per_second / std::max(1.0, ref.per_second),
                static_cast<long long>(ours.failed + ref.failed), ours.cpu_ms, ref.cpu_ms, ours.busy, ours.pool_wait);
    std::fflush(stdout);
  }
  (void)srv.Shutdown(core::Context::Background().WithTimeout(std::chrono::seconds(10)));
  serving.join();
}

}  // namespace
}  // namespace korvane::bench

int main() {
  using namespace korvane;
  // The request log lines would time the terminal, not the engine.
  logging::Get().SetOutput([](std::string_view) {});
  bench::ensureData();
  const bench::Bodies bodies = bench::sampleBodies();
  bench::Runs runs;
  bench::latency(bodies, runs);
  bench::throughput(bodies, runs);
  return 0;
}
