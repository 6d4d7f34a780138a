// The read side of the availability engine over the cached CESAR2 data: nodes for a
// property, an address or a point, the CESAR2 areas at a point, the cached products
// of those areas or of an organisation, and the hub that serves a node. Every
// statement reads only CESAR2 rows, and every one runs as a single round trip.

#include <exception>
#include <limits>

#include "internal/storage/area_attributes.hpp"
#include "internal/storage/like_pattern.hpp"
#include "internal/storage/query_exec.hpp"
#include "internal/storage/scan.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::storage {
namespace {

// The node column list shared by the three address finders and the nearest search.
// Every nullable column has a substitute: sync never writes a NULL name or
// organisation, but one written from outside must not hide the other nodes of an
// address (a NULL product name reads as "" for the same reason).
#define KORVANE_NODE_COLUMNS                                                                   \
  "backend_id, COALESCE(name, ''), COALESCE(property_designation, ''), COALESCE(street, ''), " \
  "COALESCE(postal_code, ''), COALESCE(city, ''), COALESCE(connection_state, -1), "            \
  "COALESCE(latitude, 0), COALESCE(longitude, 0), COALESCE(org_backend_id, ''), COALESCE(dp_oid, 0)"

// City and street come from API clients: they are escaped for LIKE (see
// like_pattern.hpp), so only the documented case-insensitive match remains.
constexpr const char* kFindNodesByPropertySQL =
    "SELECT " KORVANE_NODE_COLUMNS
    " FROM cached_nodes"
    " WHERE backend = 'cesar2' AND property_designation = $1 AND city ILIKE $2 ESCAPE '\\'"
    " ORDER BY property_designation, dp_oid, backend_id";

constexpr const char* kFindNodesByAddressSQL =
    "SELECT " KORVANE_NODE_COLUMNS
    " FROM cached_nodes"
    " WHERE backend = 'cesar2' AND street ILIKE ($1::text || '%') ESCAPE '\\'"
    " AND REPLACE(postal_code, ' ', '') = REPLACE($2::text, ' ', '')"
    " ORDER BY street, dp_oid, backend_id";

constexpr const char* kFindNodeByExactAddressSQL =
    "SELECT " KORVANE_NODE_COLUMNS
    " FROM cached_nodes"
    " WHERE backend = 'cesar2'"
    " AND REPLACE(lower(trim(street)), ' ', '') = REPLACE(lower(trim($1::text)), ' ', '')"
    " AND regexp_replace(postal_code, '[^0-9]', '', 'g') = regexp_replace($2::text, '[^0-9]', '', 'g')"
    " ORDER BY street, dp_oid, backend_id";

// The statements at a point write the point (and the area keys) as one-row
// subqueries. Written plainly, the parameters become constants of a plan made for
// each execution, because such a plan looks a hair cheaper than the one the
// prepared statement could keep; planning a PostGIS statement takes longer than
// running it. As subqueries they are values the plan reads at run time, so every
// execution uses one stored plan, which is the same index plan.
#define KORVANE_POINT "(SELECT ST_SetSRID(ST_MakePoint($1, $2), 4326))"
#define KORVANE_GEOGRAPHY_POINT "(SELECT ST_SetSRID(ST_MakePoint($1, $2), 4326)::geography)"

// The radius test runs on the geography index of location; the sort then sees only
// the nodes inside the radius. backend_id breaks ties of equal distance, so the same
// point always gives the same ten nodes.
constexpr const char* kFindNearestNodesSQL =
    "SELECT " KORVANE_NODE_COLUMNS ", ST_Distance(location::geography, " KORVANE_GEOGRAPHY_POINT
    ") AS distance_m"
    " FROM cached_nodes"
    " WHERE backend = 'cesar2' AND location IS NOT NULL"
    " AND ST_DWithin(location::geography, " KORVANE_GEOGRAPHY_POINT
    ", $3)"
    " ORDER BY distance_m, backend_id"
    " LIMIT $4";

#undef KORVANE_NODE_COLUMNS

constexpr const char* kFindCESAR2AreasAtPointSQL =
    "SELECT provider_area_id, area_type, COALESCE(name, ''), properties::text"
    " FROM fiber_areas"
    " WHERE provider = 'cesar2' AND is_current = true AND geometry IS NOT NULL"
    " AND ST_Contains(geometry, " KORVANE_POINT ")";

#undef KORVANE_POINT
#undef KORVANE_GEOGRAPHY_POINT

#define KORVANE_PRODUCT_COLUMNS                                                                       \
  "p.backend_id, p.org_backend_id, p.product_type, COALESCE(p.name, ''), "                            \
  "COALESCE(p.price_onetime, 0)::float8, COALESCE(p.price_monthly, 0), COALESCE(p.currency, 'SEK'), " \
  "COALESCE(p.direct_order, false), COALESCE(p.dp_oid, 0), COALESCE(p.dp_subtype, 0), "               \
  "COALESCE(p.connection_state, ''), COALESCE(p.contract_months, 0), COALESCE(p.service_level, ''), " \
  "COALESCE(p.fiber_redundant, false), COALESCE(p.delivery_days, 0)"

// The area keys arrive as two arrays of equal length rather than as literals in the
// text, so the statement text never changes and is prepared once per connection;
// the arrays are subqueries for the reason given above the point statements.
constexpr const char* kFindProductsForAreasSQL =
    "SELECT DISTINCT " KORVANE_PRODUCT_COLUMNS
    " FROM cached_area_node_links l"
    " JOIN cached_products p ON p.backend = 'cesar2' AND p.dp_oid = l.target_dp_oid"
    " AND p.dp_otype = l.target_dp_otype"
    " WHERE l.link_type LIKE 'product_%'"
    " AND (l.area_dp_oid, l.area_dp_otype) IN"
    " (SELECT a.oid, a.otype FROM unnest((SELECT $1::bigint[]), (SELECT $2::integer[])) AS a(oid, otype))";

constexpr const char* kFindProductsByOrgSQL = "SELECT " KORVANE_PRODUCT_COLUMNS
                                              " FROM cached_products p"
                                              " WHERE p.backend = 'cesar2' AND p.org_backend_id = $1";

#undef KORVANE_PRODUCT_COLUMNS

constexpr const char* kLookupHubForNodeSQL =
    "SELECT m.dp_oid, m.name, m.node_type, COALESCE(m.street, ''), COALESCE(m.postal_code, ''),"
    " COALESCE(m.city, ''), COALESCE(m.notes, '')"
    " FROM provider_node_mappings m"
    " JOIN cached_node_nearest_links l ON l.target_dp_oid = m.dp_oid"
    " WHERE l.source_dp_oid = $1 AND m.org_backend_id = $2 AND m.backend = 'cesar2'"
    " ORDER BY m.dp_oid"
    " LIMIT 1";

// One field walked along a row: row[i] copies the result's shared handle for every
// value, which on the thousand rows of a catalogue cost more than reading them.
// Values are read from the result's text in place (scan.hpp).
class FieldCursor {
 public:
  explicit FieldCursor(const pqxx::row& row) : at_(row.begin()) {}
  // The current field, then moves on. The iterator is the field.
  void TakeText(std::string& out) {
    out.assign(Text(at_));
    ++at_;
  }
  template <typename T>
  T TakeInteger() {
    const T value = Integer<T>(at_);
    ++at_;
    return value;
  }
  bool TakeBool() {
    const bool value = Boolean(at_);
    ++at_;
    return value;
  }
  double TakeFloat() {
    const double value = Float(at_);
    ++at_;
    return value;
  }

