// The sync program's writers of CESAR2 areas into fiber_areas: the bulk upsert of
// one fetch in one transaction, and its single-record twin.
//
// The geometry work (GeoJSON parsing, transformation to WGS84, hashing) happens in
// the database, each geometry parsed and transformed once. Areas are upserted among
// the current rows and never deleted, archived or versioned here: the conflict
// target is (provider, provider_area_id, is_current) for current rows.

#include <chrono>
#include <exception>
#include <map>
#include <string>

#include <nlohmann/json.hpp>
#include <pqxx/prepared_statement>
#include <pqxx/transaction>

#include "internal/core/json_compact.hpp"
#include "internal/core/json_input.hpp"
#include "internal/core/time_format.hpp"
#include "internal/storage/pool/parameters.hpp"
#include "internal/storage/query_exec.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::storage {
namespace {

// $1 to $8: source_type, provider, provider_area_id, area_type, name, properties,
// backend_id, synced_at. An area sent without geometry keeps the stored one.
constexpr const char* kUpsertAreaNoGeomSQL =
    "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, properties,"
    " backend_id, synced_at, geometry_hash, valid_from, is_current, version, created_at, updated_at)"
    " VALUES ($1, $2, $3, $4, $5, $6::jsonb, $7, $8::timestamptz, '', now(), true, 1, now(), now())"
    " ON CONFLICT (provider, provider_area_id, is_current) WHERE is_current"
    " DO UPDATE SET properties = EXCLUDED.properties, synced_at = EXCLUDED.synced_at, updated_at = now()";

// $9 is the GeoJSON text; {srid} is the SRID the text is in (an integer the code
// chooses). geometry is the 2D multi-geometry in WGS84, geometry_3d the same with
// its z values, geometry_hash the database's hash of the 2D form.
constexpr const char* kUpsertAreaGeomSQL =
    "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, properties,"
    " backend_id, synced_at, geometry, geometry_3d, geometry_hash, valid_from, is_current, version,"
    " created_at, updated_at)"
    " SELECT $1, $2, $3, $4, $5, $6::jsonb, $7, $8::timestamptz, g.flat, g.shape,"
    " compute_geometry_hash(g.flat), now(), true, 1, now(), now()"
    " FROM (SELECT t.shape, ST_Force2D(t.shape) AS flat FROM (SELECT"
    " ST_Multi(ST_Transform(ST_SetSRID(ST_GeomFromGeoJSON($9), {srid}), 4326)) AS shape) t) g"
    " ON CONFLICT (provider, provider_area_id, is_current) WHERE is_current"
    " DO UPDATE SET properties = EXCLUDED.properties, geometry = EXCLUDED.geometry,"
    " geometry_3d = EXCLUDED.geometry_3d, geometry_hash = EXCLUDED.geometry_hash,"
    " synced_at = EXCLUDED.synced_at, updated_at = now()";

// The single-record form without geometry: like the geometry statement, so that on
// conflict it clears the stored geometry.
constexpr const char* kUpsertOneAreaNoGeomSQL =
    "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, properties,"
    " backend_id, synced_at, geometry, geometry_3d, geometry_hash, valid_from, is_current, version,"
    " created_at, updated_at)"
    " VALUES ($1, $2, $3, $4, $5, $6::jsonb, $7, $8::timestamptz, NULL, NULL, '', now(), true, 1, now(), now())"
    " ON CONFLICT (provider, provider_area_id, is_current) WHERE is_current"
    " DO UPDATE SET properties = EXCLUDED.properties, geometry = EXCLUDED.geometry,"
    " geometry_3d = EXCLUDED.geometry_3d, geometry_hash = EXCLUDED.geometry_hash,"
    " synced_at = EXCLUDED.synced_at, updated_at = now()";

constexpr const char* kNoGeomStatement = "storage_upsert_fiber_area";

int sridOf(const FiberAreaUpsert& a) { return a.SourceSRID == 0 ? kDefaultAreaSRID : a.SourceSRID; }

std::string geomSQL(int srid) {
  std::string sql = kUpsertAreaGeomSQL;
  const std::string mark = "{srid}";
  sql.replace(sql.find(mark), mark.size(), std::to_string(srid));
  return sql;
}

// Properties as a JSON object with sorted keys at every level (nlohmann's objects
// are ordered maps), or "null" without properties.
core::Result<std::string> propertiesJSON(const std::optional<JSONObject>& properties) {
  if (!properties) {
    return std::string("null");
  }
  const std::string text = properties->ToJSON();
  // The check bounds the nesting before the recursive parser sees the text.
  if (!core::CompactJSON(text)) {
    return core::Fail(core::Error("properties are not valid JSON"));
  }
  const nlohmann::json parsed = nlohmann::json::parse(core::MendJSONText(text).Text(), nullptr, false);
  if (parsed.is_discarded()) {
    return core::Fail(core::Error("properties are not valid JSON"));
  }
  return parsed.dump();
}

std::vector<std::string> baseParams(const FiberAreaUpsert& a, std::string properties, const std::string& sync_time) {
  return {a.SourceType,          a.Provider,  a.ProviderAreaID, a.AreaType, a.Name,
          std::move(properties), a.BackendID, sync_time};
}

std::string nowText() {
  return core::FormatRFC3339Nano(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

}  // namespace

core::Status Storage::BulkUpsertFiberAreas(const core::Context& ctx, const std::vector<FiberAreaUpsert>& areas) {
  auto lease = DB().Acquire(ctx);
  if (!lease) {
    return core::Fail(core::Wrap(std::move(lease.error()), "begin tx"));
  }
  std::optional<pqxx::work> tx;
  try {
    tx.emplace(lease->Connection());
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(lease->Failure(e), "begin tx"));
  }
  // From here every way out but a commit rolls back: the transaction's destructor.
  pqxx::connection_base& conn = lease->Connection();
  try {
    conn.prepare(kNoGeomStatement, kUpsertAreaNoGeomSQL);
    conn.prepare_now(kNoGeomStatement);
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(lease->Failure(e), "prepare no-geom"));
  }
  // SRID -> name of its prepared statement. The statements are prepared on the
  // connection and stay there for the next call that borrows it.
  std::map<int, std::string> geom_statements;
  const std::string sync_time = nowText();

