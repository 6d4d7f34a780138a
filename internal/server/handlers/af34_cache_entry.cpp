#include "internal/server/handlers/af34_cache_entry.hpp"

#include <cstdint>
#include <vector>

#include "internal/core/record_codec.hpp"
#include "internal/core/time_format.hpp"

namespace korvane::handlers {
namespace {

namespace codec = core::record_codec;

// A row's members in the form the export gives them, where the codec's own
// writing differs.

// An unknown free-fibre count, written as 0.
struct CountOrZero {
  const std::optional<std::int64_t>& count;
};

// The product list: an empty list stays [] (the codec writes it as null).
struct ProductList {
  const std::optional<std::vector<std::string>>& products;
};

// raw_response as written by models::WriteJSON: the compact form, null when empty
// or not valid JSON. The exports read it as jsonb's text, which has a blank after
// every colon and comma, so it is never compact already: compacted in the one pass
// that checks it, where the general writer first checks the whole text in case it
// can copy it unchanged.
struct StoredJSON {
  const std::string& text;
};

template <typename T>
struct EntrySchema;

// The export's key order, which is not the row's: the five twf_o_node_site_id to
// twf_free_pair keys come before twc_max_bandwidth, raw_response after
// cap_basic_county.
template <>
struct EntrySchema<af34CacheEntry> {
  template <typename V, typename E>
  static void Visit(V& v, E& e) {
    const telia::AF34CacheRow& r = e.Row;
    v("street", r.Street);
    v("street_number", r.StreetNumber);
    v("entrance", r.Entrance);
    v("city", r.City);
    v("postal_code", r.PostalCode);
    v("point_id", r.PointID);
    v("twf_connection_point", r.TWFConnectionPoint);
    v("twf_o_node", r.TWFONode);
    v("twf_o_node_fqn", r.TWFONodeFQN);
    v("twf_delivery_normal", r.TWFDeliveryNormal);
    v("twf_delivery_fast", r.TWFDeliveryFast);
    v("twf_fixed_price", r.TWFFixedPrice);
    v("twf_class", r.TWFClass);
    v("twf_capacity_color", r.TWFCapacityColor);
    v("twf_offers", r.TWFOffers);
    v("twf_walkway", r.TWFWalkway);
    v("twf_o_node_site_id", r.TWFONodeSiteID);
    v("twf_distance", r.TWFDistance);
    v("twf_free_single", CountOrZero{r.TWFFreeSingle});
    v("twf_free_pair", CountOrZero{r.TWFFreePair});
    v("twc_max_bandwidth", r.TWCMaxBandwidth);
    v("twc_delivery_time", r.TWCDeliveryTime);
    v("eth_se_max_bandwidth", r.EthSEMaxBandwidth);
    v("eth_se_max_sla", r.EthSEMaxSLA);
    v("eth_se_delivery_time", r.EthSEDeliveryTime);
    v("copper_coverage_area", r.CopperCoverageArea);
    v("copper_line_length", r.CopperLineLength);
    v("copper_cabinet", r.CopperCabinet);
    v("copper_period", r.CopperPeriod);
    v("ipse_max_bandwidth", r.IPSEMaxBandwidth);
    v("coord_x", r.CoordX);
    v("coord_y", r.CoordY);
    v("fiber_area", r.FiberArea);
    v("fiber_area_phase", r.FiberAreaPhase);
    v("fiber_area_products", ProductList{r.FiberAreaProducts});
    v("fiber_area_orderable", r.FiberAreaOrderable);
    v("eth_nordic_max_bandwidth", r.EthNordicMaxBandwidth);
    v("eth_nordic_max_sla", r.EthNordicMaxSLA);
    v("eth_nordic_delivery_time", r.EthNordicDeliveryTime);
    v("cap_basic_max_sla", r.CapBasicMaxSLA);
    v("cap_basic_municipality", r.CapBasicMunicipality);
    v("cap_basic_county", r.CapBasicCounty);
    v("raw_response", StoredJSON{r.RawResponse});
    v("source", r.Source);
    v("imported_at", e.ImportedAt);
    v("updated_at", e.UpdatedAt);
    v("twf_refreshed_at", e.TWFRefreshedAt, codec::kOmit);
  }
};

struct EntryPolicy {
  template <typename T>
  using Keys = EntrySchema<T>;

  static void Write(codec::Writer<EntryPolicy>& w, const CountOrZero& v) { w.Out().Int(v.count.value_or(0)); }

  static void Write(codec::Writer<EntryPolicy>& w, const ProductList& v) {
    if (!v.products) {
      w.Out().Null();
      return;
    }
    w.Out().BeginArray();
    for (const auto& p : *v.products) {
      w.Out().String(p);
    }
    w.Out().EndArray();
  }

  static void Write(codec::Writer<EntryPolicy>& w, const StoredJSON& v) {
    if (v.text.empty()) {
      w.Out().Null();
    } else {
      w.Out().CompactOrNull(v.text);
    }
  }

  // Only kOmit asks, and no member of these forms is listed with it.
  static bool IsEmpty(const CountOrZero&) { return false; }
  static bool IsEmpty(const ProductList&) { return false; }
  static bool IsEmpty(const StoredJSON&) { return false; }
};

}  // namespace

void WriteJSON(core::JSONWriter& w, const af34CacheEntry& v) { codec::Writer<EntryPolicy>(w).Value(v); }

af34CacheEntry cacheEntryFromRow(const telia::AF34CacheRow* row) {
  af34CacheEntry e;
  if (row == nullptr) {
    return e;
  }
  e.Row = *row;
  if (row->TWFRefreshedAt) {
    e.TWFRefreshedAt = core::FormatRFC3339Nano(*row->TWFRefreshedAt);
  }
  return e;
}

}  // namespace korvane::handlers