 private:
  pqxx::const_row_iterator at_;
};

// Reads the node column list (the first 11 columns) into a node.
AvailabilityNode readNode(const pqxx::row& row) {
  AvailabilityNode n;
  FieldCursor f(row);
  f.TakeText(n.BackendID);
  f.TakeText(n.Name);
  f.TakeText(n.PropertyDesignation);
  f.TakeText(n.Street);
  f.TakeText(n.PostalCode);
  f.TakeText(n.City);
  n.ConnectionState = f.TakeInteger<std::int32_t>();
  n.Latitude = f.TakeFloat();
  n.Longitude = f.TakeFloat();
  f.TakeText(n.OrgBackendID);
  n.DpOid = f.TakeInteger<std::int64_t>();
  return n;
}

// The row reader of the three address finders.
core::Result<std::vector<AvailabilityNode>> scanAvailabilityNodes(const pqxx::result& rows) {
  std::vector<AvailabilityNode> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    try {
      out.push_back(readNode(row));
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan availability node"));
    }
  }
  return out;
}

// The row reader of both product operations.
core::Result<std::vector<CachedProductRow>> scanProductRows(const pqxx::result& rows) {
  std::vector<CachedProductRow> out;
  out.reserve(rows.size());
  // The iterator is itself the row: dereferencing it would copy the result's
  // handle once more for each of the catalogue's rows.
  const auto end = rows.end();
  for (auto at = rows.begin(); at != end; ++at) {
    const pqxx::row& row = at;
    try {
      CachedProductRow& p = out.emplace_back();
      FieldCursor f(row);
      f.TakeText(p.BackendID);
      f.TakeText(p.OrgBackendID);
      f.TakeText(p.ProductType);
      f.TakeText(p.Name);
      p.PriceOnetime = f.TakeFloat();
      p.PriceMonthly = f.TakeFloat();
      f.TakeText(p.Currency);
      p.DirectOrder = f.TakeBool();
      p.DpOid = f.TakeInteger<std::int64_t>();
      p.DpSubtype = f.TakeInteger<std::int32_t>();
      f.TakeText(p.ConnectionState);
      p.ContractMonths = f.TakeInteger<std::int64_t>();
      f.TakeText(p.ServiceLevel);
      p.FiberRedundant = f.TakeBool();
      p.DeliveryDays = f.TakeInteger<std::int64_t>();
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan product row"));
    }
  }
  return out;
}

