#pragma once
// Storage: the process's query layer over its PostgreSQL connection pool.
//
// Every hand-written query of the middleware and sync programs is an operation of
// Storage, one source file per family of queries (graph_loading.cpp, ...). Storage
// keeps no state besides the pool and no transaction between calls; any number of
// threads may use one Storage at once.
//
// A Storage made by New or NewWithRetry opened its pool and owns it; one made by
// NewFromDB borrows a pool its caller opened. Close on any of them closes the pool
// for every user of it; the pool itself lives as long as its owner.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/config/config.hpp"
#include "internal/core/context.hpp"
#include "internal/core/duration.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/availability_rows.hpp"
#include "internal/storage/catchment_rows.hpp"
#include "internal/storage/export_rows.hpp"
#include "internal/storage/fiber_area_rows.hpp"
#include "internal/storage/fiber_area_upsert.hpp"
#include "internal/storage/network_import.hpp"
#include "internal/storage/network_rows.hpp"
#include "internal/storage/pool/pool.hpp"
#include "internal/storage/twf_rows.hpp"
#include "internal/storage/tx.hpp"

namespace korvane::storage {

// Identity of a lookup that needed a row and found none.
inline constexpr core::ErrorCode kNoRows{"no rows in result set"};

class Storage {
 public:
  // Opens a pool for `settings` (MaxConnections open, MaxIdleConnections idle,
  // connections closed after an hour) and pings the server within 5 s. Errors:
  // "failed to open database: ...", "failed to ping database: ...".
  [[nodiscard]] static core::Result<Storage> New(const config::DatabaseConfig& settings);
  // New, tried up to `attempts` times. Before each retry it prints "Database
  // connection failed (attempt n/attempts): <error>. Retrying in <delay>..." on
  // standard output and sleeps `delay`, blocking the caller. When every try failed:
  // "database not available after <attempts> attempts: <last error>".
  [[nodiscard]] static core::Result<Storage> NewWithRetry(const config::DatabaseConfig& settings, int attempts,
                                                          core::Duration delay);
  // The same, given up between tries once `ctx` ends (then its error).
  [[nodiscard]] static core::Result<Storage> NewWithRetry(const core::Context& ctx,
                                                          const config::DatabaseConfig& settings, int attempts,
                                                          core::Duration delay);
  // A Storage over a pool the caller opened and keeps; pings nothing.
  static Storage NewFromDB(pool::Pool& db);

  Storage(Storage&&) noexcept = default;
  Storage& operator=(Storage&&) noexcept = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  // Destroys the pool when this Storage owns it (every lease must have ended).
  ~Storage() = default;

  // Closes the pool for all its users.
  core::Status Close();
  // The pool, for callers that run statements of their own on it.
  pool::Pool& DB() { return *db_; }

  // A transaction on a connection of the pool (see tx.hpp); errors as the pool
  // reports them, after "begin tx: ".
  [[nodiscard]] core::Result<Tx> BeginTx(const core::Context& ctx) { return Tx::Begin(*db_, ctx); }

  // Runs "SELECT 1" within 2 s (or the caller's deadline when sooner). Error:
  // "database health check failed: ...".
  [[nodiscard]] core::Status Health(const core::Context& ctx);

  // --- Network graph (graph_loading.cpp) ---

  // Every station and link of the operator's network, read in one snapshot. A link
  // whose end is not in network_nodes is left out. All or nothing. Errors:
  // "query nodes: ...", "scan node: ...", "iterate nodes: ...", and the same for
  // edges.
  [[nodiscard]] core::Result<NetworkGraphRows> LoadNetworkGraph(const core::Context& ctx);
  // The access-point stations that current TWF zones name with a parent other than
  // themselves (per station the most recently updated zone), and the monthly price
  // of the A-O transport. Errors: "query A-O transport MRC: ..." (kNoRows when the
  // price list has no such active item), "query TWF derived A-nodes: ...",
  // "scan TWF A-node: ...", "iterate TWF A-nodes: ...".
  [[nodiscard]] core::Result<TWFDerivedANodes> LoadTWFDerivedANodes(const core::Context& ctx);

  // --- Cached CESAR2 availability (availability_queries.cpp) ---
  // Every finder reads only CESAR2 rows. Nothing found is an empty list (or an
  // absent hub), never an error. A row that cannot be read fails the whole call.

