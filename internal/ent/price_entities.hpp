/*
 * Describes six database tables to the entity layer. Each table gets the same four parts, in an
 * order the code needs: a plain record struct, a namespace whose kColumns table ties record
 * members to column names, kinds, rules and defaults, typed handles built from that table, and an
 * EntityTraits specialisation that joins record, table name and columns into one schema.
 * Everything but the records is compile-time data. The operations of the entity layer take such a
 * schema and work on type-erased rows, so the rules written here decide which creates and updates
 * they refuse. A new column needs its member, its kColumns entry and its handle together.
 */
#pragma once
// Fibre providers, their price lists and prices, and the curated mappings of CESAR2
// objects that serve as hubs. No program writes these tables; the price tables are
// not read either (prices come from the view v_active_prices), and the node mappings
// are read by hand-written SQL. References between them are plain integers.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/time_format.hpp"
#include "internal/ent/field.hpp"
#include "internal/ent/schema.hpp"
#include "internal/models/raw_json.hpp"

namespace korvane::ent {

// Plain value type with no behaviour; the rules for its members stand in fiberprovider::kColumns.
// The initialisers here are only the state of a fresh object and are not the create defaults:
// IsActive starts false and DefaultContractMonths 0, while the columns default to true and 36.
struct FiberProvider {
  std::int64_t ID = 0;
  std::string Code;
  std::string Name;
  // The column is optional but the member is a plain string, so a record cannot tell a missing
  // short name from an empty one. The same holds for APIBackend and APIOrgID.
  std::string ShortName;
  std::string PricingModel;
  std::string CoverageType;
  std::string Currency;
  std::int64_t DefaultContractMonths = 0;
  std::string APIBackend;
  std::string APIOrgID;
  bool IsActive = false;
  core::TimePoint CreatedAt{};
  core::TimePoint UpdatedAt{};
};

namespace fiberprovider {
// Order matters: a row holds the id first and then one value per entry in this order, so code is
// column index 0 but row position 1, and the 12 columns make rows of 13 values. The id has no
// entry of its own; when columns are chosen by index, one past the end, such as 12 here, means
// "id". Defaults are filled before required columns are checked, so a create without currency gets
// "SEK" and passes, while one without code is refused.
inline constexpr ColumnDesc kColumns[] = {
    Col<&FiberProvider::Code>("code", Kind::Text, kNotEmpty),
    Col<&FiberProvider::Name>("name", Kind::Text, kNotEmpty),
    Col<&FiberProvider::ShortName>("short_name", Kind::Text, kOptional),
    Col<&FiberProvider::PricingModel>("pricing_model", Kind::Text, kNotEmpty),
    Col<&FiberProvider::CoverageType>("coverage_type", Kind::Text, kNotEmpty),
    Col<&FiberProvider::Currency>("currency", Kind::Text, kRequired, DefaultText("SEK")),
    Col<&FiberProvider::DefaultContractMonths>("default_contract_months", Kind::Int64, kOptional, DefaultInt(36)),
    Col<&FiberProvider::APIBackend>("api_backend", Kind::Text, kOptional),
    Col<&FiberProvider::APIOrgID>("api_org_id", Kind::Text, kOptional),
    Col<&FiberProvider::IsActive>("is_active", Kind::Bool, kRequired, DefaultBool(true)),
    Col<&FiberProvider::CreatedAt>("created_at", Kind::Time, kImmutable, DefaultNow()),
    Col<&FiberProvider::UpdatedAt>("updated_at", Kind::Time, kUpdateNow, DefaultNow()),
};
// Made from the record type alone, since the id is not listed in kColumns.
inline constexpr auto ID = IDOf<FiberProvider>();
// The handles take the member and the table, so column names are spelled only once, in kColumns,
// which must therefore be declared above them. Names such as ID, Name and IsActive return for
// other entities; the namespace per entity keeps them apart.
inline constexpr auto Code = FieldOf<&FiberProvider::Code>(kColumns);
inline constexpr auto Name = FieldOf<&FiberProvider::Name>(kColumns);
inline constexpr auto ShortName = FieldOf<&FiberProvider::ShortName>(kColumns);
inline constexpr auto PricingModel = FieldOf<&FiberProvider::PricingModel>(kColumns);
inline constexpr auto CoverageType = FieldOf<&FiberProvider::CoverageType>(kColumns);
inline constexpr auto Currency = FieldOf<&FiberProvider::Currency>(kColumns);
inline constexpr auto DefaultContractMonths = FieldOf<&FiberProvider::DefaultContractMonths>(kColumns);
inline constexpr auto APIBackend = FieldOf<&FiberProvider::APIBackend>(kColumns);
inline constexpr auto APIOrgID = FieldOf<&FiberProvider::APIOrgID>(kColumns);
inline constexpr auto IsActive = FieldOf<&FiberProvider::IsActive>(kColumns);
// The column is immutable: its time is filled in on create, and an update that assigns it is
// refused.
inline constexpr auto CreatedAt = FieldOf<&FiberProvider::CreatedAt>(kColumns);
// Filled in on create like created_at, then renewed by the entity layer on each update that goes
// through it. Hand-written SQL has to set the column itself.
inline constexpr auto UpdatedAt = FieldOf<&FiberProvider::UpdatedAt>(kColumns);
}  // namespace fiberprovider

// Lets generic code get from the record type to its schema. The specialisation must be visible
// before anything uses the traits for this type, and it follows kColumns because the schema is
// built from it.
template <>
struct EntityTraits<FiberProvider> {
  static constexpr EntitySchema kSchema{"FiberProvider", "fiber_providers", "fiber_provider", fiberprovider::kColumns};
};

// One version of a provider's prices with the time from which it holds.
struct FiberPriceList {
  std::int64_t ID = 0;
  // The id of a provider as a bare number. Nothing in this definition links it to fiber_providers,
  // so an id without a provider is not caught here.
  std::int64_t ProviderID = 0;
  std::string Version;
  std::string Name;
  core::TimePoint ValidFrom{};
  // Optional in the record too, so that "no end given" stays distinct from every real time.
  // ValidFrom has no such state because its column is required.
  std::optional<core::TimePoint> ValidUntil;
  bool IsActive = false;
  std::string SourceDocument;
  std::string Notes;
  core::TimePoint CreatedAt{};
  core::TimePoint UpdatedAt{};
};

namespace fiberpricelist {
// provider_id, version and valid_from have no default, so a create must set all three, and version
// must also not be empty. An update may clear valid_until but not valid_from. No rule here
// compares the two times, so a range that ends before it starts passes these checks.
inline constexpr ColumnDesc kColumns[] = {
    Col<&FiberPriceList::ProviderID>("provider_id", Kind::Int64, kRequired),
    Col<&FiberPriceList::Version>("version", Kind::Text, kNotEmpty),
    Col<&FiberPriceList::Name>("name", Kind::Text, kOptional),
    Col<&FiberPriceList::ValidFrom>("valid_from", Kind::Time, kRequired),
    Col<&FiberPriceList::ValidUntil>("valid_until", Kind::Time, kOptional),
    Col<&FiberPriceList::IsActive>("is_active", Kind::Bool, kRequired, DefaultBool(true)),
    Col<&FiberPriceList::SourceDocument>("source_document", Kind::Text, kOptional),
    Col<&FiberPriceList::Notes>("notes", Kind::LongText, kOptional),
    Col<&FiberPriceList::CreatedAt>("created_at", Kind::Time, kImmutable, DefaultNow()),
    Col<&FiberPriceList::UpdatedAt>("updated_at", Kind::Time, kUpdateNow, DefaultNow()),
};
inline constexpr auto ID = IDOf<FiberPriceList>();
inline constexpr auto ProviderID = FieldOf<&FiberPriceList::ProviderID>(kColumns);
inline constexpr auto Version = FieldOf<&FiberPriceList::Version>(kColumns);
inline constexpr auto Name = FieldOf<&FiberPriceList::Name>(kColumns);
inline constexpr auto ValidFrom = FieldOf<&FiberPriceList::ValidFrom>(kColumns);
inline constexpr auto ValidUntil = FieldOf<&FiberPriceList::ValidUntil>(kColumns);
inline constexpr auto IsActive = FieldOf<&FiberPriceList::IsActive>(kColumns);
inline constexpr auto SourceDocument = FieldOf<&FiberPriceList::SourceDocument>(kColumns);
inline constexpr auto Notes = FieldOf<&FiberPriceList::Notes>(kColumns);
inline constexpr auto CreatedAt = FieldOf<&FiberPriceList::CreatedAt>(kColumns);
inline constexpr auto UpdatedAt = FieldOf<&FiberPriceList::UpdatedAt>(kColumns);
}  // namespace fiberpricelist

template <>
struct EntityTraits<FiberPriceList> {
  static constexpr EntitySchema kSchema{"FiberPriceList", "fiber_price_lists", "fiber_price_list",
                                        fiberpricelist::kColumns};
};

// A price per product within a price list.
struct FiberAccessPrice {
  std::int64_t ID = 0;
  std::int64_t PriceListID = 0;
  std::string ProductCode;
  std::string ProductName;
  std::string ProductType;
  std::string ConnectivityStatus;
  // Absent: a quote is required.
  std::optional<std::int64_t> PriceOnetime;
  // A floating-point amount, unlike the whole-number one-time price, and absent separately from
  // it: a record may hold one price without the other. Test for a value before using it, since 0
  // is a price and not the absent state.
  std::optional<double> PriceMonthly;
  std::string Currency;
  // Optional column without a default, held in a plain integer: a 0 in the record may be a real
  // zero or merely a value nobody set. NoticePeriodMonths works the same way.
  std::int64_t MinContractMonths = 0;
  std::int64_t NoticePeriodMonths = 0;
  bool IsActive = false;
  core::TimePoint CreatedAt{};
  core::TimePoint UpdatedAt{};
};

namespace fiberaccessprice {
// connectivity_status is optional here but required in the two zone tables below, so their entries
// are not interchangeable. A create that gives only price_list_id and product_code passes the
// required checks: product_type becomes "dark_fiber_pair", currency "SEK" and is_active true, and
// both prices stay unset.
inline constexpr ColumnDesc kColumns[] = {
    Col<&FiberAccessPrice::PriceListID>("price_list_id", Kind::Int64, kRequired),
    Col<&FiberAccessPrice::ProductCode>("product_code", Kind::Text, kNotEmpty),
    Col<&FiberAccessPrice::ProductName>("product_name", Kind::Text, kOptional),
    Col<&FiberAccessPrice::ProductType>("product_type", Kind::Text, kRequired, DefaultText("dark_fiber_pair")),
    Col<&FiberAccessPrice::ConnectivityStatus>("connectivity_status", Kind::Text, kOptional),
    Col<&FiberAccessPrice::PriceOnetime>("price_onetime", Kind::Int64, kOptional),
    Col<&FiberAccessPrice::PriceMonthly>("price_monthly", Kind::Float, kOptional),
    Col<&FiberAccessPrice::Currency>("currency", Kind::Text, kRequired, DefaultText("SEK")),
    Col<&FiberAccessPrice::MinContractMonths>("min_contract_months", Kind::Int64, kOptional),
    Col<&FiberAccessPrice::NoticePeriodMonths>("notice_period_months", Kind::Int64, kOptional),
    Col<&FiberAccessPrice::IsActive>("is_active", Kind::Bool, kRequired, DefaultBool(true)),
    Col<&FiberAccessPrice::CreatedAt>("created_at", Kind::Time, kImmutable, DefaultNow()),
    Col<&FiberAccessPrice::UpdatedAt>("updated_at", Kind::Time, kUpdateNow, DefaultNow()),
};
inline constexpr auto ID = IDOf<FiberAccessPrice>();
inline constexpr auto PriceListID = FieldOf<&FiberAccessPrice::PriceListID>(kColumns);
inline constexpr auto ProductCode = FieldOf<&FiberAccessPrice::ProductCode>(kColumns);
inline constexpr auto ProductName = FieldOf<&FiberAccessPrice::ProductName>(kColumns);
inline constexpr auto ProductType = FieldOf<&FiberAccessPrice::ProductType>(kColumns);
inline constexpr auto ConnectivityStatus = FieldOf<&FiberAccessPrice::ConnectivityStatus>(kColumns);
inline constexpr auto PriceOnetime = FieldOf<&FiberAccessPrice::PriceOnetime>(kColumns);
inline constexpr auto PriceMonthly = FieldOf<&FiberAccessPrice::PriceMonthly>(kColumns);
inline constexpr auto Currency = FieldOf<&FiberAccessPrice::Currency>(kColumns);
inline constexpr auto MinContractMonths = FieldOf<&FiberAccessPrice::MinContractMonths>(kColumns);
inline constexpr auto NoticePeriodMonths = FieldOf<&FiberAccessPrice::NoticePeriodMonths>(kColumns);
inline constexpr auto IsActive = FieldOf<&FiberAccessPrice::IsActive>(kColumns);
inline constexpr auto CreatedAt = FieldOf<&FiberAccessPrice::CreatedAt>(kColumns);
inline constexpr auto UpdatedAt = FieldOf<&FiberAccessPrice::UpdatedAt>(kColumns);
}  // namespace fiberaccessprice

template <>
struct EntityTraits<FiberAccessPrice> {
  static constexpr EntitySchema kSchema{"FiberAccessPrice", "fiber_access_prices", "fiber_access_price",
                                        fiberaccessprice::kColumns};
};

// A price per zone within a price list. Unlike FiberAccessPrice it has no currency or product type
// of its own.
struct FiberConnectivityZone {
  std::int64_t ID = 0;
  std::int64_t PriceListID = 0;
  std::string ZoneCode;
  std::string ZoneName;
  // Required, but empty text is allowed.
  std::string ConnectivityStatus;
  std::optional<std::int64_t> PriceOnetime;
  std::optional<double> PriceMonthly;
  bool IsActive = false;
  core::TimePoint CreatedAt{};
  core::TimePoint UpdatedAt{};
};

namespace fiberconnectivityzone {
// Both prices are optional, matching the optional members. With price_onetime at column index 4,
// its value stands at position 5 of a row, after the id.
inline constexpr ColumnDesc kColumns[] = {
    Col<&FiberConnectivityZone::PriceListID>("price_list_id", Kind::Int64, kRequired),
    Col<&FiberConnectivityZone::ZoneCode>("zone_code", Kind::Text, kNotEmpty),
    Col<&FiberConnectivityZone::ZoneName>("zone_name", Kind::Text, kOptional),
    Col<&FiberConnectivityZone::ConnectivityStatus>("connectivity_status", Kind::Text, kRequired),
    Col<&FiberConnectivityZone::PriceOnetime>("price_onetime", Kind::Int64, kOptional),
    Col<&FiberConnectivityZone::PriceMonthly>("price_monthly", Kind::Float, kOptional),
    Col<&FiberConnectivityZone::IsActive>("is_active", Kind::Bool, kRequired, DefaultBool(true)),
    Col<&FiberConnectivityZone::CreatedAt>("created_at", Kind::Time, kImmutable, DefaultNow()),
    Col<&FiberConnectivityZone::UpdatedAt>("updated_at", Kind::Time, kUpdateNow, DefaultNow()),
};
inline constexpr auto ID = IDOf<FiberConnectivityZone>();
inline constexpr auto PriceListID = FieldOf<&FiberConnectivityZone::PriceListID>(kColumns);
inline constexpr auto ZoneCode = FieldOf<&FiberConnectivityZone::ZoneCode>(kColumns);
inline constexpr auto ZoneName = FieldOf<&FiberConnectivityZone::ZoneName>(kColumns);
inline constexpr auto ConnectivityStatus = FieldOf<&FiberConnectivityZone::ConnectivityStatus>(kColumns);
inline constexpr auto PriceOnetime = FieldOf<&FiberConnectivityZone::PriceOnetime>(kColumns);
inline constexpr auto PriceMonthly = FieldOf<&FiberConnectivityZone::PriceMonthly>(kColumns);
inline constexpr auto IsActive = FieldOf<&FiberConnectivityZone::IsActive>(kColumns);
inline constexpr auto CreatedAt = FieldOf<&FiberConnectivityZone::CreatedAt>(kColumns);
inline constexpr auto UpdatedAt = FieldOf<&FiberConnectivityZone::UpdatedAt>(kColumns);
}  // namespace fiberconnectivityzone

template <>
struct EntityTraits<FiberConnectivityZone> {
  static constexpr EntitySchema kSchema{"FiberConnectivityZone", "fiber_connectivity_zones", "fiber_connectivity_zone",
                                        fiberconnectivityzone::kColumns};
};

// A price chosen by a pair of levels, Engangsniv and Manadsniva, held as text together with a
// connectivity status.
struct FiberTWFPriceZone {
  std::int64_t ID = 0;
  std::int64_t PriceListID = 0;
  std::string Engangsniv;
  std::string Manadsniva;
  std::string ConnectivityStatus;
  // Both prices are plain numbers here because their columns are required; this record has no way
  // to say that a price is absent, as the other two price records have.
  std::int64_t PriceOnetime = 0;
  double PriceMonthly = 0;
  std::string ProductType;
  std::int64_t FiberCount = 0;
  bool IsActive = false;
  core::TimePoint CreatedAt{};
  core::TimePoint UpdatedAt{};
};

namespace fibertwfpricezone {
// Neither price has a default, so a create that leaves one out is refused rather than stored as 0.
// Product type and fibre count do have defaults, "dark_fiber_pair" and 2; they are filled
// independently, so setting another product type still leaves the count at 2 unless it is set too.
inline constexpr ColumnDesc kColumns[] = {
    Col<&FiberTWFPriceZone::PriceListID>("price_list_id", Kind::Int64, kRequired),
    Col<&FiberTWFPriceZone::Engangsniv>("engangsniv", Kind::Text, kNotEmpty),
    Col<&FiberTWFPriceZone::Manadsniva>("manadsniva", Kind::Text, kNotEmpty),
    Col<&FiberTWFPriceZone::ConnectivityStatus>("connectivity_status", Kind::Text, kRequired),
    Col<&FiberTWFPriceZone::PriceOnetime>("price_onetime", Kind::Int64, kRequired),
    Col<&FiberTWFPriceZone::PriceMonthly>("price_monthly", Kind::Float, kRequired),
    Col<&FiberTWFPriceZone::ProductType>("product_type", Kind::Text, kRequired, DefaultText("dark_fiber_pair")),
    Col<&FiberTWFPriceZone::FiberCount>("fiber_count", Kind::Int64, kRequired, DefaultInt(2)),
    Col<&FiberTWFPriceZone::IsActive>("is_active", Kind::Bool, kRequired, DefaultBool(true)),
    Col<&FiberTWFPriceZone::CreatedAt>("created_at", Kind::Time, kImmutable, DefaultNow()),
    Col<&FiberTWFPriceZone::UpdatedAt>("updated_at", Kind::Time, kUpdateNow, DefaultNow()),
};
inline constexpr auto ID = IDOf<FiberTWFPriceZone>();
inline constexpr auto PriceListID = FieldOf<&FiberTWFPriceZone::PriceListID>(kColumns);
inline constexpr auto Engangsniv = FieldOf<&FiberTWFPriceZone::Engangsniv>(kColumns);
inline constexpr auto Manadsniva = FieldOf<&FiberTWFPriceZone::Manadsniva>(kColumns);
inline constexpr auto ConnectivityStatus = FieldOf<&FiberTWFPriceZone::ConnectivityStatus>(kColumns);
inline constexpr auto PriceOnetime = FieldOf<&FiberTWFPriceZone::PriceOnetime>(kColumns);
inline constexpr auto PriceMonthly = FieldOf<&FiberTWFPriceZone::PriceMonthly>(kColumns);
inline constexpr auto ProductType = FieldOf<&FiberTWFPriceZone::ProductType>(kColumns);
inline constexpr auto FiberCount = FieldOf<&FiberTWFPriceZone::FiberCount>(kColumns);
inline constexpr auto IsActive = FieldOf<&FiberTWFPriceZone::IsActive>(kColumns);
inline constexpr auto CreatedAt = FieldOf<&FiberTWFPriceZone::CreatedAt>(kColumns);
inline constexpr auto UpdatedAt = FieldOf<&FiberTWFPriceZone::UpdatedAt>(kColumns);
}  // namespace fibertwfpricezone

template <>
struct EntityTraits<FiberTWFPriceZone> {
  static constexpr EntitySchema kSchema{"FiberTWFPriceZone", "fiber_twf_price_zones", "fiber_twf_price_zone",
                                        fibertwfpricezone::kColumns};
};

// Ties an object, given by DpOid and DpOtype, to a backend and an organisation id within it, with
// a name and address.
struct ProviderNodeMapping {
  std::int64_t ID = 0;
  std::string Backend;
  std::string OrgBackendID;
  std::int64_t DpOid = 0;
  // 32 bits wide, matching Kind::Int32 in the column table, while DpOid is 64 bits; change member
  // and kind together.
  std::int32_t DpOtype = 0;
  std::string NodeType;
  std::string Name;
  std::string Street;
  std::string PostalCode;
  std::string City;
  std::string Notes;
  core::TimePoint CreatedAt{};
  core::TimePoint UpdatedAt{};
};

namespace providernodemapping {
// Only the two times have defaults, so a create must set backend, org_backend_id, dp_oid,
// dp_otype, node_type and name; the four texts among these also must not be empty. The address
// parts and notes may be left out. There is no is_active column, so a mapping cannot be switched
// off by a flag as the price rows can.
inline constexpr ColumnDesc kColumns[] = {
    Col<&ProviderNodeMapping::Backend>("backend", Kind::Text, kNotEmpty),
    Col<&ProviderNodeMapping::OrgBackendID>("org_backend_id", Kind::Text, kNotEmpty),
    Col<&ProviderNodeMapping::DpOid>("dp_oid", Kind::Int64, kRequired),
    Col<&ProviderNodeMapping::DpOtype>("dp_otype", Kind::Int32, kRequired),
    Col<&ProviderNodeMapping::NodeType>("node_type", Kind::Text, kNotEmpty),
    Col<&ProviderNodeMapping::Name>("name", Kind::Text, kNotEmpty),
    Col<&ProviderNodeMapping::Street>("street", Kind::Text, kOptional),
    Col<&ProviderNodeMapping::PostalCode>("postal_code", Kind::Text, kOptional),
    Col<&ProviderNodeMapping::City>("city", Kind::Text, kOptional),
    Col<&ProviderNodeMapping::Notes>("notes", Kind::Text, kOptional),
    Col<&ProviderNodeMapping::CreatedAt>("created_at", Kind::Time, kImmutable, DefaultNow()),
    Col<&ProviderNodeMapping::UpdatedAt>("updated_at", Kind::Time, kUpdateNow, DefaultNow()),
};
inline constexpr auto ID = IDOf<ProviderNodeMapping>();
inline constexpr auto Backend = FieldOf<&ProviderNodeMapping::Backend>(kColumns);
inline constexpr auto OrgBackendID = FieldOf<&ProviderNodeMapping::OrgBackendID>(kColumns);
inline constexpr auto DpOid = FieldOf<&ProviderNodeMapping::DpOid>(kColumns);
inline constexpr auto DpOtype = FieldOf<&ProviderNodeMapping::DpOtype>(kColumns);
inline constexpr auto NodeType = FieldOf<&ProviderNodeMapping::NodeType>(kColumns);
inline constexpr auto Name = FieldOf<&ProviderNodeMapping::Name>(kColumns);
inline constexpr auto Street = FieldOf<&ProviderNodeMapping::Street>(kColumns);
inline constexpr auto PostalCode = FieldOf<&ProviderNodeMapping::PostalCode>(kColumns);
inline constexpr auto City = FieldOf<&ProviderNodeMapping::City>(kColumns);
inline constexpr auto Notes = FieldOf<&ProviderNodeMapping::Notes>(kColumns);
inline constexpr auto CreatedAt = FieldOf<&ProviderNodeMapping::CreatedAt>(kColumns);
inline constexpr auto UpdatedAt = FieldOf<&ProviderNodeMapping::UpdatedAt>(kColumns);
}  // namespace providernodemapping

// The table name given here serves the entity layer only; hand-written SQL spells table and
// columns itself, so a rename has to be made there as well.
template <>
struct EntityTraits<ProviderNodeMapping> {
  static constexpr EntitySchema kSchema{"ProviderNodeMapping", "provider_node_mappings", "provider_node_mapping",
                                        providernodemapping::kColumns};
};
}  // namespace korvane::ent