core::Result<std::vector<AvailabilityNode>> findNodes(pool::Pool& db, const core::Context& ctx, std::string_view name,
                                                      const char* sql, std::vector<std::string> params,
                                                      std::string_view context) {
  auto rows = detail::Exec(db, ctx, name, sql, params);
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), context));
  }
  return scanAvailabilityNodes(*rows);
}

}  // namespace

core::Result<std::vector<AvailabilityNode>> Storage::FindNodesByProperty(const core::Context& ctx,
                                                                         std::string_view designation,
                                                                         std::string_view city) {
  return findNodes(DB(), ctx, "storage_find_nodes_by_property", kFindNodesByPropertySQL,
                   {std::string(designation), EscapeLikePattern(city)}, "find nodes by property");
}

core::Result<std::vector<AvailabilityNode>> Storage::FindNodesByAddress(const core::Context& ctx,
                                                                        std::string_view street_prefix,
                                                                        std::string_view postal_code) {
  return findNodes(DB(), ctx, "storage_find_nodes_by_address", kFindNodesByAddressSQL,
                   {EscapeLikePattern(street_prefix), std::string(postal_code)}, "find nodes by address");
}

core::Result<std::vector<AvailabilityNode>> Storage::FindNodeByExactAddress(const core::Context& ctx,
                                                                            std::string_view street,
                                                                            std::string_view postal_code) {
  return findNodes(DB(), ctx, "storage_find_node_by_exact_address", kFindNodeByExactAddressSQL,
                   {std::string(street), std::string(postal_code)}, "find node by exact address");
}

