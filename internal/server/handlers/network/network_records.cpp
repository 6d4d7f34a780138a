// The JSON forms of the network and catchment endpoints, as key lists walked by the
// shared record codec.
#include "internal/server/handlers/network/network_records.hpp"

#include "internal/core/record_codec.hpp"

namespace korvane::handlers {
namespace {

using core::record_codec::kAlways;
using core::record_codec::kOmit;

// A list written as [] when empty, where the codec writes an empty list as null;
// no list at all is null.
template <typename T>
struct WholeArray {
  // Borrowed: it points into the record being written, so that record must outlive the wrapper.
  // Null means there is no list, while a pointer to a vector of size 0 means an empty one.
  const std::vector<T>* items = nullptr;
};

// Left undefined on purpose of the lookup: a record type without a specialization below fails to
// compile instead of being written in some default form.
template <typename T>
struct NetworkKeys;

// NodeResponse.
template <>
struct NetworkKeys<graph::Node> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("station_id", r.StationID, kAlways);
    v("has_presence", r.HasPresence, kAlways);
    v("node_type", r.NodeType, kAlways);
    v("parent_id", r.ParentStationID, kOmit);
    // A coordinate of 0 is still written for a station, whereas an address further down leaves it
    // out.
    v("lat", r.Lat, kAlways);
    v("lon", r.Lon, kAlways);
    v("rack_nrc", r.RackNRC, kOmit);
    v("rack_mrc", r.RackMRC, kOmit);
    v("trunk_nrc", r.TrunkNRC, kOmit);
    v("trunk_mrc", r.TrunkMRC, kOmit);
    v("villa_trunk_nrc", r.VillaTrunkNRC, kOmit);
    v("villa_trunk_mrc", r.VillaTrunkMRC, kOmit);
    v("power_type", r.PowerType, kOmit);
    v("power_tier", r.PowerTier, kOmit);
    v("provider", r.Provider, kOmit);
    v("telia_instance_id", r.TeliaInstanceID, kOmit);
    v("colo_partner", r.ColoPartner, kOmit);
    v("colo_partner_interest", r.ColoPartnerInterest, kOmit);
  }
};

// EdgeResponse.
template <>
struct NetworkKeys<graph::ExportedEdge> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("source", r.SourceStation, kAlways);
    v("target", r.TargetStation, kAlways);
    v("km", r.Km, kAlways);
    v("mrc", r.MRC, kAlways);
    v("nrc", r.NRC, kAlways);
    v("type", r.EdgeType, kOmit);
    v("comment", r.Comment, kOmit);
    v("is_rented", r.IsRented, kAlways);
  }
};

// When the lookup finds no zone, the handler passes this record as constructed: the six nullable
// keys come out as null and the other five are left out.
template <>
struct NetworkKeys<ResolveResponse> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("zone_id", r.ZoneID, kAlways);
    v("zone_name", r.ZoneName, kAlways);
    v("zone_source", r.ZoneSource, kAlways);
    v("area_type", r.AreaType, kAlways);
    v("access_point_station", r.AccessPointStation, kAlways);
    v("serving_presence_node", r.ServingPresenceNode, kAlways);
    v("path", r.Path, kOmit);
    // An access point that has presence itself gives a path of one station and leaves the distance
    // at 0, so "path" appears without "path_km".
    v("path_km", r.PathKm, kOmit);
    v("transport_mrc", r.TransportMRC, kOmit);
    v("transport_nrc", r.TransportNRC, kOmit);
    v("data_quality_notes", r.DataQualityNotes, kOmit);
  }
};

template <>
struct NetworkKeys<CatchmentColocation> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    // Dereferenced without a test, so a colocation must be built through ToColocation; a
    // default-constructed one holds a null station.
    const graph::Node& s = *r.Station;
    v("rack_nrc", s.RackNRC, kOmit);
    v("rack_mrc", s.RackMRC, kOmit);
    v("trunk_nrc", s.TrunkNRC, kOmit);
    v("trunk_mrc", s.TrunkMRC, kOmit);
    v("villa_trunk_nrc", s.VillaTrunkNRC, kOmit);
    v("villa_trunk_mrc", s.VillaTrunkMRC, kOmit);
  }
};

