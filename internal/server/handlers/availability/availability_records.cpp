// The JSON forms of the availability answer, as key lists walked by the shared
// record codec.
#include "internal/server/handlers/availability/availability_records.hpp"

#include "internal/core/record_codec.hpp"

namespace korvane::handlers {
namespace {

using core::record_codec::kOmit;

// A list written as [] when empty, where the codec writes an empty list as null.
template <typename T>
struct EveryItem {
  // Holds a reference, not a copy, so the wrapped vector must outlive the wrapper. The key lists
  // build one as a temporary inside a single `v(...)` call, which keeps it within the life of the
  // record being walked.
  const std::vector<T>& items;
};

// {"data":{"results":[...],"meta":{...}}}
struct AnswerData {
  // Both members refer to the caller's objects, so building the answer copies no results. An
  // AnswerData must not be kept past the call that made it.
  const std::vector<AvailabilityResult>& Results;
  const AvailabilityMeta& Meta;
};
// Exists to give the answer its outer `data` object; it adds no values of its own.
struct Answer {
  AnswerData Data;
};

// Declared without a body on purpose: a record type that has no specialization below fails to
// compile when its key list is used, instead of being written wrongly.
template <typename T>
struct AvailabilityKeys;

// A key list is tied to its record only by hand. A field added to the struct but not listed here
// compiles and is silently missing from the JSON, and renaming a key string changes the API while
// the C++ name stays as it is.
template <>
struct AvailabilityKeys<BMPathInfo> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("feasible", r.Feasible);
    v("reason", r.Reason);
    v("delivery_node", r.DeliveryNode, kOmit);
  }
};

template <>
struct AvailabilityKeys<ProductInfo> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("type", r.Type);
    v("name", r.Name);
    // Listed without kOmit so that a missing price shows as null, which a client can tell apart
    // from a real price of 0.
    v("access_otc", r.AccessOTC);
    v("access_mrc", r.AccessMRC);
    v("currency", r.Currency);
    v("direct_order", r.DirectOrder);
    // For a plain number kOmit drops 0, so an unset term and a term of 0 look the same to the
    // client: the key is absent in both cases.
    v("term_months", r.TermMonths, kOmit);
    v("availability", r.Availability, kOmit);
    v("subtype", r.Subtype, kOmit);
    v("service_level", r.ServiceLevel, kOmit);
    v("contract_months", r.ContractMonths, kOmit);
    v("redundant", r.Redundant, kOmit);
    v("delivery_days", r.DeliveryDays, kOmit);
    v("bm_path", r.BMPath, kOmit);
  }
};

template <>
struct AvailabilityKeys<ConnectionNodeInfo> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("name", r.Name);
    v("property_designation", r.PropertyDesignation, kOmit);
    v("connection_state", r.ConnectionState);
    v("lat", r.Lat);
    v("lon", r.Lon);
  }
};

template <>
struct AvailabilityKeys<NearestNodeInfo> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("name", r.Name);
    v("property_designation", r.PropertyDesignation, kOmit);
    v("connection_state", r.ConnectionState);
    v("match", r.Match);
    // Being an optional, a distance of 0 m is still written and only an unknown one is left out.
    // `dp_oid` below is a plain integer, where 0 itself means absent.
    v("distance_m", r.DistanceM, kOmit);
    v("lat", r.Lat);
    v("lon", r.Lon);
    v("dp_oid", r.DpOid, kOmit);
  }
};

template <>
struct AvailabilityKeys<HubInfo> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("name", r.Name);
    v("dp_oid", r.DpOid, kOmit);
    v("node_role", r.NodeRole);
    v("street", r.Street, kOmit);
    v("postal_code", r.PostalCode, kOmit);
    v("city", r.City, kOmit);
    v("notes", r.Notes, kOmit);
    v("source", r.Source);
  }
};

template <>
struct AvailabilityKeys<AreaInfo> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("name", r.Name);
    v("area_type", r.AreaType);
  }
};

template <>
struct AvailabilityKeys<TransportInfo> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("status", r.Status);
    v("path", r.Path, kOmit);
    v("transport_mrc", r.TransportMRC, kOmit);
    v("transport_otc", r.TransportOTC, kOmit);
  }
};

template <>
struct AvailabilityKeys<AvailZoneInfo> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("name", r.Name);
    v("area_type", r.AreaType);
    v("price_category", r.PriceCategory);
    v("engangsniva", r.Engangsniva);
    v("access_point_station", r.AccessPointStation, kOmit);
    // The optional keeps three answers apart: true, false, and no key at all when nothing is
    // known. A plain bool with kOmit, such as `bff_pending`, would drop false as well.
    v("fiber_available", r.FiberAvailable, kOmit);
  }
};

template <>
struct AvailabilityKeys<LiveConfirmation> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("status", r.Status);
    v("queued_at", r.QueuedAt, kOmit);
  }
};