  // Nodes with exactly this property designation whose city equals `city` ignoring
  // case (LUND for lund; no wildcards). Ordered by designation, object id, backend
  // id. Errors: "find nodes by property: ...", "scan availability node: ...".
  [[nodiscard]] core::Result<std::vector<AvailabilityNode>> FindNodesByProperty(const core::Context& ctx,
                                                                                std::string_view designation,
                                                                                std::string_view city);
  // Nodes whose street begins with `street_prefix` ignoring case and whose postal
  // code equals `postal_code` with all blanks removed on both sides. Ordered by
  // street, object id, backend id. Errors: "find nodes by address: ...",
  // "scan availability node: ...".
  [[nodiscard]] core::Result<std::vector<AvailabilityNode>> FindNodesByAddress(const core::Context& ctx,
                                                                               std::string_view street_prefix,
                                                                               std::string_view postal_code);
  // Nodes whose street equals `street` once both are trimmed, lower-cased and
  // stripped of blanks, and whose postal code has the same digits. Same order.
  // Errors: "find node by exact address: ...", "scan availability node: ...".
  [[nodiscard]] core::Result<std::vector<AvailabilityNode>> FindNodeByExactAddress(const core::Context& ctx,
                                                                                   std::string_view street,
                                                                                   std::string_view postal_code);
  // Nodes with a location at most `radius_m` geodesic metres from the point, nearest
  // first (equal distances by backend id), at most `limit`, each with DistanceM.
  // Errors: "find nearest nodes: ...", "scan nearest node: ...".
  [[nodiscard]] core::Result<std::vector<AvailabilityNode>> FindNearestNodes(const core::Context& ctx, double lat,
                                                                             double lon, std::int64_t radius_m,
                                                                             std::int64_t limit);
  // Current CESAR2 areas whose geometry contains the point (not on its boundary),
  // in no particular order. Errors: "find CESAR2 areas at point: ...",
  // "scan CESAR2 area: ...".
  [[nodiscard]] core::Result<std::vector<CESARAreaMatch>> FindCESAR2AreasAtPoint(const core::Context& ctx, double lat,
                                                                                 double lon);
  // The distinct cached products that product links tie to any of `areas`; no
  // areas is an empty list without a statement. Errors: "find products for
  // areas: ...", "scan product row: ...".
  [[nodiscard]] core::Result<std::vector<CachedProductRow>> FindProductsForAreas(const core::Context& ctx,
                                                                                 const std::vector<AreaRef>& areas);
  // Every cached product of the organisation. Errors: "find products by org: ...",
  // "scan product row: ...".
  [[nodiscard]] core::Result<std::vector<CachedProductRow>> FindProductsByOrg(const core::Context& ctx,
                                                                              std::string_view org_backend_id);
  // The organisation's hub mapping reached from node `dp_oid` through its nearest
  // links, the lowest mapping object id; absent when there is none. Error:
  // "lookup hub for node: ...".
  [[nodiscard]] core::Result<std::optional<HubMapping>> LookupHubForNode(const core::Context& ctx,
                                                                         std::string_view org_backend_id,
                                                                         std::int64_t dp_oid);

  // --- Fibre areas (fiber_area_queries.cpp) ---

  // Current, unexpired areas at or near a point (see FiberAreaQuery), every one
  // that matches, in the order of the query's kind. Errors: "query fiber areas
  // failed: ...", "scan fiber area row: ...".
  [[nodiscard]] core::Result<std::vector<FiberAreaResult>> QueryFiberAreas(const core::Context& ctx,
                                                                           const FiberAreaQuery& query);
  // One page of current areas and the count of all matching ones (two statements,
  // no shared snapshot). Page size below 1 is 100, page below 1 is 1. Errors:
  // "count fiber areas: ...", "list fiber areas: ...", "scan fiber area row: ...".
  [[nodiscard]] core::Result<FiberAreaListResult> ListFiberAreas(const core::Context& ctx,
                                                                 const FiberAreaListQuery& query);
  // The newest synced_at of the current areas of `provider` (and organisation,
  // when not empty); absent when there is none and on any failure.
  std::optional<std::chrono::system_clock::time_point> MaxFiberAreaSyncedAt(const core::Context& ctx,
                                                                            std::string_view provider,
                                                                            std::string_view org_unit_id);

  // --- Catchments (catchment_queries.cpp) ---
  // An unknown station is no error: empty lists and zero counts.

