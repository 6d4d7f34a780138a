/*
 * Writes an AF34 cache entry as one JSON object and fills such an entry from a cache row held in
 * memory. The writer puts out most fields as they are and treats the product list, the stored
 * document and the refresh time apart, because these can be absent. The row conversion keeps
 * absence where the entry has a form for it and falls back to a default elsewhere, so the two
 * functions must agree on what an unset field means.
 */
#include "internal/server/handlers/cache_admin/af34_cache_entry.hpp"

#include "internal/core/time_format.hpp"
#include "internal/models/json.hpp"

namespace korvane::handlers {
namespace {

// raw_response as written by models::WriteJSON: the compact form, null when empty
// or not valid JSON. The exports read it as jsonb's text, which has a blank after
// every colon and comma, so it is never compact already: compacted in the one pass
// that checks it, where the general writer first checks the whole text in case it
// can copy it unchanged.
void writeStoredJSON(core::JSONWriter& w, const models::RawJSON& raw) {
  // An empty text is no JSON document, so null is written without trying to parse it.
  if (raw.empty()) {
    w.Null();
  } else {
    // Text that turns out not to be valid JSON also ends as null, so one bad stored document does
    // not spoil the object around it.
    w.CompactOrNull(raw.text);
  }
}

}  // namespace

// The order of the calls is the order of the keys in the output, so moving a call changes what
// clients read. Keys written with Key need exactly one value after them before the next key.
void WriteJSON(core::JSONWriter& w, const af34CacheEntry& v) {
  w.BeginObject();
  w.Field("street", v.Street)
      .Field("street_number", v.StreetNumber)
      .Field("entrance", v.Entrance)
      .Field("city", v.City)
      .Field("postal_code", v.PostalCode)
      .Field("point_id", v.PointID)
      .Field("twf_connection_point", v.TWFConnectionPoint)
      .Field("twf_o_node", v.TWFONode)
      .Field("twf_o_node_fqn", v.TWFONodeFQN)
      .Field("twf_delivery_normal", v.TWFDeliveryNormal)
      .Field("twf_delivery_fast", v.TWFDeliveryFast)
      .Field("twf_fixed_price", v.TWFFixedPrice)
      .Field("twf_class", v.TWFClass)
      .Field("twf_capacity_color", v.TWFCapacityColor)
      .Field("twf_offers", v.TWFOffers)
      .Field("twf_walkway", v.TWFWalkway)
      .Field("twf_o_node_site_id", v.TWFONodeSiteID)
      .Field("twf_distance", v.TWFDistance)
      .Field("twf_free_single", v.TWFFreeSingle)
      .Field("twf_free_pair", v.TWFFreePair)
      .Field("twc_max_bandwidth", v.TWCMaxBandwidth)
      .Field("twc_delivery_time", v.TWCDeliveryTime)
      .Field("eth_se_max_bandwidth", v.EthSEMaxBandwidth)
      .Field("eth_se_max_sla", v.EthSEMaxSLA)
      .Field("eth_se_delivery_time", v.EthSEDeliveryTime)
      .Field("copper_coverage_area", v.CopperCoverageArea)
      .Field("copper_line_length", v.CopperLineLength)
      .Field("copper_cabinet", v.CopperCabinet)
      .Field("copper_period", v.CopperPeriod)
      .Field("ipse_max_bandwidth", v.IPSEMaxBandwidth)
      .Field("coord_x", v.CoordX)
      .Field("coord_y", v.CoordY)
      .Field("fiber_area", v.FiberArea)
      .Field("fiber_area_phase", v.FiberAreaPhase);
  w.Key("fiber_area_products");
  // An absent list and an empty one stay apart here: no list gives null, a list without products
  // gives [].
  if (v.FiberAreaProducts) {
    w.BeginArray();
    for (const auto& p : *v.FiberAreaProducts) {
      w.String(p);
    }
    w.EndArray();
  } else {
    w.Null();
  }
  w.Field("fiber_area_orderable", v.FiberAreaOrderable)
      .Field("eth_nordic_max_bandwidth", v.EthNordicMaxBandwidth)
      .Field("eth_nordic_max_sla", v.EthNordicMaxSLA)
      .Field("eth_nordic_delivery_time", v.EthNordicDeliveryTime)
      .Field("cap_basic_max_sla", v.CapBasicMaxSLA)
      .Field("cap_basic_municipality", v.CapBasicMunicipality)
      .Field("cap_basic_county", v.CapBasicCounty);
  w.Key("raw_response");
  // The key is already out, so writeStoredJSON has to write a value on both of its paths, null
  // included.
  writeStoredJSON(w, v.RawResponse);
  w.Field("source", v.Source)
      .Field("imported_at", v.ImportedAt)
      .Field("updated_at", v.UpdatedAt);
  // The key is written inside the condition, so an entry that was never refreshed has no
  // twf_refreshed_at at all instead of a null.
  if (v.TWFRefreshedAt) {
    w.Field("twf_refreshed_at", *v.TWFRefreshedAt);
  }
  w.EndObject();
}

af34CacheEntry cacheEntryFromRow(const telia::AF34CacheRow* row) {
  af34CacheEntry e;
  // Callers may pass the result of a lookup that found nothing; the entry then keeps its member
  // defaults, among them the zero time for the two required times.
  if (row == nullptr) {
    return e;
  }
  const telia::AF34CacheRow& r = *row;
  e.Street = r.Street;
  e.StreetNumber = r.StreetNumber;
  e.Entrance = r.Entrance;
  e.City = r.City;
  e.PostalCode = r.PostalCode;
  e.PointID = r.PointID;
  e.TWFConnectionPoint = r.TWFConnectionPoint;
  e.TWFONode = r.TWFONode;
  e.TWFONodeFQN = r.TWFONodeFQN;
  e.TWFDeliveryNormal = r.TWFDeliveryNormal;
  e.TWFDeliveryFast = r.TWFDeliveryFast;
  e.TWFFixedPrice = r.TWFFixedPrice;
  e.TWFClass = r.TWFClass;
  e.TWFCapacityColor = r.TWFCapacityColor;
  e.TWFOffers = r.TWFOffers;
  e.TWFWalkway = r.TWFWalkway;
  e.TWFONodeSiteID = r.TWFONodeSiteID;
  e.TWFDistance = r.TWFDistance;
  // The entry has no form for an unknown count, so after this an unknown number of free fibres and
  // a true 0 look the same to the reader.
  e.TWFFreeSingle = r.TWFFreeSingle.value_or(0);
  e.TWFFreePair = r.TWFFreePair.value_or(0);
  e.TWCMaxBandwidth = r.TWCMaxBandwidth;
  e.TWCDeliveryTime = r.TWCDeliveryTime;
  e.EthSEMaxBandwidth = r.EthSEMaxBandwidth;
  e.EthSEMaxSLA = r.EthSEMaxSLA;
  e.EthSEDeliveryTime = r.EthSEDeliveryTime;
  e.CopperCoverageArea = r.CopperCoverageArea;
  e.CopperLineLength = r.CopperLineLength;
  e.CopperCabinet = r.CopperCabinet;
  e.CopperPeriod = r.CopperPeriod;
  e.IPSEMaxBandwidth = r.IPSEMaxBandwidth;
  e.CoordX = r.CoordX;
  e.CoordY = r.CoordY;
  e.FiberArea = r.FiberArea;
  e.FiberAreaPhase = r.FiberAreaPhase;
  // Copied as an optional, so a row without a product list keeps that state and WriteJSON gives
  // null for it.
  e.FiberAreaProducts = r.FiberAreaProducts;
  e.FiberAreaOrderable = r.FiberAreaOrderable;
  e.EthNordicMaxBandwidth = r.EthNordicMaxBandwidth;
  e.EthNordicMaxSLA = r.EthNordicMaxSLA;
  e.EthNordicDeliveryTime = r.EthNordicDeliveryTime;
  e.CapBasicMaxSLA = r.CapBasicMaxSLA;
  e.CapBasicMunicipality = r.CapBasicMunicipality;
  e.CapBasicCounty = r.CapBasicCounty;
  // The text is wrapped without a check; whether it is valid JSON is found out when WriteJSON
  // compacts it.
  e.RawResponse = models::RawJSON{r.RawResponse};
  e.Source = r.Source;
  // Without a refresh time the optional stays unset, which is what makes WriteJSON leave the key
  // out.
  if (r.TWFRefreshedAt) {
    e.TWFRefreshedAt = core::FormatRFC3339Nano(*r.TWFRefreshedAt);
  }
  return e;
}

}  // namespace korvane::handlers
