// The streamed exports: fibre areas at a point, current CESAR2 areas and TWF price
// zones, each written as one JSON array into a sink as the rows arrive.
//
// Rows come through COPY (statement) TO STDOUT (copy_query.hpp). Each row is decoded
// and encoded the moment it arrives, so memory holds one row and one output chunk
// however many rows there are. The first row is awaited before anything is written,
// so a statement that fails writes nothing.

#include <charconv>
#include <exception>
#include <optional>
#include <system_error>

#include "internal/storage/area_attributes.hpp"
#include "internal/storage/copy_query.hpp"
#include "internal/storage/fiber_area_sql.hpp"
#include "internal/storage/json_array_stream.hpp"
#include "internal/storage/query_exec.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::storage {
namespace {

// Each line of the COPY output becomes one record.
template <typename Record>
using LineReader = void (*)(const detail::CopyLine& line, Record& record);

// Reads the rows of the export statement from a COPY stream, one line at a time.
template <typename Record>
class CopySource final : public detail::RecordSource<Record> {
 public:
  CopySource(CopyQuery& query, LineReader<Record> read) : query_(query), read_(read) {}

  detail::SourceStep Next(Record& record) override {
    auto line = query_.Next();
    if (!line) {
      const auto kind =
          line.error().Is(kMalformedCopyLine) ? detail::StepKind::ScanError : detail::StepKind::IterateError;
      return {kind, std::move(line.error())};
    }
    if (*line == nullptr) {
      return {detail::StepKind::End, std::nullopt};
    }
    try {
      read_(**line, record);
    } catch (const std::exception& e) {
      return {detail::StepKind::ScanError, core::Error(e.what())};
    }
    return {detail::StepKind::Record, std::nullopt};
  }

 private:
  CopyQuery& query_;
  LineReader<Record> read_;
};

// A column read without a NULL substitute.
std::string_view copyText(const detail::CopyLine& line, std::size_t i) {
  if (line.IsNull(i)) {
    throw std::runtime_error("column " + std::to_string(i + 1) + " is NULL");
  }
  return line.Field(i);
}

double copyNumber(const detail::CopyLine& line, std::size_t i) {
  const std::string_view t = copyText(line, i);
  double value = 0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), value);
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) {
    throw std::runtime_error("column " + std::to_string(i + 1) + " is not a number: " + std::string(t));
  }
  return value;
}

void expectColumns(const detail::CopyLine& line, std::size_t n) {
  if (line.Size() != n) {
    throw std::runtime_error("row has " + std::to_string(line.Size()) + " columns, want " + std::to_string(n));
  }
}

// id, source_type, area_type, provider_area_id, name, properties, distance_m, GeoJSON.
// The record's strings are assigned in place, so a row reuses the previous row's
// buffers.
void readAreaRow(const detail::CopyLine& line, StreamFiberAreaJSON& r) {
  expectColumns(line, 8);
  r.ID.assign(copyText(line, 0));
  r.Source.assign(copyText(line, 1));
  r.AreaType.assign(copyText(line, 2));
  r.ProviderAreaID.assign(copyText(line, 3));
  r.Name.assign(copyText(line, 4));
  r.Properties.assign(copyText(line, 5));
  r.DistanceMeters.reset();
  if (!line.IsNull(6)) {
    r.DistanceMeters = copyNumber(line, 6);
  }
  r.Geometry.assign(line.Field(7));  // empty for NULL
  // Properties that do not decode count as none.
  r.ConnectivityStatus = ConnectivityStatusOfJSON(r.Properties);
}

// name, tillhorand, O node, A node, area_type, bbox (4), hex WKB.
void readZoneRow(const detail::CopyLine& line, TWFZoneRow& r) {
  expectColumns(line, 10);
  r.ZoneName.assign(copyText(line, 0));
  r.StationID.assign(copyText(line, 1));
  r.ONode.assign(copyText(line, 2));
  r.ANode.assign(copyText(line, 3));
  r.AreaType.assign(copyText(line, 4));
  for (std::size_t i = 0; i < 4; ++i) {
    r.BBox[i] = copyNumber(line, 5 + i);
  }
  r.GeometryWKB.assign(copyText(line, 9));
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
                       const detail::SQLParams& params, LineReader<Record> read, const ByteSink& sink,
                       const ExportTexts& texts) {
  auto query = CopyQuery::Open(db, ctx, sql, params);
  if (!query) {
    return {0, core::Fail(core::Wrap(std::move(query.error()), texts.query))};
  }
  CopySource<Record> source(**query, read);
  StreamResult result = detail::StreamJSONArray<Record>(ctx, source, sink, texts.stream);
  (*query)->Close();
  return result;
}

}  // namespace

StreamResult Storage::StreamFiberAreas(const core::Context& ctx, const FiberAreaQuery& query, const ByteSink& sink) {
  const detail::Statement st = detail::FiberAreaPointQuery(query);
  return runExport<StreamFiberAreaJSON>(
      DB(), ctx, st.sql, st.params, readAreaRow, sink,
      {"query fiber areas failed", {"scan fiber area row", "encode fiber area", "iterate fiber area rows"}});
}

StreamResult Storage::StreamCESAR2Areas(const core::Context& ctx, std::string_view org_unit_id, const ByteSink& sink) {
  const detail::Statement st = detail::CESAR2AreaExport(org_unit_id);
  return runExport<StreamFiberAreaJSON>(
      DB(), ctx, st.sql, st.params, readAreaRow, sink,
      {"query cesar2 areas failed", {"scan cesar2 area row", "encode cesar2 area", "iterate cesar2 area rows"}});
}

StreamResult Storage::StreamTWFZones(const core::Context& ctx, const ByteSink& sink) {
  // The zone export returns iteration errors as they are (no iterate text).
  return runExport<TWFZoneRow>(DB(), ctx, kTWFZonesSQL, detail::SQLParams(), readZoneRow, sink,
                               {"query TWF zones", {"scan TWF zone", "encode TWF zone", ""}});
}

}  // namespace korvane::storage