  // The cached CESAR2 nodes inside the station's current TWF zones, each once,
  // ordered by city, street (then a fixed tie-breaker), `limit` from `offset`.
  // Errors: "get CESAR2 catchment addresses: ...", "scan CESAR2 catchment
  // address: ...".
  [[nodiscard]] core::Result<std::vector<CatchmentAddress>> GetCESAR2CatchmentAddresses(const core::Context& ctx,
                                                                                        std::string_view station,
                                                                                        std::int64_t limit,
                                                                                        std::int64_t offset);
  // Those nodes counted, in total and by connection state. Error: "get CESAR2
  // catchment count: ...".
  [[nodiscard]] core::Result<CESAR2CatchmentCounts> GetCESAR2CatchmentCount(const core::Context& ctx,
                                                                            std::string_view station);
  // The AF34 cache rows whose O node is the station, ordered by city, street (then
  // a fixed tie-breaker). Errors: "get BFF catchment addresses: ...", "scan BFF
  // catchment address: ...".
  [[nodiscard]] core::Result<std::vector<CatchmentAddress>> GetBFFCatchmentAddresses(const core::Context& ctx,
                                                                                     std::string_view station,
                                                                                     std::int64_t limit,
                                                                                     std::int64_t offset);
  // Those rows counted. Error: "get BFF catchment count: ...".
  [[nodiscard]] core::Result<BFFCatchmentCounts> GetBFFCatchmentCount(const core::Context& ctx,
                                                                      std::string_view station);
  // One summary per station with CESAR2 nodes in its zones or AF34 rows. Errors:
  // "get all CESAR2 catchment summaries: ...", "scan CESAR2 summary: ...", "get all
  // BFF catchment summaries: ...", "scan BFF summary: ...".
  [[nodiscard]] core::Result<CatchmentSummaries> GetAllCatchmentSummaries(const core::Context& ctx);

  // --- TWF zones and prices (twf_queries.cpp) ---

  // The current TWF zone containing the point, the smallest area_type first (then
  // the lowest provider area id); absent when none. Errors: "lookup TWF zone: ...",
  // "parse zone properties: ...".
  [[nodiscard]] core::Result<std::optional<TWFZone>> LookupTWFZone(const core::Context& ctx, double lat, double lon);
  // Active TWF monthly prices by contract months for the combination; empty when
  // none. Errors: "lookup TWF MRCs: ...", "scan TWF MRC: ...".
  [[nodiscard]] core::Result<TWFPriceByMonths> LookupTWFAccessMRCs(const core::Context& ctx,
                                                                   std::string_view price_category,
                                                                   std::string_view offering,
                                                                   std::string_view connection_type);
  // Active TWF one-time fees by contract months: connection fees (any level, the
  // zone's own level preferred) and installation fees of `engangsniva`. Errors:
  // "lookup TWF OTC fees: ...", "scan TWF OTC fee: ...".
  [[nodiscard]] core::Result<TWFOTCFees> LookupTWFOTCFees(const core::Context& ctx, std::string_view engangsniva);
  // The AF34 cache row of the address: street by prefix ignoring case (an exact
  // street preferred), number exactly, city ignoring case; absent when none. Error:
  // "lookup TWF availability: ...".
  [[nodiscard]] core::Result<std::optional<TWFAvailability>> LookupTWFAvailability(const core::Context& ctx,
                                                                                   std::string_view street,
                                                                                   std::string_view number,
                                                                                   std::string_view city);

  // --- Streamed exports (exports.cpp) ---
  // Each writes one JSON array into `sink` as the rows arrive and returns how many
  // records reached the sink. A failing statement writes nothing; any later failure
  // (the sink refusing, the context ending, a bad row) stops at once and leaves the
  // array without its closing bracket. Blocks until done.

  // The rows of QueryFiberAreas as StreamFiberAreaJSON records. Errors: "query fiber
  // areas failed: ...", "scan fiber area row: ...", "encode fiber area: ...",
  // "iterate fiber area rows: ...", kSinkClosed.
  StreamResult StreamFiberAreas(const core::Context& ctx, const FiberAreaQuery& query, const ByteSink& sink);
  // Current, unexpired CESAR2 areas (of one organisation when not empty), ordered by
  // source type and area type. Errors: "query cesar2 areas failed: ...", "scan
  // cesar2 area row: ...", "encode cesar2 area: ...", "iterate cesar2 area rows:
  // ...", kSinkClosed.
  StreamResult StreamCESAR2Areas(const core::Context& ctx, std::string_view org_unit_id, const ByteSink& sink);
  // Every current TWF zone with a geometry and a station, as TWFZoneRow records,
  // ordered by O node, A node, area type, name. Errors: "query TWF zones: ...",
  // "scan TWF zone: ...", "encode TWF zone: ...", kSinkClosed, or the cursor's
  // error as it is.
  StreamResult StreamTWFZones(const core::Context& ctx, const ByteSink& sink);

