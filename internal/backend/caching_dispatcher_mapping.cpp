/*
 * Builds domain nodes and products from cached rows, mostly field by field, and leaves services,
 * address and pricing absent when the row holds nothing that counts for them. A node's
 * NearestANodes are stored as JSON text, which is mended, parsed and then read element by element
 * through the extract functions. Those share findKey to look a value up and warnMismatch to log a
 * value of the wrong kind, so an odd field turns into a zero value and the rest of the record
 * survives. Nothing is kept between calls.
 */
#include "internal/backend/caching_dispatcher_mapping.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "internal/core/json_input.hpp"
#include "internal/models/string_types.hpp"

namespace korvane::backend::detail {
namespace {

// The number as a 64-bit integer; doubles truncate toward zero (and give 0 when
// no 64-bit integer holds them).
std::optional<std::int64_t> numberOf(const nlohmann::json& v) {
  if (v.is_number_integer()) {
    return v.is_number_unsigned() ? static_cast<std::int64_t>(v.get<std::uint64_t>()) : v.get<std::int64_t>();
  }
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up here as 0. The bound lies just under 2^63, since casting a double outside the 64-bit
    // range is undefined. For example, -2.7 is cut to -2 above and passes.
    if (!(std::fabs(d) < 9.2e18)) {
      return 0;
    }
    return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

void warnMismatch(const logging::Entry& entry, std::string_view key, const nlohmann::json& value,
                  std::string_view expected) {
  // The chain below consumes the entry it is called on, so it works on a copy; the caller goes on
  // using its own entry for further fields.
  logging::Entry e = entry;
  std::move(e)
      .WithField("key", std::string(key))
      .WithField("actual_type", std::string(value.type_name()))
      .WithField("expected_type", std::string(expected))
      .Warn("type mismatch in properties");
}

// The pointer refers into `object` and is valid only as long as that is. A key holding JSON null
// is found like any other, so the callers warn about it instead of treating it as missing.
const nlohmann::json* findKey(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) {
    return nullptr;
  }
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

std::int64_t extractNumber(const nlohmann::json& object, std::string_view key, const logging::Entry& entry) {
  const nlohmann::json* v = findKey(object, key);
  if (v == nullptr) {
    return 0;
  }
  if (auto n = numberOf(*v)) {
    return *n;
  }
  // Booleans and numeric strings land here too: true or "12" gives 0 with a warning, not 1 or 12.
  warnMismatch(entry, key, *v, "number");
  return 0;
}

}  // namespace

std::string extractStringField(const nlohmann::json& object, std::string_view key, const logging::Entry& entry) {
  const nlohmann::json* v = findKey(object, key);
  if (v == nullptr) {
    return "";
  }
  if (v->is_string()) {
    return v->get<std::string>();
  }
  warnMismatch(entry, key, *v, "string");
  return "";
}

std::int32_t extractInt32Field(const nlohmann::json& object, std::string_view key, const logging::Entry& entry) {
  return static_cast<std::int32_t>(extractNumber(object, key, entry));
}

std::int64_t extractInt64Field(const nlohmann::json& object, std::string_view key, const logging::Entry& entry) {
  return extractNumber(object, key, entry);
}

models::Node cachedNodeToModel(const ent::CachedNode& row, bool connection_state_set) {
  models::Node n;
  n.Backend = row.Backend;
  n.BackendID = row.BackendID;
  n.Type = row.NodeType;
  n.Name = row.Name;
  n.DpOid = row.DpOid;
  n.DpOtype = row.DpOtype;
  n.DpSubtype = row.DpSubtype;
  n.ObjID = row.ObjID;
  n.Northing = row.Northing;
  n.Easting = row.Easting;
  n.PropertyDesignation = row.PropertyDesignation;
  n.PropertyType = row.PropertyType;
  n.Remark = row.Remark;
  n.ClosestParentNode = row.ClosestParentNode;
  n.Supplier.BackendID = row.OrgBackendID;
  // The writer stores 0 for "onnet", so without the flag a NULL state, read as 0, would pass for
  // that state.
  n.ConnectionState = connection_state_set ? std::string(models::ConnectionStateName(row.ConnectionState)) : "unknown";
  if (row.HasDarkFiber || row.HasEthernet || row.HasWdm || row.HasSiteAccess || row.HasPower || row.HasRedundancy ||
      row.HasPipeAndDuct || row.HasPole) {
    // Filled by position with eight bools, so a swapped pair would still compile; keep the order
    // that serviceBits uses when writing.
    n.Services = models::NodeServices{row.HasDarkFiber, row.HasEthernet,   row.HasWdm,         row.HasSiteAccess,
                                      row.HasPower,     row.HasRedundancy, row.HasPipeAndDuct, row.HasPole};
  }
  if (!row.NearestANodes.empty()) {
    // Stored by our own writer, but read defensively: anything unreadable gives no
    // references rather than a failed read.
    const nlohmann::json list =
        nlohmann::json::parse(core::MendJSONText(row.NearestANodes.text).Text(), nullptr, false);
    // The parse above runs with exceptions turned off, so unreadable text gives a discarded value.
    // That is no array, and the node keeps an empty list.
    if (list.is_array()) {
      const logging::Entry entry = logging::WithFields(
          {{"component", std::string("caching_dispatcher")}, {"func", std::string("cachedNodeToModel")}});
      for (const auto& object : list) {
        if (!object.is_object()) continue;
        // The keys are those nearestANodesJSON writes. An element lacking one of them is still
        // added, with 0 or an empty name in its place.
        n.NearestANodes.push_back(models::NodeRef{extractInt32Field(object, "dp_otype", entry),
                                                  extractInt64Field(object, "dp_oid", entry),
                                                  extractStringField(object, "name", entry)});
      }
    }
  }
  if (!row.Street.empty()) {
    models::Address a;
    a.Street = row.Street;
    a.PostalCode = row.PostalCode;
    a.City = row.City;
    a.County = row.County;
    a.Country = row.Country;
    n.Address = a;
  }
  return n;
}

models::Product cachedProductToModel(const ent::CachedProduct& row) {
  models::Product p;
  p.Backend = row.Backend;
  p.BackendID = row.BackendID;
  p.Name = row.Name;
  p.ProductID = row.ProductID;
  p.Type = row.ProductType;
  p.DpOid = row.DpOid;
  p.DpOtype = row.DpOtype;
  p.DpSubtype = row.DpSubtype;
  p.DpMod = row.DpMod;
  p.DeliveryDays = row.DeliveryDays;
  p.ContractMonths = row.ContractMonths;
  p.Available = row.Available;
  p.DirectOrder = row.DirectOrder;
  p.Supplied = row.Supplied;
  p.ConnectionState = row.ConnectionState;
  p.Conditions = row.Conditions;
  p.ServiceLevel = row.ServiceLevel;
  p.FiberPolish = row.FiberPolish;
  p.FiberPurpose = row.FiberPurpose;
  p.FiberRedundant = row.FiberRedundant;
  p.FiberOTDR = row.FiberOtdr;
  p.EthernetBandwidthA = row.EthernetBandwidthA;
  p.EthernetBandwidthB = row.EthernetBandwidthB;
  p.EthernetConnectionType = row.EthernetConnectionType;
  p.EthernetContactA = row.EthernetContactA;
  p.EthernetContactB = row.EthernetContactB;
  p.EthernetVLAN = row.EthernetVlan;
  p.WDMCapacity = row.WdmCapacity;
  p.WDMInterface = row.WdmInterface;
  p.WDMType = row.WdmType;
  p.WDMRangeMin = row.WdmRangeMin;
  p.WDMRangeMax = row.WdmRangeMax;
  models::Organization supplier;
  // The row holds only the organisation's id, so the other supplier fields keep their defaults.
  supplier.BackendID = row.OrgBackendID;
  p.Supplier = supplier;
  // One price is enough: 0 once and 49 a month gives pricing. With both at 0 the row's currency is
  // dropped as well.
  if (row.PriceOnetime > 0 || row.PriceMonthly > 0) {
    p.Pricing = models::Pricing{row.PriceOnetime, row.PriceMonthly, 0, row.Currency};
  }
  return p;
}

}  // namespace korvane::backend::detail
