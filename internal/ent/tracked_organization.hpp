/*
 * Describes one database row three times over: as a plain struct, as a table of column
 * descriptors, and as constants that name single columns in code. kColumns ties each member except
 * ID to a column name, a kind, a rule for how it is filled and, for some, a default. The constants
 * find their descriptor in that table by member pointer, and EntityTraits passes the same table to
 * the generic layer. A new stored member therefore needs a struct member and a kColumns entry,
 * plus a constant if code is to refer to it as a field.
 */
#pragma once
// The tracked organisations: the supplier organisations whose data the cache
// synchronisation mirrors, with their profile, synchronisation switches and the
// outcome of their last run.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/time_format.hpp"
#include "internal/ent/field.hpp"
#include "internal/ent/schema.hpp"
#include "internal/models/raw_json.hpp"

namespace korvane::ent {

// The initialisers here are C++ zero values, not the column defaults. A freshly built record has
// SyncEnabled false, SyncIntervalHours 0 and an empty ProductStrategy, while kColumns gives true,
// 720 and "unknown" for the same columns. Code that copies a whole default-built record into a row
// would so store other values than a row that leaves those columns to their defaults.
struct TrackedOrganization {
  // Has no entry in kColumns; its handle comes from IDOf instead of FieldOf. 0 is just the initial
  // value of a record that has not been given an id.
  std::int64_t ID = 0;
  // Backend and BackendID are the two columns marked kNotEmpty, so the empty strings of a
  // default-built record do not meet their rule and both must be filled in first.
  std::string Backend;
  std::string BackendID;
  // The column is optional but the member is a plain integer, so NULL is read as 0 and the two
  // cannot be told apart afterwards. The same holds for DpOtype.
  std::int64_t DpOid = 0;
  // Travels as a 64-bit integer inside Value and is narrowed with a cast on reading. The integer
  // column holds 32 bits too, so a stored number survives the round trip; widening the column
  // alone would let the cast cut values.
  std::int32_t DpOtype = 0;
  // Optional text columns held as plain strings read NULL as an empty string. ValueCodec writes an
  // empty string back as an empty string, not as NULL, so a query that looks for missing text has
  // to allow for both forms.
  std::string Name;
  std::string Alias;
  std::string OrgNo;
  bool IsSupplier = false;
  bool IsCustomer = false;
  std::string CompanyType;
  bool IsNationalOperator = false;
  std::string Email;
  std::string Phone;
  std::string Fax;
  std::string Web;
  // The visiting address has four parts only. Unlike the billing and postal addresses it has no
  // attention line and no country, so code that treats the three blocks alike must allow for that.
  std::string VisitingFirstRow;
  std::string VisitingStreet;
  std::string VisitingPostNo;
  std::string VisitingLocality;
  // The billing and postal blocks have the same six parts in the same order. They are stored
  // apart, and nothing here fills one from the other when it is empty.
  std::string BillingFirstRow;
  std::string BillingAttention;
  std::string BillingStreet;
  std::string BillingPostNo;
  std::string BillingLocality;
  std::string BillingCountry;
  std::string PostalFirstRow;
  std::string PostalAttention;
  std::string PostalStreet;
  std::string PostalPostNo;
  std::string PostalLocality;
  std::string PostalCountry;
  bool ReportDio = false;
  bool SettingOut = false;
  std::string SettingOutRemark;
  // Raw JSON text that the value conversion neither parses nor checks. Empty text is written as
  // NULL and NULL is read as empty text, so test for emptiness before parsing.
  models::RawJSON Properties;
  // Held apart from SyncEnabled and SyncIntervalHours. Changing this member leaves the other two
  // as they are, so an interval meant to follow the active state must be set along with it.
  bool IsActive = false;
  bool SyncEnabled = false;
  // 24 for active organisations, 720 (30 days) for inactive ones.
  std::int64_t SyncIntervalHours = 0;
  // End of the last successful synchronisation; absent before the first.
  std::optional<core::TimePoint> LastSyncedAt;
  // NULL and an empty string both read as empty here. LastSyncedAt is optional instead, because a
  // zero time could pass for a real moment.
  std::string LastSyncError;
  // "area_embedded", "per_node" or "unknown".
  std::string ProductStrategy;
  // A separate switch from IsActive with a column of its own; neither is derived from the other in
  // this declaration.
  bool IsActiveMarket = false;
  // A list of objects with the integer members dp_oid and dp_otype; an empty
  // list when created without.
  models::RawJSON HubNodeOverrides;
  // Marked kImmutable with a current-time default, so it belongs to the creation of the row and is
  // not a member to change later.
  core::TimePoint CreatedAt{};
  // Shares the current-time default with CreatedAt but is marked kUpdateNow, so the value set by
  // hand is not what dates a later update.
  core::TimePoint UpdatedAt{};
};

namespace trackedorganization {
// Each entry names its member by pointer, so a renamed member fails to compile here instead of
// silently losing its column. The kind must suit the member type, for ValueCodec is chosen by the
// member: a Bool column needs a bool, a Time column a TimePoint or an optional one. The defaults
// fit together: a row created without switches is inactive, enabled for synchronisation and has
// the 720 hours of an inactive organisation. The default "[]" for hub_node_overrides differs from
// an empty RawJSON, which converts to NULL.
inline constexpr ColumnDesc kColumns[] = {
    Col<&TrackedOrganization::Backend>("backend", Kind::Text, kNotEmpty),
    Col<&TrackedOrganization::BackendID>("backend_id", Kind::Text, kNotEmpty),
    Col<&TrackedOrganization::DpOid>("dp_oid", Kind::Int64, kOptional),
    Col<&TrackedOrganization::DpOtype>("dp_otype", Kind::Int32, kOptional),
    Col<&TrackedOrganization::Name>("name", Kind::Text, kOptional),
    Col<&TrackedOrganization::Alias>("alias", Kind::Text, kOptional),
    Col<&TrackedOrganization::OrgNo>("org_no", Kind::Text, kOptional),
    Col<&TrackedOrganization::IsSupplier>("is_supplier", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&TrackedOrganization::IsCustomer>("is_customer", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&TrackedOrganization::CompanyType>("company_type", Kind::Text, kOptional),
    Col<&TrackedOrganization::IsNationalOperator>("is_national_operator", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&TrackedOrganization::Email>("email", Kind::Text, kOptional),
    Col<&TrackedOrganization::Phone>("phone", Kind::Text, kOptional),
    Col<&TrackedOrganization::Fax>("fax", Kind::Text, kOptional),
    Col<&TrackedOrganization::Web>("web", Kind::Text, kOptional),
    Col<&TrackedOrganization::VisitingFirstRow>("visiting_first_row", Kind::Text, kOptional),
    Col<&TrackedOrganization::VisitingStreet>("visiting_street", Kind::Text, kOptional),
    Col<&TrackedOrganization::VisitingPostNo>("visiting_post_no", Kind::Text, kOptional),
    Col<&TrackedOrganization::VisitingLocality>("visiting_locality", Kind::Text, kOptional),
    Col<&TrackedOrganization::BillingFirstRow>("billing_first_row", Kind::Text, kOptional),
    Col<&TrackedOrganization::BillingAttention>("billing_attention", Kind::Text, kOptional),
    Col<&TrackedOrganization::BillingStreet>("billing_street", Kind::Text, kOptional),
    Col<&TrackedOrganization::BillingPostNo>("billing_post_no", Kind::Text, kOptional),
    Col<&TrackedOrganization::BillingLocality>("billing_locality", Kind::Text, kOptional),
    Col<&TrackedOrganization::BillingCountry>("billing_country", Kind::Text, kOptional),
    Col<&TrackedOrganization::PostalFirstRow>("postal_first_row", Kind::Text, kOptional),
    Col<&TrackedOrganization::PostalAttention>("postal_attention", Kind::Text, kOptional),
    Col<&TrackedOrganization::PostalStreet>("postal_street", Kind::Text, kOptional),
    Col<&TrackedOrganization::PostalPostNo>("postal_post_no", Kind::Text, kOptional),
    Col<&TrackedOrganization::PostalLocality>("postal_locality", Kind::Text, kOptional),
    Col<&TrackedOrganization::PostalCountry>("postal_country", Kind::Text, kOptional),
    Col<&TrackedOrganization::ReportDio>("report_dio", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&TrackedOrganization::SettingOut>("setting_out", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&TrackedOrganization::SettingOutRemark>("setting_out_remark", Kind::Text, kOptional),
    Col<&TrackedOrganization::Properties>("properties", Kind::JSON, kOptional),
    Col<&TrackedOrganization::IsActive>("is_active", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&TrackedOrganization::SyncEnabled>("sync_enabled", Kind::Bool, kRequired, DefaultBool(true)),
    Col<&TrackedOrganization::SyncIntervalHours>("sync_interval_hours", Kind::Int64, kRequired, DefaultInt(720)),
    Col<&TrackedOrganization::LastSyncedAt>("last_synced_at", Kind::Time, kOptional),
    Col<&TrackedOrganization::LastSyncError>("last_sync_error", Kind::Text, kOptional),
    Col<&TrackedOrganization::ProductStrategy>("product_strategy", Kind::Text, kRequired, DefaultText("unknown")),
    Col<&TrackedOrganization::IsActiveMarket>("is_active_market", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&TrackedOrganization::HubNodeOverrides>("hub_node_overrides", Kind::JSON, kOptional, DefaultText("[]")),
    Col<&TrackedOrganization::CreatedAt>("created_at", Kind::Time, kImmutable, DefaultNow()),
    Col<&TrackedOrganization::UpdatedAt>("updated_at", Kind::Time, kUpdateNow, DefaultNow()),
};
inline constexpr auto ID = IDOf<TrackedOrganization>();
// From here on each constant repeats the member's name and takes its column from kColumns, so the
// column's spelling stands in one place. The lower-case namespace keeps these names apart from the
// struct's own members.
inline constexpr auto Backend = FieldOf<&TrackedOrganization::Backend>(kColumns);
inline constexpr auto BackendID = FieldOf<&TrackedOrganization::BackendID>(kColumns);
inline constexpr auto DpOid = FieldOf<&TrackedOrganization::DpOid>(kColumns);
inline constexpr auto DpOtype = FieldOf<&TrackedOrganization::DpOtype>(kColumns);
inline constexpr auto Name = FieldOf<&TrackedOrganization::Name>(kColumns);
inline constexpr auto Alias = FieldOf<&TrackedOrganization::Alias>(kColumns);
inline constexpr auto OrgNo = FieldOf<&TrackedOrganization::OrgNo>(kColumns);
inline constexpr auto IsSupplier = FieldOf<&TrackedOrganization::IsSupplier>(kColumns);
inline constexpr auto IsCustomer = FieldOf<&TrackedOrganization::IsCustomer>(kColumns);
inline constexpr auto CompanyType = FieldOf<&TrackedOrganization::CompanyType>(kColumns);
inline constexpr auto IsNationalOperator = FieldOf<&TrackedOrganization::IsNationalOperator>(kColumns);
inline constexpr auto Email = FieldOf<&TrackedOrganization::Email>(kColumns);
inline constexpr auto Phone = FieldOf<&TrackedOrganization::Phone>(kColumns);
inline constexpr auto Fax = FieldOf<&TrackedOrganization::Fax>(kColumns);
inline constexpr auto Web = FieldOf<&TrackedOrganization::Web>(kColumns);
inline constexpr auto VisitingFirstRow = FieldOf<&TrackedOrganization::VisitingFirstRow>(kColumns);
inline constexpr auto VisitingStreet = FieldOf<&TrackedOrganization::VisitingStreet>(kColumns);
inline constexpr auto VisitingPostNo = FieldOf<&TrackedOrganization::VisitingPostNo>(kColumns);
inline constexpr auto VisitingLocality = FieldOf<&TrackedOrganization::VisitingLocality>(kColumns);
inline constexpr auto BillingFirstRow = FieldOf<&TrackedOrganization::BillingFirstRow>(kColumns);
inline constexpr auto BillingAttention = FieldOf<&TrackedOrganization::BillingAttention>(kColumns);
inline constexpr auto BillingStreet = FieldOf<&TrackedOrganization::BillingStreet>(kColumns);
inline constexpr auto BillingPostNo = FieldOf<&TrackedOrganization::BillingPostNo>(kColumns);
inline constexpr auto BillingLocality = FieldOf<&TrackedOrganization::BillingLocality>(kColumns);
inline constexpr auto BillingCountry = FieldOf<&TrackedOrganization::BillingCountry>(kColumns);
inline constexpr auto PostalFirstRow = FieldOf<&TrackedOrganization::PostalFirstRow>(kColumns);
inline constexpr auto PostalAttention = FieldOf<&TrackedOrganization::PostalAttention>(kColumns);
inline constexpr auto PostalStreet = FieldOf<&TrackedOrganization::PostalStreet>(kColumns);
inline constexpr auto PostalPostNo = FieldOf<&TrackedOrganization::PostalPostNo>(kColumns);
inline constexpr auto PostalLocality = FieldOf<&TrackedOrganization::PostalLocality>(kColumns);
inline constexpr auto PostalCountry = FieldOf<&TrackedOrganization::PostalCountry>(kColumns);
inline constexpr auto ReportDio = FieldOf<&TrackedOrganization::ReportDio>(kColumns);
inline constexpr auto SettingOut = FieldOf<&TrackedOrganization::SettingOut>(kColumns);
inline constexpr auto SettingOutRemark = FieldOf<&TrackedOrganization::SettingOutRemark>(kColumns);
inline constexpr auto Properties = FieldOf<&TrackedOrganization::Properties>(kColumns);
inline constexpr auto IsActive = FieldOf<&TrackedOrganization::IsActive>(kColumns);
inline constexpr auto SyncEnabled = FieldOf<&TrackedOrganization::SyncEnabled>(kColumns);
inline constexpr auto SyncIntervalHours = FieldOf<&TrackedOrganization::SyncIntervalHours>(kColumns);
inline constexpr auto LastSyncedAt = FieldOf<&TrackedOrganization::LastSyncedAt>(kColumns);
inline constexpr auto LastSyncError = FieldOf<&TrackedOrganization::LastSyncError>(kColumns);
inline constexpr auto ProductStrategy = FieldOf<&TrackedOrganization::ProductStrategy>(kColumns);
inline constexpr auto IsActiveMarket = FieldOf<&TrackedOrganization::IsActiveMarket>(kColumns);
inline constexpr auto HubNodeOverrides = FieldOf<&TrackedOrganization::HubNodeOverrides>(kColumns);
inline constexpr auto CreatedAt = FieldOf<&TrackedOrganization::CreatedAt>(kColumns);
inline constexpr auto UpdatedAt = FieldOf<&TrackedOrganization::UpdatedAt>(kColumns);
}  // namespace trackedorganization

// Specialising the traits lets generic code get from the record type to its table at compile time,
// with no registration at run time.
template <>
struct EntityTraits<TrackedOrganization> {
  // Refers to the same kColumns array as the field constants, so the schema and the handles cannot
  // disagree about a column.
  static constexpr EntitySchema kSchema{"TrackedOrganization", "tracked_organizations", "tracked_organization",
                                        trackedorganization::kColumns};
};
}  // namespace korvane::ent
