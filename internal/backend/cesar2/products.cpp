// Products by id and at a node: dark fibre, ethernet and active WDM.
#include <utility>

#include <fmt/format.h>

#include "internal/backend/cesar2/client.hpp"
#include "internal/backend/cesar2/decode.hpp"

namespace korvane::cesar2 {
namespace {

constexpr std::string_view kCurrency = "SEK";

// What every family maps alike: identity, supplier, price, delivery and contract.
template <ProductKind K>
models::Product mapCommon(ProductObject<K>& p, std::string_view type) {
  // Takes p by plain reference but moves the name, product id, dp_mod and conditions out of it.
  // Callers go on to read the codelist entries and flags of the same p, which stay intact; they
  // must not read those four strings again.
  models::Product out;
  out.Backend = std::string(kBackendName);
  out.Type = std::string(type);
  out.BackendID = objectKey(p.dp_otype, p.dp_oid);
  out.Name = std::move(p.product_name);
  out.ProductID = std::move(p.product_id);
  out.DpOid = p.dp_oid;
  out.DpOtype = p.dp_otype;
  out.DpSubtype = p.dp_subtype;
  out.DpMod = std::move(p.dp_mod);
  out.Conditions = std::move(p.conditions);
  // The supplier carries nothing but its BackendID, written in the same form as the BackendID of
  // an organisation, so that the full record can be looked up by it.
  models::Organization supplier;
  supplier.BackendID = std::to_string(p.org_unit_id);
  out.Supplier = std::move(supplier);
  // With product_price 0 and price_per_month 450, Monthly becomes 450; with product_price 1200 it
  // is 1200 whatever price_per_month says. When both are zero, Monthly is zero.
  models::Pricing pricing;
  pricing.OneTime = p.price_connection;
  // The monthly price falls back to price_per_month only when product_price is
  // exactly zero.
  pricing.Monthly = p.product_price != 0 ? p.product_price : p.price_per_month;
  // Installation and the currency are fixed here for every product; neither is read from p.
  pricing.Installation = 0;
  pricing.Currency = std::string(kCurrency);
  out.Pricing = std::move(pricing);
  out.DeliveryDays = parseDeliveryTime(p.delivery_time);
  out.ContractMonths = parseContractTimeToMonths(p.contract_time);
  out.ServiceLevel = getCodelistText(p.service_level);
  return out;
}

}  // namespace

namespace {

// Dark fibre and ethernet: order flags from codelist entries, the connection
// state as CESAR2's display text (not the onnet/offnet words of nodes).
template <ProductKind K>
void mapCodelistFlags(models::Product& out, const ProductObject<K>& p) {
  out.DirectOrder = isCodelistTrue(p.direct_order_product_entry);
  out.Supplied = isCodelistTrue(p.supplied_entry);
  // Available has no source field of its own and mirrors Supplied, here and for WDM.
  out.Available = out.Supplied;
  out.ConnectionState = getCodelistText(p.connection_state);
}

}  // namespace

// mapCommon has to come first, since it builds the result that the later steps add to. Although p
// is an rvalue reference, it is an lvalue by name, so both helpers can bind to it and deduce the
// product kind from its type.
models::Product parseDarkFiberProduct(DarkFiberProduct&& p) {
  auto out = mapCommon(p, models::kProductTypeDarkFiber);
  mapCodelistFlags(out, p);
  out.FiberPolish = getCodelistText(p.polish);
  out.FiberPurpose = getCodelistText(p.purpose);
  out.FiberRedundant = isCodelistTrue(p.redundant_connection);
  out.FiberOTDR = isCodelistTrue(p.otdr_measuring);
  return out;
}

models::Product parseEthernetProduct(EthernetProduct&& p) {
  auto out = mapCommon(p, models::kProductTypeEthernet);
  mapCodelistFlags(out, p);
  // Bandwidth and contact are kept apart for ends A and B, so the two ends of one connection may
  // differ.
  out.EthernetBandwidthA = getCodelistText(p.bandwidth_a);
  out.EthernetBandwidthB = getCodelistText(p.bandwidth_b);
  out.EthernetConnectionType = getCodelistText(p.connection_type);
  out.EthernetContactA = getCodelistText(p.contact_a);
  out.EthernetContactB = getCodelistText(p.contact_b);
  out.EthernetVLAN = getCodelistText(p.vlan);
  return out;
}

// Does not go through mapCodelistFlags, because its flags have another type. As a result
// ConnectionState is not set for WDM products.
models::Product parseWDMProduct(ActiveWDMProduct&& p) {
  auto out = mapCommon(p, models::kProductTypeWDM);
  // Plain integer flags here, where the other families have codelist entries.
  out.DirectOrder = p.direct_order_product_flag == 1;
  // Just the value 1 counts as true; 0 or 2 gives false.
  out.Supplied = p.supplied_flag == 1;
  out.Available = out.Supplied;
  out.WDMCapacity = getCodelistText(p.active_wdm_capacity);
  out.WDMInterface = getCodelistText(p.active_wdm_interface);
  out.WDMType = getCodelistText(p.active_wdm_type);
  // The range limits are turned into integers, while capacity, interface and type stay as codelist
  // text.
  out.WDMRangeMin = parseCodelistValueToInt(p.range_min);
  out.WDMRangeMax = parseCodelistValueToInt(p.range_max);
  return out;
}

namespace {

// Chooses the family's mapper at compile time, so that the two decoders below can be written once
// for all kinds. A new ProductKind needs a branch here, or the function would have no return for
// it.
template <ProductKind K>
models::Product parseProduct(ProductObject<K>&& p) {
  if constexpr (K == ProductKind::DarkFiber) return parseDarkFiberProduct(std::move(p));
  if constexpr (K == ProductKind::Ethernet) return parseEthernetProduct(std::move(p));
  if constexpr (K == ProductKind::ActiveWDM) return parseWDMProduct(std::move(p));
}

}  // namespace

template <ProductKind K>
core::Result<models::Product> decodeProduct(std::string_view body) {
  // The answer for a single product is one wrapper object. When decoding fails, the error is
  // passed on and the partly filled wrapper is dropped, so no half-mapped product gets out.
  ProductWrapper<K> wrapper;
  if (auto st = detail::DecodeInto(body, wrapper); !st) {
    return core::Fail(st.error());
  }
  return parseProduct<K>(std::move(wrapper.product));
}

template <ProductKind K>
core::Result<std::vector<models::Product>> decodeProductsAtNode(std::string_view body) {
  // Same mapping as for a single product, applied to each wrapper in the list. Here the callback
  // returns the product by value, where the one for nodes fills an element in place.
  return decodeList<models::Product, ProductsResponse<K>>(
      body, [](ProductWrapper<K>&& w) { return parseProduct<K>(std::move(w.product)); });
}

// Both decoders are defined in this source file, so they must be instantiated here for each kind
// that other translation units use.
#define KORVANE_CESAR2_PRODUCT_KIND(K)                                       \
  template core::Result<models::Product> decodeProduct<K>(std::string_view); \
  template core::Result<std::vector<models::Product>> decodeProductsAtNode<K>(std::string_view);
KORVANE_CESAR2_PRODUCT_KIND(ProductKind::DarkFiber)
KORVANE_CESAR2_PRODUCT_KIND(ProductKind::Ethernet)
KORVANE_CESAR2_PRODUCT_KIND(ProductKind::ActiveWDM)
#undef KORVANE_CESAR2_PRODUCT_KIND

core::Result<models::Product> Client::GetDarkFiberProductByID(core::Context& ctx, std::int64_t id) {
  // The id fills the single argument of the path pattern. The formatted string is a temporary that
  // lives until fetch returns, so no view of it may be kept beyond the call.
  return fetch(ctx, fmt::format(ProductNames<ProductKind::DarkFiber>::kByID, id),
               &decodeProduct<ProductKind::DarkFiber>);
}

core::Result<models::Product> Client::GetEthernetProductByID(core::Context& ctx, std::int64_t id) {
  return fetch(ctx, fmt::format(ProductNames<ProductKind::Ethernet>::kByID, id), &decodeProduct<ProductKind::Ethernet>);
}

core::Result<models::Product> Client::GetWDMProductByID(core::Context& ctx, std::int64_t id) {
  return fetch(ctx, fmt::format(ProductNames<ProductKind::ActiveWDM>::kByID, id),
               &decodeProduct<ProductKind::ActiveWDM>);
}

core::Result<std::vector<models::Product>> Client::GetDarkFiberProductsAtNode(core::Context& ctx,
                                                                              std::int32_t node_type,
                                                                              std::int64_t node_id) {
  // The pattern gets the node type first and the node id second. Both are integers, so swapping
  // them would still compile and ask for the wrong node.
  return fetch(ctx, fmt::format(ProductNames<ProductKind::DarkFiber>::kAtNode, node_type, node_id),
               &decodeProductsAtNode<ProductKind::DarkFiber>);
}

core::Result<std::vector<models::Product>> Client::GetEthernetProductsAtNode(core::Context& ctx, std::int32_t node_type,
                                                                             std::int64_t node_id) {
  return fetch(ctx, fmt::format(ProductNames<ProductKind::Ethernet>::kAtNode, node_type, node_id),
               &decodeProductsAtNode<ProductKind::Ethernet>);
}

core::Result<std::vector<models::Product>> Client::GetWDMProductsAtNode(core::Context& ctx, std::int32_t node_type,
                                                                        std::int64_t node_id) {
  // The path and the decoder must name the same ProductKind, because the decoder expects that
  // family's wrapper.
  return fetch(ctx, fmt::format(ProductNames<ProductKind::ActiveWDM>::kAtNode, node_type, node_id),
               &decodeProductsAtNode<ProductKind::ActiveWDM>);
}

}  // namespace korvane::cesar2
