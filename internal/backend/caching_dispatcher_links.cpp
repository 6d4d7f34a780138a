// SyncAreaLinks and SyncNodeNearestLinks: the link tables of the CESAR2 cache,
// replaced for exactly the areas and nodes given, one transaction per call.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "internal/backend/batch_writer.hpp"
#include "internal/backend/cache_batches.hpp"
#include "internal/backend/cache_tx.hpp"
#include "internal/backend/caching_dispatcher.hpp"
#include "internal/backend/keep_orgs.hpp"
#include "internal/backend/last_occurrence.hpp"
#include "internal/backend/pg_array.hpp"
#include "internal/core/text.hpp"
#include "internal/logging/logging.hpp"
#include "internal/storage/tx.hpp"

namespace korvane::backend {
namespace {

constexpr std::string_view kAreaLinksTable = "cached_area_node_links";
constexpr std::string_view kNearestLinksTable = "cached_node_nearest_links";

// The ids travel as one array parameter, so the statement text stays the same for any number of
// ids and can be prepared under one name. The match is on area_dp_oid alone; the object type plays
// no part.
constexpr const char* kDeleteAreaLinksSQL = "DELETE FROM cached_area_node_links WHERE area_dp_oid = ANY($1::int8[])";
// unnest pairs its arrays by position: {a,b} and {1,2} give the rows (a,1) and (b,2). Arrays of
// unequal length would be filled up with NULLs, so each link has to add one element to each array.
// The column list and the parameters must keep the same order.
constexpr const char* kInsertAreaLinksSQL =
    "INSERT INTO cached_area_node_links (link_type, area_dp_oid, area_dp_otype, target_dp_oid, target_dp_otype)"
    " SELECT * FROM unnest($1::text[], $2::int8[], $3::int4[], $4::int8[], $5::int4[])";

constexpr const char* kDeleteNearestLinksSQL =
    "DELETE FROM cached_node_nearest_links WHERE source_dp_oid = ANY($1::int8[])";
constexpr const char* kInsertNearestLinksSQL =
    "INSERT INTO cached_node_nearest_links (source_dp_oid, source_dp_otype, target_dp_oid, target_dp_otype,"
    " target_name) SELECT * FROM unnest($1::int8[], $2::int4[], $3::int8[], $4::int4[], $5::text[])";

// A CESAR2 object key: (object type, object id).
using ObjectKey = std::pair<std::int64_t, std::int64_t>;
// The standard library has no hash for pairs. The factor 31 keeps swapped values apart: where an
// integer hashes to itself, (1,2) gives 33 and (2,1) gives 63.
struct ObjectKeyHash {
  std::size_t operator()(const ObjectKey& k) const {
    return std::hash<std::int64_t>()(k.first) * 31 + std::hash<std::int64_t>()(k.second);
  }
};

// One row of the area link table. linkType views a string literal from the table in
// collectAreaLinks, so it stays valid for the whole run. All five fields take part in equality,
// hence the same target under two link types makes two links.
struct AreaLink {
  std::string_view linkType;
  std::int64_t areaDpOid = 0;
  std::int32_t areaDpOtype = 0;
  std::int64_t targetDpOid = 0;
  std::int32_t targetDpOtype = 0;

  bool operator==(const AreaLink&) const = default;
};
// The different factors and shifts keep an area id and a target id from cancelling out when they
// are equal or swapped. Collisions cost only time, since equality decides whether two links are
// the same.
struct AreaLinkHash {
  std::size_t operator()(const AreaLink& l) const {
    return std::hash<std::string_view>()(l.linkType) ^ (std::hash<std::int64_t>()(l.areaDpOid) * 3) ^
           (std::hash<std::int64_t>()(l.targetDpOid) * 7) ^ (static_cast<std::size_t>(l.areaDpOtype) << 7) ^
           (static_cast<std::size_t>(l.targetDpOtype) << 17);
  }
};

// targetName is a view and holds no text of its own, so the node list has to stay alive and
// unchanged until the insert arrays are built. The name is not part of NearestKey: two links that
// differ only in it are one link.
struct NearestLink {
  std::int64_t sourceDpOid = 0;
  std::int32_t sourceDpOtype = 0;
  std::int64_t targetDpOid = 0;
  std::int32_t targetDpOtype = 0;
  std::string_view targetName;
};

// The unique key of a nearest link.
struct NearestKey {
  std::int64_t sourceDpOid = 0;
  std::int32_t sourceDpOtype = 0;
  std::int64_t targetDpOid = 0;
  std::int32_t targetDpOtype = 0;

