/*
 * Describes each answer as nested records: a response holds a list, its elements are wrappers, and
 * a wrapper holds the object itself beside its geometry, links or flags. Each record has a static
 * Visit that calls the visitor once per key with the key's name and the member it belongs to, so
 * the member's type decides what the JSON value must be. The *Names templates supply the request
 * paths and the keys that vary by kind, and `if constexpr` leaves out keys a kind does not have. A
 * new field needs both a member and a line in Visit; without the line the member keeps its initial
 * value.
 */
#pragma once
// Module-internal: the CESAR2 answers as they arrive, one record per JSON object
// with its key list. Every key listed here is read and type-checked, used or not;
// keys not listed are skipped. The kinds of area, node and product differ in a few
// keys and types, so each family is one template over its kind and the key lists
// say per kind what it declares.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/cesar2/codelist.hpp"
#include "internal/backend/cesar2/geometry.hpp"
#include "internal/backend/cesar2/json_stream.hpp"

namespace korvane::cesar2 {

// The keys every CESAR2 object opens with: its object id, type code, subtype,
// modification stamp and owning organisation unit. Only products keep the stamp.
template <typename Mod>
struct ObjectHeaderOf {
  // The object id is the only 64-bit number in the header; the type codes and the organisation
  // unit are 32-bit.
  std::int64_t dp_oid = 0;
  std::int32_t dp_otype = 0;
  std::int32_t dp_subtype = 0;
  // The template argument decides whether the stamp is kept: std::string stores it,
  // detail::Unused<std::string> still has it read and checked as a string.
  Mod dp_mod;
  std::int32_t org_unit_id = 0;

  // Called first from each object's key list.
  template <typename V, typename R>
  static void VisitHeader(V& v, R& r) {
    // R is deduced from the argument, so it is the derived record (Company, NodeObject and so on)
    // and the header members are reached through inheritance. The visitor therefore sees header
    // keys and the object's own keys as one flat list.
    v("dp_oid", r.dp_oid);
    v("dp_otype", r.dp_otype);
    v("dp_subtype", r.dp_subtype);
    v("dp_mod", r.dp_mod);
    v("org_unit_id", r.org_unit_id);
  }
};
using ObjectHeader = ObjectHeaderOf<detail::Unused<std::string>>;

// ---------------------------------------------------------------------------
// Organisations: GET /dpwholesale/org

struct Company : ObjectHeader {
  std::string org_name, org_alias, org_no, email, telephone, fax, web;
  // The first-row and attention lines of the addresses are not used by the program. They stay
  // listed so that their type is still checked.
  detail::Unused<std::string> visiting_first_row;
  std::string visiting_street, visiting_post_no, visiting_locality;
  detail::Unused<std::string> billing_first_row, billing_attention;
  // Billing and postal addresses have a country and an attention line; the visiting address has
  // neither.
  std::string billing_street, billing_post_no, billing_locality, billing_country;
  detail::Unused<std::string> postal_first_row, postal_attention;
  std::string postal_street, postal_post_no, postal_locality, postal_country;
  Codelist cesar_supplier, cesar_customer, report_dio, setting_out;
  detail::Unused<std::string> setting_out_remark;
  Codelist nat_reg_operator, company_type;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    // VisitHeader is found without qualification because the base class does not depend on a
    // template parameter. The same holds for the area, node and product objects below.
    VisitHeader(v, r);
    v("org_name", r.org_name);
    v("org_alias", r.org_alias);
    v("org_no", r.org_no);
    v("email", r.email);
    v("telephone", r.telephone);
    v("fax", r.fax);
    v("web", r.web);
    v("visiting_first_row", r.visiting_first_row);
    v("visiting_street", r.visiting_street);
    v("visiting_post_no", r.visiting_post_no);
    v("visiting_locality", r.visiting_locality);
    v("billing_first_row", r.billing_first_row);
    v("billing_attention", r.billing_attention);
    v("billing_street", r.billing_street);
    v("billing_post_no", r.billing_post_no);
    v("billing_locality", r.billing_locality);
    v("billing_country", r.billing_country);
    v("postal_first_row", r.postal_first_row);
    v("postal_attention", r.postal_attention);
    v("postal_street", r.postal_street);
    v("postal_post_no", r.postal_post_no);
    v("postal_locality", r.postal_locality);
    v("postal_country", r.postal_country);
    v("cesar_supplier", r.cesar_supplier);
    v("cesar_customer", r.cesar_customer);
    v("report_dio", r.report_dio);
    v("setting_out", r.setting_out);
    v("setting_out_remark", r.setting_out_remark);
    v("nat_reg_operator", r.nat_reg_operator);
    v("company_type", r.company_type);
  }
};