core::Result<std::vector<AvailabilityNode>> Storage::FindNearestNodes(const core::Context& ctx, double lat, double lon,
                                                                      std::int64_t radius_m, std::int64_t limit) {
  // LIMIT refuses a negative count; no rows is what a negative limit can mean.
  limit = std::max<std::int64_t>(limit, 0);
  auto rows =
      detail::Exec(DB(), ctx, "storage_find_nearest_nodes", kFindNearestNodesSQL,
                   {detail::Float8Text(lon), detail::Float8Text(lat), std::to_string(radius_m), std::to_string(limit)});
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "find nearest nodes"));
  }
  std::vector<AvailabilityNode> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    try {
      AvailabilityNode n = readNode(row);
      n.DistanceM = Float(row[11]);
      out.push_back(std::move(n));
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan nearest node"));
    }
  }
  return out;
}

core::Result<std::vector<CESARAreaMatch>> Storage::FindCESAR2AreasAtPoint(const core::Context& ctx, double lat,
                                                                          double lon) {
  auto rows = detail::Exec(DB(), ctx, "storage_find_cesar2_areas_at_point", kFindCESAR2AreasAtPointSQL,
                           {detail::Float8Text(lon), detail::Float8Text(lat)});
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "find CESAR2 areas at point"));
  }
  std::vector<CESARAreaMatch> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    try {
      CESARAreaMatch m;
      m.ProviderAreaID = row[0].as<std::string>();
      m.AreaType = row[1].as<std::string>();
      m.Name = row[2].as<std::string>();
      if (!row[3].is_null()) {
        // Properties that are no JSON object are left out, not an error.
        m.Properties = ParseJSONObject(std::string_view(row[3].c_str(), row[3].size()));
      }
      const AreaKey key = ParseAreaKey(m.ProviderAreaID);
      m.DpOtype = key.DpOtype;
      m.DpOid = key.DpOid;
      out.push_back(std::move(m));
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan CESAR2 area"));
    }
  }
  return out;
}

core::Result<std::vector<CachedProductRow>> Storage::FindProductsForAreas(const core::Context& ctx,
                                                                          const std::vector<AreaRef>& areas) {
  if (areas.empty()) {
    return std::vector<CachedProductRow>{};
  }
  std::vector<std::int64_t> oids;
  std::vector<std::int64_t> otypes;
  oids.reserve(areas.size());
  otypes.reserve(areas.size());
  for (const AreaRef& a : areas) {
    oids.push_back(a.DpOid);
    otypes.push_back(a.DpOtype);
  }
  auto rows = detail::Exec(DB(), ctx, "storage_find_products_for_areas", kFindProductsForAreasSQL,
                           {detail::Int64ArrayLiteral(oids), detail::Int64ArrayLiteral(otypes)});
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "find products for areas"));
  }
  return scanProductRows(*rows);
}

core::Result<std::vector<CachedProductRow>> Storage::FindProductsByOrg(const core::Context& ctx,
                                                                       std::string_view org_backend_id) {
  auto rows =
      detail::Exec(DB(), ctx, "storage_find_products_by_org", kFindProductsByOrgSQL, {std::string(org_backend_id)});
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "find products by org"));
  }
  return scanProductRows(*rows);
}

core::Result<std::optional<HubMapping>> Storage::LookupHubForNode(const core::Context& ctx,
                                                                  std::string_view org_backend_id,
                                                                  std::int64_t dp_oid) {
  auto rows = detail::Exec(DB(), ctx, "storage_lookup_hub_for_node", kLookupHubForNodeSQL,
                           {std::to_string(dp_oid), std::string(org_backend_id)});
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "lookup hub for node"));
  }
  if (rows->empty()) {
    return std::optional<HubMapping>{};
  }
  try {
    const auto row = (*rows)[0];
    HubMapping h;
    h.DpOid = row[0].as<std::int64_t>();
    h.Name = row[1].as<std::string>();
    h.NodeType = row[2].as<std::string>();
    h.Street = row[3].as<std::string>();
    h.PostalCode = row[4].as<std::string>();
    h.City = row[5].as<std::string>();
    h.Notes = row[6].as<std::string>();
    return h;
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(core::Error(e.what()), "lookup hub for node"));
  }
}

}  // namespace korvane::storage