template <>
struct NetworkKeys<CatchmentTransport> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("presence_node", r.PresenceNode, kAlways);
    // A path found empty is [], unlike an absent one.
    v("path", WholeArray<std::string>{r.Path ? &*r.Path : nullptr}, kAlways);
    // These zeros are written even when no path exists, so 0 km alone does not mean a distance was
    // found. A station whose path search failed shows "path" null, "path_km" 0 and a note with the
    // reason.
    v("path_km", r.PathKm, kAlways);
    v("transport_mrc", r.TransportMRC, kAlways);
    v("transport_nrc", r.TransportNRC, kAlways);
    v("data_quality_notes", r.DataQualityNotes, kOmit);
  }
};

// CatchmentSummaryResponse: the counts without the station id.
template <>
struct NetworkKeys<storage::BulkCatchmentSummary> {
  // The station id is not repeated here, because the records that nest this summary write it
  // themselves. A station without a summary row gets seven zeros.
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("cesar2_total", r.CESAR2Total, kAlways);
    v("cesar2_onnet", r.CESAR2Onnet, kAlways);
    v("cesar2_nearnet", r.CESAR2Nearnet, kAlways);
    v("cesar2_offnet", r.CESAR2Offnet, kAlways);
    v("bff_total", r.BFFTotal, kAlways);
    v("bff_fiber", r.BFFFiber, kAlways);
    v("bff_no_fiber", r.BFFNoFiber, kAlways);
  }
};

// CatchmentAddressResponse.
template <>
struct NetworkKeys<storage::CatchmentAddress> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("source", r.Source, kOmit);
    v("property_designation", r.PropertyDesignation, kOmit);
    v("street", r.Street, kOmit);
    v("street_number", r.StreetNumber, kOmit);
    v("city", r.City, kOmit);
    v("postal_code", r.PostalCode, kOmit);
    v("connection_state", r.ConnectionState, kOmit);
    v("org_id", r.OrgID, kOmit);
    v("point_id", r.PointID, kOmit);
    v("fiber_available", r.FiberAvailable, kOmit);
    v("lat", r.Lat, kOmit);
    v("lon", r.Lon, kOmit);
  }
};

template <>
struct NetworkKeys<CatchmentData> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("station_id", r.StationID, kAlways);
    v("has_presence", r.HasPresence, kAlways);
    v("colocation", r.Colocation, kAlways);
    v("transport", r.Transport, kAlways);
    v("summary", r.Summary, kAlways);
    // The pointer is to a member and so never null: a page past the end gives [], not null.
    v("addresses", WholeArray<storage::CatchmentAddress>{&r.Addresses}, kAlways);
  }
};

template <>
struct NetworkKeys<bulkNodeResponse> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("station_id", r.StationID, kAlways);
    v("has_presence", r.HasPresence, kAlways);
    // A station known only from the summaries has neither this key nor "transport", since no graph
    // node stands behind it.
    v("colocation", r.Colocation, kOmit);
    v("transport", r.Transport, kOmit);
    v("summary", r.Summary, kAlways);
  }
};

// Ties the codec to this file: it supplies the key lists and the handling of WholeArray, which the
// codec does not know.
struct NetworkPolicy {
  template <typename T>
  using Keys = NetworkKeys<T>;
  using Writer = core::record_codec::Writer<NetworkPolicy>;

  template <typename T>
  static void Write(Writer& w, const WholeArray<T>& list) {
    if (list.items == nullptr) {
      w.Out().Null();
      return;
    }
    w.Out().BeginArray();
    for (const auto& item : *list.items) {
      // Going back through the writer lets one function serve both plain strings and address
      // records, the latter by their own key list.
      w.Value(item);
    }
    w.Out().EndArray();
  }

  template <typename T>
  static bool IsEmpty(const WholeArray<T>& list) {
    // Zero items do not count as empty, so a list that exists is kept as [] even under kOmit.
    return list.items == nullptr;
  }
};

}  // namespace

// Keeps the address of the argument without copying, so a temporary node would leave the result
// dangling.
CatchmentColocation ToColocation(const graph::Node& n) { return CatchmentColocation{.Station = &n}; }

// The value goes to the caller's writer at its current position, so a handler can open an array
// and call this once per element.
void WriteNodeResponse(core::JSONWriter& w, const graph::Node& v) { NetworkPolicy::Writer(w).Value(v); }
void WriteEdgeResponse(core::JSONWriter& w, const graph::ExportedEdge& v) { NetworkPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const ResolveResponse& v) { NetworkPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const CatchmentData& v) { NetworkPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const bulkNodeResponse& v) { NetworkPolicy::Writer(w).Value(v); }

}  // namespace korvane::handlers