// One element of the companies array. The company sits one level down under its own key:
// {"companies": [{"company": {"dp_oid": 1, ...}}]}.
struct CompanyWrapper {
  Company company;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("company", r.company);
  }
};

struct CompaniesResponse {
  // The response types for companies, areas, nodes and products all call this member `list`,
  // whatever the JSON key is, so generic code can reach the elements without knowing the kind.
  detail::StreamedList<CompanyWrapper> list;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("companies", r.list);
  }
};

// ---------------------------------------------------------------------------
// Areas: GET /dpwholesale/<kind>-areas/org/<id>?include-geometry=true

enum class AreaKind { DarkFiber, Sales, Ethernet, ActiveWDM };

// Declared but not defined: a kind added to the enum without a specialisation fails to compile as
// soon as its names are used, instead of sending a wrong path.
template <AreaKind K>
struct AreaNames;
template <>
struct AreaNames<AreaKind::DarkFiber> {
  // The placeholder takes the organisation id, so id 42 gives
  // "/dpwholesale/dark-fiber-areas/org/42?include-geometry=true".
  static constexpr std::string_view kPath = "/dpwholesale/dark-fiber-areas/org/{}?include-geometry=true";
  // Paths are written with hyphens and JSON keys with underscores. The list key is plural and the
  // wrapper key singular, and they belong to different levels: {"dark_fiber_areas":
  // [{"dark_fiber_area": {...}}]}.
  static constexpr std::string_view kList = "dark_fiber_areas";
  static constexpr std::string_view kWrapper = "dark_fiber_area";
};
template <>
struct AreaNames<AreaKind::Sales> {
  static constexpr std::string_view kPath = "/dpwholesale/sales-areas/org/{}?include-geometry=true";
  static constexpr std::string_view kList = "sales_areas";
  static constexpr std::string_view kWrapper = "sales_area";
};
template <>
struct AreaNames<AreaKind::Ethernet> {
  static constexpr std::string_view kPath = "/dpwholesale/ethernet-areas/org/{}?include-geometry=true";
  static constexpr std::string_view kList = "ethernet_areas";
  static constexpr std::string_view kWrapper = "ethernet_area";
};
template <>
struct AreaNames<AreaKind::ActiveWDM> {
  static constexpr std::string_view kPath = "/dpwholesale/active-wdm-areas/org/{}?include-geometry=true";
  static constexpr std::string_view kList = "active_wdm_areas";
  static constexpr std::string_view kWrapper = "active_wdm_area";
};

template <AreaKind K>
struct AreaObject : ObjectHeader {
  std::string obj_name;
  // The member exists for each area kind, but Visit passes it on only for ethernet and active WDM.
  detail::Unused<std::string> remark;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    VisitHeader(v, r);
    v("obj_name", r.obj_name);
    // Decided at compile time. In dark fibre and sales areas "remark" is not a listed key, so it
    // would be skipped there without a type check.
    if constexpr (K == AreaKind::Ethernet || K == AreaKind::ActiveWDM) {
      v("remark", r.remark);
    }
  }
};

