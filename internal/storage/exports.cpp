// The streamed exports: fibre areas at a point, current CESAR2 areas and TWF price
// zones, each written as one JSON array into a sink as the rows arrive.
//
// Rows come through COPY (statement) TO STDOUT in a read-only transaction: the
// server streams them without a round trip per batch and may use parallel workers,
// which it never does for a cursor. COPY takes no parameters, so the statement reads
// its values from transaction-local settings filled by a parameterised set_config
// (query_exec.hpp). Each row is decoded and encoded the moment it arrives, so memory
// holds one row and one output chunk however many rows there are. The first row is
// awaited before anything is written, so a statement that fails writes nothing.

#include <charconv>
#include <exception>
#include <optional>
#include <system_error>

#include <pqxx/prepared_statement>
#include <pqxx/stream_from>
#include <pqxx/transaction>

#include "internal/storage/area_attributes.hpp"
#include "internal/storage/copy_text.hpp"
#include "internal/storage/fiber_area_sql.hpp"
#include "internal/storage/json_array_stream.hpp"
#include "internal/storage/pool/parameters.hpp"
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
  CopySource(pool::Lease& lease, pqxx::dbtransaction& tx, LineReader<Record> read)
      : lease_(lease), tx_(tx), read_(read) {}

  // Starts the COPY and waits for its first row: the statement's own failure.
  core::Status Open(const std::string& sql, const detail::SQLParams& params) {
    const detail::SettingsForm form = detail::ParametersAsSettings(sql, params);
    try {
      if (!form.set_config.empty()) {
        tx_.exec_params(form.set_config, pqxx::prepare::make_dynamic_params(params.Values()));
      }
      // libpqxx 6 writes the "table" into COPY ... TO STDOUT as it is given, which
      // is how a query is streamed (libpqxx 7 names this stream_from::query).
      stream_.emplace(tx_, "(" + form.sql + ")");
      pending_ = stream_->get_raw_line(line_);
      ended_ = !pending_;
    } catch (const std::exception& e) {
      return core::Fail(lease_.Failure(e));
    }
    return {};
  }

  detail::SourceStep Next(Record& record) override {
    if (!pending_) {
      if (ended_) {
        return {detail::StepKind::End, std::nullopt};
      }
      try {
        pending_ = stream_->get_raw_line(line_);
      } catch (const std::exception& e) {
        ended_ = true;
        return {detail::StepKind::IterateError, lease_.Failure(e)};
      }
      if (!pending_) {
        ended_ = true;
        return {detail::StepKind::End, std::nullopt};
      }
    }
    pending_ = false;
    if (!fields_.Parse(line_)) {
      return {detail::StepKind::ScanError, core::Error("malformed COPY line")};
    }
    try {
      read_(fields_, record);
    } catch (const std::exception& e) {
      return {detail::StepKind::ScanError, core::Error(e.what())};
    }
    return {detail::StepKind::Record, std::nullopt};
  }

  // Ends the stream. When rows are still coming (the export stopped early), the
  // server is told to stop and what is in flight is dropped; the connection, which
  // was sent a cancel request outside the pool's own, is then not reused.
  void Close() {
    if (!stream_) {
      return;
    }
    try {
      if (!ended_) {
        lease_.Connection().cancel_query();
        lease_.Discard();
        while (stream_->get_raw_line(line_)) {
        }
      }
      stream_->complete();
    } catch (const std::exception& e) {
      [[maybe_unused]] auto ignored = lease_.Failure(e);
      lease_.Discard();
    }
    stream_.reset();
  }

 private:
  pool::Lease& lease_;
  pqxx::dbtransaction& tx_;
  LineReader<Record> read_;
  std::optional<pqxx::stream_from> stream_;
  std::string line_;
  detail::CopyLine fields_;
  bool pending_ = false;  // line_ holds a row not handed out yet
  bool ended_ = false;    // the stream has ended (or failed)
};

// A column read without a NULL substitute.
std::string_view text(const detail::CopyLine& line, std::size_t i) {
  if (line.IsNull(i)) {
    throw std::runtime_error("column " + std::to_string(i + 1) + " is NULL");
  }
  return line.Field(i);
}

double number(const detail::CopyLine& line, std::size_t i) {
  const std::string_view t = text(line, i);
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
  r.ID.assign(text(line, 0));
  r.Source.assign(text(line, 1));
  r.AreaType.assign(text(line, 2));
  r.ProviderAreaID.assign(text(line, 3));
  r.Name.assign(text(line, 4));
  r.Properties.assign(text(line, 5));
  r.DistanceMeters.reset();
  if (!line.IsNull(6)) {
    r.DistanceMeters = number(line, 6);
  }
  r.Geometry.assign(line.Field(7));  // empty for NULL
  // Properties that do not decode count as none.
  r.ConnectivityStatus = ConnectivityStatusOfJSON(r.Properties);
}

// name, tillhorand, O node, A node, area_type, bbox (4), hex WKB.
void readZoneRow(const detail::CopyLine& line, TWFZoneRow& r) {
  expectColumns(line, 10);
  r.ZoneName.assign(text(line, 0));
  r.StationID.assign(text(line, 1));
  r.ONode.assign(text(line, 2));
  r.ANode.assign(text(line, 3));
  r.AreaType.assign(text(line, 4));
  for (std::size_t i = 0; i < 4; ++i) {
    r.BBox[i] = number(line, 5 + i);
  }
  r.GeometryWKB.assign(text(line, 9));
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
  if (auto st = pool::CheckParameters(params.Values()); !st) {
    return {0, core::Fail(core::Wrap(std::move(st.error()), texts.query))};
  }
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
  CopySource<Record> source(*lease, *tx, read);
  if (auto opened = source.Open(sql, params); !opened) {
    return {0, core::Fail(core::Wrap(std::move(opened.error()), texts.query))};
  }
  StreamResult result = detail::StreamJSONArray<Record>(ctx, source, sink, texts.stream);
  source.Close();
  try {
    // Read-only: ending it either way changes nothing.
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
      DB(), ctx, st.sql, st.params, readAreaRow, sink,
      {"query fiber areas failed", {"scan fiber area row", "encode fiber area", "iterate fiber area rows"}});
}

StreamResult Storage::StreamCESAR2Areas(const core::Context& ctx, std::string_view org_unit_id,
                                        const ByteSink& sink) {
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