template <>
struct AvailabilityKeys<ProviderResult> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("provider", r.Provider);
    v("org_id", r.OrgID, kOmit);
    v("confidence", r.Confidence);
    v("queried_at", r.QueriedAt);
    v("connection_node", r.ConnectionNode, kOmit);
    v("nearest_node", r.NearestNode, kOmit);
    v("hub", r.Hub, kOmit);
    v("areas", r.Areas, kOmit);
    // The wrapper turns an empty list into [], so clients can loop over `products` without a null
    // check. `alt_products` is passed bare with kOmit and so disappears when empty.
    v("products", EveryItem<ProductInfo>{r.Products});
    v("alt_products", r.AltProducts, kOmit);
    v("alt_connection_state", r.AltConnectionState, kOmit);
    v("zone", r.Zone, kOmit);
    v("transport", r.Transport, kOmit);
    v("live_confirmation", r.Live, kOmit);
    v("ntp", r.NTP, kOmit);
    v("bff_pending", r.BFFPending, kOmit);
    v("data_source", r.DataSource, kOmit);
    v("telia_reference", r.TeliaReference, kOmit);
    v("delivery_days", r.DeliveryDays, kOmit);
  }
};

template <>
struct AvailabilityKeys<AvailabilityResult> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("ref", r.Ref);
    v("query_type", r.QueryType);
    v("resolved", r.Resolved);
    // Passed bare, so an empty list becomes null. Wrapping it like `products` would change the
    // answer for a query that no provider resolved.
    v("providers", r.Providers);
    v("data_quality_notes", r.DataQualityNotes, kOmit);
  }
};

template <>
struct AvailabilityKeys<AvailabilityMeta> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("total", r.Total);
    v("queued", r.Queued);
  }
};

template <>
struct AvailabilityKeys<AnswerData> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    // Wrapped so that an answer without results carries [] and not null.
    v("results", EveryItem<AvailabilityResult>{r.Results});
    v("meta", r.Meta);
  }
};

template <>
struct AvailabilityKeys<Answer> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("data", r.Data);
  }
};

// The compile-time settings handed to the shared codec: where to find a type's key list, and how
// to write the types that have none, namely times, the NTP status and wrapped lists.
struct AvailabilityPolicy {
  template <typename T>
  using Keys = AvailabilityKeys<T>;
  using Writer = core::record_codec::Writer<AvailabilityPolicy>;

  // Times are written in UTC with up to nine fractional digits.
  static void Write(Writer& w, const core::TimePoint& t) { w.Out().String(core::FormatRFC3339Nano(t)); }

  // The NTP status has its own writer beside it in the Telia state.
  static void Write(Writer& w, const telia::NTPInfo& v) { telia::WriteJSON(w.Out(), v); }

  // Each item goes back through the codec's Value, so records in the list use their own key lists,
  // nested ones included. With no items the loop does nothing and the begin and end calls leave
  // just [].
  template <typename T>
  static void Write(Writer& w, const EveryItem<T>& list) {
    w.Out().BeginArray();
    for (const auto& item : list.items) {
      w.Value(item);
    }
    w.Out().EndArray();
  }

  // Only kOmit asks, and no list of this form is listed with it.
  template <typename T>
  static bool IsEmpty(const EveryItem<T>&) {
    // False means a wrapped list counts as present even with no items, in keeping with its promise
    // to appear as [].
    return false;
  }
};

}  // namespace

// The policy and key lists are private to this source file, so other code writes a single record
// through these overloads. Each puts a short-lived codec writer over the caller's JSONWriter and
// adds to its output.
void WriteJSON(core::JSONWriter& w, const BMPathInfo& v) { AvailabilityPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const ProductInfo& v) { AvailabilityPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const ConnectionNodeInfo& v) { AvailabilityPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const NearestNodeInfo& v) { AvailabilityPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const HubInfo& v) { AvailabilityPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const AreaInfo& v) { AvailabilityPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const TransportInfo& v) { AvailabilityPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const AvailZoneInfo& v) { AvailabilityPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const LiveConfirmation& v) { AvailabilityPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const ProviderResult& v) { AvailabilityPolicy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const AvailabilityResult& v) { AvailabilityPolicy::Writer(w).Value(v); }

void WriteAvailabilityAnswer(core::JSONWriter& w, const std::vector<AvailabilityResult>& results,
                             const AvailabilityMeta& meta) {
  // A large answer is nearly all products; sizing the buffer for them up front
  // spares the copies of growing it step by step.
  std::size_t products = 0;
  // Alternative products are counted too, since they are written with the same key list and take
  // similar room.
  for (const AvailabilityResult& r : results) {
    for (const ProviderResult& p : r.Providers) {
      products += p.Products.size() + p.AltProducts.size();
    }
  }
  // An estimate, not a limit: 1024 for the frame, 1024 per result for everything but products, and
  // 256 per product. Two results with 40 products between them give 1024 + 2048 + 10240 = 13312.
  w.Reserve(1024 + results.size() * 1024 + products * 256);
  // The inner braces fill AnswerData in member order, results before meta. The temporary lives
  // until the end of this statement, which covers the whole write, so its references stay valid.
  AvailabilityPolicy::Writer(w).Value(Answer{{results, meta}});
}

}  // namespace korvane::handlers
