// The streamed exports: fibre areas at a point, current CESAR2 areas and TWF price
// zones, each written as one JSON array into a sink as the rows arrive.
//
// Rows come through a server-side cursor in a read-only transaction, a batch at a
// time, sized so that a batch holds a few megabytes whatever the geometries weigh;
// the array writer (json_array_stream.hpp) encodes each row the moment it is read.
// Memory therefore holds one batch and one output chunk, however many rows there
// are. The first batch is fetched before anything is written, so a statement that
// fails writes nothing at all.

#include <algorithm>
#include <exception>

#include <pqxx/transaction>

#include "internal/storage/area_attributes.hpp"
#include "internal/storage/fiber_area_sql.hpp"
#include "internal/storage/json_array_stream.hpp"
#include "internal/storage/query_exec.hpp"
#include "internal/storage/scan.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::storage {
namespace {

constexpr const char* kCursorName = "korvane_export";
// Rows per FETCH: the first batch is small, later ones aim at kBatchBytes.
constexpr std::int64_t kFirstBatchRows = 200;
constexpr std::int64_t kMaxBatchRows = 5000;
constexpr std::int64_t kBatchBytes = 4 << 20;

// Each row of a cursor becomes one record; returns the bytes the row carried.
template <typename Record>
using RowReader = std::size_t (*)(const pqxx::row& row, Record& record);

// Reads the rows of the export statement through a cursor, batch by batch.
template <typename Record>
class CursorSource final : public detail::RecordSource<Record> {
 public:
  CursorSource(pool::Lease& lease, pqxx::dbtransaction& tx, RowReader<Record> read)
      : lease_(lease), tx_(tx), read_(read) {}

  // Declares the cursor and fetches the first batch: the statement's own failure.
  core::Status Open(const std::string& sql, const std::vector<std::string>& params) {
    try {
      // A cursor is planned for its first tenth by default; exports read it whole.
      tx_.exec("SET LOCAL cursor_tuple_fraction = 1.0");
      tx_.exec_params(std::string("DECLARE ") + kCursorName + " NO SCROLL CURSOR FOR " + sql,
                      pqxx::prepare::make_dynamic_params(params));
      fetch(kFirstBatchRows);
    } catch (const std::exception& e) {
      return core::Fail(lease_.Failure(e));
    }
    return {};
  }

  detail::SourceStep Next(Record& record) override {
    if (pos_ >= batch_.size()) {
      if (last_batch_) {
        return {detail::StepKind::End, std::nullopt};
      }
      const auto avg = static_cast<std::int64_t>(batch_bytes_ / std::max<std::size_t>(batch_.size(), 1));
      try {
        fetch(std::clamp<std::int64_t>(kBatchBytes / std::max<std::int64_t>(avg, 1), 1, kMaxBatchRows));
      } catch (const std::exception& e) {
        return {detail::StepKind::IterateError, lease_.Failure(e)};
      }
      if (batch_.empty()) {
        return {detail::StepKind::End, std::nullopt};
      }
    }
    try {
      batch_bytes_ += read_(batch_[static_cast<pqxx::result::size_type>(pos_++)], record);
    } catch (const std::exception& e) {
      return {detail::StepKind::ScanError, core::Error(e.what())};
    }
    return {detail::StepKind::Record, std::nullopt};
  }

 private:
  void fetch(std::int64_t rows) {
    batch_ = pqxx::result();  // the previous batch goes before the next arrives
    batch_ = tx_.exec("FETCH " + std::to_string(rows) + " FROM " + kCursorName);
    pos_ = 0;
    batch_bytes_ = 0;
    // A short batch is the last one: no FETCH just to learn that nothing is left.
    last_batch_ = static_cast<std::int64_t>(batch_.size()) < rows;
  }