  for (const FiberAreaUpsert& a : areas) {
    auto properties = propertiesJSON(a.Properties);
    if (!properties) {
      return core::Fail(core::Wrapf(std::move(properties.error()), "marshal properties for {}", a.ProviderAreaID));
    }
    std::vector<std::string> params = baseParams(a, std::move(*properties), sync_time);
    if (!a.GeometryJSON.empty()) {
      const int srid = sridOf(a);
      auto it = geom_statements.find(srid);
      if (it == geom_statements.end()) {
        const std::string name = "storage_upsert_fiber_area_srid_" + std::to_string(srid);
        try {
          conn.prepare(name, geomSQL(srid));
          conn.prepare_now(name);
        } catch (const std::exception& e) {
          return core::Fail(core::Wrapf(lease->Failure(e), "prepare geom stmt (srid {})", srid));
        }
        it = geom_statements.emplace(srid, name).first;
      }
      params.push_back(a.GeometryJSON);
      if (auto st = pool::CheckParameters(params); !st) {
        return core::Fail(core::Wrapf(std::move(st.error()), "upsert area {} (with geometry)", a.ProviderAreaID));
      }
      try {
        tx->exec_prepared(it->second, pqxx::prepare::make_dynamic_params(params));
      } catch (const std::exception& e) {
        return core::Fail(core::Wrapf(lease->Failure(e), "upsert area {} (with geometry)", a.ProviderAreaID));
      }
      continue;
    }
    if (auto st = pool::CheckParameters(params); !st) {
      return core::Fail(core::Wrapf(std::move(st.error()), "upsert area {}", a.ProviderAreaID));
    }
    try {
      tx->exec_prepared(kNoGeomStatement, pqxx::prepare::make_dynamic_params(params));
    } catch (const std::exception& e) {
      return core::Fail(core::Wrapf(lease->Failure(e), "upsert area {}", a.ProviderAreaID));
    }
  }

  if (lease->InFailedTransaction()) {
    return core::Fail(core::Error(pool::kRolledBack));
  }
  try {
    tx->commit();
  } catch (const std::exception& e) {
    return core::Fail(lease->Failure(e));
  }
  return {};
}

core::Status Storage::UpsertFiberArea(const core::Context& ctx, const FiberAreaUpsert& area) {
  auto properties = propertiesJSON(area.Properties);
  if (!properties) {
    return core::Fail(core::Wrap(std::move(properties.error()), "marshal properties"));
  }
  std::vector<std::string> params = baseParams(area, std::move(*properties), nowText());
  std::string sql;
  if (area.GeometryJSON.empty()) {
    sql = kUpsertOneAreaNoGeomSQL;
  } else {
    sql = geomSQL(sridOf(area));
    params.push_back(area.GeometryJSON);
  }
  if (auto r = detail::Exec(DB(), ctx, "", sql, params); !r) {
    return core::Fail(core::Wrap(std::move(r.error()), "upsert fiber area"));
  }
  return {};
}

}  // namespace korvane::storage
