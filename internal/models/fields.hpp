/*
 * Ties the members of each record to JSON keys through specialisations of one template, whose
 * Visit hands the fields one after another to a visitor. Nothing is encoded or decoded here: the
 * visitor decides what to do with a key, a member and a rule. A nested record is passed on as one
 * member, so its keys are not mixed with those of its parent. Because the record's type is a
 * template parameter of Visit, one body serves const and mutable records alike. The macro at the
 * end lists the record types, so that code can be instantiated for each.
 */
#pragma once
// Module-internal: the one list of JSON keys per record, in declaration order, with
// the rule for writing each. The record codec (internal/core/record_codec.hpp) walks
// these lists both to write and to read, so a key can never be written under one
// name and read under another.
//
// Schema<T>::Visit(v, record) calls v(key, member, rule) once per field; `record`
// is const for the encoder and mutable for the decoder.

#include <string_view>

#include "internal/core/record_codec.hpp"
#include "internal/models/area.hpp"
#include "internal/models/envelope.hpp"
#include "internal/models/node.hpp"
#include "internal/models/order.hpp"
#include "internal/models/organization.hpp"
#include "internal/models/product.hpp"
#include "internal/models/search_result.hpp"
#include "internal/models/telia.hpp"

namespace korvane::models::detail {

using core::record_codec::kAlways;
using core::record_codec::kOmit;

// Declared without a definition, so using a type that has no specialisation fails to compile. A
// new record needs a specialisation and an entry in the macro at the end; a new member needs its
// own v call, or the visitor does not see it. kAlways keeps a key present even for an empty value,
// while kOmit allows it to be left out.
template <typename T>
struct Schema;

// Keys are plain literals and are not derived from the members. Renaming a member leaves the JSON
// as it was, while changing a literal changes what is written and what is recognised on reading.
template <>
struct Schema<Address> {
  static constexpr std::string_view kName = "Address";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("street", r.Street, kAlways);
    v("number", r.Number, kAlways);
    v("entrance", r.Entrance, kOmit);
    v("postal_code", r.PostalCode, kAlways);
    v("city", r.City, kAlways);
    v("county", r.County, kOmit);
    v("country", r.Country, kAlways);
    // Zero stands for an unknown coordinate in Address, so both coordinates may be left out.
    v("latitude", r.Latitude, kOmit);
    v("longitude", r.Longitude, kOmit);
  }
};

template <>
struct Schema<Organization> {
  static constexpr std::string_view kName = "Organization";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("id", r.ID, kAlways);
    v("backend", r.Backend, kAlways);
    v("backend_id", r.BackendID, kAlways);
    v("name", r.Name, kAlways);
    v("alias", r.Alias, kOmit);
    v("org_no", r.OrgNo, kOmit);
    v("dp_oid", r.DpOid, kOmit);
    v("dp_otype", r.DpOtype, kOmit);
    // Both role flags keep their keys when false, whereas is_national_operator below may be
    // dropped. A reader should take a missing flag there as false.
    v("is_supplier", r.IsSupplier, kAlways);
    v("is_customer", r.IsCustomer, kAlways);
    v("company_type", r.CompanyType, kOmit);
    v("is_national_operator", r.IsNationalOperator, kOmit);
    v("email", r.Email, kOmit);
    v("phone", r.Phone, kOmit);
    v("fax", r.Fax, kOmit);
    v("web", r.Web, kOmit);
    // Each address is a member of its own with kOmit, so an organisation without addresses need
    // not carry empty address objects.
    v("visiting_address", r.VisitingAddress, kOmit);
    v("billing_address", r.BillingAddress, kOmit);
    v("postal_address", r.PostalAddress, kOmit);
  }
};

// dp_otype comes before dp_oid here, the reverse of the other records that carry both. Keep the
// order if the text of the output matters to a reader.
template <>
struct Schema<NodeRef> {
  static constexpr std::string_view kName = "NodeRef";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("dp_otype", r.DpOtype, kAlways);
    v("dp_oid", r.DpOid, kAlways);
    v("name", r.Name, kOmit);
  }
};

// A services object carries all of its keys, whatever their values. The choice to leave services
// out is made one level up, where Node visits the whole member with kOmit.
template <>
struct Schema<NodeServices> {
  static constexpr std::string_view kName = "NodeServices";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("dark_fiber", r.DarkFiber, kAlways);
    v("ethernet", r.Ethernet, kAlways);
    v("wdm", r.WDM, kAlways);
    v("site_access", r.SiteAccess, kAlways);
    v("power", r.Power, kAlways);
    v("redundancy", r.Redundancy, kAlways);
    v("pipe_and_duct", r.PipeAndDuct, kAlways);
    v("pole", r.Pole, kAlways);
  }
};