  bool operator==(const NearestKey&) const = default;
};
// Mixes the fields as AreaLinkHash does, without a link type.
struct NearestKeyHash {
  std::size_t operator()(const NearestKey& k) const {
    return (std::hash<std::int64_t>()(k.sourceDpOid) * 3) ^ (std::hash<std::int64_t>()(k.targetDpOid) * 7) ^
           (static_cast<std::size_t>(k.sourceDpOtype) << 7) ^ (static_cast<std::size_t>(k.targetDpOtype) << 17);
  }
};

// Deletes the rows of `ids` in chunks of kDeleteChunk, one statement each.
core::Status deleteByIDs(storage::Tx& tx, std::string_view name, const char* sql,
                         const std::vector<std::int64_t>& ids) {
  detail::ArrayLiteral chunk;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    chunk.AddInt(ids[i]);
    // Sends a chunk when it is full or when the last id has been added. 25000 ids make chunks of
    // 10000, 10000 and 5000; exactly 10000 make one, as both conditions hold on the same id. With
    // no ids the loop never runs and nothing is sent.
    if (chunk.Size() == detail::kDeleteChunk || i + 1 == ids.size()) {
      // The same builder gathers the next chunk, so this relies on Take() leaving it empty.
      if (auto r = tx.Exec(name, sql, {chunk.Take()}); !r) {
        return core::Fail(std::move(r.error()));
      }
    }
  }
  return {};
}

// The links of the kept areas (`kept` indexes `areas`), each once, in area order
// and then list order; `repeated` counts the ones seen again.
std::vector<AreaLink> collectAreaLinks(const std::vector<models::Area>& areas, const std::vector<std::size_t>& kept,
                                       std::size_t& repeated) {
  std::vector<AreaLink> links;
  std::unordered_set<AreaLink, AreaLinkHash> seen;
  for (std::size_t i : kept) {
    const models::Area& a = areas[i];
    // Ties each reference list of an area to the text stored in link_type. The order of the
    // entries is also the order of the links, and a list without an entry here is not cached.
    const std::pair<std::string_view, const std::vector<models::NodeRef>*> lists[] = {
        {"meetme", &a.LinkedMeetmeNodes},
        {"area", &a.LinkedAreaNodes},
        {"product_mono", &a.DarkFiberProductsMono},
        {"product_pair", &a.DarkFiberProductsPair},
        {"product_light", &a.EthernetProductsLight},
        {"product_medium", &a.EthernetProductsMedium},
        {"product_premium", &a.EthernetProductsPremium},
        {"product_access_mef", &a.EthernetProductsAccessMEF},
        {"product_wdm", &a.ActiveWDMProducts},
    };
    for (const auto& [type, refs] : lists) {
      for (const auto& ref : *refs) {
        // The area's object type is narrowed to 32 bits to fit the int4 column.
        AreaLink link{type, a.DpOid, static_cast<std::int32_t>(a.DpOtype), ref.DpOid, ref.DpOtype};
        // insert reports true only for a link not met before, across all areas of the call and not
        // just within one list.
        if (seen.insert(link).second) {
          links.push_back(link);
        } else {
          ++repeated;
        }
      }
    }
  }
  return links;
}

core::Status insertAreaLinks(storage::Tx& tx, const std::vector<AreaLink>& links) {
  for (std::size_t start = 0; start < links.size(); start += detail::kLinkBatch) {
    const std::size_t end = std::min(links.size(), start + detail::kLinkBatch);
    // Declared per batch, so each statement starts from empty arrays. The loop below adds one
    // element to each of the five, which keeps their lengths equal.
    detail::ArrayLiteral type, area_oid, area_otype, target_oid, target_otype;
    for (std::size_t k = start; k < end; ++k) {
      type.AddText(links[k].linkType);
      area_oid.AddInt(links[k].areaDpOid);
      area_otype.AddInt(links[k].areaDpOtype);
      target_oid.AddInt(links[k].targetDpOid);
      target_otype.AddInt(links[k].targetDpOtype);
    }
    // The order of the arrays is the order of $1 to $5 in the statement; the two id arrays share a
    // type, so swapping them would raise no type error.
    auto r = tx.Exec("cache_insert_area_links", kInsertAreaLinksSQL,
                     {type.Take(), area_oid.Take(), area_otype.Take(), target_oid.Take(), target_otype.Take()});
    if (!r) {
      return core::Fail(
          core::Wrapf(std::move(r.error()), "insert area links to table {}", core::Quote(kAreaLinksTable)));
    }
  }
  return {};
}

// The nearest links of the kept nodes with an object id, each once in the order
// first seen, carrying the name of the last one seen; `repeated` counts the
// repeats.
std::vector<NearestLink> collectNearestLinks(const std::vector<models::Node>& nodes,
                                             const std::vector<std::size_t>& kept, std::size_t& repeated) {
  std::vector<NearestLink> links;
  std::unordered_map<NearestKey, std::size_t, NearestKeyHash> seen;
  for (std::size_t i : kept) {
    const models::Node& n = nodes[i];
    // SyncNodeNearestLinks leaves these nodes out of its delete as well, so for a node without an
    // object id nothing is removed and nothing is added.
    if (n.DpOid == 0) {
      continue;
    }
    for (const auto& ref : n.NearestANodes) {
      NearestLink link{n.DpOid, static_cast<std::int32_t>(n.DpOtype), ref.DpOid, ref.DpOtype, ref.Name};
      // links.size() is read before the push, so the map stores the position the new link is about
      // to take. For the keys A, B, A the map holds A at 0 and B at 1; the third link is not
      // inserted, overwrites links[0] and raises repeated to 1.
      auto [it, inserted] = seen.try_emplace(
          NearestKey{link.sourceDpOid, link.sourceDpOtype, link.targetDpOid, link.targetDpOtype}, links.size());
      if (inserted) {
        links.push_back(link);
      } else {
        links[it->second] = link;  // the last one's name wins
        ++repeated;
      }
    }
  }
  return links;
}

// Sends the links in batches of kLinkBatch, with new arrays for each. The first failing batch ends
// the loop, and the caller's rollback then undoes the batches sent before it.
core::Status insertNearestLinks(storage::Tx& tx, const std::vector<NearestLink>& links) {
  for (std::size_t start = 0; start < links.size(); start += detail::kLinkBatch) {
    const std::size_t end = std::min(links.size(), start + detail::kLinkBatch);
    detail::ArrayLiteral source_oid, source_otype, target_oid, target_otype, target_name;
    for (std::size_t k = start; k < end; ++k) {
      source_oid.AddInt(links[k].sourceDpOid);
      source_otype.AddInt(links[k].sourceDpOtype);
      target_oid.AddInt(links[k].targetDpOid);
      target_otype.AddInt(links[k].targetDpOtype);
      target_name.AddTextOrNull(links[k].targetName);
    }
    auto r =
        tx.Exec("cache_insert_nearest_links", kInsertNearestLinksSQL,
                {source_oid.Take(), source_otype.Take(), target_oid.Take(), target_otype.Take(), target_name.Take()});
    if (!r) {
      return core::Fail(
          core::Wrapf(std::move(r.error()), "insert node nearest links to table {}", core::Quote(kNearestLinksTable)));
    }
  }
  return {};
}

}  // namespace