// One element of an area list: the area object, its geometry and its links. The members cover the
// union of all kinds, so a link vector that does not belong to K stays empty. An empty vector can
// thus mean "not part of this kind" as well as "no links".
template <AreaKind K>
struct AreaWrapper {
  AreaObject<K> area;
  GeometryList geometry_local;
  GeometryList geometry_regional;
  std::vector<LinkedNodeRef> linked_area_nodes, linked_meetme_nodes;
  // The product links use the same record type as the node links; they are references, not product
  // objects with prices and terms.
  std::vector<LinkedNodeRef> dark_fiber_products_mono, dark_fiber_products_pair;
  std::vector<LinkedNodeRef> ethernet_products_light, ethernet_products_medium, ethernet_products_premium,
      ethernet_products_access_mef;
  std::vector<LinkedNodeRef> active_wdm_products;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    // The only key here whose name changes with the kind; the geometry keys are the same for each
    // area kind.
    v(AreaNames<K>::kWrapper, r.area);
    v("geometry_local", r.geometry_local);
    v("geometry_regional", r.geometry_regional);
    // Sales areas have no links at all: their key list ends after the two geometries. The other
    // three kinds share the node links and then add product links of their own family.
    if constexpr (K != AreaKind::Sales) {
      v("linked_area_nodes", r.linked_area_nodes);
      v("linked_meetme_nodes", r.linked_meetme_nodes);
    }
    if constexpr (K == AreaKind::DarkFiber) {
      v("dark_fiber_products_mono", r.dark_fiber_products_mono);
      v("dark_fiber_products_pair", r.dark_fiber_products_pair);
    }
    if constexpr (K == AreaKind::Ethernet) {
      v("ethernet_products_light", r.ethernet_products_light);
      v("ethernet_products_medium", r.ethernet_products_medium);
      v("ethernet_products_premium", r.ethernet_products_premium);
      v("ethernet_products_access_mef", r.ethernet_products_access_mef);
    }
    if constexpr (K == AreaKind::ActiveWDM) {
      v("active_wdm_products", r.active_wdm_products);
    }
  }
};

template <AreaKind K>
struct AreasResponse {
  detail::StreamedList<AreaWrapper<K>> list;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    // The whole answer has this one listed key. Since it comes from AreaNames<K>, a response type
    // of the wrong kind would not find its list and would skip the key that is there.
    v(AreaNames<K>::kList, r.list);
  }
};

using DarkFiberAreasResponse = AreasResponse<AreaKind::DarkFiber>;
using SalesAreasResponse = AreasResponse<AreaKind::Sales>;
using EthernetAreasResponse = AreasResponse<AreaKind::Ethernet>;
using ActiveWDMAreasResponse = AreasResponse<AreaKind::ActiveWDM>;

// ---------------------------------------------------------------------------
// Nodes: GET /dpwholesale/<kind>-nodes/org/<id>?include-geometry=true

enum class NodeKind { Area, Connection, Asset, Meetme };

// Works like AreaNames: undefined for an unknown kind, so a missing specialisation is a compile
// error.
template <NodeKind K>
struct NodeNames;
template <>
struct NodeNames<NodeKind::Area> {
  static constexpr std::string_view kPath = "/dpwholesale/area-nodes/org/{}?include-geometry=true";
  static constexpr std::string_view kList = "area_nodes";
  static constexpr std::string_view kWrapper = "area_node";
};
template <>
struct NodeNames<NodeKind::Connection> {
  static constexpr std::string_view kPath = "/dpwholesale/connection-nodes/org/{}?include-geometry=true";
  static constexpr std::string_view kList = "connection_nodes";
  static constexpr std::string_view kWrapper = "connection_node";
};
template <>
struct NodeNames<NodeKind::Asset> {
  static constexpr std::string_view kPath = "/dpwholesale/asset-nodes/org/{}?include-geometry=true";
  static constexpr std::string_view kList = "asset_nodes";
  static constexpr std::string_view kWrapper = "asset_node";
};
// The list key has one underscore, the wrapper key two.
template <>
struct NodeNames<NodeKind::Meetme> {
  static constexpr std::string_view kPath = "/dpwholesale/meetme-nodes/org/{}?include-geometry=true";
  static constexpr std::string_view kList = "meetme_nodes";
  static constexpr std::string_view kWrapper = "meet_me_node";
};