template <>
struct Schema<Area> {
  static constexpr std::string_view kName = "Area";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("id", r.ID, kAlways);
    v("backend", r.Backend, kAlways);
    v("backend_id", r.BackendID, kAlways);
    v("type", r.Type, kAlways);
    v("name", r.Name, kAlways);
    // The supplier is a full Organization nested under one key, and is kept even when its fields
    // are empty.
    v("supplier", r.Supplier, kAlways);
    v("dp_oid", r.DpOid, kOmit);
    v("dp_otype", r.DpOtype, kOmit);
    v("dp_subtype", r.DpSubtype, kOmit);
    v("linked_meetme_nodes", r.LinkedMeetmeNodes, kOmit);
    v("linked_area_nodes", r.LinkedAreaNodes, kOmit);
    // Despite their names, the product lists from here to active_wdm_products hold NodeRef values.
    // An entry therefore has the keys dp_otype, dp_oid and possibly name, not those of a Product.
    v("dark_fiber_products_mono", r.DarkFiberProductsMono, kOmit);
    v("dark_fiber_products_pair", r.DarkFiberProductsPair, kOmit);
    v("ethernet_products_light", r.EthernetProductsLight, kOmit);
    v("ethernet_products_medium", r.EthernetProductsMedium, kOmit);
    v("ethernet_products_premium", r.EthernetProductsPremium, kOmit);
    v("ethernet_products_access_mef", r.EthernetProductsAccessMEF, kOmit);
    v("active_wdm_products", r.ActiveWDMProducts, kOmit);
    // This member is raw JSON text, so the shape appears as a nested value and not as a quoted
    // string. With kOmit an area without a shape may lack the key, unlike data in SuccessResponse,
    // which is written as null when empty.
    v("geometry_json", r.GeometryJSON, kOmit);
  }
};

template <>
struct Schema<Node> {
  static constexpr std::string_view kName = "Node";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("id", r.ID, kAlways);
    v("backend", r.Backend, kAlways);
    v("backend_id", r.BackendID, kAlways);
    v("type", r.Type, kAlways);
    v("name", r.Name, kAlways);
    v("supplier", r.Supplier, kAlways);
    v("address", r.Address, kOmit);
    v("dp_oid", r.DpOid, kOmit);
    v("dp_otype", r.DpOtype, kOmit);
    v("dp_subtype", r.DpSubtype, kOmit);
    v("obj_id", r.ObjID, kOmit);
    // The node's own position is separate from the latitude and longitude inside its address. Each
    // pair is kOmit, so a reader must be ready for either to be missing.
    v("northing", r.Northing, kOmit);
    v("easting", r.Easting, kOmit);
    v("connection_state", r.ConnectionState, kOmit);
    v("services", r.Services, kOmit);
    v("property_designation", r.PropertyDesignation, kOmit);
    v("property_type", r.PropertyType, kOmit);
    v("remark", r.Remark, kOmit);
    v("closest_parent_node", r.ClosestParentNode, kOmit);
    v("nearest_a_nodes", r.NearestANodes, kOmit);
  }
};

// All the keys are kept, so a zero amount still shows inside a price. Product and Order visit the
// whole pricing member with kOmit, so there the object itself may be missing.
template <>
struct Schema<Pricing> {
  static constexpr std::string_view kName = "Pricing";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("one_time", r.OneTime, kAlways);
    v("monthly", r.Monthly, kAlways);
    v("installation", r.Installation, kAlways);
    v("currency", r.Currency, kAlways);
  }
};

