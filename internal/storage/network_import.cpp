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

#include "internal/storage/query_exec.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::storage {
namespace {

// $1 station_id, $2 has_presence, $3 node_type, $4 parent_station_id, $5 lat,
// $6 lon.
constexpr const char* kUpsertNodeSQL =
    "INSERT INTO network_nodes (station_id, has_presence, node_type, parent_station_id, lat, lon, location)"
    " VALUES ($1, $2::boolean, $3, NULLIF($4, ''), $5::float8, $6::float8,"
    " ST_SetSRID(ST_MakePoint($6::float8, $5::float8), 4326))"
    " ON CONFLICT (station_id) DO UPDATE SET has_presence = EXCLUDED.has_presence,"
    " node_type = EXCLUDED.node_type, parent_station_id = EXCLUDED.parent_station_id,"
    " lat = EXCLUDED.lat, lon = EXCLUDED.lon, location = EXCLUDED.location, updated_at = now()";

// $1 and $2 the station ids of the two ends (an unknown one gives NULL), $3 km,
// $4 mrc, $5 nrc, $6 edge_type, $7 comment, $8 is_rented.
constexpr const char* kUpsertEdgeSQL =
    "INSERT INTO network_edges (source_id, target_id, km, mrc, nrc, edge_type, comment, is_rented)"
    " VALUES ((SELECT id FROM network_nodes WHERE station_id = $1),"
    " (SELECT id FROM network_nodes WHERE station_id = $2),"
    " $3::float8, $4::float8, $5::float8, NULLIF($6, ''), NULLIF($7, ''), $8::boolean)"
    " ON CONFLICT (source_id, target_id) DO UPDATE SET km = EXCLUDED.km, mrc = EXCLUDED.mrc,"
    " nrc = EXCLUDED.nrc, edge_type = EXCLUDED.edge_type, comment = EXCLUDED.comment,"
    " is_rented = EXCLUDED.is_rented";

// $1 station_id, $2 to $13 the colocation columns in table order.
constexpr const char* kUpdateColocationSQL =
    "UPDATE network_nodes SET rack_nrc = NULLIF($2, '')::float8, rack_mrc = NULLIF($3, '')::float8,"
    " trunk_nrc = NULLIF($4, '')::float8, trunk_mrc = NULLIF($5, '')::float8,"
    " villa_trunk_nrc = NULLIF($6, '')::float8, villa_trunk_mrc = NULLIF($7, '')::float8,"
    " power_type = NULLIF($8, ''), power_tier = NULLIF($9, ''), provider = NULLIF($10, ''),"
    " telia_instance_id = NULLIF($11, ''), colo_partner = NULLIF($12, ''),"
    " colo_partner_interest = NULLIF($13, ''), updated_at = now()"
    " WHERE station_id = $1";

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
    if (auto r = tx->Exec(kNodeStatement, kUpsertNodeSQL, params); !r) {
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
    if (auto r = tx->Exec(kEdgeStatement, kUpsertEdgeSQL, params); !r) {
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
    auto r = tx->Exec(kColocationStatement, kUpdateColocationSQL, params);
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
