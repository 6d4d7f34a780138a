#include "internal/server/handlers/network/network_handler.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "internal/core/text.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/handlers/bounded_json.hpp"
#include "internal/server/handlers/network/network_records.hpp"
#include "internal/server/handlers/respond.hpp"
#include "internal/server/handlers/respond_envelope.hpp"

namespace korvane::handlers {
namespace {

constexpr std::string_view kNoGraph = "network graph not loaded";
constexpr std::string_view kNoStorage = "storage not available";
constexpr std::string_view kZoneSource = "telia_twf";

// The two coordinates of a resolve body. Unknown members are ignored and a missing
// or null coordinate stays 0; anything else that is not a number is refused. The
// body's nesting is bounded before nlohmann builds it.
core::Result<ResolveRequest> decodeResolveRequest(std::string_view body) {
  auto parsed = parseBoundedJSON(body);
  if (!parsed) {
    return core::Fail(std::move(parsed.error()));
  }
  const nlohmann::json& j = *parsed;
  ResolveRequest req;
  if (j.is_null()) {
    return req;
  }
  if (!j.is_object()) {
    return core::Fail(core::Error("the body is not a JSON object"));
  }
  for (auto [key, target] : {std::pair{"lat", &req.Lat}, std::pair{"lon", &req.Lon}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
      continue;
    }
    if (!it->is_number()) {
      return core::Fail(core::Errorf("{}: not a number", key));
    }
    *target = it->get<double>();
  }
  return req;
}

// The transport of a resolved point: from the presence station nearest to the
// point to the zone's access-point station, or the access point itself when it has
// presence.
void resolveTransport(const graph::Graph& g, const ResolveRequest& at, const std::string& access_point,
                      ResolveResponse& out) {
  if (const graph::Node* ap = g.GetNode(access_point); ap != nullptr && ap->HasPresence) {
    out.ServingPresenceNode = access_point;
    out.Path = {access_point};
    return;
  }
  const graph::NearestStation nearest = g.NearestPresenceNode(at.Lat, at.Lon);
  if (nearest.node == nullptr) {
    return;
  }
  out.ServingPresenceNode = nearest.node->StationID;
  auto path = g.ShortestPath(nearest.node->StationID, access_point, graph::kCostMRC);
  if (!path) {
    out.DataQualityNotes = {"No path: " + path.error().Message()};
    return;
  }
  out.Path = std::move(path->Nodes);
  out.PathKm = path->TotalKm;
  out.TransportMRC = path->TotalMRC;
  out.TransportNRC = path->TotalNRC;
  out.DataQualityNotes = std::move(path->QualityNotes);
}

}  // namespace

std::int64_t parseIntParam(const Request& r, std::string_view name, std::int64_t fallback) {
  auto v = core::ParseInt64(r.Query(name));
  return v ? *v : fallback;
}

Response NetworkHandler::ListNodes(Request&) {
  Response w;
  const auto g = currentGraph();
  if (!g) {
    respondError(w, 503, kNoGraph);
    return w;
  }
  const auto nodes = g->AllNodes();
  const models::Meta meta = TotalOnlyMeta(static_cast<std::int64_t>(nodes.size()));
  respondEnvelope(
      w,
      [&](core::JSONWriter& out) {
        out.BeginObject().Key("nodes").BeginArray();
        for (const graph::Node* n : nodes) {
          WriteNodeResponse(out, *n);
        }
        out.EndArray().EndObject();
      },
      &meta);
  return w;
}

Response NetworkHandler::ListEdges(Request&) {
  Response w;
  const auto g = currentGraph();
  if (!g) {
    respondError(w, 503, kNoGraph);
    return w;
  }
  // The graph lists each link once, from the end whose id sorts first.
  const auto edges = g->AllEdges();
  const models::Meta meta = TotalOnlyMeta(static_cast<std::int64_t>(edges.size()));
  respondEnvelope(
      w,
      [&](core::JSONWriter& out) {
        out.BeginObject().Key("edges").BeginArray();
        for (const auto& e : edges) {
          WriteEdgeResponse(out, e);
        }
        out.EndArray().EndObject();
      },
      &meta);
  return w;
}

Response NetworkHandler::Resolve(Request& r) {
  Response w;
  const auto g = currentGraph();
  if (!g) {
    respondError(w, 503, kNoGraph);
    return w;
  }
  if (store_ == nullptr) {
    respondError(w, 503, kNoStorage);
    return w;
  }
  auto req = decodeResolveRequest(r.body);
  if (!req) {
    respondError(w, 400, "invalid JSON: " + req.error().Message());
    return w;
  }
  // 0,0 is what an empty body decodes to; a point on one axis is a real place.
  if (req->Lat == 0 && req->Lon == 0) {
    respondError(w, 400, "lat and lon are required");
    return w;
  }
  auto zone = store_->LookupTWFZone(r.ctx, req->Lat, req->Lon);
  if (!zone) {
    respondError(w, 500, "zone lookup failed");
    return w;
  }
  ResolveResponse out;
  if (*zone) {
    const storage::TWFZone& z = **zone;
    out.ZoneID = z.ProviderAreaID;
    out.ZoneName = z.Name;
    out.ZoneSource = std::string(kZoneSource);
    out.AreaType = z.AreaType;
    if (!z.AccessPointStation.empty()) {
      out.AccessPointStation = z.AccessPointStation;
      resolveTransport(*g, *req, z.AccessPointStation, out);
    }
  }
  respondEnvelope(
      w, [&](core::JSONWriter& o) { WriteJSON(o, out); }, nullptr);
  return w;
}

Response NetworkHandler::ReloadGraph(Request&) {
  Response w;
  if (!reloadFn_) {
    respondError(w, 503, "graph reload not configured");
    return w;
  }
  // A failed load keeps the graph in use; the client is told, not answered
  // "reloaded" with the old counts.
  if (auto st = reloadFn_(); !st) {
    respondError(w, 500, "graph reload failed: " + st.error().Message());
    return w;
  }
  // An empty station table is not a failure: the old graph (if any) stays and its
  // counts are reported.
  const auto g = currentGraph();
  respondEnvelope(
      w,
      [&](core::JSONWriter& out) {
        out.BeginObject().Field("status", "reloaded");
        if (g) {
          out.Field("nodes", static_cast<std::uint64_t>(g->NodeCount()))
              .Field("edges", static_cast<std::uint64_t>(g->EdgeCount()));
        }
        out.EndObject();
      },
      nullptr);
  return w;
}

Response NetworkHandler::StreamTWFZones(Request& r) {
  Response w;
  if (store_ == nullptr) {
    respondError(w, 503, kNoStorage);
    return w;
  }
  w.status = 200;
  w.headers.Set("Content-Type", "application/json");
  w.headers.Set("X-Content-Type-Options", "nosniff");
  // Each write of the stream has the write time-out; the export as a whole has
  // none, so the request's deadline does not cut a long one short.
  w.stream = [store = store_, ctx = r.ctx.WithoutDeadline()](const Response::Writer& write) {
    const storage::StreamResult res = store->StreamTWFZones(ctx, write);
    if (!res.status) {
      logging::WithField("count", res.count).WithField("error", res.status.error()).Error("error streaming TWF zones");
      return false;
    }
    logging::WithField("count", res.count).Info("streamed TWF zones");
    return true;
  };
  return w;
}

}  // namespace korvane::handlers
