/*
 * Maps two database tables to C++ types at compile time. For each table a plain struct holds one
 * row, a constexpr column list ties struct members to column names, kinds and flags, and an
 * EntityTraits specialization publishes that list as the entity's schema. Field constants built
 * from the same list give calling code a typed name for each column. The pieces depend on one
 * another in order: the struct must be complete before its members can be pointed to, and the list
 * must exist before the constants and the schema that read it.
 */
#pragma once
// The supplier call log: one row per answered supplier call written by the database
// call logger, and the (unused) table of deviations found in supplier replies.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/time_format.hpp"
#include "internal/ent/field.hpp"
#include "internal/ent/schema.hpp"
#include "internal/models/raw_json.hpp"

namespace korvane::ent {

// Plain data with no checks of its own; the rules for a row live in the column list below. A
// default-built value has empty Backend, APIName, RequestMethod and RequestURL, the four columns
// marked kNotEmpty, so a writer has to supply them.
struct BackendAPILog {
  // Has no entry in kColumns; the key is described separately through IDOf.
  std::int64_t ID = 0;
  std::string Backend;
  std::string APIName;
  // Canonical UUID text; a fresh random one when created without.
  std::string CorrelationID;
  std::string RequestMethod;
  std::string RequestURL;
  // An object from header name to a list of values, credentials masked.
  models::RawJSON RequestHeaders;
  std::string RequestBody;
  // The gzip stream of a large body (bytes), instead of RequestBody.
  std::string RequestBodyCompressed;
  std::int64_t RequestBodySize = 0;
  // SHA-256 as 64 lower-case hex digits.
  std::string RequestBodyHash;
  // A plain integer rather than an optional, so in this struct 0 can mean either an unset status
  // or a stored zero. The sizes and the response time share this.
  std::int64_t ResponseStatusCode = 0;
  models::RawJSON ResponseHeaders;
  std::string ResponseBody;
  // Declared Kind::Bytes while ResponseBody is Kind::LongText. The string here is a byte container
  // and may hold zero bytes, so treat it by its size and not as a C string.
  std::string ResponseBodyCompressed;
  std::int64_t ResponseBodySize = 0;
  // Its column is Text64 with kMaxLen64, which a SHA-256 in hex fills exactly: 32 bytes at two
  // digits each make 64 characters.
  std::string ResponseBodyHash;
  std::int64_t ResponseTimeMs = 0;
  std::string ErrorMessage;
  // False is also the initial value, so the struct alone can't tell a failed parse from one that
  // was never recorded. Unlike Flagged, the column is optional and declares no default.
  bool ParseSuccess = false;
  models::RawJSON ParseWarnings;
  models::RawJSON ParseErrors;
  bool Flagged = false;
  std::string FlagReason;
  // Value-initialized to the clock's epoch, not to the current time; the current-time default
  // belongs to the column entry.
  core::TimePoint CreatedAt{};
};

namespace backendapilog {
// Each entry binds a member pointer to a column name. Renaming a member breaks the build here, but
// the quoted name is only a string, so the compiler can't tell whether it matches the database.
// The 24 entries cover every member except ID.
inline constexpr ColumnDesc kColumns[] = {
    Col<&BackendAPILog::Backend>("backend", Kind::Text, kNotEmpty),
    Col<&BackendAPILog::APIName>("api_name", Kind::Text, kNotEmpty),
    Col<&BackendAPILog::CorrelationID>("correlation_id", Kind::UUID, kRequired, DefaultNewUUID()),
    Col<&BackendAPILog::RequestMethod>("request_method", Kind::Text, kNotEmpty),
    Col<&BackendAPILog::RequestURL>("request_url", Kind::LongText, kNotEmpty),
    Col<&BackendAPILog::RequestHeaders>("request_headers", Kind::JSON, kOptional),
    Col<&BackendAPILog::RequestBody>("request_body", Kind::LongText, kOptional),
    Col<&BackendAPILog::RequestBodyCompressed>("request_body_compressed", Kind::Bytes, kOptional),
    Col<&BackendAPILog::RequestBodySize>("request_body_size", Kind::Int64, kOptional),
    Col<&BackendAPILog::RequestBodyHash>("request_body_hash", Kind::Text64, kOptional | kMaxLen64),
    Col<&BackendAPILog::ResponseStatusCode>("response_status_code", Kind::Int64, kOptional),
    Col<&BackendAPILog::ResponseHeaders>("response_headers", Kind::JSON, kOptional),
    Col<&BackendAPILog::ResponseBody>("response_body", Kind::LongText, kOptional),
    Col<&BackendAPILog::ResponseBodyCompressed>("response_body_compressed", Kind::Bytes, kOptional),
    Col<&BackendAPILog::ResponseBodySize>("response_body_size", Kind::Int64, kOptional),
    Col<&BackendAPILog::ResponseBodyHash>("response_body_hash", Kind::Text64, kOptional | kMaxLen64),
    Col<&BackendAPILog::ResponseTimeMs>("response_time_ms", Kind::Int64, kOptional),
    Col<&BackendAPILog::ErrorMessage>("error_message", Kind::LongText, kOptional),
    Col<&BackendAPILog::ParseSuccess>("parse_success", Kind::Bool, kOptional),
    Col<&BackendAPILog::ParseWarnings>("parse_warnings", Kind::JSON, kOptional),
    Col<&BackendAPILog::ParseErrors>("parse_errors", Kind::JSON, kOptional),
    Col<&BackendAPILog::Flagged>("flagged", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&BackendAPILog::FlagReason>("flag_reason", Kind::Text, kOptional),
    Col<&BackendAPILog::CreatedAt>("created_at", Kind::Time, kImmutable, DefaultNow()),
};
// Takes just the entity type, because kColumns has no row for the key to be looked up in.
inline constexpr auto ID = IDOf<BackendAPILog>();
// Each constant finds its column by member pointer in the list, not by position, so it names the
// member and never repeats the column string. A new column needs a member, a list entry and a
// constant here.
inline constexpr auto Backend = FieldOf<&BackendAPILog::Backend>(kColumns);
inline constexpr auto APIName = FieldOf<&BackendAPILog::APIName>(kColumns);
inline constexpr auto CorrelationID = FieldOf<&BackendAPILog::CorrelationID>(kColumns);
inline constexpr auto RequestMethod = FieldOf<&BackendAPILog::RequestMethod>(kColumns);
inline constexpr auto RequestURL = FieldOf<&BackendAPILog::RequestURL>(kColumns);
inline constexpr auto RequestHeaders = FieldOf<&BackendAPILog::RequestHeaders>(kColumns);
inline constexpr auto RequestBody = FieldOf<&BackendAPILog::RequestBody>(kColumns);
inline constexpr auto RequestBodyCompressed = FieldOf<&BackendAPILog::RequestBodyCompressed>(kColumns);
inline constexpr auto RequestBodySize = FieldOf<&BackendAPILog::RequestBodySize>(kColumns);
inline constexpr auto RequestBodyHash = FieldOf<&BackendAPILog::RequestBodyHash>(kColumns);
inline constexpr auto ResponseStatusCode = FieldOf<&BackendAPILog::ResponseStatusCode>(kColumns);
inline constexpr auto ResponseHeaders = FieldOf<&BackendAPILog::ResponseHeaders>(kColumns);
inline constexpr auto ResponseBody = FieldOf<&BackendAPILog::ResponseBody>(kColumns);
inline constexpr auto ResponseBodyCompressed = FieldOf<&BackendAPILog::ResponseBodyCompressed>(kColumns);
inline constexpr auto ResponseBodySize = FieldOf<&BackendAPILog::ResponseBodySize>(kColumns);
inline constexpr auto ResponseBodyHash = FieldOf<&BackendAPILog::ResponseBodyHash>(kColumns);
inline constexpr auto ResponseTimeMs = FieldOf<&BackendAPILog::ResponseTimeMs>(kColumns);
inline constexpr auto ErrorMessage = FieldOf<&BackendAPILog::ErrorMessage>(kColumns);
inline constexpr auto ParseSuccess = FieldOf<&BackendAPILog::ParseSuccess>(kColumns);
inline constexpr auto ParseWarnings = FieldOf<&BackendAPILog::ParseWarnings>(kColumns);
inline constexpr auto ParseErrors = FieldOf<&BackendAPILog::ParseErrors>(kColumns);
inline constexpr auto Flagged = FieldOf<&BackendAPILog::Flagged>(kColumns);
inline constexpr auto FlagReason = FieldOf<&BackendAPILog::FlagReason>(kColumns);
inline constexpr auto CreatedAt = FieldOf<&BackendAPILog::CreatedAt>(kColumns);
}  // namespace backendapilog

// Must be visible before any code uses the traits of this entity, since a specialization declared
// after the first use is ill-formed.
template <>
struct EntityTraits<BackendAPILog> {
  static constexpr EntitySchema kSchema{"BackendAPILog", "backend_api_logs", "backend_api_log",
                                        backendapilog::kColumns};
};

// No program writes or reads anomalies; the table is part of the schema.
struct BackendAPIAnomaly {
  std::int64_t ID = 0;
  // A bare integer column marked optional; its entry carries no reference to the log entity, and 0
  // is its initial value.
  std::int64_t LogID = 0;
  std::string Backend;
  std::string APIName;
  std::string AnomalyType;
  std::string FieldPath;
  std::string ExpectedType;
  std::string ActualType;
  std::string SampleValue;
  core::TimePoint FirstSeenAt{};
  core::TimePoint LastSeenAt{};
  // Starts at 0 in a struct built by hand, while the column entry declares a default of 1. The two
  // starting values differ, so set the count explicitly when it matters.
  std::int64_t OccurrenceCount = 0;
  bool Acknowledged = false;
  std::string AcknowledgedBy;
  // The one member in either struct wrapped in std::optional, so a missing time is distinct from
  // the epoch. Acknowledged, AcknowledgedBy and this time are three independent columns; nothing
  // here keeps them in step.
  std::optional<core::TimePoint> AcknowledgedAt;
  std::string Notes;
  core::TimePoint CreatedAt{};
  core::TimePoint UpdatedAt{};
};

namespace backendapianomaly {
// The four timestamps with DefaultNow differ in their flags: FirstSeenAt and CreatedAt are
// kImmutable, LastSeenAt is kRequired, and UpdatedAt alone carries kUpdateNow. AcknowledgedAt has
// no default at all.
inline constexpr ColumnDesc kColumns[] = {
    Col<&BackendAPIAnomaly::LogID>("log_id", Kind::Int64, kOptional),
    Col<&BackendAPIAnomaly::Backend>("backend", Kind::Text, kNotEmpty),
    Col<&BackendAPIAnomaly::APIName>("api_name", Kind::Text, kNotEmpty),
    Col<&BackendAPIAnomaly::AnomalyType>("anomaly_type", Kind::Text, kNotEmpty),
    Col<&BackendAPIAnomaly::FieldPath>("field_path", Kind::LongText, kNotEmpty),
    Col<&BackendAPIAnomaly::ExpectedType>("expected_type", Kind::Text, kOptional),
    Col<&BackendAPIAnomaly::ActualType>("actual_type", Kind::Text, kOptional),
    Col<&BackendAPIAnomaly::SampleValue>("sample_value", Kind::LongText, kOptional),
    Col<&BackendAPIAnomaly::FirstSeenAt>("first_seen_at", Kind::Time, kImmutable, DefaultNow()),
    Col<&BackendAPIAnomaly::LastSeenAt>("last_seen_at", Kind::Time, kRequired, DefaultNow()),
    Col<&BackendAPIAnomaly::OccurrenceCount>("occurrence_count", Kind::Int64, kRequired, DefaultInt(1)),
    Col<&BackendAPIAnomaly::Acknowledged>("acknowledged", Kind::Bool, kRequired, DefaultBool(false)),
    Col<&BackendAPIAnomaly::AcknowledgedBy>("acknowledged_by", Kind::Text, kOptional),
    Col<&BackendAPIAnomaly::AcknowledgedAt>("acknowledged_at", Kind::Time, kOptional),
    Col<&BackendAPIAnomaly::Notes>("notes", Kind::LongText, kOptional),
    Col<&BackendAPIAnomaly::CreatedAt>("created_at", Kind::Time, kImmutable, DefaultNow()),
    Col<&BackendAPIAnomaly::UpdatedAt>("updated_at", Kind::Time, kUpdateNow, DefaultNow()),
};
// The same names as in the log's namespace, such as ID, Backend and CreatedAt, can be reused
// because each entity has its own namespace. Qualify them, since importing both would make them
// ambiguous.
inline constexpr auto ID = IDOf<BackendAPIAnomaly>();
inline constexpr auto LogID = FieldOf<&BackendAPIAnomaly::LogID>(kColumns);
inline constexpr auto Backend = FieldOf<&BackendAPIAnomaly::Backend>(kColumns);
inline constexpr auto APIName = FieldOf<&BackendAPIAnomaly::APIName>(kColumns);
inline constexpr auto AnomalyType = FieldOf<&BackendAPIAnomaly::AnomalyType>(kColumns);
inline constexpr auto FieldPath = FieldOf<&BackendAPIAnomaly::FieldPath>(kColumns);
inline constexpr auto ExpectedType = FieldOf<&BackendAPIAnomaly::ExpectedType>(kColumns);
inline constexpr auto ActualType = FieldOf<&BackendAPIAnomaly::ActualType>(kColumns);
inline constexpr auto SampleValue = FieldOf<&BackendAPIAnomaly::SampleValue>(kColumns);
inline constexpr auto FirstSeenAt = FieldOf<&BackendAPIAnomaly::FirstSeenAt>(kColumns);
inline constexpr auto LastSeenAt = FieldOf<&BackendAPIAnomaly::LastSeenAt>(kColumns);
inline constexpr auto OccurrenceCount = FieldOf<&BackendAPIAnomaly::OccurrenceCount>(kColumns);
inline constexpr auto Acknowledged = FieldOf<&BackendAPIAnomaly::Acknowledged>(kColumns);
inline constexpr auto AcknowledgedBy = FieldOf<&BackendAPIAnomaly::AcknowledgedBy>(kColumns);
inline constexpr auto AcknowledgedAt = FieldOf<&BackendAPIAnomaly::AcknowledgedAt>(kColumns);
inline constexpr auto Notes = FieldOf<&BackendAPIAnomaly::Notes>(kColumns);
inline constexpr auto CreatedAt = FieldOf<&BackendAPIAnomaly::CreatedAt>(kColumns);
inline constexpr auto UpdatedAt = FieldOf<&BackendAPIAnomaly::UpdatedAt>(kColumns);
}  // namespace backendapianomaly

template <>
struct EntityTraits<BackendAPIAnomaly> {
  // Hands over this entity's own kColumns; the qualified name matters because the other entity's
  // list has the same name and type.
  static constexpr EntitySchema kSchema{"BackendAPIAnomaly", "backend_api_anomalies", "backend_api_anomaly",
                                        backendapianomaly::kColumns};
};
}  // namespace korvane::ent
