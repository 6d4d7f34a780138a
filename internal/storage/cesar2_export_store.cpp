// The cached-node and organisation reads of the CESAR2 exports. The node
// statements vary with the filter (which conditions, how many organisation ids), so
// they are assembled from fixed fragments and placeholders and not prepared; the
// organisation list is one fixed statement.

#include "internal/storage/cesar2_export_store.hpp"

#include <exception>

#include "internal/storage/query_exec.hpp"
#include "internal/storage/scan.hpp"

namespace korvane::storage {
namespace {

constexpr std::string_view kBackendCESAR2 = "cesar2";

// The order is a contract with scanExportNode, which reads these 30 columns by index 0 to 29. Add
// a column at the end, or renumber every index after it.
constexpr std::string_view kNodeColumns =
    "id, backend, backend_id, org_backend_id, node_type, name, dp_oid, dp_otype, connection_state,"
    " has_dark_fiber, has_ethernet, has_wdm, has_site_access, has_power, has_redundancy, has_pipe_and_duct,"
    " has_pole, property_designation, property_type, closest_parent_node, nearest_a_nodes::text, street,"
    " postal_code, city, county, country, latitude, longitude, northing, easting";

constexpr const char* kListOrgNamesSQL =
    "SELECT backend_id, name, alias FROM tracked_organizations WHERE backend = $1 ORDER BY id";

// The WHERE clause of `filter` (CESAR2 rows only), its values added to `params`.
std::string whereClause(const CachedNodeFilter& filter, detail::SQLParams& params) {
  // Each Add stores a value and returns its placeholder, so text and values grow together. With no
  // OrgID, two OrgIDs and a NodeType, the backend takes $1, the list $2 and $3, and the type $4.
  // OrgID and OrgIDs both apply when both are set.
  std::string where = "WHERE backend = " + params.Add(std::string(kBackendCESAR2));
  if (!filter.OrgID.empty()) {
    where += " AND org_backend_id = " + params.Add(filter.OrgID);
  }
  if (filter.OrgIDs) {
    // IN () is a syntax error in PostgreSQL, so an empty list becomes a condition that no row
    // meets. An unset list adds no condition at all.
    if (filter.OrgIDs->empty()) {
      where += " AND false";
    } else {
      where += " AND org_backend_id IN (";
      for (std::size_t i = 0; i < filter.OrgIDs->size(); ++i) {
        where += (i == 0 ? "" : ", ") + params.Add((*filter.OrgIDs)[i]);
      }
      where += ")";
    }
  }
  if (!filter.NodeType.empty()) {
    where += " AND node_type = " + params.Add(filter.NodeType);
  }
  return where;
}

std::string text(const pqxx::field& f) { return f.is_null() ? std::string() : f.as<std::string>(); }

// The NULL test comes first because as<T>() throws on a NULL field; T{} is 0 for the integer types
// used here.
template <typename T>
T number(const pqxx::field& f) {
  return f.is_null() ? T{} : f.as<T>();
}

double floatOrZero(const pqxx::field& f) { return OptionalFloat(f).value_or(0); }

// Throws when a field does not convert; ListNodes catches that and fails the page.
CachedNodeExportRow scanExportNode(const pqxx::row& row) {
  CachedNodeExportRow n;
  // The id, backend, backend_id, node_type and the Has flags are read without a NULL fallback, so
  // a NULL in one of them throws.
  n.ID = row[0].as<std::int64_t>();
  n.Backend = row[1].as<std::string>();
  n.BackendID = row[2].as<std::string>();
  n.OrgBackendID = text(row[3]);
  n.NodeType = row[4].as<std::string>();
  n.Name = text(row[5]);
  n.DpOid = number<std::int64_t>(row[6]);
  n.DpOtype = number<std::int64_t>(row[7]);
  // Kept apart from the zero default of the other numbers, because 0 is itself a state (onnet).
  if (!row[8].is_null()) {
    n.ConnectionState = row[8].as<std::int32_t>();
  }
  n.HasDarkFiber = row[9].as<bool>();
  n.HasEthernet = row[10].as<bool>();
  n.HasWDM = row[11].as<bool>();
  n.HasSiteAccess = row[12].as<bool>();
  n.HasPower = row[13].as<bool>();
  n.HasRedundancy = row[14].as<bool>();
  n.HasPipeAndDuct = row[15].as<bool>();
  n.HasPole = row[16].as<bool>();
  n.PropertyDesignation = text(row[17]);
  n.PropertyType = text(row[18]);
  n.ClosestParentNode = text(row[19]);
  n.NearestANodes = text(row[20]);
  n.Street = text(row[21]);
  n.PostalCode = text(row[22]);
  n.City = text(row[23]);
  n.County = text(row[24]);
  n.Country = text(row[25]);
  n.Latitude = floatOrZero(row[26]);
  n.Longitude = floatOrZero(row[27]);
  n.Northing = floatOrZero(row[28]);
  n.Easting = floatOrZero(row[29]);
  return n;
}

}  // namespace

core::Result<std::int64_t> CESAR2ExportStore::CountNodes(const core::Context& ctx, const CachedNodeFilter& filter) {
  detail::SQLParams params;
  // The text is built in its own statement before Values() is read. Inside one call the order of
  // evaluating arguments is unspecified, and the values could be read while still empty.
  const std::string sql = "SELECT count(*) FROM cached_nodes " + whereClause(filter, params);
  auto rows = detail::Exec(db_, ctx, "", sql, params.Values());
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "count cached nodes"));
  }
  try {
    // count(*) returns one row even when nothing matches, so an empty OrgIDs list yields 0, not an
    // error.
    return (*rows)[0][0].as<std::int64_t>();
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(core::Error(e.what()), "count cached nodes"));
  }
}