  // --- Sync-side writers and look-ups (fiber_area_writes.cpp, sync_lookups.cpp) ---

  // Upserts every area, in order, in one transaction, among the current rows of
  // fiber_areas (conflict on provider, provider area id and is_current): a new
  // area is inserted as version 1; a stored one takes the new properties,
  // synced_at and, when the record has a geometry, the new geometry and its hash;
  // nothing else of it changes, and no area is ever deleted. One sync time for the
  // call. The first failure rolls everything back. Errors: "begin tx: ...",
  // "prepare no-geom: ...", "prepare geom stmt (srid <s>): ...", "marshal
  // properties for <id>: ...", "upsert area <id> (with geometry): ...", "upsert
  // area <id>: ...", and the commit's error as it comes.
  [[nodiscard]] core::Status BulkUpsertFiberAreas(const core::Context& ctx, const std::vector<FiberAreaUpsert>& areas);
  // The same upsert for one area, one statement without a transaction; an area
  // without geometry also clears a stored geometry. Errors: "marshal properties:
  // ...", "upsert fiber area: ...".
  [[nodiscard]] core::Status UpsertFiberArea(const core::Context& ctx, const FiberAreaUpsert& area);
  // Current, unexpired areas whose geometry contains the point, ordered by
  // provider, area type; none found is an empty list. Errors: "fiber area lookup
  // failed: ...", "scan fiber area row: ...".
  [[nodiscard]] core::Result<std::vector<FiberAreaMatch>> LookupFiberAreas(const core::Context& ctx, double lat,
                                                                           double lon);
  // The active TWF monthly access price of the combination; 0 when the price list
  // has none. Error: "lookup TWF MRC: ...".
  [[nodiscard]] core::Result<double> LookupTWFAccessMRC(const core::Context& ctx, std::string_view price_category,
                                                        std::string_view offering, std::int64_t contract_months,
                                                        std::string_view connection_type);

  // --- Imports of the operator's network and of postal codes (network_import.cpp,
  // postnummer_sync.cpp); each call is one transaction and deletes nothing ---

  // Upserts the stations (by station id), then the links (by source and target
  // row ids, looked up by station id: a link naming an unknown station is stored
  // with NULL for that end), in list order. Colocation columns of a stored station
  // are left as they are. The first failure rolls everything back. Errors: "begin
  // tx: ...", "prepare node stmt: ...", "upsert node <id>: ...", "prepare edge
  // stmt: ...", "upsert edge <a>-><b>: ...", "commit: ...".
  [[nodiscard]] core::Result<ImportResult> ImportNetworkGraph(const core::Context& ctx,
                                                              const std::vector<NetworkNodeRow>& nodes,
                                                              const std::vector<NetworkEdgeImport>& edges);
  // Overwrites the twelve colocation columns of each station that exists; an
  // unknown station id changes nothing. The number of stations updated. Errors:
  // "begin tx: ...", "prepare stmt: ...", "update node <id>: ...", "commit: ...".
  [[nodiscard]] core::Result<std::int64_t> UpsertNodeColocation(const core::Context& ctx,
                                                                const std::vector<NetworkNodeRow>& items);
  // Copies the distinct (postal code, municipality) pairs of the current addresses
  // of `orbalin` (read only; the caller owns and closes it) into
  // postnummer_kommun in one transaction, then sets cached_nodes.kommun of CESAR2
  // nodes from it in one statement after the commit. The number of pairs written.
  // Errors: "query orbalin postnummer: ...", "iterate orbalin rows: ...", "begin
  // tx: ...", "scan postnummer row: ...", "upsert postnummer <code>: ...",
  // "commit: ...", "backfill kommun: ..." (the pairs then stay written).
  [[nodiscard]] core::Result<std::int64_t> SyncPostnummerKommun(const core::Context& ctx, pool::Pool& orbalin);

 private:
  Storage(std::unique_ptr<pool::Pool> owned, pool::Pool* db) : owned_(std::move(owned)), db_(db) {}

  std::unique_ptr<pool::Pool> owned_;  // null when the pool is borrowed
  pool::Pool* db_;
};

}  // namespace korvane::storage
