#include "internal/server/handlers/network/network_records.hpp"

namespace korvane::handlers {
namespace {

// The writers of members that are left out when empty.
void textIfSet(core::JSONWriter& w, std::string_view key, const std::string& v) {
  if (!v.empty()) {
    w.Field(key, v);
  }
}
void numberIfSet(core::JSONWriter& w, std::string_view key, double v) {
  if (v != 0) {
    w.Field(key, v);
  }
}
void priceIfSet(core::JSONWriter& w, std::string_view key, const std::optional<double>& v) {
  if (v) {
    w.Field(key, *v);
  }
}
void listIfSet(core::JSONWriter& w, std::string_view key, const std::vector<std::string>& v) {
  if (v.empty()) {
    return;
  }
  w.Key(key).BeginArray();
  for (const auto& s : v) {
    w.String(s);
  }
  w.EndArray();
}

}  // namespace

EdgeResponse ToEdgeResponse(const graph::ExportedEdge& e) {
  return EdgeResponse{.Source = e.Source,
                      .Target = e.Target,
                      .Km = e.Km,
                      .MRC = e.MRC,
                      .NRC = e.NRC,
                      .Type = e.Type,
                      .Comment = e.Comment,
                      .IsRented = e.IsRented};
}

CatchmentColocation ToColocation(const graph::Node& n) {
  return CatchmentColocation{.RackNRC = n.RackNRC,
                             .RackMRC = n.RackMRC,
                             .TrunkNRC = n.TrunkNRC,
                             .TrunkMRC = n.TrunkMRC,
                             .VillaTrunkNRC = n.VillaTrunkNRC,
                             .VillaTrunkMRC = n.VillaTrunkMRC};
}

CatchmentSummaryResponse ToSummary(const storage::BulkCatchmentSummary& s) {
  return CatchmentSummaryResponse{.CESAR2Total = s.CESAR2Total,
                                  .CESAR2Onnet = s.CESAR2Onnet,
                                  .CESAR2Nearnet = s.CESAR2Nearnet,
                                  .CESAR2Offnet = s.CESAR2Offnet,
                                  .BFFTotal = s.BFFTotal,
                                  .BFFFiber = s.BFFFiber,
                                  .BFFNoFiber = s.BFFNoFiber};
}

CatchmentAddressResponse ToAddressResponse(const storage::CatchmentAddress& a) {
  return CatchmentAddressResponse{.Source = a.Source,
                                  .PropertyDesignation = a.PropertyDesignation,
                                  .Street = a.Street,
                                  .StreetNumber = a.StreetNumber,
                                  .City = a.City,
                                  .PostalCode = a.PostalCode,
                                  .ConnectionState = a.ConnectionState,
                                  .OrgID = a.OrgID,
                                  .PointID = a.PointID,
                                  .FiberAvailable = a.FiberAvailable,
                                  .Lat = a.Lat,
                                  .Lon = a.Lon};
}

void WriteJSON(core::JSONWriter& w, const graph::Node& v) {
  w.BeginObject().Field("station_id", v.StationID).Field("has_presence", v.HasPresence).Field("node_type", v.NodeType);
  textIfSet(w, "parent_id", v.ParentStationID);
  w.Field("lat", v.Lat).Field("lon", v.Lon);
  priceIfSet(w, "rack_nrc", v.RackNRC);
  priceIfSet(w, "rack_mrc", v.RackMRC);
  priceIfSet(w, "trunk_nrc", v.TrunkNRC);
  priceIfSet(w, "trunk_mrc", v.TrunkMRC);
  priceIfSet(w, "villa_trunk_nrc", v.VillaTrunkNRC);
  priceIfSet(w, "villa_trunk_mrc", v.VillaTrunkMRC);
  textIfSet(w, "power_type", v.PowerType);
  textIfSet(w, "power_tier", v.PowerTier);
  textIfSet(w, "provider", v.Provider);
  textIfSet(w, "telia_instance_id", v.TeliaInstanceID);
  textIfSet(w, "colo_partner", v.ColoPartner);
  textIfSet(w, "colo_partner_interest", v.ColoPartnerInterest);
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const EdgeResponse& v) {
  w.BeginObject()
      .Field("source", v.Source)
      .Field("target", v.Target)
      .Field("km", v.Km)
      .Field("mrc", v.MRC)
      .Field("nrc", v.NRC);
  textIfSet(w, "type", v.Type);
  textIfSet(w, "comment", v.Comment);
  w.Field("is_rented", v.IsRented).EndObject();
}

void WriteJSON(core::JSONWriter& w, const ResolveResponse& v) {
  w.BeginObject()
      .Field("zone_id", v.ZoneID)
      .Field("zone_name", v.ZoneName)
      .Field("zone_source", v.ZoneSource)
      .Field("area_type", v.AreaType)
      .Field("access_point_station", v.AccessPointStation)
      .Field("serving_presence_node", v.ServingPresenceNode);
  listIfSet(w, "path", v.Path);
  numberIfSet(w, "path_km", v.PathKm);
  numberIfSet(w, "transport_mrc", v.TransportMRC);
  numberIfSet(w, "transport_nrc", v.TransportNRC);
  listIfSet(w, "data_quality_notes", v.DataQualityNotes);
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const CatchmentColocation& v) {
  w.BeginObject();
  priceIfSet(w, "rack_nrc", v.RackNRC);
  priceIfSet(w, "rack_mrc", v.RackMRC);
  priceIfSet(w, "trunk_nrc", v.TrunkNRC);
  priceIfSet(w, "trunk_mrc", v.TrunkMRC);
  priceIfSet(w, "villa_trunk_nrc", v.VillaTrunkNRC);
  priceIfSet(w, "villa_trunk_mrc", v.VillaTrunkMRC);
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const CatchmentTransport& v) {
  w.BeginObject().Field("presence_node", v.PresenceNode).Key("path");
  if (v.Path) {
    w.BeginArray();
    for (const auto& id : *v.Path) {
      w.String(id);
    }
    w.EndArray();
  } else {
    w.Null();
  }
  w.Field("path_km", v.PathKm).Field("transport_mrc", v.TransportMRC).Field("transport_nrc", v.TransportNRC);
  listIfSet(w, "data_quality_notes", v.DataQualityNotes);
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const CatchmentSummaryResponse& v) {
  w.BeginObject()
      .Field("cesar2_total", v.CESAR2Total)
      .Field("cesar2_onnet", v.CESAR2Onnet)
      .Field("cesar2_nearnet", v.CESAR2Nearnet)
      .Field("cesar2_offnet", v.CESAR2Offnet)
      .Field("bff_total", v.BFFTotal)
      .Field("bff_fiber", v.BFFFiber)
      .Field("bff_no_fiber", v.BFFNoFiber)
      .EndObject();
}

void WriteJSON(core::JSONWriter& w, const CatchmentAddressResponse& v) {
  w.BeginObject();
  textIfSet(w, "source", v.Source);
  textIfSet(w, "property_designation", v.PropertyDesignation);
  textIfSet(w, "street", v.Street);
  textIfSet(w, "street_number", v.StreetNumber);
  textIfSet(w, "city", v.City);
  textIfSet(w, "postal_code", v.PostalCode);
  textIfSet(w, "connection_state", v.ConnectionState);
  textIfSet(w, "org_id", v.OrgID);
  textIfSet(w, "point_id", v.PointID);
  if (v.FiberAvailable) {
    w.Field("fiber_available", *v.FiberAvailable);
  }
  numberIfSet(w, "lat", v.Lat);
  numberIfSet(w, "lon", v.Lon);
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const CatchmentData& v) {
  w.BeginObject().Field("station_id", v.StationID).Field("has_presence", v.HasPresence).Key("colocation");
  if (v.Colocation) {
    WriteJSON(w, *v.Colocation);
  } else {
    w.Null();
  }
  w.Key("transport");
  if (v.Transport) {
    WriteJSON(w, *v.Transport);
  } else {
    w.Null();
  }
  w.Key("summary");
  WriteJSON(w, v.Summary);
  w.Key("addresses").BeginArray();
  for (const auto& a : v.Addresses) {
    WriteJSON(w, a);
  }
  w.EndArray().EndObject();
}

void WriteJSON(core::JSONWriter& w, const bulkNodeResponse& v) {
  w.BeginObject().Field("station_id", v.StationID).Field("has_presence", v.HasPresence);
  if (v.Colocation) {
    w.Key("colocation");
    WriteJSON(w, *v.Colocation);
  }
  if (v.Transport) {
    w.Key("transport");
    WriteJSON(w, *v.Transport);
  }
  w.Key("summary");
  WriteJSON(w, v.Summary);
  w.EndObject();
}

}  // namespace korvane::handlers
