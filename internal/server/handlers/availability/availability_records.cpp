#include "internal/server/handlers/availability/availability_records.hpp"

namespace korvane::handlers {
namespace {

// Times are written in UTC with up to nine fractional digits.
std::string timeText(core::TimePoint t) { return core::FormatRFC3339Nano(t); }

void stringIfSet(core::JSONWriter& w, std::string_view key, const std::string& v) {
  if (!v.empty()) {
    w.Field(key, v);
  }
}

void intIfSet(core::JSONWriter& w, std::string_view key, std::int64_t v) {
  if (v != 0) {
    w.Field(key, v);
  }
}

template <typename T>
void objectIfSet(core::JSONWriter& w, std::string_view key, const std::optional<T>& v) {
  if (v) {
    w.Key(key);
    WriteJSON(w, *v);
  }
}

template <typename T>
void array(core::JSONWriter& w, std::string_view key, const std::vector<T>& items) {
  w.Key(key).BeginArray();
  for (const auto& item : items) {
    if constexpr (std::is_same_v<T, std::string>) {
      w.String(item);
    } else {
      WriteJSON(w, item);
    }
  }
  w.EndArray();
}

template <typename T>
void arrayIfSet(core::JSONWriter& w, std::string_view key, const std::vector<T>& items) {
  if (!items.empty()) {
    array(w, key, items);
  }
}

}  // namespace

void WriteJSON(core::JSONWriter& w, const BMPathInfo& v) {
  w.BeginObject().Field("feasible", v.Feasible).Field("reason", v.Reason);
  stringIfSet(w, "delivery_node", v.DeliveryNode);
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const ProductInfo& v) {
  w.BeginObject()
      .Field("type", v.Type)
      .Field("name", v.Name)
      .Field("access_otc", v.AccessOTC)
      .Field("access_mrc", v.AccessMRC)
      .Field("currency", v.Currency)
      .Field("direct_order", v.DirectOrder);
  intIfSet(w, "term_months", v.TermMonths);
  stringIfSet(w, "availability", v.Availability);
  stringIfSet(w, "subtype", v.Subtype);
  stringIfSet(w, "service_level", v.ServiceLevel);
  intIfSet(w, "contract_months", v.ContractMonths);
  if (v.Redundant) {
    w.Field("redundant", true);
  }
  intIfSet(w, "delivery_days", v.DeliveryDays);
  objectIfSet(w, "bm_path", v.BMPath);
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const ConnectionNodeInfo& v) {
  w.BeginObject().Field("name", v.Name);
  stringIfSet(w, "property_designation", v.PropertyDesignation);
  w.Field("connection_state", v.ConnectionState).Field("lat", v.Lat).Field("lon", v.Lon).EndObject();
}

void WriteJSON(core::JSONWriter& w, const NearestNodeInfo& v) {
  w.BeginObject().Field("name", v.Name);
  stringIfSet(w, "property_designation", v.PropertyDesignation);
  w.Field("connection_state", v.ConnectionState).Field("match", v.Match);
  if (v.DistanceM) {
    w.Field("distance_m", *v.DistanceM);
  }
  w.Field("lat", v.Lat).Field("lon", v.Lon);
  intIfSet(w, "dp_oid", v.DpOid);
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const HubInfo& v) {
  w.BeginObject().Field("name", v.Name);
  intIfSet(w, "dp_oid", v.DpOid);
  w.Field("node_role", v.NodeRole);
  stringIfSet(w, "street", v.Street);
  stringIfSet(w, "postal_code", v.PostalCode);
  stringIfSet(w, "city", v.City);
  stringIfSet(w, "notes", v.Notes);
  w.Field("source", v.Source).EndObject();
}

void WriteJSON(core::JSONWriter& w, const AreaInfo& v) {
  w.BeginObject().Field("name", v.Name).Field("area_type", v.AreaType).EndObject();
}

void WriteJSON(core::JSONWriter& w, const TransportInfo& v) {
  w.BeginObject().Field("status", v.Status);
  arrayIfSet(w, "path", v.Path);
  if (v.TransportMRC) {
    w.Field("transport_mrc", *v.TransportMRC);
  }
  if (v.TransportOTC) {
    w.Field("transport_otc", *v.TransportOTC);
  }
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const AvailZoneInfo& v) {
  w.BeginObject()
      .Field("name", v.Name)
      .Field("area_type", v.AreaType)
      .Field("price_category", v.PriceCategory)
      .Field("engangsniva", v.Engangsniva);
  stringIfSet(w, "access_point_station", v.AccessPointStation);
  if (v.FiberAvailable) {
    w.Field("fiber_available", *v.FiberAvailable);
  }
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const LiveConfirmation& v) {
  w.BeginObject().Field("status", v.Status);
  if (v.QueuedAt) {
    w.Field("queued_at", timeText(*v.QueuedAt));
  }
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const ProviderResult& v) {
  w.BeginObject().Field("provider", v.Provider);
  stringIfSet(w, "org_id", v.OrgID);
  w.Field("confidence", v.Confidence).Key("queried_at");
  if (v.QueriedAt) {
    w.String(timeText(*v.QueriedAt));
  } else {
    w.Null();
  }
  objectIfSet(w, "connection_node", v.ConnectionNode);
  objectIfSet(w, "nearest_node", v.NearestNode);
  objectIfSet(w, "hub", v.Hub);
  arrayIfSet(w, "areas", v.Areas);
  array(w, "products", v.Products);
  arrayIfSet(w, "alt_products", v.AltProducts);
  stringIfSet(w, "alt_connection_state", v.AltConnectionState);
  objectIfSet(w, "zone", v.Zone);
  objectIfSet(w, "transport", v.Transport);
  objectIfSet(w, "live_confirmation", v.Live);
  objectIfSet(w, "ntp", v.NTP);
  if (v.BFFPending) {
    w.Field("bff_pending", true);
  }
  stringIfSet(w, "data_source", v.DataSource);
  stringIfSet(w, "telia_reference", v.TeliaReference);
  intIfSet(w, "delivery_days", v.DeliveryDays);
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const AvailabilityResult& v) {
  w.BeginObject().Field("ref", v.Ref).Field("query_type", v.QueryType).Field("resolved", v.Resolved);
  if (v.Providers.empty()) {
    w.Key("providers").Null();
  } else {
    array(w, "providers", v.Providers);
  }
  arrayIfSet(w, "data_quality_notes", v.DataQualityNotes);
  w.EndObject();
}

void WriteAvailabilityAnswer(core::JSONWriter& w, const std::vector<AvailabilityResult>& results,
                             const AvailabilityMeta& meta) {
  // A large answer is nearly all products; sizing the buffer for them up front
  // spares the copies of growing it step by step.
  std::size_t products = 0;
  for (const AvailabilityResult& r : results) {
    for (const ProviderResult& p : r.Providers) {
      products += p.Products.size() + p.AltProducts.size();
    }
  }
  w.Reserve(1024 + results.size() * 1024 + products * 256);
  w.BeginObject().Key("data").BeginObject();
  array(w, "results", results);
  w.Key("meta").BeginObject().Field("total", meta.Total).Field("queued", meta.Queued).EndObject();
  w.EndObject().EndObject();
}

}  // namespace korvane::handlers