template <NodeKind K>
struct NodeObject : ObjectHeader {
  // These two flags express all differences between the kinds. Area and connection nodes set
  // neither, so their objects have the same key list and differ only in path, list key and wrapper
  // key.
  static constexpr bool kMeetme = K == NodeKind::Meetme;
  static constexpr bool kAsset = K == NodeKind::Asset;

  // Meet-me nodes have no "obj_id" key, so obj_id stays empty for them and cannot serve as an
  // identifier across kinds; dp_oid is listed for each kind.
  std::string obj_name, obj_id;
  detail::Unused<std::string> obj_id2, uuid;
  std::string street, post_no, locality;
  detail::Unused<std::string> building;
  std::string county, country;
  detail::Unused<std::string> street_id;
  detail::Unused<std::int32_t> copy_address_flag;
  detail::Unused<std::string> location_description;
  detail::Unused<double> height, usable_height;
  std::string property_designation;
  Codelist property_type, property_classification;
  std::string remark;
  Codelist connection_state;
  std::string closest_parent_node;
  Codelist dark_fiber, ethernet, wdm, placement, power, redundancy;
  // An integer in area, connection and asset nodes, a codelist entry in meet-me nodes.
  std::int32_t pipe_and_duct_count = 0;
  // Holds the meet-me form of "pipe_and_duct". Only one of the two members is filled for a given
  // K, so a count of 0 in a meet-me node says nothing about its ducts.
  Codelist pipe_and_duct_entry;
  Codelist pole;
  Codelist power_avail_status;
  detail::Unused<std::string> power_supply_details;
  detail::Unused<std::int32_t> site_accessibility_restriction;
  detail::Unused<std::string> site_accessibility_details;
  Codelist site_availability_status;
  detail::Unused<std::string> site_availability_details, site_reviewed_date, last_verification_date;
  detail::Unused<std::int32_t> installation_service;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    // In the order CESAR2 sends them.
    VisitHeader(v, r);
    v("obj_name", r.obj_name);
    // Each condition stands on its own line to keep the keys in sending order; grouping them by
    // kind would break that order.
    if constexpr (!kMeetme) v("obj_id", r.obj_id);
    if constexpr (kAsset) v("obj_id2", r.obj_id2);
    if constexpr (!kMeetme) v("uuid", r.uuid);
    v("street", r.street);
    v("post_no", r.post_no);
    v("locality", r.locality);
    v("building", r.building);
    v("county", r.county);
    v("country", r.country);
    if constexpr (kAsset) v("street_id", r.street_id);
    v("copy_address_flag", r.copy_address_flag);
    if constexpr (!kMeetme) v("location_description", r.location_description);
    // Heights are read as floating-point numbers and only from asset nodes.
    if constexpr (kAsset) {
      v("height", r.height);
      v("usable_height", r.usable_height);
    }
    v("property_designation", r.property_designation);
    if constexpr (!kMeetme) v("property_type", r.property_type);
    if constexpr (kAsset) v("property_classification", r.property_classification);
    v("remark", r.remark);
    // Meet-me nodes lack the connection state and the closest parent, as they lack the property
    // type above and the redundancy below.
    if constexpr (!kMeetme) {
      v("connection_state", r.connection_state);
      v("closest_parent_node", r.closest_parent_node);
    }
    v("dark_fiber", r.dark_fiber);
    v("ethernet", r.ethernet);
    v("wdm", r.wdm);
    v("placement", r.placement);
    v("power", r.power);
    if constexpr (!kMeetme) v("redundancy", r.redundancy);
    // The same key goes to a member of another type. Exactly one branch exists per kind, so the
    // key is listed once and checked against one type: a plain 2 fits an area node, while a
    // meet-me node needs a codelist entry.
    if constexpr (kMeetme) {
      v("pipe_and_duct", r.pipe_and_duct_entry);
    } else {
      v("pipe_and_duct", r.pipe_and_duct_count);
    }
    v("pole", r.pole);
    // Power supply, access and inspection details come with asset nodes only. Of these nine keys
    // just the two status codelists are kept for use.
    if constexpr (kAsset) {
      v("power_avail_status", r.power_avail_status);
      v("power_supply_details", r.power_supply_details);
      v("site_accessibility_restriction", r.site_accessibility_restriction);
      v("site_accessibility_details", r.site_accessibility_details);
      v("site_availability_status", r.site_availability_status);
      v("site_availability_details", r.site_availability_details);
      v("site_reviewed_date", r.site_reviewed_date);
      v("last_verification_date", r.last_verification_date);
      v("installation_service", r.installation_service);
    }
  }
};

