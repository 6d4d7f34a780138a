#include "internal/storage/json_array_stream.hpp"
#include "internal/core/json_compact.hpp"

#include <cmath>
#include <deque>
#include <utility>

#include "internal/storage/json_object.hpp"

namespace korvane::storage::detail {
namespace {

// Counts the records whose last byte the sink has accepted. The writer buffers, so
// a record is "written" only once the chunk holding its end went through.
class DeliveryCounter {
 public:
  explicit DeliveryCounter(const ByteSink& sink) : sink_(sink) {}

  bool Deliver(std::string_view chunk) {
    if (!sink_(chunk)) {
      return false;
    }
    accepted_ += chunk.size();
    while (!pending_ends_.empty() && pending_ends_.front() <= accepted_) {
      pending_ends_.pop_front();
      ++delivered_;
    }
    return true;
  }

  // A record ends at byte `end` of the output.
  void RecordEnded(std::uint64_t end) {
    if (end <= accepted_) {
      ++delivered_;
    } else {
      pending_ends_.push_back(end);
    }
  }

  std::uint64_t accepted() const { return accepted_; }
  std::int64_t delivered() const { return delivered_; }

 private:
  const ByteSink& sink_;
  std::uint64_t accepted_ = 0;
  std::int64_t delivered_ = 0;
  // Ends of records still (partly) in the writer's buffer; at most one chunk's worth.
  std::deque<std::uint64_t> pending_ends_;
};

// Per-export scratch space, reused for every record so that steady state allocates
// nothing.
struct Scratch {
  std::string properties;
  std::string geometry;
};

// Raw members are checked and compacted before anything of the record is written,
// so a record that cannot be encoded leaves no partial bytes behind.
core::Status prepare(StreamFiberAreaJSON& record, Scratch& scratch) {
  scratch.properties.clear();
  if (!core::AppendCompactJSON(scratch.properties, record.Properties)) {
    return core::Fail(core::Error("properties is not valid JSON"));
  }
  record.Properties.swap(scratch.properties);
  if (!record.Geometry.empty()) {
    scratch.geometry.clear();
    if (!core::AppendCompactJSON(scratch.geometry, record.Geometry)) {
      return core::Fail(core::Error("geometry is not valid JSON"));
    }
    record.Geometry.swap(scratch.geometry);
  }
  return {};
}

core::Status prepare(TWFZoneRow& record, Scratch& /*scratch*/) {
  for (double v : record.BBox) {
    if (!std::isfinite(v)) {
      return core::Fail(core::Errorf("unsupported value in bbox: {}", v));
    }
  }
  return {};
}

void write(core::JSONWriter& w, const StreamFiberAreaJSON& r) {
  w.BeginObject();
  w.Field("id", r.ID);
  w.Field("source", r.Source);
  w.Field("area_type", r.AreaType);
  w.Field("provider_area_id", r.ProviderAreaID);
  w.Field("name", r.Name);
  w.Field("connectivity_status", r.ConnectivityStatus);
  w.Field("distance_meters", r.DistanceMeters);
  w.Key("properties").Raw(r.Properties);
  if (!r.Geometry.empty()) {
    w.Key("geometry").Raw(r.Geometry);
  }
  w.EndObject();
}

void write(core::JSONWriter& w, const TWFZoneRow& r) {
  w.BeginObject();
  w.Field("zone_name", r.ZoneName);
  w.Field("station_id", r.StationID);
  w.Field("o_node", r.ONode);
  if (!r.ANode.empty()) {
    w.Field("a_node", r.ANode);
  }
  w.Field("area_type", r.AreaType);
  w.Key("bbox").BeginArray();
  for (double v : r.BBox) {
    w.Double(v);
  }
  w.EndArray();
  w.Field("geometry", r.GeometryWKB);
  w.EndObject();
}

template <typename Record>
core::Result<std::string> encodeOne(Record record) {
  Scratch scratch;
  if (auto st = prepare(record, scratch); !st) {
    return core::Fail(st.error());
  }
  core::JSONWriter w;
  write(w, record);
  return w.Take();
}

}  // namespace

template <typename Record>
StreamResult StreamJSONArray(const core::Context& ctx, RecordSource<Record>& source, const ByteSink& sink,
                             const StreamTexts& texts, std::size_t chunk_bytes) {
  DeliveryCounter counter(sink);
  core::JSONWriter w([&counter](std::string_view chunk) { return counter.Deliver(chunk); }, chunk_bytes);
  Scratch scratch;
  Record record;

  // Every failure hands over what is already encoded, so the client sees each
  // record that was complete before the failure, and then no closing bracket.
  auto fail = [&](core::Error err) -> StreamResult {
    w.Flush();
    return {counter.delivered(), core::Fail(std::move(err))};
  };
  auto sink_closed = [&]() -> StreamResult { return {counter.delivered(), core::Fail(core::Error(kSinkClosed))}; };
  auto iterate_error = [&](core::Error err) -> StreamResult {
    if (texts.iterate.empty()) {
      return fail(std::move(err));
    }
    return fail(core::Wrap(std::move(err), texts.iterate));
  };

  w.Raw("[");
  if (!w.Ok()) {
    return sink_closed();
  }
  bool first = true;
  for (;;) {
    if (auto err = ctx.Err()) {
      return iterate_error(std::move(*err));
    }
    SourceStep step = source.Next(record);
    if (step.kind == StepKind::End) {
      break;
    }
    if (step.kind == StepKind::ScanError) {
      return fail(core::Wrap(std::move(*step.error), texts.scan));
    }
    if (step.kind == StepKind::IterateError) {
      return iterate_error(std::move(*step.error));
    }
    if (auto st = prepare(record, scratch); !st) {
      return fail(core::Wrap(std::move(st.error()), texts.encode));
    }
    if (!first) {
      w.Raw(",");
    }
    first = false;
    write(w, record);
    w.Raw("\n");
    if (!w.Ok()) {
      return sink_closed();
    }
    counter.RecordEnded(counter.accepted() + w.Buffer().size());
  }
  w.Raw("]");
  if (!w.Flush()) {
    return sink_closed();
  }
  return {counter.delivered(), {}};
}

template StreamResult StreamJSONArray<StreamFiberAreaJSON>(const core::Context&, RecordSource<StreamFiberAreaJSON>&,
                                                           const ByteSink&, const StreamTexts&, std::size_t);
template StreamResult StreamJSONArray<TWFZoneRow>(const core::Context&, RecordSource<TWFZoneRow>&, const ByteSink&,
                                                  const StreamTexts&, std::size_t);

core::Result<std::string> EncodeRecordJSON(const StreamFiberAreaJSON& record) { return encodeOne(record); }
core::Result<std::string> EncodeRecordJSON(const TWFZoneRow& record) { return encodeOne(record); }

}  // namespace korvane::storage::detail