// Shares whereClause with CountNodes, so the same filter gives a total that fits the pages.
core::Result<std::vector<CachedNodeExportRow>> CESAR2ExportStore::ListNodes(const core::Context& ctx,
                                                                            const CachedNodeFilter& filter,
                                                                            PageWindow window) {
  window = ClampPageWindow(window.limit, window.offset);
  detail::SQLParams params;
  std::string sql = "SELECT " + std::string(kNodeColumns) + " FROM cached_nodes " + whereClause(filter, params);
  // The numbering continues after the filter's values: with an empty filter the backend is $1, the
  // limit $2 and the offset $3.
  sql += " ORDER BY id LIMIT " + params.Add(window.limit);
  sql += " OFFSET " + params.Add(window.offset);
  auto rows = detail::Exec(db_, ctx, "", sql, params.Values());
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "list cached nodes"));
  }
  std::vector<CachedNodeExportRow> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    try {
      out.push_back(scanExportNode(row));
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan cached node"));
    }
  }
  return out;
}

// OrgIDs stays unset in the filter built here, so the result can cover more nodes than a page
// restricted by a list of organisations.
std::optional<std::chrono::system_clock::time_point> CESAR2ExportStore::MaxNodesSyncedAt(const core::Context& ctx,
                                                                                         std::string_view org_id,
                                                                                         std::string_view node_type) {
  detail::SQLParams params;
  CachedNodeFilter filter;
  filter.OrgID = org_id;
  filter.NodeType = node_type;
  // The time is fetched as seconds since the epoch, which Time turns into a time_point.
  const std::string sql = "SELECT extract(epoch from synced_at) FROM cached_nodes " + whereClause(filter, params) +
                          " ORDER BY synced_at DESC LIMIT 1";
  auto rows = detail::Exec(db_, ctx, "", sql, params.Values());
  // A failed query and an empty match are deliberately merged: the error is dropped, and the
  // caller cannot tell the two apart.
  if (!rows || rows->empty()) {
    return std::nullopt;
  }
  try {
    return Time((*rows)[0][0]);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

core::Result<std::vector<OrgNameRow>> CESAR2ExportStore::ListOrgNames(const core::Context& ctx) {
  // Run once per process: not worth preparing.
  auto rows = detail::Exec(db_, ctx, "", kListOrgNamesSQL, {std::string(kBackendCESAR2)});
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "list tracked organizations"));
  }
  std::vector<OrgNameRow> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    try {
      // Values follow the member order BackendID, Name, Alias. Only the two names may be NULL; a
      // NULL backend_id throws and fails the whole list.
      out.push_back({row[0].as<std::string>(), text(row[1]), text(row[2])});
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan tracked organization"));
    }
  }
  return out;
}

}  // namespace korvane::storage