// One element of a node list. Unlike areas, nodes carry only the local geometry. Members that
// Visit does not pass on for K keep their initial, empty state.
template <NodeKind K>
struct NodeWrapper {
  NodeObject<K> node;
  GeometryList geometry_local;
  std::vector<LinkedNodeRef> nearest_a_nodes;
  detail::SkippedList site_access_product;
  std::vector<LinkedNodeRef> structure_product;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v(NodeNames<K>::kWrapper, r.node);
    v("geometry_local", r.geometry_local);
    // Asset nodes link to structure products; the other three kinds list their nearest nodes and
    // the site access products instead. The two groups never occur together in one key list.
    if constexpr (K == NodeKind::Asset) {
      v("structure_product", r.structure_product);
    } else {
      v("nearest_a_nodes", r.nearest_a_nodes);
      v("site_access_product", r.site_access_product);
    }
  }
};

template <NodeKind K>
struct NodesResponse {
  detail::StreamedList<NodeWrapper<K>> list;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    // For meet-me nodes this is "meetme_nodes", while each element below it opens with
    // "meet_me_node"; taking both from NodeNames keeps the two spellings in one place.
    v(NodeNames<K>::kList, r.list);
  }
};

using AreaNodesResponse = NodesResponse<NodeKind::Area>;
using ConnectionNodesResponse = NodesResponse<NodeKind::Connection>;
using AssetNodesResponse = NodesResponse<NodeKind::Asset>;
using MeetmeNodesResponse = NodesResponse<NodeKind::Meetme>;

// ---------------------------------------------------------------------------
// Products: GET /dpwholesale/product/<family>/<id> and
// /dpwholesale/product/<family>/spatial/node/<type>/<id>

enum class ProductKind { DarkFiber, Ethernet, ActiveWDM };

// Each family has two request paths, one for a single product and one for the products at a node,
// besides its list and wrapper keys.
template <ProductKind K>
struct ProductNames;
template <>
struct ProductNames<ProductKind::DarkFiber> {
  static constexpr std::string_view kByID = "/dpwholesale/product/dark-fiber/{}";
  // The placeholders take the node type first and the node id second. Swapped arguments would
  // still format without an error and ask for the wrong node.
  static constexpr std::string_view kAtNode = "/dpwholesale/product/dark-fiber/spatial/node/{}/{}";
  static constexpr std::string_view kList = "dark_fiber_products";
  static constexpr std::string_view kWrapper = "dark_fiber_product";
};
template <>
struct ProductNames<ProductKind::Ethernet> {
  static constexpr std::string_view kByID = "/dpwholesale/product/ethernet/{}";
  static constexpr std::string_view kAtNode = "/dpwholesale/product/ethernet/spatial/node/{}/{}";
  static constexpr std::string_view kList = "ethernet_products";
  static constexpr std::string_view kWrapper = "ethernet_product";
};
template <>
struct ProductNames<ProductKind::ActiveWDM> {
  static constexpr std::string_view kByID = "/dpwholesale/product/active-wdm/{}";
  static constexpr std::string_view kAtNode = "/dpwholesale/product/active-wdm/spatial/node/{}/{}";
  static constexpr std::string_view kList = "active_wdm_products";
  static constexpr std::string_view kWrapper = "active_wdm_product";
};

// The base is instantiated with std::string here, so dp_mod is a real string in products, unlike
// in companies, areas and nodes.
template <ProductKind K>
struct ProductObject : ObjectHeaderOf<std::string> {
  static constexpr bool kWDM = K == ProductKind::ActiveWDM;

