// The writers of the sync program's network imports: stations and links from the
// network-graph file, colocation costs from the sites file.
//
// Each call is one transaction (Tx) over prepared statements. Nothing is ever
// deleted: stations and links missing from an import stay, and a network import
// leaves the colocation columns alone, so the two imports can run in either order.
// Empty texts and absent costs travel as empty parameters that the statements turn
// into NULL.

#include <string>
#include <vector>

#include "internal/storage/network_tables.hpp"
#include "internal/storage/query_exec.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::storage {
namespace {

// $1 to $6 the network-graph file's columns in table order; the position is spelt
// from lat and lon.
constexpr std::string upsertNodeSQL() {
  using namespace network_table;
  using spell::cat, spell::param, spell::position;
  const auto location = cat("ST_SetSRID(ST_MakePoint(", param(position(kNodeGraphColumns, "lon")), "::float8, ",
                            param(position(kNodeGraphColumns, "lat")), "::float8), 4326)");
  return cat("INSERT INTO ", kNodes, " (", spell::names(kNodeGraphColumns), ", location) VALUES (",
             spell::values(kNodeGraphColumns), ", ", location, ") ON CONFLICT (", spell::names(kNodeGraphColumns, true),
             ") DO UPDATE SET ", spell::takeExcluded(kNodeGraphColumns),
             ", location = EXCLUDED.location, updated_at = now()");
}

// $1 and $2 the station ids of the two ends (an unknown one gives NULL), $3 to $8
// the other columns in table order.
constexpr std::string upsertEdgeSQL() {
  using namespace network_table;
  return spell::cat("INSERT INTO ", kEdges, " (", spell::names(kEdgeColumns), ") VALUES (", spell::values(kEdgeColumns),
                    ") ON CONFLICT (", spell::names(kEdgeColumns, true), ") DO UPDATE SET ",
                    spell::takeExcluded(kEdgeColumns));
}

// $1 station_id, $2 to $13 the colocation columns in table order.
constexpr std::string updateColocationSQL() {
  using namespace network_table;
  return spell::cat("UPDATE ", kNodes, " SET ", spell::assign(kNodeColocationColumns, 2), ", updated_at = now() WHERE ",
                    kStationID, " = $1");
}

constexpr std::string_view kUpsertNodeSQL = network_table::Spelt<upsertNodeSQL>;
constexpr std::string_view kUpsertEdgeSQL = network_table::Spelt<upsertEdgeSQL>;
constexpr std::string_view kUpdateColocationSQL = network_table::Spelt<updateColocationSQL>;

constexpr const char* kNodeStatement = "storage_import_network_node";
constexpr const char* kEdgeStatement = "storage_import_network_edge";
constexpr const char* kColocationStatement = "storage_update_node_colocation";

std::string boolean(bool v) { return v ? "true" : "false"; }
std::string cost(const std::optional<double>& v) { return v ? detail::Float8Text(*v) : std::string(); }

}  // namespace

core::Result<ImportResult> Storage::ImportNetworkGraph(const core::Context& ctx,
                                                       const std::vector<NetworkNodeRow>& nodes,
                                                       const std::vector<NetworkEdgeImport>& edges) {
  auto tx = BeginTx(ctx);
  if (!tx) {
    return core::Fail(std::move(tx.error()));
  }
  ImportResult result;
  for (const NetworkNodeRow& n : nodes) {
    const std::vector<std::string> params{n.StationID,       boolean(n.HasPresence),    n.NodeType,
                                          n.ParentStationID, detail::Float8Text(n.Lat), detail::Float8Text(n.Lon)};
    if (auto r = tx->Exec(kNodeStatement, std::string(kUpsertNodeSQL), params); !r) {
      return core::Fail(core::Wrapf(std::move(r.error()), "upsert node {}", n.StationID));
    }
    ++result.NodesUpserted;
  }
  // Stations first, so that a link may name a station of the same import.
  for (const NetworkEdgeImport& e : edges) {
    const std::vector<std::string> params{e.SourceStation,
                                          e.TargetStation,
                                          detail::Float8Text(e.Km),
                                          detail::Float8Text(e.MRC),
                                          detail::Float8Text(e.NRC),
                                          e.EdgeType,
                                          e.Comment,
                                          boolean(e.IsRented)};
    if (auto r = tx->Exec(kEdgeStatement, std::string(kUpsertEdgeSQL), params); !r) {
      return core::Fail(core::Wrapf(std::move(r.error()), "upsert edge {}->{}", e.SourceStation, e.TargetStation));
    }
    ++result.EdgesUpserted;
  }
  if (auto st = tx->Commit(); !st) {
    return core::Fail(std::move(st.error()));
  }
  return result;
}

core::Result<std::int64_t> Storage::UpsertNodeColocation(const core::Context& ctx,
                                                         const std::vector<NetworkNodeRow>& items) {
  auto tx = BeginTx(ctx);
  if (!tx) {
    return core::Fail(std::move(tx.error()));
  }
  std::int64_t updated = 0;
  for (const NetworkNodeRow& c : items) {
    const std::vector<std::string> params{
        c.StationID,           cost(c.RackNRC),       cost(c.RackMRC),      cost(c.TrunkNRC), cost(c.TrunkMRC),
        cost(c.VillaTrunkNRC), cost(c.VillaTrunkMRC), c.PowerType,          c.PowerTier,      c.Provider,
        c.TeliaInstanceID,     c.ColoPartner,         c.ColoPartnerInterest};
    auto r = tx->Exec(kColocationStatement, std::string(kUpdateColocationSQL), params);
    if (!r) {
      return core::Fail(core::Wrapf(std::move(r.error()), "update node {}", c.StationID));
    }
    // An unknown station id matches no row and is not counted.
    if (r->affected_rows() > 0) {
      ++updated;
    }
  }
  if (auto st = tx->Commit(); !st) {
    return core::Fail(std::move(st.error()));
  }
  return updated;
}

}  // namespace korvane::storage