template <>
struct Schema<Product> {
  static constexpr std::string_view kName = "Product";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("id", r.ID, kAlways);
    v("backend", r.Backend, kAlways);
    v("backend_id", r.BackendID, kAlways);
    v("name", r.Name, kAlways);
    v("product_id", r.ProductID, kOmit);
    v("type", r.Type, kAlways);
    // The supplier may be left out here, while Area and Node always write theirs.
    v("supplier", r.Supplier, kOmit);
    v("pricing", r.Pricing, kOmit);
    // This key and the three after it stay even for 0 or false, so a reader can rely on finding
    // them.
    v("delivery_days", r.DeliveryDays, kAlways);
    v("contract_months", r.ContractMonths, kAlways);
    v("available", r.Available, kAlways);
    v("direct_order", r.DirectOrder, kAlways);
    v("supplied", r.Supplied, kOmit);
    v("dp_oid", r.DpOid, kOmit);
    v("dp_otype", r.DpOtype, kOmit);
    v("dp_subtype", r.DpSubtype, kOmit);
    v("dp_mod", r.DpMod, kOmit);
    v("connection_state", r.ConnectionState, kOmit);
    v("conditions", r.Conditions, kOmit);
    v("service_level", r.ServiceLevel, kOmit);
    v("fiber_polish", r.FiberPolish, kOmit);
    v("fiber_purpose", r.FiberPurpose, kOmit);
    v("fiber_redundant", r.FiberRedundant, kOmit);
    v("fiber_otdr", r.FiberOTDR, kOmit);
    v("ethernet_bandwidth_a", r.EthernetBandwidthA, kOmit);
    v("ethernet_bandwidth_b", r.EthernetBandwidthB, kOmit);
    v("ethernet_connection_type", r.EthernetConnectionType, kOmit);
    v("ethernet_contact_a", r.EthernetContactA, kOmit);
    v("ethernet_contact_b", r.EthernetContactB, kOmit);
    v("ethernet_vlan", r.EthernetVLAN, kOmit);
    v("wdm_capacity", r.WDMCapacity, kOmit);
    v("wdm_interface", r.WDMInterface, kOmit);
    v("wdm_type", r.WDMType, kOmit);
    v("wdm_range_min", r.WDMRangeMin, kOmit);
    v("wdm_range_max", r.WDMRangeMax, kOmit);
  }
};

template <>
struct Schema<Order> {
  static constexpr std::string_view kName = "Order";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("id", r.ID, kAlways);
    v("backend", r.Backend, kAlways);
    v("backend_id", r.BackendID, kAlways);
    v("status", r.Status, kAlways);
    v("address", r.Address, kOmit);
    // An order keeps its products key even when the list is empty. SearchResult uses the same key
    // with kOmit, so code reading both must not expect the same presence.
    v("products", r.Products, kAlways);
    v("pricing", r.Pricing, kOmit);
    v("created_at", r.CreatedAt, kAlways);
    v("updated_at", r.UpdatedAt, kAlways);
    // Unlike the two timestamps above, the delivery date may be missing.
    v("delivery_date", r.DeliveryDate, kOmit);
  }
};

// Not a shortened Address: the city comes before the street, and number may be left out here
// although Address always writes it.
template <>
struct Schema<MatchingAddress> {
  static constexpr std::string_view kName = "MatchingAddress";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("city", r.City, kAlways);
    v("street", r.Street, kAlways);
    v("number", r.Number, kOmit);
    v("entrance", r.Entrance, kOmit);
  }
};

template <>
struct Schema<ConnectionPoint> {
  static constexpr std::string_view kName = "ConnectionPoint";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("status", r.Status, kAlways);
    v("nearest_node", r.NearestNode, kOmit);
    // The key spells out the unit that the member name shortens to M, so it cannot be guessed from
    // the member.
    v("distance_meters", r.DistanceM, kOmit);
    v("supplier_id", r.SupplierID, kAlways);
    v("supplier_name", r.SupplierName, kAlways);
  }
};

// Only backend is sure to be present. A search that found nothing can shrink to that single key,
// so readers should treat a missing list as an empty one.
template <>
struct Schema<SearchResult> {
  static constexpr std::string_view kName = "SearchResult";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("backend", r.Backend, kAlways);
    v("areas", r.Areas, kOmit);
    v("products", r.Products, kOmit);
    v("nodes", r.Nodes, kOmit);
    v("connection_points", r.ConnectionPoints, kOmit);
    v("matching_addresses", r.MatchingAddresses, kOmit);
  }
};

// The paging numbers are written even when 0, so an empty list still reports a total of 0.
template <>
struct Schema<Meta> {
  static constexpr std::string_view kName = "Meta";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("total", r.Total, kAlways);
    v("page", r.Page, kAlways);
    v("page_size", r.PageSize, kAlways);
    v("total_pages", r.TotalPages, kAlways);
    v("backend", r.Backend, kOmit);
  }
};

// data and errors are kept as null when empty, while meta may be left out. NewSuccessResponse with
// the data [] gives {"success":true,"data":[],"errors":null}.
template <>
struct Schema<SuccessResponse> {
  static constexpr std::string_view kName = "SuccessResponse";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("success", r.Success, kAlways);
    v("data", r.Data, kAlways);
    v("meta", r.Meta, kOmit);
    v("errors", r.Errors, kAlways);
  }
};

// Only message is sure to be present. NewErrorResponse leaves Backend and Field empty, so its
// errors normally show just code and message.
template <>
struct Schema<Error> {
  static constexpr std::string_view kName = "Error";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("code", r.Code, kOmit);
    v("message", r.Message, kAlways);
    v("backend", r.Backend, kOmit);
    v("field", r.Field, kOmit);
  }
};