  std::string product_id, product_name;
  // Whole currency units: a fractional connection price fails the answer.
  std::int64_t price_connection = 0;
  // These two prices accept fractions, so 99.5 is valid here, whereas the same value in
  // price_connection is not.
  double product_price = 0;
  double price_per_month = 0;
  Codelist contract_time, delivery_time;
  // Codelist entries in dark fibre and ethernet, plain integers in active WDM.
  Codelist direct_order_product_entry, supplied_entry;
  // Only filled for active WDM. In the other families both stay 0 and the codelist members above
  // hold the answer, so read the pair that fits K.
  std::int32_t direct_order_product_flag = 0, supplied_flag = 0;
  Codelist connection_state;
  std::string conditions;
  Codelist service_level;
  // From here on the members belong to one family per line: dark fibre, ethernet, then active WDM.
  // For the other families Visit never hands them out.
  Codelist polish, purpose, redundant_connection, otdr_measuring;
  Codelist bandwidth_a, bandwidth_b, connection_type, contact_a, contact_b, vlan;
  Codelist active_wdm_capacity, active_wdm_interface, active_wdm_type, range_min, range_max;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    VisitHeader(v, r);
    v("product_id", r.product_id);
    v("product_name", r.product_name);
    v("price_connection", r.price_connection);
    v("product_price", r.product_price);
    v("price_per_month", r.price_per_month);
    v("contract_time", r.contract_time);
    v("delivery_time", r.delivery_time);
    // Both branches list "direct_order_product" and "supplied", each with the type its family
    // sends. "connection_state" is missing for active WDM, so that member stays at its default
    // there.
    if constexpr (kWDM) {
      v("direct_order_product", r.direct_order_product_flag);
      v("supplied", r.supplied_flag);
    } else {
      v("direct_order_product", r.direct_order_product_entry);
      v("supplied", r.supplied_entry);
      v("connection_state", r.connection_state);
    }
    v("conditions", r.conditions);
    v("service_level", r.service_level);
    if constexpr (K == ProductKind::DarkFiber) {
      v("polish", r.polish);
      v("purpose", r.purpose);
      v("redundant_connection", r.redundant_connection);
      v("otdr_measuring", r.otdr_measuring);
    }
    if constexpr (K == ProductKind::Ethernet) {
      v("bandwidth_a", r.bandwidth_a);
      v("bandwidth_b", r.bandwidth_b);
      v("connection_type", r.connection_type);
      v("contact_a", r.contact_a);
      v("contact_b", r.contact_b);
      v("vlan", r.vlan);
    }
    if constexpr (kWDM) {
      v("active_wdm_capacity", r.active_wdm_capacity);
      v("active_wdm_interface", r.active_wdm_interface);
      v("active_wdm_type", r.active_wdm_type);
      v("range_min", r.range_min);
      v("range_max", r.range_max);
    }
  }
};

// One element of a product list: the product under its family's key, with three flags beside it
// rather than inside it.
template <ProductKind K>
struct ProductWrapper {
  ProductObject<K> product;
  // Not used, but a value that is not a boolean still counts as a type error.
  detail::Unused<bool> framework_product_area, framework_product, mandatory_fields_are_set;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v(ProductNames<K>::kWrapper, r.product);
    v("framework_product_area", r.framework_product_area);
    v("framework_product", r.framework_product);
    v("mandatory_fields_are_set", r.mandatory_fields_are_set);
  }
};

template <ProductKind K>
struct ProductsResponse {
  detail::StreamedList<ProductWrapper<K>> list;

  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    // "active_wdm_products" is also a key inside an active WDM area. There its elements are link
    // records, here they are full product wrappers, so the two lists are not interchangeable.
    v(ProductNames<K>::kList, r.list);
  }
};

using DarkFiberProduct = ProductObject<ProductKind::DarkFiber>;
using EthernetProduct = ProductObject<ProductKind::Ethernet>;
using ActiveWDMProduct = ProductObject<ProductKind::ActiveWDM>;
using DarkFiberProductWrapper = ProductWrapper<ProductKind::DarkFiber>;
using EthernetProductWrapper = ProductWrapper<ProductKind::Ethernet>;
using ActiveWDMProductWrapper = ProductWrapper<ProductKind::ActiveWDM>;

}  // namespace korvane::cesar2