  pool::Lease& lease_;
  pqxx::dbtransaction& tx_;
  RowReader<Record> read_;
  pqxx::result batch_;
  std::size_t pos_ = 0;
  std::size_t batch_bytes_ = 0;
  bool last_batch_ = false;
};

std::string_view textOf(const pqxx::field& f) { return {f.c_str(), f.size()}; }

// id, source_type, area_type, provider_area_id, name, properties, distance_m, GeoJSON.
std::size_t readAreaRow(const pqxx::row& row, StreamFiberAreaJSON& r) {
  r.ID = row[0].as<std::string>();
  r.Source = row[1].as<std::string>();
  r.AreaType = row[2].as<std::string>();
  r.ProviderAreaID = row[3].as<std::string>();
  r.Name = row[4].as<std::string>();
  r.Properties = row[5].as<std::string>();
  r.DistanceMeters.reset();
  if (!row[6].is_null()) {
    r.DistanceMeters = Float(row[6]);
  }
  r.Geometry.clear();
  if (!row[7].is_null()) {
    r.Geometry.assign(textOf(row[7]));
  }
  // Properties that do not decode count as none.
  const auto properties = ParseJSONObject(r.Properties);
  r.ConnectivityStatus = determineConnectivityStatus(r.Source, properties.value_or(JSONObject()));
  return r.Properties.size() + r.Geometry.size() + 64;
}

// name, tillhorand, O node, A node, area_type, bbox (4), hex WKB.
std::size_t readZoneRow(const pqxx::row& row, TWFZoneRow& r) {
  r.ZoneName = row[0].as<std::string>();
  r.StationID = row[1].as<std::string>();
  r.ONode = row[2].as<std::string>();
  r.ANode = row[3].as<std::string>();
  r.AreaType = row[4].as<std::string>();
  for (int i = 0; i < 4; ++i) {
    r.BBox[static_cast<std::size_t>(i)] = Float(row[5 + i]);
  }
  r.GeometryWKB = row[9].as<std::string>();
  return r.GeometryWKB.size() + 64;
}

// The O node of a zone is its station's parent when the station is an A station
// with a parent, else the station itself; a station missing from network_nodes
// makes the zone its own O node.
constexpr const char* kTWFZonesSQL =
    "SELECT COALESCE(z.name, ''), z.properties->>'tillhorand',"
    " CASE WHEN n.node_type = 'A' AND n.parent_station_id IS NOT NULL THEN n.parent_station_id"
    " ELSE z.properties->>'tillhorand' END AS o_node,"
    " CASE WHEN n.node_type = 'A' THEN z.properties->>'tillhorand' ELSE '' END AS a_node,"
    " z.area_type,"
    " ST_XMin(ST_Envelope(z.geometry)), ST_YMin(ST_Envelope(z.geometry)),"
    " ST_XMax(ST_Envelope(z.geometry)), ST_YMax(ST_Envelope(z.geometry)),"
    " COALESCE(encode(ST_AsBinary(ST_SimplifyPreserveTopology(z.geometry, 0.0001)), 'hex'), '')"
    " FROM fiber_areas z"
    " LEFT JOIN network_nodes n ON n.station_id = z.properties->>'tillhorand'"
    " WHERE z.source_type = 'telia_twf' AND z.is_current = true AND z.geometry IS NOT NULL"
    " AND z.properties->>'tillhorand' IS NOT NULL AND z.properties->>'tillhorand' <> ''"
    " ORDER BY o_node, a_node, z.area_type, z.name, z.id";

struct ExportTexts {
  std::string_view query;
  detail::StreamTexts stream;
};

template <typename Record>
StreamResult runExport(pool::Pool& db, const core::Context& ctx, const std::string& sql,
                       const std::vector<std::string>& params, RowReader<Record> read, const ByteSink& sink,
                       const ExportTexts& texts) {
  auto lease = db.Acquire(ctx);
  if (!lease) {
    return {0, core::Fail(core::Wrap(std::move(lease.error()), texts.query))};
  }
  std::optional<pqxx::read_transaction> tx;
  try {
    tx.emplace(lease->Connection());
  } catch (const std::exception& e) {
    return {0, core::Fail(core::Wrap(lease->Failure(e), texts.query))};
  }
  CursorSource<Record> source(*lease, *tx, read);
  if (auto opened = source.Open(sql, params); !opened) {
    return {0, core::Fail(core::Wrap(std::move(opened.error()), texts.query))};
  }
  StreamResult result = detail::StreamJSONArray<Record>(ctx, source, sink, texts.stream);
  try {
    // Read-only: ending it either way only closes the cursor.
    tx->abort();
  } catch (const std::exception& e) {
    [[maybe_unused]] auto ignored = lease->Failure(e);
  }
  return result;
}

}  // namespace

StreamResult Storage::StreamFiberAreas(const core::Context& ctx, const FiberAreaQuery& query,
                                       const ByteSink& sink) {
  const detail::Statement st = detail::FiberAreaPointQuery(query);
  return runExport<StreamFiberAreaJSON>(
      DB(), ctx, st.sql, st.params.Values(), readAreaRow, sink,
      {"query fiber areas failed", {"scan fiber area row", "encode fiber area", "iterate fiber area rows"}});
}

StreamResult Storage::StreamCESAR2Areas(const core::Context& ctx, std::string_view org_unit_id,
                                        const ByteSink& sink) {
  const detail::Statement st = detail::CESAR2AreaExport(org_unit_id);
  return runExport<StreamFiberAreaJSON>(
      DB(), ctx, st.sql, st.params.Values(), readAreaRow, sink,
      {"query cesar2 areas failed", {"scan cesar2 area row", "encode cesar2 area", "iterate cesar2 area rows"}});
}

StreamResult Storage::StreamTWFZones(const core::Context& ctx, const ByteSink& sink) {
  // The zone export returns iteration errors as they are (no iterate text).
  return runExport<TWFZoneRow>(DB(), ctx, kTWFZonesSQL, {}, readZoneRow, sink,
                               {"query TWF zones", {"scan TWF zone", "encode TWF zone", ""}});
}

}  // namespace korvane::storage