template <>
struct Schema<ErrorResponse> {
  static constexpr std::string_view kName = "ErrorResponse";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("success", r.Success, kAlways);
    // NewErrorResponse fills this in; a default-made ErrorResponse has no error, and then success
    // may stand alone.
    v("error", r.Error, kOmit);
  }
};

template <>
struct Schema<TeliaOrderInfo> {
  static constexpr std::string_view kName = "TeliaOrderInfo";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("supplier_order_id", r.SupplierOrderID, kAlways);
    v("buyer_order_id", r.BuyerOrderID, kAlways);
    v("supplier_quote_id", r.SupplierQuoteID, kOmit);
    v("instance_id", r.InstanceID, kOmit);
    // The status is always written, but its reason and time of change may be missing, so neither
    // can be relied on to explain it.
    v("status", r.Status, kAlways);
    v("status_reason", r.StatusReason, kOmit);
    v("status_changed_at", r.StatusChangedAt, kOmit);
    v("business_agreement_ref", r.BusinessAgreementRef, kOmit);
    v("product_name", r.ProductName, kOmit);
    v("address_summary", r.AddressSummary, kOmit);
    v("total_nrc", r.TotalNRC, kOmit);
    v("total_mrc", r.TotalMRC, kOmit);
    v("expected_delivery_date", r.ExpectedDeliveryDate, kOmit);
    v("actual_delivery_date", r.ActualDeliveryDate, kOmit);
    v("created_at", r.CreatedAt, kAlways);
    v("updated_at", r.UpdatedAt, kAlways);
  }
};

// The supplier_order_id key is spelled as in the order record above, which lets a reader match
// events to their order. An event has received_at in place of the created and updated times.
template <>
struct Schema<TeliaOrderEvent> {
  static constexpr std::string_view kName = "TeliaOrderEvent";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("supplier_order_id", r.SupplierOrderID, kAlways);
    v("event_type", r.EventType, kAlways);
    v("status", r.Status, kAlways);
    v("status_reason", r.StatusReason, kOmit);
    v("message_id", r.MessageID, kOmit);
    v("received_at", r.ReceivedAt, kAlways);
  }
};

template <>
struct Schema<TeliaAbilityQuoteInfo> {
  static constexpr std::string_view kName = "TeliaAbilityQuoteInfo";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("reference", r.Reference, kAlways);
    v("buyer_reference", r.BuyerReference, kOmit);
    v("status", r.Status, kAlways);
    v("street", r.Street, kAlways);
    v("number", r.Number, kOmit);
    v("city", r.City, kAlways);
    v("point_id", r.PointID, kOmit);
    v("business_agreement", r.BusinessAgreement, kAlways);
    v("selected_offer", r.SelectedOffer, kAlways);
    v("service_package", r.ServicePackage, kAlways);
    v("bside_node", r.BSideNode, kOmit);
    v("supplier_quote_id", r.SupplierQuoteID, kOmit);
    v("instance_id", r.InstanceID, kOmit);
    // Availability is written even when false, although responded_at may be missing. A false alone
    // therefore does not show that an answer has arrived.
    v("is_available", r.IsAvailable, kAlways);
    v("total_nrc", r.TotalNRC, kOmit);
    v("total_mrc", r.TotalMRC, kOmit);
    // delivery_days may be left out here, whereas Product always writes a key of the same name.
    v("delivery_days", r.DeliveryDays, kOmit);
    v("requested_at", r.RequestedAt, kAlways);
    v("responded_at", r.RespondedAt, kOmit);
    v("created_at", r.CreatedAt, kAlways);
    v("updated_at", r.UpdatedAt, kAlways);
  }
};

// Every record type with a schema, for the encoder's and decoder's instantiations.
#define KORVANE_MODELS_FOR_EACH_RECORD(X) \
  X(Address)                              \
  X(Organization)                         \
  X(NodeRef)                              \
  X(NodeServices)                         \
  X(Area)                                 \
  X(Node)                                 \
  X(Pricing)                              \
  X(Product)                              \
  X(Order)                                \
  X(MatchingAddress)                      \
  X(ConnectionPoint)                      \
  X(SearchResult)                         \
  X(Meta)                                 \
  X(SuccessResponse)                      \
  X(Error)                                \
  X(ErrorResponse)                        \
  X(TeliaOrderInfo)                       \
  X(TeliaOrderEvent)                      \
  X(TeliaAbilityQuoteInfo)

}  // namespace korvane::models::detail
