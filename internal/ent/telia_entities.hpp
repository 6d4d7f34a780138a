/*
 * Declares three record types and, for each, the column array that maps its members to a table,
 * the typed handles queries use, and the EntityTraits specialization that makes it an entity. The
 * generic layer sees only the schema: it builds SQL from the column names and moves values through
 * the accessors Col makes from the member pointers. The parts depend on each other in order: the
 * record first, then its array, then the handles and the schema that refer to that array. A new
 * member needs an entry in the array to be stored and a handle to be named in queries.
 */
#pragma once
// What the system keeps of its dealings with Telia: Ability quotes, orders and the
// order documents Telia sent to the webhook. The Telia stores are their only
// writers. (The API's record TeliaOrderEvent in models is another type.)

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/time_format.hpp"
#include "internal/ent/field.hpp"
#include "internal/ent/schema.hpp"
#include "internal/models/raw_json.hpp"

namespace korvane::ent {

// Plain members have no state of their own for NULL, even where the column is nullable; the
// std::optional ones do, and Col insists on a nullable column for those. Defaults written here
// initialise the object in memory and are separate from the column defaults in kColumns.
struct TeliaAbilityQuote {
  std::int64_t ID = 0;
  // The reference of Telia's acceptance acknowledgement; the key replies match.
  std::string Reference;
  std::string BuyerReference;
  // Starts empty in memory; the value pending comes from the column default, when a create leaves
  // the column unset.
  std::string Status;
  // Has to be given on create, as the column is NOT NULL without a default. Its rules do not ask
  // for a non-empty text, unlike those of Reference and BusinessAgreement.
  std::string Street;
  std::string Number;
  std::string City;
  std::string PointID;
  std::string BusinessAgreement;
  std::string SelectedOffer;
  std::string ServicePackage;
  std::string BsideNode;
  std::string SupplierQuoteID;
  std::string InstanceID;
  bool IsAvailable = false;
  // Absent when the reply carried none; a present 0 is a price of 0.
  std::optional<double> TotalNrc;
  std::optional<double> TotalMrc;
  // Optional for the same reason as the totals: 0 days is an answer, an empty optional is none.
  std::optional<std::int64_t> DeliveryDays;
  // Col accepts no other member type than models::RawJSON for a JSON column.
  models::RawJSON FullResponse;
  // Defaults to the time of the create, like CreatedAt, but is not immutable, so a later update
  // may move it.
  core::TimePoint RequestedAt{};
  // Has no default, so it stays NULL until a writer sets it.
  std::optional<core::TimePoint> RespondedAt;
  core::TimePoint CreatedAt{};
  core::TimePoint UpdatedAt{};
};

namespace teliaabilityquote {
// The order here is the order of the select list and of decoded rows, and positions in it serve as
// column indexes. kRequired is 0, so a column is NOT NULL whenever kOptional is missing:
// reference, with kNotEmpty alone, is both NOT NULL and non-empty. The array is also what Col
// checks at compile time: removing kOptional from total_nrc would not build, since its member is a
// std::optional.
inline constexpr ColumnDesc kColumns[] = {
    Col<&TeliaAbilityQuote::Reference>("reference", Kind::Text, kNotEmpty),
    Col<&TeliaAbilityQuote::BuyerReference>("buyer_reference", Kind::Text, kOptional),
    Col<&TeliaAbilityQuote::Status>("status", Kind::Text, kRequired, DefaultText("pending")),
    Col<&TeliaAbilityQuote::Street>("street", Kind::Text, kRequired),
    Col<&TeliaAbilityQuote::Number>("number", Kind::Text, kOptional),
    Col<&TeliaAbilityQuote::City>("city", Kind::Text, kRequired),
    Col<&TeliaAbilityQuote::PointID>("point_id", Kind::Text, kOptional),
    Col<&TeliaAbilityQuote::BusinessAgreement>("business_agreement", Kind::Text, kNotEmpty),
    Col<&TeliaAbilityQuote::SelectedOffer>("selected_offer", Kind::Text, kRequired, DefaultText("Multi User")),
    Col<&TeliaAbilityQuote::ServicePackage>("service_package", Kind::Text, kRequired, DefaultText("SERVICEPAKET_2")),
    Col<&TeliaAbilityQuote::BsideNode>("bside_node", Kind::Text, kOptional),
    Col<&TeliaAbilityQuote::SupplierQuoteID>("supplier_quote_id", Kind::Text, kOptional),
    Col<&TeliaAbilityQuote::InstanceID>("instance_id", Kind::Text, kOptional),
    Col<&TeliaAbilityQuote::IsAvailable>("is_available", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&TeliaAbilityQuote::TotalNrc>("total_nrc", Kind::Float, kOptional),
    Col<&TeliaAbilityQuote::TotalMrc>("total_mrc", Kind::Float, kOptional),
    Col<&TeliaAbilityQuote::DeliveryDays>("delivery_days", Kind::Int64, kOptional),
    Col<&TeliaAbilityQuote::FullResponse>("full_response", Kind::JSON, kOptional),
    Col<&TeliaAbilityQuote::RequestedAt>("requested_at", Kind::Time, kRequired, DefaultNow()),
    Col<&TeliaAbilityQuote::RespondedAt>("responded_at", Kind::Time, kOptional),
    Col<&TeliaAbilityQuote::CreatedAt>("created_at", Kind::Time, kImmutable, DefaultNow()),
    Col<&TeliaAbilityQuote::UpdatedAt>("updated_at", Kind::Time, kUpdateNow, DefaultNow()),
};
// The id has its own helper because it is not in kColumns; SelectList likewise adds it separately.
inline constexpr auto ID = IDOf<TeliaAbilityQuote>();
// Each handle is found through its member pointer, so the column name is spelled once, in the
// array. The enclosing namespace lets several entities have a handle called Status or ID without
// clashing.
inline constexpr auto Reference = FieldOf<&TeliaAbilityQuote::Reference>(kColumns);
inline constexpr auto BuyerReference = FieldOf<&TeliaAbilityQuote::BuyerReference>(kColumns);
inline constexpr auto Status = FieldOf<&TeliaAbilityQuote::Status>(kColumns);
inline constexpr auto Street = FieldOf<&TeliaAbilityQuote::Street>(kColumns);
inline constexpr auto Number = FieldOf<&TeliaAbilityQuote::Number>(kColumns);
inline constexpr auto City = FieldOf<&TeliaAbilityQuote::City>(kColumns);
inline constexpr auto PointID = FieldOf<&TeliaAbilityQuote::PointID>(kColumns);
inline constexpr auto BusinessAgreement = FieldOf<&TeliaAbilityQuote::BusinessAgreement>(kColumns);
inline constexpr auto SelectedOffer = FieldOf<&TeliaAbilityQuote::SelectedOffer>(kColumns);
inline constexpr auto ServicePackage = FieldOf<&TeliaAbilityQuote::ServicePackage>(kColumns);
inline constexpr auto BsideNode = FieldOf<&TeliaAbilityQuote::BsideNode>(kColumns);
inline constexpr auto SupplierQuoteID = FieldOf<&TeliaAbilityQuote::SupplierQuoteID>(kColumns);
inline constexpr auto InstanceID = FieldOf<&TeliaAbilityQuote::InstanceID>(kColumns);
inline constexpr auto IsAvailable = FieldOf<&TeliaAbilityQuote::IsAvailable>(kColumns);
inline constexpr auto TotalNrc = FieldOf<&TeliaAbilityQuote::TotalNrc>(kColumns);
inline constexpr auto TotalMrc = FieldOf<&TeliaAbilityQuote::TotalMrc>(kColumns);
inline constexpr auto DeliveryDays = FieldOf<&TeliaAbilityQuote::DeliveryDays>(kColumns);
inline constexpr auto FullResponse = FieldOf<&TeliaAbilityQuote::FullResponse>(kColumns);
inline constexpr auto RequestedAt = FieldOf<&TeliaAbilityQuote::RequestedAt>(kColumns);
inline constexpr auto RespondedAt = FieldOf<&TeliaAbilityQuote::RespondedAt>(kColumns);
inline constexpr auto CreatedAt = FieldOf<&TeliaAbilityQuote::CreatedAt>(kColumns);
inline constexpr auto UpdatedAt = FieldOf<&TeliaAbilityQuote::UpdatedAt>(kColumns);
}  // namespace teliaabilityquote

// The schema keeps a span over kColumns, not a copy, which works because the array has static
// storage. The three names are all string views given by position, in the order entity, table,
// label, so swapping two of them would still compile and put the wrong name into the SQL.
template <>
struct EntityTraits<TeliaAbilityQuote> {
  static constexpr EntitySchema kSchema{"TeliaAbilityQuote", "telia_ability_quotes", "telia_ability_quote",
                                        teliaabilityquote::kColumns};
};

// Unlike the quote, both totals are plain doubles on nullable columns, so a reader of this record
// cannot tell a missing total from a price of 0.
struct TeliaOrder {
  std::int64_t ID = 0;
  // NOT NULL and non-empty, with no default, so an order cannot be created without it.
  std::string SupplierOrderID;
  std::string BuyerOrderID;
  std::string SupplierQuoteID;
  std::string InstanceID;
  // Like the quote's status it is empty in memory; a create that leaves the column unset stores
  // Submitted.
  std::string Status;
  std::string StatusReason;
  // Neither defaulted nor set by kUpdateNow: a writer that changes Status has to set this in the
  // same update, or it keeps the earlier time.
  std::optional<core::TimePoint> StatusChangedAt;
  std::string BusinessAgreementRef;
  std::string ProductName;
  std::string AddressSummary;
  // A NULL total reads as 0.
  double TotalNrc = 0;
  double TotalMrc = 0;
  // Both delivery dates are stored as text, so nothing here checks their form, and ordering or
  // comparing on them follows text order rather than the calendar.
  std::string ExpectedDeliveryDate;
  std::string ActualDeliveryDate;
  // One value per order: an update replaces the previous document. TeliaOrderEvent has a raw
  // document for each event instead.
  models::RawJSON LastResponse;
  core::TimePoint CreatedAt{};
  core::TimePoint UpdatedAt{};
};

namespace teliaorder {
// Only supplier_order_id and status, besides the two timestamps, are NOT NULL; the rest may be
// filled in later. updated_at is set by the default on create and by kUpdateNow on updates that
// leave it unset, while created_at is written once.
inline constexpr ColumnDesc kColumns[] = {
    Col<&TeliaOrder::SupplierOrderID>("supplier_order_id", Kind::Text, kNotEmpty),
    Col<&TeliaOrder::BuyerOrderID>("buyer_order_id", Kind::Text, kOptional),
    Col<&TeliaOrder::SupplierQuoteID>("supplier_quote_id", Kind::Text, kOptional),
    Col<&TeliaOrder::InstanceID>("instance_id", Kind::Text, kOptional),
    Col<&TeliaOrder::Status>("status", Kind::Text, kRequired, DefaultText("Submitted")),
    Col<&TeliaOrder::StatusReason>("status_reason", Kind::Text, kOptional),
    Col<&TeliaOrder::StatusChangedAt>("status_changed_at", Kind::Time, kOptional),
    Col<&TeliaOrder::BusinessAgreementRef>("business_agreement_ref", Kind::Text, kOptional),
    Col<&TeliaOrder::ProductName>("product_name", Kind::Text, kOptional),
    Col<&TeliaOrder::AddressSummary>("address_summary", Kind::Text, kOptional),
    Col<&TeliaOrder::TotalNrc>("total_nrc", Kind::Float, kOptional),
    Col<&TeliaOrder::TotalMrc>("total_mrc", Kind::Float, kOptional),
    Col<&TeliaOrder::ExpectedDeliveryDate>("expected_delivery_date", Kind::Text, kOptional),
    Col<&TeliaOrder::ActualDeliveryDate>("actual_delivery_date", Kind::Text, kOptional),
    Col<&TeliaOrder::LastResponse>("last_response", Kind::JSON, kOptional),
    Col<&TeliaOrder::CreatedAt>("created_at", Kind::Time, kImmutable, DefaultNow()),
    Col<&TeliaOrder::UpdatedAt>("updated_at", Kind::Time, kUpdateNow, DefaultNow()),
};
inline constexpr auto ID = IDOf<TeliaOrder>();
// These share names with the quote's handles but carry this table's columns, so the namespace in
// front of the name decides which entity a predicate is for.
inline constexpr auto SupplierOrderID = FieldOf<&TeliaOrder::SupplierOrderID>(kColumns);
inline constexpr auto BuyerOrderID = FieldOf<&TeliaOrder::BuyerOrderID>(kColumns);
inline constexpr auto SupplierQuoteID = FieldOf<&TeliaOrder::SupplierQuoteID>(kColumns);
inline constexpr auto InstanceID = FieldOf<&TeliaOrder::InstanceID>(kColumns);
inline constexpr auto Status = FieldOf<&TeliaOrder::Status>(kColumns);
inline constexpr auto StatusReason = FieldOf<&TeliaOrder::StatusReason>(kColumns);
inline constexpr auto StatusChangedAt = FieldOf<&TeliaOrder::StatusChangedAt>(kColumns);
inline constexpr auto BusinessAgreementRef = FieldOf<&TeliaOrder::BusinessAgreementRef>(kColumns);
inline constexpr auto ProductName = FieldOf<&TeliaOrder::ProductName>(kColumns);
inline constexpr auto AddressSummary = FieldOf<&TeliaOrder::AddressSummary>(kColumns);
inline constexpr auto TotalNrc = FieldOf<&TeliaOrder::TotalNrc>(kColumns);
inline constexpr auto TotalMrc = FieldOf<&TeliaOrder::TotalMrc>(kColumns);
inline constexpr auto ExpectedDeliveryDate = FieldOf<&TeliaOrder::ExpectedDeliveryDate>(kColumns);
inline constexpr auto ActualDeliveryDate = FieldOf<&TeliaOrder::ActualDeliveryDate>(kColumns);
inline constexpr auto LastResponse = FieldOf<&TeliaOrder::LastResponse>(kColumns);
inline constexpr auto CreatedAt = FieldOf<&TeliaOrder::CreatedAt>(kColumns);
inline constexpr auto UpdatedAt = FieldOf<&TeliaOrder::UpdatedAt>(kColumns);
}  // namespace teliaorder

// Gives the generic layer its way from the record type to the table. The Entity concept also needs
// the record's ID member, which is why that name is fixed.
template <>
struct EntityTraits<TeliaOrder> {
  static constexpr EntitySchema kSchema{"TeliaOrder", "telia_orders", "telia_order", teliaorder::kColumns};
};

// One stored event of an order. It has ReceivedAt in place of the created and updated pair, so a
// later change to an event leaves no trace in its timestamps.
struct TeliaOrderEvent {
  std::int64_t ID = 0;
  // Holds the same kind of text as the member of this name in TeliaOrder. The declaration sets up
  // no link between the tables, so matching events to an order is a comparison of these columns.
  std::string SupplierOrderID;
  std::string EventType;
  std::string Status;
  std::string StatusReason;
  // Unique when present; any number of events may have none.
  std::optional<std::string> MessageID;
  models::RawJSON RawResponse;
  // Set to the current time when a create leaves it unset, so a writer that knows a better time
  // can supply it.
  core::TimePoint ReceivedAt{};
};

namespace teliaorderevent {
// message_id is optional on both sides, member and column, so that an event without one is stored
// as NULL: PostgreSQL lets a unique column hold many NULLs, whereas empty strings would count as
// duplicates. supplier_order_id and event_type have no default and must be given a non-empty text.
inline constexpr ColumnDesc kColumns[] = {
    Col<&TeliaOrderEvent::SupplierOrderID>("supplier_order_id", Kind::Text, kNotEmpty),
    Col<&TeliaOrderEvent::EventType>("event_type", Kind::Text, kNotEmpty),
    Col<&TeliaOrderEvent::Status>("status", Kind::Text, kOptional),
    Col<&TeliaOrderEvent::StatusReason>("status_reason", Kind::Text, kOptional),
    Col<&TeliaOrderEvent::MessageID>("message_id", Kind::Text, kOptional),
    Col<&TeliaOrderEvent::RawResponse>("raw_response", Kind::JSON, kOptional),
    Col<&TeliaOrderEvent::ReceivedAt>("received_at", Kind::Time, kRequired, DefaultNow()),
};
inline constexpr auto ID = IDOf<TeliaOrderEvent>();
inline constexpr auto SupplierOrderID = FieldOf<&TeliaOrderEvent::SupplierOrderID>(kColumns);
inline constexpr auto EventType = FieldOf<&TeliaOrderEvent::EventType>(kColumns);
inline constexpr auto Status = FieldOf<&TeliaOrderEvent::Status>(kColumns);
inline constexpr auto StatusReason = FieldOf<&TeliaOrderEvent::StatusReason>(kColumns);
inline constexpr auto MessageID = FieldOf<&TeliaOrderEvent::MessageID>(kColumns);
inline constexpr auto RawResponse = FieldOf<&TeliaOrderEvent::RawResponse>(kColumns);
inline constexpr auto ReceivedAt = FieldOf<&TeliaOrderEvent::ReceivedAt>(kColumns);
}  // namespace teliaorderevent

// With 7 declared columns, a row of this entity has 8 fields, and DecodeRow refuses any other
// number.
template <>
struct EntityTraits<TeliaOrderEvent> {
  static constexpr EntitySchema kSchema{"TeliaOrderEvent", "telia_order_events", "telia_order_event",
                                        teliaorderevent::kColumns};
};
}  // namespace korvane::ent
