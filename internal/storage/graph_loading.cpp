// Loading the station network for the in-memory graph: stations and links, and the
// access-point stations that only the TWF price zones name.
//
// Stations and links are read in one read-only snapshot, so a network import
// running at the same time never gives links to stations the load did not see,
// and through a cursor, so the load holds a batch of rows at a time rather than
// the whole result. Where several rows could answer, the statements order them so
// the same data always gives the same graph.

#include "internal/storage/storage.hpp"

#include <array>
#include <optional>
#include <string>

#include <pqxx/nontransaction>
#include <pqxx/result>
#include <pqxx/transaction>

#include "internal/storage/cursor.hpp"
#include "internal/storage/network_tables.hpp"
#include "internal/storage/scan.hpp"

namespace korvane::storage {
namespace {

// Every column in record order, stations by station id.
constexpr std::string selectNodesSQL() {
  using namespace network_table;
  std::string list;
  for (const Column& c : kNodeColumns) {
    list.append(list.empty() ? "" : ", ").append(spell::read(c, c.name));
  }
  return spell::cat("SELECT ", list, " FROM ", kNodes, " ORDER BY ", spell::names(kNodeColumns, true));
}

// Each end is joined to its station (s the source, t the target) and read as its
// station id; a link whose end has no row in network_nodes falls out of the joins.
constexpr std::string selectEdgesSQL() {
  using namespace network_table;
  using spell::cat;
  constexpr std::array<std::string_view, 2> kEndAliases = {"s", "t"};
  std::size_t ends = 0;
  std::string list;
  std::string joins;
  std::string order;
  for (const Column& c : kEdgeColumns) {
    list.append(list.empty() ? "" : ", ");
    if (c.form == Form::Station) {
      const std::string_view alias = kEndAliases[ends++];
      list.append(cat(alias, ".", kStationID));
      joins.append(cat(" JOIN ", kNodes, " ", alias, " ON ", alias, ".", kNodeID, " = e.", c.name));
      order.append(order.empty() ? "" : ", ").append(cat(alias, ".", kStationID));
    } else {
      list.append(spell::read(c, cat("e.", c.name)));
    }
  }
  return cat("SELECT ", list, " FROM ", kEdges, " e", joins, " ORDER BY ", order);
}

constexpr std::string_view kSelectNetworkNodes = network_table::Spelt<selectNodesSQL>;
constexpr std::string_view kSelectNetworkEdges = network_table::Spelt<selectEdgesSQL>;

// Any active row of the item would do; the lowest amount is taken so that the
// choice does not depend on the rows' physical order.
constexpr std::string_view kSelectAOTransportMRC = R"(
SELECT COALESCE(amount, 0)::double precision
  FROM v_active_prices
 WHERE item_name_sv = 'Transport A-O inom Taetort' AND is_active = true
 ORDER BY amount
 LIMIT 1)";

// Per station the most recently updated zone; the row id settles zones updated at
// the same instant.
constexpr std::string_view kSelectTWFDerivedANodes = R"(
SELECT DISTINCT ON (properties->>'tillhorand')
       properties->>'tillhorand', properties->>'overordnad',
       COALESCE(properties->>'priskategori', ''),
       COALESCE(ST_Y(ST_Centroid(geometry)), 0), COALESCE(ST_X(ST_Centroid(geometry)), 0)
  FROM fiber_areas
 WHERE source_type = 'telia_twf'
   AND is_current = true
   AND geometry IS NOT NULL
   AND properties->>'tillhorand' IS NOT NULL
   AND properties->>'overordnad' IS NOT NULL
   AND properties->>'tillhorand' <> properties->>'overordnad'
 ORDER BY properties->>'tillhorand', updated_at DESC, id DESC)";

// Sizes the lists up front: growing them row by row would copy each one several
// times and hold two copies at the peak. The link count is an upper bound (links
// with a missing end fall out of the load).
// Counted one table at a time, so that a failure names the table's own query.
constexpr std::string countSQL(std::string_view table) {
  return network_table::spell::cat("SELECT count(*) FROM ", table);
}
constexpr std::string countNodesSQL() { return countSQL(network_table::kNodes); }
constexpr std::string countEdgesSQL() { return countSQL(network_table::kEdges); }
constexpr std::string_view kCountNetworkNodes = network_table::Spelt<countNodesSQL>;
constexpr std::string_view kCountNetworkEdges = network_table::Spelt<countEdgesSQL>;

using Snapshot = pqxx::transaction<pqxx::repeatable_read, pqxx::read_only>;

