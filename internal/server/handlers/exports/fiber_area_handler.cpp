/*
 * Serves fibre areas around the requested parameters, either as one enveloped list or as a
 * streamed array. Both methods start with readAreaQuery, which yields a storage query or leaves a
 * finished 400 in the response. LookupAreas then loads the whole result before writing it, while
 * StreamAreas passes the query on to the storage's stream.
 */
#include "internal/server/handlers/exports/fiber_area_handler.hpp"

#include "internal/core/json_writer.hpp"
#include "internal/logging/logging.hpp"
#include "internal/models/envelope.hpp"
#include "internal/server/handlers/exports/export_stream.hpp"
#include "internal/server/handlers/exports/fiber_area_params.hpp"
#include "internal/server/handlers/respond.hpp"
#include "internal/server/handlers/respond_envelope.hpp"

namespace korvane::handlers {
namespace {

// The parameters as a storage query, or the 400 answer in `w`.
std::optional<storage::FiberAreaQuery> readAreaQuery(const Request& r, Response& w) {
  // Refusals come from two steps, reading the parameters and turning them into a query; either
  // one's message goes to the client.
  auto params = parseFiberAreaParams(r);
  if (!params) {
    respondError(w, 400, params.error().Message());
    return std::nullopt;
  }
  auto query = fiberAreaQueryOf(*params);
  if (!query) {
    respondError(w, 400, query.error().Message());
    return std::nullopt;
  }
  return std::move(*query);
}

// One element of the list: id, source, area_type, provider_area_id, name,
// connectivity_status, distance_meters (null when not measured), properties (left
// out when empty), geometry (left out when absent).
void writeFiberAreaJSON(core::JSONWriter& w, const storage::FiberAreaResult& a) {
  w.BeginObject()
      .Field("id", a.ID)
      .Field("source", a.Source)
      .Field("area_type", a.AreaType)
      .Field("provider_area_id", a.ProviderAreaID)
      .Field("name", a.Name)
      .Field("connectivity_status", a.ConnectivityStatus)
      .Field("distance_meters", a.DistanceM);
  // Properties and geometry are already JSON text, so they go in through Raw instead of being
  // written as quoted strings.
  if (!a.Properties.empty()) {
    w.Key("properties").Raw(a.Properties.ToJSON());
  }
  if (a.Geometry) {
    w.Key("geometry").Raw(*a.Geometry);
  }
  w.EndObject();
}

}  // namespace

Response FiberAreaHandler::LookupAreas(Request& r) {
  Response w;
  const auto query = readAreaQuery(r, w);
  // `w` already carries the 400 here.
  if (!query) {
    return w;
  }
  auto areas = store_.QueryFiberAreas(r.ctx, *query);
  if (!areas) {
    logging::WithField("error", areas.error())
        .WithField("lat", query->Lat)
        .WithField("lon", query->Lon)
        .Error("Failed to query fiber areas");
    respondError(w, 500, "failed to query fiber areas");
    return w;
  }
  // Three areas give Total 3 and PageSize 3; no areas give 0 for both, still as page 1 of 1.
  const auto count = static_cast<std::int64_t>(areas->size());
  // One page holding everything, and no backend.
  const models::Meta meta{.Total = count, .Page = 1, .PageSize = count, .TotalPages = 1, .Backend = {}};
  respondEnvelope(
      w,
      [&](core::JSONWriter& out) {
        out.BeginArray();
        for (const auto& a : *areas) {
          writeFiberAreaJSON(out, a);
        }
        out.EndArray();
      },
      &meta);
  return w;
}

Response FiberAreaHandler::StreamAreas(Request& r) {
  Response w;
  // Checked before the stream is set up, so a bad parameter still gets an ordinary 400; after
  // streamedExport the status is fixed at 200.
  auto query = readAreaQuery(r, w);
  if (!query) {
    return w;
  }
  storage::Storage* store = &store_;
  return streamedExport(r.ctx, log_, {.perf = "stream-fiber-areas", .error = "fiber areas"},
                        [store, query = std::move(*query)](const core::Context& ctx, const storage::ByteSink& sink) {
                          // Runs after StreamAreas has returned, which is why the query was moved
                          // into the callback. The storage and the handler's log_ are only
                          // borrowed and must live until the stream ends.
                          return store->StreamFiberAreas(ctx, query, sink);
                        });
}

}  // namespace korvane::handlers
