// The catchment endpoints of NetworkHandler: one station's catchment with its two
// address lists paged, and the summary of every station.

#include <algorithm>
#include <limits>

#include "internal/server/handlers/network/network_handler.hpp"
#include "internal/server/handlers/network/network_records.hpp"
#include "internal/server/handlers/respond.hpp"
#include "internal/server/handlers/respond_envelope.hpp"

namespace korvane::handlers {
namespace {

constexpr std::int64_t kDefaultPageSize = 500;
constexpr std::int64_t kMaxPageSize = 5000;

struct CatchmentPage {
  std::int64_t page = 1;
  std::int64_t page_size = kDefaultPageSize;
  std::int64_t offset = 0;
};

CatchmentPage parseCatchmentPage(const Request& r) {
  CatchmentPage p;
  p.page = std::max<std::int64_t>(parseIntParam(r, "page", 1), 1);
  p.page_size = parseIntParam(r, "page_size", kDefaultPageSize);
  if (p.page_size < 1) {
    p.page_size = kDefaultPageSize;
  }
  p.page_size = std::min(p.page_size, kMaxPageSize);
  // A page far past the end must not overflow into a negative offset; the
  // largest offset reads nothing, like any other page past the end.
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  p.offset = p.page - 1 > max / p.page_size ? max : (p.page - 1) * p.page_size;
  return p;
}

CatchmentTransport fromPath(std::string presence, graph::Path&& path) {
  return CatchmentTransport{.PresenceNode = std::move(presence),
                            .Path = std::move(path.Nodes),
                            .PathKm = path.TotalKm,
                            .TransportMRC = path.TotalMRC,
                            .TransportNRC = path.TotalNRC,
                            .DataQualityNotes = std::move(path.QualityNotes)};
}

// The transport of a station without presence and with a known position: the path
// from it to the presence station nearest to it, or that station and why no path
// exists.
std::optional<CatchmentTransport> stationTransport(const graph::Graph& g, const graph::Node& n) {
  if (n.HasPresence || n.Lat == 0 || n.Lon == 0) {
    return std::nullopt;
  }
  const graph::NearestStation nearest = g.NearestPresenceNode(n.Lat, n.Lon);
  if (nearest.node == nullptr) {
    return std::nullopt;
  }
  auto path = g.ShortestPath(n.StationID, nearest.node->StationID, graph::kCostMRC);
  if (!path) {
    return CatchmentTransport{.PresenceNode = nearest.node->StationID,
                              .DataQualityNotes = {"No path: " + path.error().Message()}};
  }
  return fromPath(nearest.node->StationID, std::move(*path));
}

// The transport of a station in the all-stations summary: a path from the presence
// station nearest to it, only when one exists, without notes. Unlike the single
// station's catchment there is no test for a position of 0,0 here.
std::optional<CatchmentTransport> summaryTransport(const graph::Graph& g, const graph::Node& n) {
  if (n.HasPresence) {
    return std::nullopt;
  }
  const graph::NearestStation nearest = g.NearestPresenceNode(n.Lat, n.Lon);
  if (nearest.node == nullptr) {
    return std::nullopt;
  }
  auto path = g.ShortestPath(nearest.node->StationID, n.StationID, graph::kCostMRC);
  if (!path) {
    return std::nullopt;
  }
  CatchmentTransport t = fromPath(nearest.node->StationID, std::move(*path));
  t.DataQualityNotes.clear();
  return t;
}

}  // namespace

Response NetworkHandler::HandleNodeCatchment(Request& r) {
  Response w;
  const auto g = currentGraph();
  if (!g) {
    respondError(w, 503, "network graph not loaded");
    return w;
  }
  if (store_ == nullptr) {
    respondError(w, 503, "storage not available");
    return w;
  }
  const std::string station(r.PathValue("station_id"));
  if (station.empty()) {
    respondError(w, 400, "station_id is required");
    return w;
  }
  const CatchmentPage page = parseCatchmentPage(r);

  CatchmentData data{.StationID = station};
  if (const graph::Node* n = g->GetNode(station); n != nullptr) {
    data.HasPresence = n->HasPresence;
    data.Colocation = ToColocation(*n);
    data.Transport = stationTransport(*g, *n);
  }

  auto cesar2_count = store_->GetCESAR2CatchmentCount(r.ctx, station);
  if (!cesar2_count) {
    respondError(w, 500, "CESAR2 count failed: " + cesar2_count.error().Message());
    return w;
  }
  data.Summary.CESAR2Total = cesar2_count->Total;
  data.Summary.CESAR2Onnet = cesar2_count->Onnet;
  data.Summary.CESAR2Nearnet = cesar2_count->Nearnet;
  data.Summary.CESAR2Offnet = cesar2_count->Offnet;
  auto cesar2 = store_->GetCESAR2CatchmentAddresses(r.ctx, station, page.page_size, page.offset);
  if (!cesar2) {
    respondError(w, 500, "CESAR2 addresses failed: " + cesar2.error().Message());
    return w;
  }
  auto bff_count = store_->GetBFFCatchmentCount(r.ctx, station);
  if (!bff_count) {
    respondError(w, 500, "BFF count failed: " + bff_count.error().Message());
    return w;
  }
  data.Summary.BFFTotal = bff_count->Total;
  data.Summary.BFFFiber = bff_count->WithFiber;
  data.Summary.BFFNoFiber = bff_count->WithoutFiber;
  auto bff = store_->GetBFFCatchmentAddresses(r.ctx, station, page.page_size, page.offset);
  if (!bff) {
    respondError(w, 500, "BFF addresses failed: " + bff.error().Message());
    return w;
  }
  // Each list is paged on its own with the same limit and offset; the page count
  // comes from the sum of both totals.
  data.Addresses.reserve(cesar2->size() + bff->size());
  for (auto& a : *cesar2) {
    data.Addresses.push_back(std::move(a));
  }
  for (auto& a : *bff) {
    data.Addresses.push_back(std::move(a));
  }

  const std::int64_t total = data.Summary.CESAR2Total + data.Summary.BFFTotal;
  const models::Meta meta{.Total = total,
                          .Page = page.page,
                          .PageSize = page.page_size,
                          .TotalPages = total == 0 ? 0 : (total + page.page_size - 1) / page.page_size};
  respondEnvelope(
      w, [&](core::JSONWriter& out) { WriteJSON(out, data); }, &meta);
  return w;
}

Response NetworkHandler::HandleAllCatchments(Request& r) {
  Response w;
  if (store_ == nullptr) {
    respondError(w, 503, "storage not available");
    return w;
  }
  auto summaries = store_->GetAllCatchmentSummaries(r.ctx);
  if (!summaries) {
    respondError(w, 500, "catchment query failed: " + summaries.error().Message());
    return w;
  }
  // Without a graph the summaries alone answer.
  const auto g = currentGraph();
  const auto summaryOf = [&](const std::string& id) {
    auto it = summaries->find(id);
    return it == summaries->end() ? storage::BulkCatchmentSummary{} : it->second;
  };

  std::vector<bulkNodeResponse> list;
  if (g) {
    const auto nodes = g->AllNodes();
    list.reserve(nodes.size() + summaries->size());
    for (const graph::Node* n : nodes) {
      list.push_back(bulkNodeResponse{.StationID = n->StationID,
                                      .HasPresence = n->HasPresence,
                                      .Colocation = ToColocation(*n),
                                      .Transport = summaryTransport(*g, *n),
                                      .Summary = summaryOf(n->StationID)});
    }
  }
  // Then the stations that only the summaries know, each once.
  for (const auto& [id, s] : *summaries) {
    if (g && g->GetNode(id) != nullptr) {
      continue;
    }
    list.push_back(bulkNodeResponse{.StationID = id, .Summary = s});
  }

  const models::Meta meta = TotalOnlyMeta(static_cast<std::int64_t>(list.size()));
  respondEnvelope(
      w,
      [&](core::JSONWriter& out) {
        out.BeginObject().Key("catchments").BeginArray();
        for (const auto& item : list) {
          WriteJSON(out, item);
        }
        out.EndArray().EndObject();
      },
      &meta);
  return w;
}

}  // namespace korvane::handlers