// Text columns come out of the statements with NULL already replaced; the three
// that are read without a substitute throw on NULL, failing the row.
NetworkNodeRow scanNode(const pqxx::row& row) {
  NetworkNodeRow n;
  n.StationID = row[0].as<std::string>();
  n.HasPresence = row[1].as<bool>();
  n.NodeType = row[2].as<std::string>();
  n.ParentStationID = row[3].as<std::string>();
  n.Lat = Float(row[4]);
  n.Lon = Float(row[5]);
  n.RackNRC = OptionalFloat(row[6]);
  n.RackMRC = OptionalFloat(row[7]);
  n.TrunkNRC = OptionalFloat(row[8]);
  n.TrunkMRC = OptionalFloat(row[9]);
  n.VillaTrunkNRC = OptionalFloat(row[10]);
  n.VillaTrunkMRC = OptionalFloat(row[11]);
  n.PowerType = row[12].as<std::string>();
  n.PowerTier = row[13].as<std::string>();
  n.Provider = row[14].as<std::string>();
  n.TeliaInstanceID = row[15].as<std::string>();
  n.ColoPartner = row[16].as<std::string>();
  n.ColoPartnerInterest = row[17].as<std::string>();
  return n;
}

NetworkEdgeRow scanEdge(const pqxx::row& row) {
  NetworkEdgeRow e;
  e.SourceStation = row[0].as<std::string>();
  e.TargetStation = row[1].as<std::string>();
  e.Km = Float(row[2]);
  e.MRC = Float(row[3]);
  e.NRC = Float(row[4]);
  e.EdgeType = row[5].as<std::string>();
  e.Comment = row[6].as<std::string>();
  e.IsRented = row[7].as<bool>();
  return e;
}

TWFDerivedANode scanANode(const pqxx::row& row) {
  TWFDerivedANode a;
  a.StationID = row[0].as<std::string>();
  a.ParentStationID = row[1].as<std::string>();
  a.PriceCategory = row[2].as<std::string>();
  a.Lat = Float(row[3]);
  a.Lon = Float(row[4]);
  return a;
}

// Appends every row of `sql` to `out` through `scan`, wrapping a row's failure
// with `scan_context`.
template <typename Row, typename Scan>
core::Status readAll(pool::Lease& lease, pqxx::transaction_base& tx, std::string_view sql, CursorContexts contexts,
                     std::string_view scan_context, Scan scan, std::vector<Row>& out) {
  return ForEachRow(lease, tx, sql, contexts, [&](const pqxx::row& row) -> core::Status {
    try {
      out.push_back(scan(row));
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(lease.Failure(e), scan_context));
    }
    return {};
  });
}

}  // namespace

core::Result<NetworkGraphRows> Storage::LoadNetworkGraph(const core::Context& ctx) {
  auto lease = db_->Acquire(ctx);
  if (!lease) {
    return core::Fail(core::Wrap(lease.error(), "query nodes"));
  }
  std::optional<Snapshot> tx;
  NetworkGraphRows rows;
  try {
    tx.emplace(lease->Connection());
    rows.Nodes.reserve(tx->exec1(std::string(kCountNetworkNodes))[0].as<std::size_t>());
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(lease->Failure(e), "query nodes"));
  }
  if (auto st = readAll(*lease, *tx, kSelectNetworkNodes, {"query nodes", "iterate nodes"}, "scan node", scanNode,
                        rows.Nodes);
      !st) {
    return core::Fail(st.error());
  }
  try {
    rows.Edges.reserve(tx->exec1(std::string(kCountNetworkEdges))[0].as<std::size_t>());
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(lease->Failure(e), "query edges"));
  }
  if (auto st = readAll(*lease, *tx, kSelectNetworkEdges, {"query edges", "iterate edges"}, "scan edge", scanEdge,
                        rows.Edges);
      !st) {
    return core::Fail(st.error());
  }
  try {
    tx->commit();
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(lease->Failure(e), "iterate edges"));
  }
  return rows;
}

core::Result<TWFDerivedANodes> Storage::LoadTWFDerivedANodes(const core::Context& ctx) {
  constexpr std::string_view kQueryMRC = "query A-O transport MRC";
  constexpr std::string_view kQueryNodes = "query TWF derived A-nodes";
  auto lease = db_->Acquire(ctx);
  if (!lease) {
    return core::Fail(core::Wrap(lease.error(), kQueryMRC));
  }
  TWFDerivedANodes out;
  // Two single statements: nothing needs them to share a snapshot.
  std::optional<pqxx::nontransaction> tx;
  try {
    tx.emplace(lease->Connection());
    const pqxx::result price = tx->exec(std::string(kSelectAOTransportMRC));
    if (price.empty()) {
      return core::Fail(core::Wrap(core::Error(kNoRows), kQueryMRC));
    }
    out.AOMRC = Float(price[0][0]);
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(lease->Failure(e), kQueryMRC));
  }
  pqxx::result zones;
  try {
    zones = tx->exec(std::string(kSelectTWFDerivedANodes));
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(lease->Failure(e), kQueryNodes));
  }
  out.Nodes.reserve(zones.size());
  for (const pqxx::row& row : zones) {
    try {
      out.Nodes.push_back(scanANode(row));
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(lease->Failure(e), "scan TWF A-node"));
    }
  }
  return out;
}

}  // namespace korvane::storage
