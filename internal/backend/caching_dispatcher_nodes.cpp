// SyncNodes: the cached nodes of one backend, organisation and node type made equal
// to a fetched list, by upsert and stale-row delete in one transaction.

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <unordered_set>

#include "internal/backend/batch_writer.hpp"
#include "internal/backend/cache_batches.hpp"
#include "internal/backend/cache_tx.hpp"
#include "internal/backend/caching_dispatcher.hpp"
#include "internal/backend/last_occurrence.hpp"
#include "internal/backend/pg_array.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/core/text.hpp"
#include "internal/core/time_format.hpp"
#include "internal/ent/errors.hpp"
#include "internal/logging/logging.hpp"
#include "internal/storage/tx.hpp"
#include "pkg/geo/geo.hpp"

namespace korvane::backend {
namespace {

// Used only in the error text of SyncNodes. The statements below spell the table name out
// themselves, so a rename has to touch both.
constexpr std::string_view kNodesTable = "cached_nodes";

// Every column the node mapping owns is in the statement, so no stale value
// survives in a column that this fetch left empty. properties, kommun and
// location (derived from latitude and longitude by the table) are not written.
// The eight service flags travel as one bit set, bit 0 the first flag.
constexpr const char* kUpsertNodesSQL =
    "INSERT INTO cached_nodes (backend, backend_id, org_backend_id, node_type, name, dp_oid, dp_otype,"
    " dp_subtype, northing, easting, latitude, longitude, synced_at, obj_id, connection_state,"
    " has_dark_fiber, has_ethernet, has_wdm, has_site_access, has_power, has_redundancy, has_pipe_and_duct,"
    " has_pole, property_designation, property_type, remark, closest_parent_node, nearest_a_nodes,"
    " street, postal_code, city, county, country)"
    " SELECT $1, u.backend_id, $2, u.node_type, u.name, u.dp_oid, u.dp_otype, u.dp_subtype, u.northing,"
    " u.easting, u.latitude, u.longitude, $3::timestamptz, u.obj_id, u.connection_state,"
    " (u.services & 1) <> 0, (u.services & 2) <> 0, (u.services & 4) <> 0, (u.services & 8) <> 0,"
    " (u.services & 16) <> 0, (u.services & 32) <> 0, (u.services & 64) <> 0, (u.services & 128) <> 0,"
    " u.property_designation, u.property_type, u.remark, u.closest_parent_node, u.nearest_a_nodes,"
    " u.street, u.postal_code, u.city, u.county, u.country"
    " FROM unnest($4::text[], $5::text[], $6::text[], $7::int8[], $8::int8[], $9::int4[], $10::float8[],"
    " $11::float8[], $12::float8[], $13::float8[], $14::text[], $15::int4[], $16::int4[], $17::text[],"
    " $18::text[], $19::text[], $20::text[], $21::jsonb[], $22::text[], $23::text[], $24::text[],"
    " $25::text[], $26::text[])"
    " AS u(backend_id, node_type, name, dp_oid, dp_otype, dp_subtype, northing, easting, latitude,"
    " longitude, obj_id, connection_state, services, property_designation, property_type, remark,"
    " closest_parent_node, nearest_a_nodes, street, postal_code, city, county, country)"
    " ON CONFLICT (backend, backend_id) DO UPDATE SET org_backend_id = EXCLUDED.org_backend_id,"
    " node_type = EXCLUDED.node_type, name = EXCLUDED.name, dp_oid = EXCLUDED.dp_oid,"
    " dp_otype = EXCLUDED.dp_otype, dp_subtype = EXCLUDED.dp_subtype, northing = EXCLUDED.northing,"
    " easting = EXCLUDED.easting, latitude = EXCLUDED.latitude, longitude = EXCLUDED.longitude,"
    " synced_at = EXCLUDED.synced_at, obj_id = EXCLUDED.obj_id, connection_state = EXCLUDED.connection_state,"
    " has_dark_fiber = EXCLUDED.has_dark_fiber, has_ethernet = EXCLUDED.has_ethernet,"
    " has_wdm = EXCLUDED.has_wdm, has_site_access = EXCLUDED.has_site_access,"
    " has_power = EXCLUDED.has_power, has_redundancy = EXCLUDED.has_redundancy,"
    " has_pipe_and_duct = EXCLUDED.has_pipe_and_duct, has_pole = EXCLUDED.has_pole,"
    " property_designation = EXCLUDED.property_designation, property_type = EXCLUDED.property_type,"
    " remark = EXCLUDED.remark, closest_parent_node = EXCLUDED.closest_parent_node,"
    " nearest_a_nodes = EXCLUDED.nearest_a_nodes, street = EXCLUDED.street,"
    " postal_code = EXCLUDED.postal_code, city = EXCLUDED.city, county = EXCLUDED.county,"
    " country = EXCLUDED.country";

// Run after the upsert in the same transaction, so the result also holds the rows just written;
// deleteStaleNodes sorts those out by id.
constexpr const char* kExistingNodeIDsSQL =
    "SELECT backend_id FROM cached_nodes WHERE backend = $1 AND org_backend_id = $2 AND node_type = $3";

// Takes the ids as one array, so a whole chunk goes in a single statement. The organisation and
// type are tested again, which keeps the delete within the same scope as the query that found the
// ids.
constexpr const char* kDeleteStaleNodesSQL =
    "DELETE FROM cached_nodes WHERE backend = $1 AND org_backend_id = $2 AND node_type = $3"
    " AND backend_id = ANY($4::text[])";

// The stored code of a connection state: exact words only.
int connectionStateCode(std::string_view state) {
  // These numbers are what the table holds, and cachedNodeToModel turns them back into words
  // through ConnectionStateName, so changing a code here alone would give existing rows another
  // meaning.
  if (state == "onnet") return 0;
  if (state == "offnet") return 1;
  if (state == "nearnet") return 2;
  // Any other word, "OnNet" with capitals included, is stored as -1. That keeps an unrecognised
  // state apart from an empty one, which Add writes as NULL without calling this.
  return -1;
}

// The order of the flags is a contract with the masks in the upsert, where bit i is tested as 1 <<
// i. Dark fibre and WDM together give 1 + 4 = 5, and the statement finds (5 & 1) and (5 & 4) set
// and the other six clear; a pole alone gives 128.
int serviceBits(const models::NodeServices& s) {
  const bool flags[] = {s.DarkFiber, s.Ethernet, s.WDM, s.SiteAccess, s.Power, s.Redundancy, s.PipeAndDuct, s.Pole};
  int bits = 0;
  for (int i = 0; i < 8; ++i) {
    if (flags[i]) bits |= 1 << i;
  }
  return bits;
}

// Writes a compact array such as [{"dp_otype":3,"dp_oid":12,"name":"A"}]. The key names must match
// those cachedNodeToModel looks up, because a renamed key would silently read back as 0 or an
// empty name.
std::string nearestANodesJSON(const std::vector<models::NodeRef>& refs) {
  std::string out = "[";
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += "{\"dp_otype\":" + std::to_string(refs[i].DpOtype) + ",\"dp_oid\":" + std::to_string(refs[i].DpOid) +
           ",\"name\":";
    // The name is the one free text here, so it goes through the JSON writer, which supplies the
    // quotes and the escaping; the two numbers need neither.
    core::AppendJSONString(out, refs[i].Name);
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

// One array per column of the statement, filled node by node.
struct NodeColumns {
  // The arrays are paired by position: entry k of each one belongs to the same node. Every path
  // through Add must therefore append exactly one entry, a value or a NULL, to every array. One
  // skipped entry would shift the later nodes' values in that column onto the wrong rows, and
  // unnest would fill the gap at the end with NULL without an error.
  detail::ArrayLiteral backend_id, node_type, name, dp_oid, dp_otype, dp_subtype, northing, easting, latitude,
      longitude, obj_id, connection_state, services, property_designation, property_type, remark, closest_parent_node,
      nearest_a_nodes, street, postal_code, city, county, country;

  void Add(const models::Node& n) {
    backend_id.AddText(n.BackendID);
    node_type.AddText(n.Type);
    name.AddText(n.Name);
    dp_oid.AddInt(n.DpOid);
    dp_otype.AddInt(n.DpOtype);
    dp_subtype.AddInt(n.DpSubtype);
    northing.AddFloat(n.Northing);
    easting.AddFloat(n.Easting);
    std::optional<geo::LatLon> wgs84;
    // A zero in either coordinate counts as no position. Northing and easting are still stored as
    // they came; only the derived latitude and longitude become NULL.
    if (n.Northing != 0 && n.Easting != 0) {
      // Outside the Swedish ranges the position stays unknown; that is no failure.
      if (auto p = geo::SWEREF99TMToWGS84(n.Northing, n.Easting)) wgs84 = *p;
    }
    // Both or neither: a latitude is not stored without its longitude.
    if (wgs84) {
      latitude.AddFloat(wgs84->latitude);
      longitude.AddFloat(wgs84->longitude);
    } else {
      latitude.AddNull();
      longitude.AddNull();
    }
    obj_id.AddTextOrNull(n.ObjID);
    // NULL means that no state was given. It is read back as "unknown" when the caller of
    // cachedNodeToModel passes connection_state_set as false.
    if (n.ConnectionState.empty()) {
      connection_state.AddNull();
    } else {
      connection_state.AddInt(connectionStateCode(n.ConnectionState));
    }
    // A node without services and one with all eight flags off both give 0, and both read back
    // without services.
    services.AddInt(n.Services ? serviceBits(*n.Services) : 0);
    property_designation.AddTextOrNull(n.PropertyDesignation);
    property_type.AddTextOrNull(n.PropertyType);
    remark.AddTextOrNull(n.Remark);
    closest_parent_node.AddTextOrNull(n.ClosestParentNode);
    // No references are stored as NULL, not as the text "[]"; cachedNodeToModel gives an empty
    // list for either.
    if (n.NearestANodes.empty()) {
      nearest_a_nodes.AddNull();
    } else {
      nearest_a_nodes.AddText(nearestANodesJSON(n.NearestANodes));
    }
    // With an address present its five parts are written as text even where one is empty; NULL in
    // all five stands for no address at all.
    if (n.Address) {
      street.AddText(n.Address->Street);
      postal_code.AddText(n.Address->PostalCode);
      city.AddText(n.Address->City);
      county.AddText(n.Address->County);
      country.AddText(n.Address->Country);
    } else {
      for (auto* c : {&street, &postal_code, &city, &county, &country}) c->AddNull();
    }
  }

  // The statement's parameters after the three shared ones; empties the arrays.
  void TakeInto(std::vector<std::string>& params) {
    // The order here decides which placeholder each array fills: the three shared parameters are
    // $1 to $3, then backend_id is $4 and country, the 23rd array, is $26. Many neighbours are
    // text arrays, so a swap would not fail but would store values in the wrong columns. A new
    // column needs a matching place in this list, in the unnest call and in its alias list.
    for (auto* c : {&backend_id,
                    &node_type,
                    &name,
                    &dp_oid,
                    &dp_otype,
                    &dp_subtype,
                    &northing,
                    &easting,
                    &latitude,
                    &longitude,
                    &obj_id,
                    &connection_state,
                    &services,
                    &property_designation,
                    &property_type,
                    &remark,
                    &closest_parent_node,
                    &nearest_a_nodes,
                    &street,
                    &postal_code,
                    &city,
                    &county,
                    &country}) {
      params.push_back(c->Take());
    }
  }
};

// The entity rules of a node row: backend, id and type must not be empty.
core::Status checkNode(std::string_view backend, const models::Node& n) {
  // The first broken rule is the one reported. A single bad node fails the whole sync, since
  // SyncNodes rolls back on the error instead of skipping the row.
  if (backend.empty()) return core::Fail(ent::ValidationError("CachedNode", "backend", ent::kTooShort));
  if (n.BackendID.empty()) return core::Fail(ent::ValidationError("CachedNode", "backend_id", ent::kTooShort));
  if (n.Type.empty()) return core::Fail(ent::ValidationError("CachedNode", "node_type", ent::kTooShort));
  return {};
}

// Deletes the stored nodes of the backend, organisation and type that the fetch
// (the kept entries of `nodes`) no longer has, in chunks; the number deleted.
core::Result<std::int64_t> deleteStaleNodes(storage::Tx& tx, std::string_view backend, std::string_view org_id,
                                            const std::string& node_type, const std::vector<models::Node>& nodes,
                                            const std::vector<std::size_t>& kept) {
  auto existing =
      tx.Exec("cache_existing_node_ids", kExistingNodeIDsSQL, {std::string(backend), std::string(org_id), node_type});
  if (!existing) {
    return core::Fail(core::Wrap(std::move(existing.error()), "query existing node ids"));
  }
  // Holds views into the BackendID strings of `nodes`, not copies, so the list must stay unchanged
  // while the set is in use.
  std::unordered_set<std::string_view> fetched;
  fetched.reserve(kept.size());
  for (std::size_t i : kept) {
    fetched.insert(nodes[i].BackendID);
  }
  std::int64_t deleted = 0;
  detail::ArrayLiteral chunk;
  // Sends the collected ids and empties the array through Take, so that the same chunk can be
  // filled again. The count adds up the rows the database reports as deleted, not the ids sent.
  auto flush = [&]() -> core::Status {
    auto r = tx.Exec("cache_delete_stale_nodes", kDeleteStaleNodesSQL,
                     {std::string(backend), std::string(org_id), node_type, chunk.Take()});
    if (!r) {
      return core::Fail(core::Wrap(std::move(r.error()), "delete stale nodes"));
    }
    deleted += static_cast<std::int64_t>(r->affected_rows());
    return {};
  };
  for (const auto& row : *existing) {
    // A view into the query result, valid while `existing` lives; the length is passed along so
    // that the text need not be measured.
    const std::string_view id(row[0].c_str(), row[0].size());
    if (fetched.contains(id)) {
      continue;
    }
    chunk.AddText(id);
    // Full chunks go out inside the loop and the remainder after it. With a chunk size of 3 and 7
    // stale ids, two deletes of 3 run here and one of 1 below.
    if (chunk.Size() == detail::kDeleteChunk) {
      if (auto st = flush(); !st) return core::Fail(std::move(st.error()));
    }
  }
  if (chunk.Size() > 0) {
    if (auto st = flush(); !st) return core::Fail(std::move(st.error()));
  }
  return deleted;
}

}  // namespace

core::Status CachingDispatcher::SyncNodes(core::Context& ctx, std::string_view backend, std::string_view org_id,
                                          const std::vector<models::Node>& nodes) {
  // An empty fetch leaves the cache as it is instead of deleting every node of the organisation.
  // The check also has to come before nodes.front() below, which needs at least one element.
  if (nodes.empty()) {
    return {};
  }
  // Taken once, so that all rows of this sync carry the same synced_at whichever batch they are
  // in.
  const auto sync_time = std::chrono::system_clock::now();
  const std::string sync_text =
      core::FormatRFC3339Nano(std::chrono::time_point_cast<std::chrono::nanoseconds>(sync_time));
  // The first node's type sets the scope of the stale delete, so the caller must pass nodes of one
  // type. Nodes of another type would be upserted, but stale rows of that type would not be looked
  // for.
  const std::string node_type = nodes.front().Type;

  // PostgreSQL refuses an ON CONFLICT DO UPDATE that meets the same row twice in one statement, so
  // repeated ids have to go before the batches are built. For the ids A, B, A, the entries kept
  // are B and the second A.
  const detail::Kept kept = detail::LastOccurrences<std::string_view>(
      nodes.size(), [&](std::size_t i) -> std::string_view { return nodes[i].BackendID; });
  const logging::Fields who{{"backend", std::string(backend)}, {"org_id", std::string(org_id)}};
  // A copy, so that node_type is added for the warning without appearing in the progress lines,
  // which use `who`.
  logging::Fields repeated = who;
  repeated["node_type"] = node_type;
  detail::WarnRepeatedIDs("Duplicate node ids in fetch, keeping the last of each", repeated, kept.dropped);
  const std::size_t total = kept.indexes.size();
  const std::size_t batches = detail::BatchCount(total, detail::kRowBatch);

  auto tx = storage::Tx::Begin(db_, ctx);
  if (!tx) {
    return core::Fail(std::move(tx.error()));
  }
  // Every failure between Begin and Commit leaves through here, so the rollback is logged with its
  // cause before the error is moved out to the caller.
  auto fail = [&](core::Error err) -> core::Status {
    detail::rollbackWithLogging(*tx, err, "SyncNodes");
    return core::Fail(std::move(err));
  };

  NodeColumns columns;
  // The braces hold the values of $1 to $3, the same for each batch; `columns` supplies the rest
  // through TakeInto. Only the entries in kept.indexes are written.
  if (auto st = detail::WriteBatches(
          *tx, {"cache_upsert_nodes", kUpsertNodesSQL, {std::string(backend), std::string(org_id), sync_text}}, nodes,
          kept.indexes, columns, [&](const models::Node& n) { return checkNode(backend, n); },
          {"Node upsert progress", "upserted", who});
      !st) {
    return fail(core::Wrapf(std::move(st.error()), "upsert nodes to table {}", core::Quote(kNodesTable)));
  }

  // Shares the transaction with the upsert, so a failed delete also undoes the rows written above
  // and readers keep the previous set.
  auto deleted = deleteStaleNodes(*tx, backend, org_id, node_type, nodes, kept.indexes);
  if (!deleted) {
    return fail(std::move(deleted.error()));
  }

  if (auto st = tx->Commit(); !st) {
    return st;
  }
  // Logged only after the commit has succeeded; `count` is the number of nodes after repeats were
  // dropped, not the length of the fetched list.
  logging::Fields summary = who;
  summary["node_type"] = node_type;
  summary["count"] = static_cast<std::int64_t>(total);
  summary["deleted"] = *deleted;
  summary["batches"] = static_cast<std::int64_t>(batches);
  logging::WithFields(summary).Info("Synced nodes to cache (upsert)");
  return {};
}

}  // namespace korvane::backend