core::Status CachingDispatcher::SyncAreaLinks(core::Context& ctx, const std::vector<models::Area>& areas) {
  // Returns before a transaction is begun, so an empty list leaves the table untouched.
  if (areas.empty()) {
    return {};
  }
  // An area listed twice counts once, as it was listed last.
  const detail::Kept kept = detail::LastOccurrences<ObjectKey, std::function<ObjectKey(std::size_t)>, ObjectKeyHash>(
      areas.size(), [&](std::size_t i) { return ObjectKey(areas[i].DpOtype, areas[i].DpOid); });
  detail::WarnRepeatedIDs("Duplicate areas in fetch, keeping one of each", {}, kept.dropped);

  auto tx = storage::Tx::Begin(db_, ctx);
  if (!tx) {
    return core::Fail(std::move(tx.error()));
  }
  // Rolls back first and moves the error afterwards, because the rollback helper still needs to
  // read it.
  auto fail = [&](core::Error err) -> core::Status {
    detail::rollbackWithLogging(*tx, err, "SyncAreaLinks");
    return core::Fail(std::move(err));
  };

  std::vector<std::int64_t> ids;
  ids.reserve(areas.size());
  // Built from the full list, repeats included: an id that occurs twice in the array matches the
  // same rows. Areas without any references are listed too, so their old links are removed.
  for (const auto& a : areas) {
    ids.push_back(a.DpOid);
  }
  // The delete has to precede the insert in this transaction, or it would remove the links just
  // written for the same areas.
  if (auto st = deleteByIDs(*tx, "cache_delete_area_links", kDeleteAreaLinksSQL, ids); !st) {
    return fail(std::move(st.error()));
  }

  std::size_t repeated = 0;
  const std::vector<AreaLink> links = collectAreaLinks(areas, kept.indexes, repeated);
  detail::WarnRepeatedIDs("Duplicate area links in fetch, keeping one of each", {}, repeated);
  // Areas without links are a valid result. The commit is still needed to make the deletes above
  // take effect; this path writes no summary line.
  if (links.empty()) {
    return tx->Commit();
  }
  if (auto st = insertAreaLinks(*tx, links); !st) {
    return fail(std::move(st.error()));
  }

  if (auto st = tx->Commit(); !st) {
    return st;
  }
  logging::WithFields(
      {{"areas", static_cast<std::int64_t>(kept.indexes.size())}, {"links", static_cast<std::int64_t>(links.size())}})
      .Info("Synced area links to cache");
  return {};
}

