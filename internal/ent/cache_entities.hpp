/*
 * Describes five database tables at compile time, so that the generic builders can store and load
 * them without code of their own for each entity. Every entity has the same four parts: a plain
 * record struct, a kColumns table tying members to column names, typed handles built from that
 * table, and an EntityTraits specialisation publishing it as a schema. On a create, the builder
 * walks the schema's columns and reads each member; on a load, it writes row values back by
 * position. Nothing here runs queries or holds mutable state. A new column needs its member, its
 * kColumns entry and its handle together.
 */
#pragma once
// The CESAR2 cache entities: nodes, products, area links, nearest links and areas of
// the tracked supplier organisations, written by the cache synchronisation.
//
// cached_nodes also has location and kommun, which only hand-written SQL uses.

#include <cstdint>
#include <string>

#include "internal/core/time_format.hpp"
#include "internal/ent/field.hpp"
#include "internal/ent/schema.hpp"
#include "internal/models/raw_json.hpp"

namespace korvane::ent {

// The member initialisers are what a fresh builder or a record being loaded starts from; they are
// not the column defaults, which stand in kColumns. Member order here has no effect on storage. A
// member without a kColumns entry would still compile, but no builder would save it or fill it.
struct CachedNode {
  // Has no entry in kColumns: it is loaded from the first value of a row, and the builders refuse
  // to set it.
  std::int64_t ID = 0;
  // Backend and BackendID start empty but their columns are marked kNotEmpty, so a create has to
  // supply both. OrgBackendID below is optional.
  std::string Backend;
  std::string BackendID;
  std::string OrgBackendID;
  // "connection", "area", "asset" or "meetme".
  std::string NodeType;
  std::string Name;
  // DpOid and DpOtype are nullable here, while the link entities further down require them for
  // both of their ends. The otype is also wider here, 64 bits against 32 in the links: 3000000000
  // fits this member but is above the 2147483647 a link can hold, so copying one across narrows
  // it.
  std::int64_t DpOid = 0;
  std::int64_t DpOtype = 0;
  std::int32_t DpSubtype = 0;
  std::string ObjID;
  // 0 onnet, 1 offnet, 2 nearnet, -1 unrecognised; NULL (read as 0) when none.
  std::int32_t ConnectionState = 0;
  // The eight Has flags are required columns with a default of false, so a stored row holds a
  // definite yes or no and false never stands for NULL.
  bool HasDarkFiber = false;
  bool HasEthernet = false;
  bool HasWdm = false;
  bool HasSiteAccess = false;
  bool HasPower = false;
  bool HasRedundancy = false;
  bool HasPipeAndDuct = false;
  bool HasPole = false;
  std::string PropertyDesignation;
  std::string PropertyType;
  std::string Remark;
  std::string ClosestParentNode;
  // A list of objects with dp_otype, dp_oid and name.
  models::RawJSON NearestANodes;
  std::string Street;
  std::string PostalCode;
  std::string City;
  std::string County;
  std::string Country;
  // Two separate coordinate pairs, each column nullable on its own. The members are plain doubles,
  // so a record cannot tell a missing coordinate from a stored 0; a query that cares has to test
  // the column for NULL.
  double Latitude = 0;
  double Longitude = 0;
  double Northing = 0;
  double Easting = 0;
  models::RawJSON Properties;
  // Starts value-initialised, not at the current time; the current time comes from the column's
  // DefaultNow. The value a save returns can differ slightly from the one passed in, since stored
  // times are rounded to microseconds.
  core::TimePoint SyncedAt{};
};

namespace cachednode {
// The order of entries is the order of values in a loaded row, after the id: entry i is read from
// row position i + 1. Backend is entry 0 and comes from row[1]; SyncedAt is entry 33 and comes
// from row[34], so a full row has 35 values. The builder's per-column state vector uses the same
// indexes. Being inline, the table is one object shared by all translation units that include this
// header.
inline constexpr ColumnDesc kColumns[] = {
    Col<&CachedNode::Backend>("backend", Kind::Text, kNotEmpty),
    Col<&CachedNode::BackendID>("backend_id", Kind::Text, kNotEmpty),
    Col<&CachedNode::OrgBackendID>("org_backend_id", Kind::Text, kOptional),
    Col<&CachedNode::NodeType>("node_type", Kind::Text, kNotEmpty),
    Col<&CachedNode::Name>("name", Kind::Text, kOptional),
    Col<&CachedNode::DpOid>("dp_oid", Kind::Int64, kOptional),
    Col<&CachedNode::DpOtype>("dp_otype", Kind::Int64, kOptional),
    Col<&CachedNode::DpSubtype>("dp_subtype", Kind::Int32, kOptional),
    Col<&CachedNode::ObjID>("obj_id", Kind::Text, kOptional),
    Col<&CachedNode::ConnectionState>("connection_state", Kind::Int32, kOptional),
    Col<&CachedNode::HasDarkFiber>("has_dark_fiber", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&CachedNode::HasEthernet>("has_ethernet", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&CachedNode::HasWdm>("has_wdm", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&CachedNode::HasSiteAccess>("has_site_access", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&CachedNode::HasPower>("has_power", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&CachedNode::HasRedundancy>("has_redundancy", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&CachedNode::HasPipeAndDuct>("has_pipe_and_duct", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&CachedNode::HasPole>("has_pole", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&CachedNode::PropertyDesignation>("property_designation", Kind::Text, kOptional),
    Col<&CachedNode::PropertyType>("property_type", Kind::Text, kOptional),
    Col<&CachedNode::Remark>("remark", Kind::Text, kOptional),
    Col<&CachedNode::ClosestParentNode>("closest_parent_node", Kind::Text, kOptional),
    Col<&CachedNode::NearestANodes>("nearest_a_nodes", Kind::JSON, kOptional),
    Col<&CachedNode::Street>("street", Kind::Text, kOptional),
    Col<&CachedNode::PostalCode>("postal_code", Kind::Text, kOptional),
    Col<&CachedNode::City>("city", Kind::Text, kOptional),
    Col<&CachedNode::County>("county", Kind::Text, kOptional),
    Col<&CachedNode::Country>("country", Kind::Text, kOptional),
    Col<&CachedNode::Latitude>("latitude", Kind::Float, kOptional),
    Col<&CachedNode::Longitude>("longitude", Kind::Float, kOptional),
    Col<&CachedNode::Northing>("northing", Kind::Float, kOptional),
    Col<&CachedNode::Easting>("easting", Kind::Float, kOptional),
    Col<&CachedNode::Properties>("properties", Kind::JSON, kOptional),
    Col<&CachedNode::SyncedAt>("synced_at", Kind::Time, kRequired, DefaultNow()),
};
// The id handle carries an index at or beyond the end of kColumns, which is how the builders
// recognise it: Set answers with a validation error, while Select decodes the value into the
// record's ID. It can therefore be selected but not assigned.
inline constexpr auto ID = IDOf<CachedNode>();
// From here on, each handle is built from kColumns, so the table has to be defined first. A handle
// carries the member pointer, the column name and the column's index, and a builder uses that
// index directly as a subscript. Taking it from the table keeps handles right when entries are
// reordered. The enclosing namespace lets other entities reuse names such as Backend and Name.
inline constexpr auto Backend = FieldOf<&CachedNode::Backend>(kColumns);
inline constexpr auto BackendID = FieldOf<&CachedNode::BackendID>(kColumns);
inline constexpr auto OrgBackendID = FieldOf<&CachedNode::OrgBackendID>(kColumns);
inline constexpr auto NodeType = FieldOf<&CachedNode::NodeType>(kColumns);
inline constexpr auto Name = FieldOf<&CachedNode::Name>(kColumns);
inline constexpr auto DpOid = FieldOf<&CachedNode::DpOid>(kColumns);
inline constexpr auto DpOtype = FieldOf<&CachedNode::DpOtype>(kColumns);
inline constexpr auto DpSubtype = FieldOf<&CachedNode::DpSubtype>(kColumns);
inline constexpr auto ObjID = FieldOf<&CachedNode::ObjID>(kColumns);
inline constexpr auto ConnectionState = FieldOf<&CachedNode::ConnectionState>(kColumns);
// Add does not accept the bool handles: its constraint admits arithmetic value types other than
// bool. Use Set to change a flag.
inline constexpr auto HasDarkFiber = FieldOf<&CachedNode::HasDarkFiber>(kColumns);
inline constexpr auto HasEthernet = FieldOf<&CachedNode::HasEthernet>(kColumns);
inline constexpr auto HasWdm = FieldOf<&CachedNode::HasWdm>(kColumns);
inline constexpr auto HasSiteAccess = FieldOf<&CachedNode::HasSiteAccess>(kColumns);
inline constexpr auto HasPower = FieldOf<&CachedNode::HasPower>(kColumns);
inline constexpr auto HasRedundancy = FieldOf<&CachedNode::HasRedundancy>(kColumns);
inline constexpr auto HasPipeAndDuct = FieldOf<&CachedNode::HasPipeAndDuct>(kColumns);
inline constexpr auto HasPole = FieldOf<&CachedNode::HasPole>(kColumns);
inline constexpr auto PropertyDesignation = FieldOf<&CachedNode::PropertyDesignation>(kColumns);
inline constexpr auto PropertyType = FieldOf<&CachedNode::PropertyType>(kColumns);
inline constexpr auto Remark = FieldOf<&CachedNode::Remark>(kColumns);
inline constexpr auto ClosestParentNode = FieldOf<&CachedNode::ClosestParentNode>(kColumns);
// A JSON column, so SelectBuilder::Strings rejects it even though it is the only one selected;
// load it with All instead. The same goes for Properties.
inline constexpr auto NearestANodes = FieldOf<&CachedNode::NearestANodes>(kColumns);
inline constexpr auto Street = FieldOf<&CachedNode::Street>(kColumns);
inline constexpr auto PostalCode = FieldOf<&CachedNode::PostalCode>(kColumns);
inline constexpr auto City = FieldOf<&CachedNode::City>(kColumns);
inline constexpr auto County = FieldOf<&CachedNode::County>(kColumns);
inline constexpr auto Country = FieldOf<&CachedNode::Country>(kColumns);
inline constexpr auto Latitude = FieldOf<&CachedNode::Latitude>(kColumns);
inline constexpr auto Longitude = FieldOf<&CachedNode::Longitude>(kColumns);
inline constexpr auto Northing = FieldOf<&CachedNode::Northing>(kColumns);
inline constexpr auto Easting = FieldOf<&CachedNode::Easting>(kColumns);
inline constexpr auto Properties = FieldOf<&CachedNode::Properties>(kColumns);
inline constexpr auto SyncedAt = FieldOf<&CachedNode::SyncedAt>(kColumns);
}  // namespace cachednode

// Connects the struct to its table. The builders look the schema up through EntityTraits, so this
// specialisation must be visible before any of them is instantiated for CachedNode.
template <>
struct EntityTraits<CachedNode> {
  // "CachedNode" is the entity name used in validation errors and "cached_node" the label used in
  // not-found and not-singular errors, so changing either changes error texts. "cached_nodes" is
  // the table.
  static constexpr EntitySchema kSchema{"CachedNode", "cached_nodes", "cached_node", cachednode::kColumns};
};

// One wide record for all product types: the Fiber, Ethernet and Wdm members sit side by side, and
// their columns are all optional, so a product can leave the groups that do not concern it unset.
// Nothing in the schema ties a group to ProductType.
struct CachedProduct {
  std::int64_t ID = 0;
  std::string Backend;
  std::string BackendID;
  std::string OrgBackendID;
  // "dark_fiber", "ethernet" or "wdm".
  std::string ProductType;
  std::string Name;
  std::string ProductID;
  std::int64_t DpOid = 0;
  std::int64_t DpOtype = 0;
  std::int32_t DpSubtype = 0;
  std::string DpMod;
  // The one-time price is a whole number, the monthly one a floating-point value. A one-time price
  // of 99.50 cannot be kept here without losing its fraction. Both columns are nullable, and a
  // plain 0 in the record does not show whether a price was stored.
  std::int64_t PriceOnetime = 0;
  double PriceMonthly = 0;
  // Empty in a fresh record, although the column defaults to "SEK". Leaving it untouched and
  // writing NULL are different: the builder marks the first Unset and the second, through
  // SetOrNull with nullopt, Null.
  std::string Currency;
  std::int64_t DeliveryDays = 0;
  std::int64_t ContractMonths = 0;
  // Starts as false here while the column default is true. The builder hands over a state for each
  // column beside its value, which is what separates an untouched flag from one deliberately set
  // to false. Code that copies a whole record into a builder with Set would turn an untouched
  // false into an explicit one.
  bool Available = false;
  bool DirectOrder = false;
  bool EnquiryProduct = false;
  bool Supplied = false;
  // Text here, whereas CachedNode keeps a member of the same name as a 32-bit number; the two
  // cannot be compared or copied without a conversion.
  std::string ConnectionState;
  std::string Conditions;
  std::string ServiceLevel;
  std::string FiberPolish;
  std::string FiberPurpose;
  // FiberRedundant and FiberOtdr are nullable and have no default, unlike the four flags from
  // Available to Supplied. The column can thus hold true, false or NULL, while the member has room
  // for only two of these.
  bool FiberRedundant = false;
  bool FiberOtdr = false;
  std::string EthernetBandwidthA;
  std::string EthernetBandwidthB;
  std::string EthernetConnectionType;
  std::string EthernetContactA;
  std::string EthernetContactB;
  std::string EthernetVlan;
  std::string WdmCapacity;
  std::string WdmInterface;
  std::string WdmType;
  // Both bounds are optional independently, and nothing in the schema checks that the minimum is
  // not above the maximum.
  std::int64_t WdmRangeMin = 0;
  std::int64_t WdmRangeMax = 0;
  models::RawJSON Properties;
  core::TimePoint SyncedAt{};
};

namespace cachedproduct {
// Same positional rule as for nodes, with 39 entries: Currency is entry 12 and is read from
// row[13], SyncedAt is entry 38 and is read from row[39]. The kind of an entry has to suit its
// member's type, as with Int32 for DpSubtype and Int64 for DpOid.
inline constexpr ColumnDesc kColumns[] = {
    Col<&CachedProduct::Backend>("backend", Kind::Text, kNotEmpty),
    Col<&CachedProduct::BackendID>("backend_id", Kind::Text, kNotEmpty),
    Col<&CachedProduct::OrgBackendID>("org_backend_id", Kind::Text, kOptional),
    Col<&CachedProduct::ProductType>("product_type", Kind::Text, kNotEmpty),
    Col<&CachedProduct::Name>("name", Kind::Text, kOptional),
    Col<&CachedProduct::ProductID>("product_id", Kind::Text, kOptional),
    Col<&CachedProduct::DpOid>("dp_oid", Kind::Int64, kOptional),
    Col<&CachedProduct::DpOtype>("dp_otype", Kind::Int64, kOptional),
    Col<&CachedProduct::DpSubtype>("dp_subtype", Kind::Int32, kOptional),
    Col<&CachedProduct::DpMod>("dp_mod", Kind::Text, kOptional),
    Col<&CachedProduct::PriceOnetime>("price_onetime", Kind::Int64, kOptional),
    Col<&CachedProduct::PriceMonthly>("price_monthly", Kind::Float, kOptional),
    Col<&CachedProduct::Currency>("currency", Kind::Text, kOptional, DefaultText("SEK")),
    Col<&CachedProduct::DeliveryDays>("delivery_days", Kind::Int64, kOptional),
    Col<&CachedProduct::ContractMonths>("contract_months", Kind::Int64, kOptional),
    Col<&CachedProduct::Available>("available", Kind::Bool, kRequired, DefaultBool(true)),
    Col<&CachedProduct::DirectOrder>("direct_order", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&CachedProduct::EnquiryProduct>("enquiry_product", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&CachedProduct::Supplied>("supplied", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&CachedProduct::ConnectionState>("connection_state", Kind::Text, kOptional),
    Col<&CachedProduct::Conditions>("conditions", Kind::Text, kOptional),
    Col<&CachedProduct::ServiceLevel>("service_level", Kind::Text, kOptional),
    Col<&CachedProduct::FiberPolish>("fiber_polish", Kind::Text, kOptional),
    Col<&CachedProduct::FiberPurpose>("fiber_purpose", Kind::Text, kOptional),
    Col<&CachedProduct::FiberRedundant>("fiber_redundant", Kind::Bool, kOptional),
    Col<&CachedProduct::FiberOtdr>("fiber_otdr", Kind::Bool, kOptional),
    Col<&CachedProduct::EthernetBandwidthA>("ethernet_bandwidth_a", Kind::Text, kOptional),
    Col<&CachedProduct::EthernetBandwidthB>("ethernet_bandwidth_b", Kind::Text, kOptional),
    Col<&CachedProduct::EthernetConnectionType>("ethernet_connection_type", Kind::Text, kOptional),
    Col<&CachedProduct::EthernetContactA>("ethernet_contact_a", Kind::Text, kOptional),
    Col<&CachedProduct::EthernetContactB>("ethernet_contact_b", Kind::Text, kOptional),
    Col<&CachedProduct::EthernetVlan>("ethernet_vlan", Kind::Text, kOptional),
    Col<&CachedProduct::WdmCapacity>("wdm_capacity", Kind::Text, kOptional),
    Col<&CachedProduct::WdmInterface>("wdm_interface", Kind::Text, kOptional),
    Col<&CachedProduct::WdmType>("wdm_type", Kind::Text, kOptional),
    Col<&CachedProduct::WdmRangeMin>("wdm_range_min", Kind::Int64, kOptional),
    Col<&CachedProduct::WdmRangeMax>("wdm_range_max", Kind::Int64, kOptional),
    Col<&CachedProduct::Properties>("properties", Kind::JSON, kOptional),
    Col<&CachedProduct::SyncedAt>("synced_at", Kind::Time, kRequired, DefaultNow()),
};
// Its index lies past the 39 columns, so Set on it records an error that Save returns before any
// statement is run.
inline constexpr auto ID = IDOf<CachedProduct>();
inline constexpr auto Backend = FieldOf<&CachedProduct::Backend>(kColumns);
inline constexpr auto BackendID = FieldOf<&CachedProduct::BackendID>(kColumns);
inline constexpr auto OrgBackendID = FieldOf<&CachedProduct::OrgBackendID>(kColumns);
inline constexpr auto ProductType = FieldOf<&CachedProduct::ProductType>(kColumns);
inline constexpr auto Name = FieldOf<&CachedProduct::Name>(kColumns);
inline constexpr auto ProductID = FieldOf<&CachedProduct::ProductID>(kColumns);
inline constexpr auto DpOid = FieldOf<&CachedProduct::DpOid>(kColumns);
inline constexpr auto DpOtype = FieldOf<&CachedProduct::DpOtype>(kColumns);
inline constexpr auto DpSubtype = FieldOf<&CachedProduct::DpSubtype>(kColumns);
inline constexpr auto DpMod = FieldOf<&CachedProduct::DpMod>(kColumns);
// The numeric handles, such as this one and PriceMonthly, also work with Add in an update, where a
// NULL counts as 0: adding 50 to a NULL price gives 50.
inline constexpr auto PriceOnetime = FieldOf<&CachedProduct::PriceOnetime>(kColumns);
inline constexpr auto PriceMonthly = FieldOf<&CachedProduct::PriceMonthly>(kColumns);
inline constexpr auto Currency = FieldOf<&CachedProduct::Currency>(kColumns);
inline constexpr auto DeliveryDays = FieldOf<&CachedProduct::DeliveryDays>(kColumns);
inline constexpr auto ContractMonths = FieldOf<&CachedProduct::ContractMonths>(kColumns);
inline constexpr auto Available = FieldOf<&CachedProduct::Available>(kColumns);
inline constexpr auto DirectOrder = FieldOf<&CachedProduct::DirectOrder>(kColumns);
inline constexpr auto EnquiryProduct = FieldOf<&CachedProduct::EnquiryProduct>(kColumns);
inline constexpr auto Supplied = FieldOf<&CachedProduct::Supplied>(kColumns);
// Distinct from cachednode::ConnectionState in value type as well as entity: this one takes a
// string, and a builder for CachedNode does not accept it.
inline constexpr auto ConnectionState = FieldOf<&CachedProduct::ConnectionState>(kColumns);
inline constexpr auto Conditions = FieldOf<&CachedProduct::Conditions>(kColumns);
inline constexpr auto ServiceLevel = FieldOf<&CachedProduct::ServiceLevel>(kColumns);
inline constexpr auto FiberPolish = FieldOf<&CachedProduct::FiberPolish>(kColumns);
inline constexpr auto FiberPurpose = FieldOf<&CachedProduct::FiberPurpose>(kColumns);
inline constexpr auto FiberRedundant = FieldOf<&CachedProduct::FiberRedundant>(kColumns);
inline constexpr auto FiberOtdr = FieldOf<&CachedProduct::FiberOtdr>(kColumns);
inline constexpr auto EthernetBandwidthA = FieldOf<&CachedProduct::EthernetBandwidthA>(kColumns);
inline constexpr auto EthernetBandwidthB = FieldOf<&CachedProduct::EthernetBandwidthB>(kColumns);
inline constexpr auto EthernetConnectionType = FieldOf<&CachedProduct::EthernetConnectionType>(kColumns);
inline constexpr auto EthernetContactA = FieldOf<&CachedProduct::EthernetContactA>(kColumns);
inline constexpr auto EthernetContactB = FieldOf<&CachedProduct::EthernetContactB>(kColumns);
inline constexpr auto EthernetVlan = FieldOf<&CachedProduct::EthernetVlan>(kColumns);
inline constexpr auto WdmCapacity = FieldOf<&CachedProduct::WdmCapacity>(kColumns);
inline constexpr auto WdmInterface = FieldOf<&CachedProduct::WdmInterface>(kColumns);
inline constexpr auto WdmType = FieldOf<&CachedProduct::WdmType>(kColumns);
inline constexpr auto WdmRangeMin = FieldOf<&CachedProduct::WdmRangeMin>(kColumns);
inline constexpr auto WdmRangeMax = FieldOf<&CachedProduct::WdmRangeMax>(kColumns);
inline constexpr auto Properties = FieldOf<&CachedProduct::Properties>(kColumns);
inline constexpr auto SyncedAt = FieldOf<&CachedProduct::SyncedAt>(kColumns);
}  // namespace cachedproduct

// Must come after the cachedproduct namespace, whose kColumns it refers to, and before the first
// use of a builder for CachedProduct.
template <>
struct EntityTraits<CachedProduct> {
  static constexpr EntitySchema kSchema{"CachedProduct", "cached_products", "cached_product", cachedproduct::kColumns};
};

// A typed link from an area to a target. Both ends are given as an oid and otype pair, not as the
// ID of a cached row, and no relation to another table is declared here, so the schema itself does
// not ensure that either end is cached.
struct CachedAreaNodeLink {
  std::int64_t ID = 0;
  // "meetme", "area", "product_mono", "product_pair", "product_light",
  // "product_medium", "product_premium", "product_access_mef" or "product_wdm".
  std::string LinkType;
  // The zeros are only the starting values of a fresh record. The four columns are required and
  // have no default, so a create should set each one explicitly, even where the value really is 0.
  std::int64_t AreaDpOid = 0;
  std::int32_t AreaDpOtype = 0;
  std::int64_t TargetDpOid = 0;
  std::int32_t TargetDpOtype = 0;
};

namespace cachedareanodelink {
// No entry has a default and there is no synced_at, so a link row carries no sign of when it was
// written. LinkType is entry 0, the target otype entry 4, read from row[5].
inline constexpr ColumnDesc kColumns[] = {
    Col<&CachedAreaNodeLink::LinkType>("link_type", Kind::Text, kNotEmpty),
    Col<&CachedAreaNodeLink::AreaDpOid>("area_dp_oid", Kind::Int64, kRequired),
    Col<&CachedAreaNodeLink::AreaDpOtype>("area_dp_otype", Kind::Int32, kRequired),
    Col<&CachedAreaNodeLink::TargetDpOid>("target_dp_oid", Kind::Int64, kRequired),
    Col<&CachedAreaNodeLink::TargetDpOtype>("target_dp_otype", Kind::Int32, kRequired),
};
// Index past the five columns; usable in Select, refused by Set.
inline constexpr auto ID = IDOf<CachedAreaNodeLink>();
inline constexpr auto LinkType = FieldOf<&CachedAreaNodeLink::LinkType>(kColumns);
inline constexpr auto AreaDpOid = FieldOf<&CachedAreaNodeLink::AreaDpOid>(kColumns);
inline constexpr auto AreaDpOtype = FieldOf<&CachedAreaNodeLink::AreaDpOtype>(kColumns);
inline constexpr auto TargetDpOid = FieldOf<&CachedAreaNodeLink::TargetDpOid>(kColumns);
inline constexpr auto TargetDpOtype = FieldOf<&CachedAreaNodeLink::TargetDpOtype>(kColumns);
}  // namespace cachedareanodelink

// Makes CachedAreaNodeLink usable with the generic builders, under the same rule of being visible
// before first use.
template <>
struct EntityTraits<CachedAreaNodeLink> {
  static constexpr EntitySchema kSchema{"CachedAreaNodeLink", "cached_area_node_links", "cached_area_node_link",
                                        cachedareanodelink::kColumns};
};

// A directed link: source and target are separate column pairs, so a link from A to B says nothing
// about one from B to A. The target's oid, otype and name are the same three parts that an object
// in CachedNode::NearestANodes has, here as columns that predicates can reach.
struct CachedNodeNearestLink {
  std::int64_t ID = 0;
  std::int64_t SourceDpOid = 0;
  std::int32_t SourceDpOtype = 0;
  std::int64_t TargetDpOid = 0;
  std::int32_t TargetDpOtype = 0;
  // NULL (read as empty) when the reference has no name.
  std::string TargetName;
};

namespace cachednodenearestlink {
// The four numbers are required without a default; only target_name may be NULL, so it is the one
// column here that an update can Clear.
inline constexpr ColumnDesc kColumns[] = {
    Col<&CachedNodeNearestLink::SourceDpOid>("source_dp_oid", Kind::Int64, kRequired),
    Col<&CachedNodeNearestLink::SourceDpOtype>("source_dp_otype", Kind::Int32, kRequired),
    Col<&CachedNodeNearestLink::TargetDpOid>("target_dp_oid", Kind::Int64, kRequired),
    Col<&CachedNodeNearestLink::TargetDpOtype>("target_dp_otype", Kind::Int32, kRequired),
    Col<&CachedNodeNearestLink::TargetName>("target_name", Kind::Text, kOptional),
};
inline constexpr auto ID = IDOf<CachedNodeNearestLink>();
inline constexpr auto SourceDpOid = FieldOf<&CachedNodeNearestLink::SourceDpOid>(kColumns);
inline constexpr auto SourceDpOtype = FieldOf<&CachedNodeNearestLink::SourceDpOtype>(kColumns);
inline constexpr auto TargetDpOid = FieldOf<&CachedNodeNearestLink::TargetDpOid>(kColumns);
inline constexpr auto TargetDpOtype = FieldOf<&CachedNodeNearestLink::TargetDpOtype>(kColumns);
// Reading this column through SelectBuilder::Strings gives an empty text for NULL, and the result
// keeps one entry per row.
inline constexpr auto TargetName = FieldOf<&CachedNodeNearestLink::TargetName>(kColumns);
}  // namespace cachednodenearestlink

template <>
struct EntityTraits<CachedNodeNearestLink> {
  // The label "cached_node_nearest_link" is what a not-found error for this entity carries, for
  // example from Only when no row matches.
  static constexpr EntitySchema kSchema{"CachedNodeNearestLink", "cached_node_nearest_links",
                                        "cached_node_nearest_link", cachednodenearestlink::kColumns};
};

// No running path reads or writes cached areas: the synchronisation keeps CESAR2
// areas in fiber_areas.
struct CachedArea {
  std::int64_t ID = 0;
  std::string Backend;
  std::string BackendID;
  std::string OrgBackendID;
  // Required and not empty, like NodeType and ProductType on the other entities; the schema does
  // not restrict it to a set of values.
  std::string AreaType;
  std::string Name;
  std::int64_t DpOid = 0;
  std::int64_t DpOtype = 0;
  std::int32_t DpSubtype = 0;
  models::RawJSON Properties;
  core::TimePoint SyncedAt{};
};

namespace cachedarea {
// Ten entries, from Backend at index 0, read from row[1], to SyncedAt at index 9, read from
// row[10]. The first three have the same names and rules as in cached_nodes and cached_products.
inline constexpr ColumnDesc kColumns[] = {
    Col<&CachedArea::Backend>("backend", Kind::Text, kNotEmpty),
    Col<&CachedArea::BackendID>("backend_id", Kind::Text, kNotEmpty),
    Col<&CachedArea::OrgBackendID>("org_backend_id", Kind::Text, kOptional),
    Col<&CachedArea::AreaType>("area_type", Kind::Text, kNotEmpty),
    Col<&CachedArea::Name>("name", Kind::Text, kOptional),
    Col<&CachedArea::DpOid>("dp_oid", Kind::Int64, kOptional),
    Col<&CachedArea::DpOtype>("dp_otype", Kind::Int64, kOptional),
    Col<&CachedArea::DpSubtype>("dp_subtype", Kind::Int32, kOptional),
    Col<&CachedArea::Properties>("properties", Kind::JSON, kOptional),
    Col<&CachedArea::SyncedAt>("synced_at", Kind::Time, kRequired, DefaultNow()),
};
// Past the ten columns, so the builders treat it as the id and not as an assignable column.
inline constexpr auto ID = IDOf<CachedArea>();
inline constexpr auto Backend = FieldOf<&CachedArea::Backend>(kColumns);
inline constexpr auto BackendID = FieldOf<&CachedArea::BackendID>(kColumns);
inline constexpr auto OrgBackendID = FieldOf<&CachedArea::OrgBackendID>(kColumns);
inline constexpr auto AreaType = FieldOf<&CachedArea::AreaType>(kColumns);
inline constexpr auto Name = FieldOf<&CachedArea::Name>(kColumns);
inline constexpr auto DpOid = FieldOf<&CachedArea::DpOid>(kColumns);
inline constexpr auto DpOtype = FieldOf<&CachedArea::DpOtype>(kColumns);
inline constexpr auto DpSubtype = FieldOf<&CachedArea::DpSubtype>(kColumns);
inline constexpr auto Properties = FieldOf<&CachedArea::Properties>(kColumns);
inline constexpr auto SyncedAt = FieldOf<&CachedArea::SyncedAt>(kColumns);
}  // namespace cachedarea

// Keeps the entity complete for the generic builders. Its error label is "cached_area"; the table
// it names is cached_areas, not fiber_areas, so a query through it does not see the areas kept
// there.
template <>
struct EntityTraits<CachedArea> {
  static constexpr EntitySchema kSchema{"CachedArea", "cached_areas", "cached_area", cachedarea::kColumns};
};

}  // namespace korvane::ent
