/*
 * Builds the fibre-area statements as SQL text together with the parameters it refers to. Each
 * value from a caller goes through SQLParams::Add, which returns the placeholder to put in the
 * text, so text and parameters grow in step and must stay paired in one Statement. Filters are
 * appended to a WHERE text that already holds a condition, which lets each one start with AND. The
 * select lists are read by column position elsewhere, so reordering columns here means changing
 * the readers too.
 */
#include "internal/storage/fiber_area_sql.hpp"

namespace korvane::storage::detail {
namespace {

constexpr std::string_view kAnd = " AND ";

// Adds one placeholder per value: two source types after three bound values give " AND source_type
// IN ($4, $5)". The column name goes into the text as it is, so it has to be a fixed name.
void appendList(std::string& where, std::string_view column, const std::vector<std::string>& values,
                SQLParams& params) {
  // No values means no filter; "IN ()" would also be a syntax error in PostgreSQL.
  if (values.empty()) {
    return;
  }
  where += kAnd;
  where += column;
  where += " IN (";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) where += ", ";
    where += params.Add(values[i]);
  }
  where += ")";
}

}  // namespace

// The radius picks the spatial filter before the point does: 500000 takes every area with a
// geometry, 499999 measures distances, and 0 with a point given asks which areas contain it. With
// radius 0 and no point there is no spatial filter, and areas without a geometry are returned as
// well.
Statement FiberAreaPointQuery(const FiberAreaQuery& query) {
  Statement st;
  std::string where = "is_current = true AND (valid_until IS NULL OR valid_until > NOW())";
  std::string distance = "NULL::float8";
  // The row id last: rows equal in every documented key still come in one fixed
  // order. Qualified, because a bare "id" would name the text column of the select
  // list and sort the ids as text.
  std::string order = "source_type, area_type, fiber_areas.id";
  const bool has_point = query.Lat != 0 || query.Lon != 0;

  if (query.RadiusM >= kAllAreasRadiusM) {
    where += " AND geometry IS NOT NULL";
  } else if (query.RadiusM >= 1) {
    // Bound once and used twice, in the filter and in the distance. ST_MakePoint takes x before y,
    // hence longitude first; the geography casts make radius and distance metres.
    const std::string lon = st.params.Add(query.Lon);
    const std::string lat = st.params.Add(query.Lat);
    const std::string radius = st.params.Add(query.RadiusM);
    where += " AND geometry IS NOT NULL AND ST_DWithin(geometry::geography, ST_SetSRID(ST_MakePoint(" + lon + ", " +
             lat + "), 4326)::geography, " + radius + ")";
    distance = "ST_Distance(geometry::geography, ST_SetSRID(ST_MakePoint(" + lon + ", " + lat + "), 4326)::geography)";
    // Nearest first; distance_m is the output column's alias, which ORDER BY may name.
    order = "distance_m, source_type, fiber_areas.id";
  } else if (has_point) {
    // ST_Contains is false for a point lying exactly on an area's boundary.
    const std::string lon = st.params.Add(query.Lon);
    const std::string lat = st.params.Add(query.Lat);
    where +=
        " AND geometry IS NOT NULL AND ST_Contains(geometry, ST_SetSRID(ST_MakePoint(" + lon + ", " + lat + "), 4326))";
  }
  appendList(where, "source_type", query.Sources, st.params);
  appendList(where, "area_type", query.AreaTypes, st.params);

  // Eight columns, the number and order readAreaRow expects; it accepts NULL only in the last two.
  st.sql =
      "SELECT id::text, source_type, area_type, provider_area_id, COALESCE(name, ''),"
      " COALESCE(properties::text, '{}'), " +
      distance + " AS distance_m, ST_AsGeoJSON(geometry) FROM fiber_areas WHERE " + where + " ORDER BY " + order;
  return st;
}

// The placeholders in the returned text are numbered for `params`, so the clause works only in a
// statement run with that same object.
std::string FiberAreaFilterClause(std::string_view provider, std::string_view org_id,
                                  const std::vector<std::string>& sources, const std::vector<std::string>& area_types,
                                  SQLParams& params) {
  // Tests only is_current, not valid_until as the point query does.
  std::string where = "is_current = true";
  if (!provider.empty()) {
    where += " AND provider = " + params.Add(std::string(provider));
  }
  if (!org_id.empty()) {
    where += " AND properties->>'org_unit_id' = " + params.Add(std::string(org_id));
  }
  appendList(where, "source_type", sources, params);
  appendList(where, "area_type", area_types, params);
  return where;
}

// Shares its filter clause with FiberAreaListPage, so the total counts the same rows that the
// pages walk through.
Statement FiberAreaListCount(const FiberAreaListQuery& query) {
  Statement st;
  st.sql = "SELECT COUNT(*) FROM fiber_areas WHERE " +
           FiberAreaFilterClause(query.Provider, query.OrgID, query.Sources, query.AreaTypes, st.params);
  return st;
}

Statement FiberAreaListPage(const FiberAreaListQuery& query, PageWindow window) {
  Statement st;
  // synced_at as seconds since the epoch (scan.hpp): exact, independent of the
  // session, and readable whatever the stored instant.
  st.sql =
      "SELECT id::text, source_type, provider_area_id, area_type, COALESCE(name, ''),"
      " COALESCE(properties::text, '{}'),"
      " EXTRACT(EPOCH FROM synced_at),"
      " ST_AsGeoJSON(geometry), ST_AsGeoJSON(geometry_3d)"
      " FROM fiber_areas WHERE " +
      FiberAreaFilterClause(query.Provider, query.OrgID, query.Sources, query.AreaTypes, st.params) +
      // id makes the order total, so consecutive pages neither skip nor repeat a row.
      " ORDER BY source_type, area_type, provider_area_id, fiber_areas.id LIMIT " + std::to_string(window.limit) +
      " OFFSET " + std::to_string(window.offset);
  return st;
}

// With an empty provider or organisation that filter drops out, and the newest time is taken over
// all of them.
Statement FiberAreaMaxSyncedAt(std::string_view provider, std::string_view org_unit_id) {
  Statement st;
  st.sql = "SELECT EXTRACT(EPOCH FROM MAX(synced_at)) FROM fiber_areas WHERE " +
           FiberAreaFilterClause(provider, org_unit_id, {}, {}, st.params);
  return st;
}

// No point is involved, so distance_m is a constant NULL that keeps the column positions of the
// shared row reader. Geometry is not filtered: an area without one is still exported.
Statement CESAR2AreaExport(std::string_view org_unit_id) {
  Statement st;
  std::string where = "is_current = true AND (valid_until IS NULL OR valid_until > NOW()) AND provider = " +
                      st.params.Add(std::string("cesar2"));
  if (!org_unit_id.empty()) {
    where += " AND properties->>'org_unit_id' = " + st.params.Add(std::string(org_unit_id));
  }
  st.sql =
      "SELECT id::text, source_type, area_type, provider_area_id, COALESCE(name, ''),"
      " COALESCE(properties::text, '{}'), NULL::float8 AS distance_m, ST_AsGeoJSON(geometry)"
      " FROM fiber_areas WHERE " +
      where + " ORDER BY source_type, area_type, fiber_areas.id";
  return st;
}

}  // namespace korvane::storage::detail