core::Status CachingDispatcher::SyncNodeNearestLinks(core::Context& ctx, std::string_view org_id,
                                                     const std::vector<models::Node>& nodes) {
  if (nodes.empty()) {
    return {};
  }
  // The key joins object type and object id, so (3,10) and (4,10) are two nodes and both stay,
  // while a second (3,10) replaces the first.
  const detail::Kept kept = detail::LastOccurrences<ObjectKey, std::function<ObjectKey(std::size_t)>, ObjectKeyHash>(
      nodes.size(), [&](std::size_t i) { return ObjectKey(nodes[i].DpOtype, nodes[i].DpOid); });
  detail::WarnRepeatedIDs("Duplicate nodes in fetch, keeping one of each", {}, kept.dropped);

  auto tx = storage::Tx::Begin(db_, ctx);
  if (!tx) {
    return core::Fail(std::move(tx.error()));
  }
  auto fail = [&](core::Error err) -> core::Status {
    detail::rollbackWithLogging(*tx, err, "SyncNodeNearestLinks");
    return core::Fail(std::move(err));
  };

  // The organisations that keep the links of nodes arriving without nearest
  // access nodes: CESAR2 leaves the list out for some of their nodes.
  const bool keep = nearestLinkKeepOrgs().contains(org_id);
  std::vector<std::int64_t> ids;
  ids.reserve(nodes.size());
  for (const auto& n : nodes) {
    // A node with an empty list keeps its old links when keep is true, because its id is not
    // added. When keep is false its id is added, the old links go and no new ones follow. A node
    // that has nearest access nodes is replaced in both cases.
    if (n.DpOid != 0 && !(keep && n.NearestANodes.empty())) {
      ids.push_back(n.DpOid);
    }
  }
  // Only the collected ids are cleared. If none were collected, no delete statement is sent.
  if (auto st = deleteByIDs(*tx, "cache_delete_nearest_links", kDeleteNearestLinksSQL, ids); !st) {
    return fail(std::move(st.error()));
  }

  std::size_t repeated = 0;
  const std::vector<NearestLink> links = collectNearestLinks(nodes, kept.indexes, repeated);
  detail::WarnRepeatedIDs("Duplicate nearest links in fetch, keeping one of each", {}, repeated);
  // As in SyncAreaLinks, the commit keeps the deletes even when there is nothing to insert.
  if (links.empty()) {
    return tx->Commit();
  }
  if (auto st = insertNearestLinks(*tx, links); !st) {
    return fail(std::move(st.error()));
  }

  if (auto st = tx->Commit(); !st) {
    return st;
  }
  // The node count is the length of the list as given, with repeated and skipped nodes included;
  // the link count is what was inserted.
  logging::WithFields(
      {{"nodes", static_cast<std::int64_t>(nodes.size())}, {"links", static_cast<std::int64_t>(links.size())}})
      .Info("Synced node nearest links to cache");
  return {};
}

}  // namespace korvane::backend
