/*
 * Declares four tables, each in parts that must agree: a plain record for decoded rows, a kColumns
 * list that gives the members their column name, kind, rules and default, and typed handles for
 * queries and setters. EntityTraits then joins the list to the table name, and that schema is what
 * the generic operations receive. Creates take their defaults and required checks from kColumns,
 * not from the member initialisers of the records.
 */
#pragma once
// The fibre-area entities: versions of areas, their archive and change log, and the
// runs of the shapefile import. Nothing in the system uses them through the entity
// layer (hand-written SQL reads and writes fiber_areas and the import batches); the
// declarations keep the layer and the tables in step.
//
// fiber_areas also has backend_id, synced_at, geometry and geometry_3d, which only
// hand-written SQL uses.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/core/time_format.hpp"
#include "internal/ent/field.hpp"
#include "internal/ent/schema.hpp"
#include "internal/models/raw_json.hpp"

namespace korvane::ent {

// A create must supply SourceType, Provider, ProviderAreaID and GeometryHash; the other columns
// are optional or have a default. With just those four set, the row becomes version 1, current, of
// type "other", and valid_from, created_at and updated_at hold the same time, because an insert
// reads the clock once.
struct FiberArea {
  std::int64_t ID = 0;
  std::string SourceType;
  // The column may be NULL, yet a plain string has no state for that, so NULL has to be asked for
  // in a query with fiberarea::SourceID.IsNull().
  std::string SourceID;
  std::string Provider;
  std::string ProviderAreaID;
  std::string AreaType;
  std::string Name;
  std::string GeometryHash;
  models::RawJSON Properties;
  core::TimePoint ValidFrom{};
  std::optional<core::TimePoint> ValidUntil;
  // False is just the value of a fresh record. A create that leaves the column unset writes true,
  // the default in kColumns.
  bool IsCurrent = false;
  // A fresh record holds 0, while an unset column is stored as 1. The generic update does not
  // raise it, so code that writes a new version sets the number itself.
  std::int64_t Version = 0;
  std::optional<std::int64_t> ImportBatchID;
  core::TimePoint CreatedAt{};
  core::TimePoint UpdatedAt{};
};

namespace fiberarea {
// The position in this list is the column's index in create states, values and assignments.
// Decoded rows put the id first, which shifts them by one: provider is index 2 here and element 3
// of a Row. The id is left out because the database assigns it. Handles look their position up at
// compile time and so follow a reordering.
inline constexpr ColumnDesc kColumns[] = {
    Col<&FiberArea::SourceType>("source_type", Kind::Text, kNotEmpty),
    Col<&FiberArea::SourceID>("source_id", Kind::Text, kOptional),
    Col<&FiberArea::Provider>("provider", Kind::Text, kNotEmpty),
    Col<&FiberArea::ProviderAreaID>("provider_area_id", Kind::Text, kNotEmpty),
    Col<&FiberArea::AreaType>("area_type", Kind::Text, kRequired, DefaultText("other")),
    Col<&FiberArea::Name>("name", Kind::Text, kOptional),
    Col<&FiberArea::GeometryHash>("geometry_hash", Kind::Text, kNotEmpty),
    Col<&FiberArea::Properties>("properties", Kind::JSON, kOptional),
    Col<&FiberArea::ValidFrom>("valid_from", Kind::Time, kRequired, DefaultNow()),
    Col<&FiberArea::ValidUntil>("valid_until", Kind::Time, kOptional),
    Col<&FiberArea::IsCurrent>("is_current", Kind::Bool, kRequired, DefaultBool(true)),
    Col<&FiberArea::Version>("version", Kind::Int64, kRequired, DefaultInt(1)),
    Col<&FiberArea::ImportBatchID>("import_batch_id", Kind::Int64, kOptional),
    Col<&FiberArea::CreatedAt>("created_at", Kind::Time, kImmutable, DefaultNow()),
    Col<&FiberArea::UpdatedAt>("updated_at", Kind::Time, kUpdateNow, DefaultNow()),
};
// Its index is the largest size_t rather than a position in kColumns; column selection recognises
// the id by an index at or past the end of the list.
inline constexpr auto ID = IDOf<FiberArea>();
inline constexpr auto SourceType = FieldOf<&FiberArea::SourceType>(kColumns);
inline constexpr auto SourceID = FieldOf<&FiberArea::SourceID>(kColumns);
inline constexpr auto Provider = FieldOf<&FiberArea::Provider>(kColumns);
inline constexpr auto ProviderAreaID = FieldOf<&FiberArea::ProviderAreaID>(kColumns);
inline constexpr auto AreaType = FieldOf<&FiberArea::AreaType>(kColumns);
inline constexpr auto Name = FieldOf<&FiberArea::Name>(kColumns);
inline constexpr auto GeometryHash = FieldOf<&FiberArea::GeometryHash>(kColumns);
inline constexpr auto Properties = FieldOf<&FiberArea::Properties>(kColumns);
inline constexpr auto ValidFrom = FieldOf<&FiberArea::ValidFrom>(kColumns);
inline constexpr auto ValidUntil = FieldOf<&FiberArea::ValidUntil>(kColumns);
inline constexpr auto IsCurrent = FieldOf<&FiberArea::IsCurrent>(kColumns);
inline constexpr auto Version = FieldOf<&FiberArea::Version>(kColumns);
inline constexpr auto ImportBatchID = FieldOf<&FiberArea::ImportBatchID>(kColumns);
// kImmutable makes a later assignment through this handle, even a clear, fail with the validation
// error.
inline constexpr auto CreatedAt = FieldOf<&FiberArea::CreatedAt>(kColumns);
// An update that does not assign this column gets the current time appended. Even an update with
// no assignments at all therefore still writes fiber_areas, where the other three entities here
// would send no UPDATE.
inline constexpr auto UpdatedAt = FieldOf<&FiberArea::UpdatedAt>(kColumns);
}  // namespace fiberarea

template <>
struct EntityTraits<FiberArea> {
  // The three texts serve different uses: "FiberArea" begins field names in errors such as
  // "FiberArea.provider", "fiber_areas" is the table, and "fiber_area" gives "ent: fiber_area not
  // found".
  static constexpr EntitySchema kSchema{"FiberArea", "fiber_areas", "fiber_area", fiberarea::kColumns};
};

// A former version of an area. The archive keeps the times of the version it
// copies, so none of them has a default.
struct FiberAreaArchive {
  std::int64_t ID = 0;
  // The one required time here that a create may leave out: it defaults to the time of the insert.
  core::TimePoint ArchivedAt{};
  std::string ArchiveReason;
  // Required and without a default, so a create must give it, even though no relation to FiberArea
  // is declared. ID is the archive row's own key.
  std::int64_t OriginalID = 0;
  std::string SourceType;
  std::string SourceID;
  std::string Provider;
  std::string ProviderAreaID;
  // Has no default, unlike FiberArea's "other", so a create that leaves it unset fails. Empty text
  // is accepted, since that check applies to kNotEmpty columns.
  std::string AreaType;
  std::string Name;
  std::string GeometryHash;
  models::RawJSON Properties;
  core::TimePoint ValidFrom{};
  std::optional<core::TimePoint> ValidUntil;
  std::int64_t Version = 0;
  std::optional<std::int64_t> ImportBatchID;
  // Required instead of kImmutable, so the copied time must be supplied and a later update may
  // still change it.
  core::TimePoint CreatedAt{};
  // Not marked kUpdateNow, so changing an archive row leaves this time as it was copied.
  core::TimePoint UpdatedAt{};
};

namespace fiberareaarchive {
// A create must supply ten of these columns; archived_at, archive_reason, source_id, name,
// properties, valid_until and import_batch_id can be left unset. Positions differ from FiberArea's
// list: source_type is 3 here and 0 there, so an index from one schema has no meaning in the
// other.
inline constexpr ColumnDesc kColumns[] = {
    Col<&FiberAreaArchive::ArchivedAt>("archived_at", Kind::Time, kRequired, DefaultNow()),
    Col<&FiberAreaArchive::ArchiveReason>("archive_reason", Kind::Text, kRequired, DefaultText("updated")),
    Col<&FiberAreaArchive::OriginalID>("original_id", Kind::Int64, kRequired),
    Col<&FiberAreaArchive::SourceType>("source_type", Kind::Text, kNotEmpty),
    Col<&FiberAreaArchive::SourceID>("source_id", Kind::Text, kOptional),
    Col<&FiberAreaArchive::Provider>("provider", Kind::Text, kNotEmpty),
    Col<&FiberAreaArchive::ProviderAreaID>("provider_area_id", Kind::Text, kNotEmpty),
    Col<&FiberAreaArchive::AreaType>("area_type", Kind::Text, kRequired),
    Col<&FiberAreaArchive::Name>("name", Kind::Text, kOptional),
    Col<&FiberAreaArchive::GeometryHash>("geometry_hash", Kind::Text, kNotEmpty),
    Col<&FiberAreaArchive::Properties>("properties", Kind::JSON, kOptional),
    Col<&FiberAreaArchive::ValidFrom>("valid_from", Kind::Time, kRequired),
    Col<&FiberAreaArchive::ValidUntil>("valid_until", Kind::Time, kOptional),
    Col<&FiberAreaArchive::Version>("version", Kind::Int64, kRequired),
    Col<&FiberAreaArchive::ImportBatchID>("import_batch_id", Kind::Int64, kOptional),
    Col<&FiberAreaArchive::CreatedAt>("created_at", Kind::Time, kRequired),
    Col<&FiberAreaArchive::UpdatedAt>("updated_at", Kind::Time, kRequired),
};
inline constexpr auto ID = IDOf<FiberAreaArchive>();
inline constexpr auto ArchivedAt = FieldOf<&FiberAreaArchive::ArchivedAt>(kColumns);
inline constexpr auto ArchiveReason = FieldOf<&FiberAreaArchive::ArchiveReason>(kColumns);
inline constexpr auto OriginalID = FieldOf<&FiberAreaArchive::OriginalID>(kColumns);
inline constexpr auto SourceType = FieldOf<&FiberAreaArchive::SourceType>(kColumns);
inline constexpr auto SourceID = FieldOf<&FiberAreaArchive::SourceID>(kColumns);
inline constexpr auto Provider = FieldOf<&FiberAreaArchive::Provider>(kColumns);
inline constexpr auto ProviderAreaID = FieldOf<&FiberAreaArchive::ProviderAreaID>(kColumns);
inline constexpr auto AreaType = FieldOf<&FiberAreaArchive::AreaType>(kColumns);
inline constexpr auto Name = FieldOf<&FiberAreaArchive::Name>(kColumns);
inline constexpr auto GeometryHash = FieldOf<&FiberAreaArchive::GeometryHash>(kColumns);
inline constexpr auto Properties = FieldOf<&FiberAreaArchive::Properties>(kColumns);
inline constexpr auto ValidFrom = FieldOf<&FiberAreaArchive::ValidFrom>(kColumns);
inline constexpr auto ValidUntil = FieldOf<&FiberAreaArchive::ValidUntil>(kColumns);
inline constexpr auto Version = FieldOf<&FiberAreaArchive::Version>(kColumns);
inline constexpr auto ImportBatchID = FieldOf<&FiberAreaArchive::ImportBatchID>(kColumns);
inline constexpr auto CreatedAt = FieldOf<&FiberAreaArchive::CreatedAt>(kColumns);
inline constexpr auto UpdatedAt = FieldOf<&FiberAreaArchive::UpdatedAt>(kColumns);
}  // namespace fiberareaarchive

template <>
struct EntityTraits<FiberAreaArchive> {
  static constexpr EntitySchema kSchema{"FiberAreaArchive", "fiber_areas_archive", "fiber_area_archive",
                                        fiberareaarchive::kColumns};
};

// ChangeType is the one member a create must supply. A bare entry is stored with changed_by
// "system" and the insert's time, and with neither AreaID nor ArchiveID filled.
struct FiberAreaChangelog {
  std::int64_t ID = 0;
  std::optional<std::int64_t> AreaID;
  std::optional<std::int64_t> ArchiveID;
  // Any text but the empty one passes validation; the declaration holds no list of permitted
  // values.
  std::string ChangeType;
  core::TimePoint ChangedAt{};
  std::string ChangedBy;
  // Old and new values are optional separately, so an entry can hold one side alone, for example a
  // new hash without an old one.
  std::string OldGeometryHash;
  std::string NewGeometryHash;
  models::RawJSON OldProperties;
  models::RawJSON NewProperties;
  std::optional<std::int64_t> ImportBatchID;
  std::string Notes;
};

namespace fiberareachangelog {
// No column is immutable or stamped on update, so the entity layer would let an entry be edited
// and would leave changed_at untouched.
inline constexpr ColumnDesc kColumns[] = {
    Col<&FiberAreaChangelog::AreaID>("area_id", Kind::Int64, kOptional),
    Col<&FiberAreaChangelog::ArchiveID>("archive_id", Kind::Int64, kOptional),
    Col<&FiberAreaChangelog::ChangeType>("change_type", Kind::Text, kNotEmpty),
    Col<&FiberAreaChangelog::ChangedAt>("changed_at", Kind::Time, kRequired, DefaultNow()),
    Col<&FiberAreaChangelog::ChangedBy>("changed_by", Kind::Text, kRequired, DefaultText("system")),
    Col<&FiberAreaChangelog::OldGeometryHash>("old_geometry_hash", Kind::Text, kOptional),
    Col<&FiberAreaChangelog::NewGeometryHash>("new_geometry_hash", Kind::Text, kOptional),
    Col<&FiberAreaChangelog::OldProperties>("old_properties", Kind::JSON, kOptional),
    Col<&FiberAreaChangelog::NewProperties>("new_properties", Kind::JSON, kOptional),
    Col<&FiberAreaChangelog::ImportBatchID>("import_batch_id", Kind::Int64, kOptional),
    Col<&FiberAreaChangelog::Notes>("notes", Kind::LongText, kOptional),
};
inline constexpr auto ID = IDOf<FiberAreaChangelog>();
inline constexpr auto AreaID = FieldOf<&FiberAreaChangelog::AreaID>(kColumns);
inline constexpr auto ArchiveID = FieldOf<&FiberAreaChangelog::ArchiveID>(kColumns);
inline constexpr auto ChangeType = FieldOf<&FiberAreaChangelog::ChangeType>(kColumns);
inline constexpr auto ChangedAt = FieldOf<&FiberAreaChangelog::ChangedAt>(kColumns);
inline constexpr auto ChangedBy = FieldOf<&FiberAreaChangelog::ChangedBy>(kColumns);
inline constexpr auto OldGeometryHash = FieldOf<&FiberAreaChangelog::OldGeometryHash>(kColumns);
inline constexpr auto NewGeometryHash = FieldOf<&FiberAreaChangelog::NewGeometryHash>(kColumns);
inline constexpr auto OldProperties = FieldOf<&FiberAreaChangelog::OldProperties>(kColumns);
inline constexpr auto NewProperties = FieldOf<&FiberAreaChangelog::NewProperties>(kColumns);
inline constexpr auto ImportBatchID = FieldOf<&FiberAreaChangelog::ImportBatchID>(kColumns);
inline constexpr auto Notes = FieldOf<&FiberAreaChangelog::Notes>(kColumns);
}  // namespace fiberareachangelog

template <>
struct EntityTraits<FiberAreaChangelog> {
  static constexpr EntitySchema kSchema{"FiberAreaChangelog", "fiber_areas_changelog", "fiber_area_changelog",
                                        fiberareachangelog::kColumns};
};

// SourceType is the one member a create must supply; a fresh batch then has zero counts, status
// "running", can_rollback true and the insert's time as started_at.
struct FiberAreaImportBatch {
  std::int64_t ID = 0;
  std::string SourceType;
  std::string SourceFile;
  std::string SourceChecksum;
  // The counts are separate columns with no rule between them; nothing here checks the total
  // against the others.
  std::int64_t TotalRecords = 0;
  std::int64_t CreatedCount = 0;
  std::int64_t UpdatedCount = 0;
  std::int64_t UnchangedCount = 0;
  std::int64_t DeletedCount = 0;
  std::int64_t ErrorCount = 0;
  core::TimePoint StartedAt{};
  // Stays NULL until a write sets it; changing Status through the entity layer does not fill it.
  std::optional<core::TimePoint> CompletedAt;
  std::string Status;
  std::string ErrorMessage;
  bool CanRollback = false;
  std::optional<core::TimePoint> RolledBackAt;
};

namespace fiberareaimportbatch {
// No column here carries kUpdateNow, so a bulk update with no assignments returns 0 without
// starting any work in the database.
inline constexpr ColumnDesc kColumns[] = {
    Col<&FiberAreaImportBatch::SourceType>("source_type", Kind::Text, kNotEmpty),
    Col<&FiberAreaImportBatch::SourceFile>("source_file", Kind::Text, kOptional),
    Col<&FiberAreaImportBatch::SourceChecksum>("source_checksum", Kind::Text, kOptional),
    Col<&FiberAreaImportBatch::TotalRecords>("total_records", Kind::Int64, kRequired, DefaultInt(0)),
    Col<&FiberAreaImportBatch::CreatedCount>("created_count", Kind::Int64, kRequired, DefaultInt(0)),
    Col<&FiberAreaImportBatch::UpdatedCount>("updated_count", Kind::Int64, kRequired, DefaultInt(0)),
    Col<&FiberAreaImportBatch::UnchangedCount>("unchanged_count", Kind::Int64, kRequired, DefaultInt(0)),
    Col<&FiberAreaImportBatch::DeletedCount>("deleted_count", Kind::Int64, kRequired, DefaultInt(0)),
    Col<&FiberAreaImportBatch::ErrorCount>("error_count", Kind::Int64, kRequired, DefaultInt(0)),
    Col<&FiberAreaImportBatch::StartedAt>("started_at", Kind::Time, kRequired, DefaultNow()),
    Col<&FiberAreaImportBatch::CompletedAt>("completed_at", Kind::Time, kOptional),
    Col<&FiberAreaImportBatch::Status>("status", Kind::Text, kRequired, DefaultText("running")),
    Col<&FiberAreaImportBatch::ErrorMessage>("error_message", Kind::LongText, kOptional),
    Col<&FiberAreaImportBatch::CanRollback>("can_rollback", Kind::Bool, kRequired, DefaultBool(true)),
    Col<&FiberAreaImportBatch::RolledBackAt>("rolled_back_at", Kind::Time, kOptional),
};
inline constexpr auto ID = IDOf<FiberAreaImportBatch>();
inline constexpr auto SourceType = FieldOf<&FiberAreaImportBatch::SourceType>(kColumns);
inline constexpr auto SourceFile = FieldOf<&FiberAreaImportBatch::SourceFile>(kColumns);
inline constexpr auto SourceChecksum = FieldOf<&FiberAreaImportBatch::SourceChecksum>(kColumns);
inline constexpr auto TotalRecords = FieldOf<&FiberAreaImportBatch::TotalRecords>(kColumns);
inline constexpr auto CreatedCount = FieldOf<&FiberAreaImportBatch::CreatedCount>(kColumns);
inline constexpr auto UpdatedCount = FieldOf<&FiberAreaImportBatch::UpdatedCount>(kColumns);
inline constexpr auto UnchangedCount = FieldOf<&FiberAreaImportBatch::UnchangedCount>(kColumns);
inline constexpr auto DeletedCount = FieldOf<&FiberAreaImportBatch::DeletedCount>(kColumns);
inline constexpr auto ErrorCount = FieldOf<&FiberAreaImportBatch::ErrorCount>(kColumns);
inline constexpr auto StartedAt = FieldOf<&FiberAreaImportBatch::StartedAt>(kColumns);
inline constexpr auto CompletedAt = FieldOf<&FiberAreaImportBatch::CompletedAt>(kColumns);
inline constexpr auto Status = FieldOf<&FiberAreaImportBatch::Status>(kColumns);
inline constexpr auto ErrorMessage = FieldOf<&FiberAreaImportBatch::ErrorMessage>(kColumns);
inline constexpr auto CanRollback = FieldOf<&FiberAreaImportBatch::CanRollback>(kColumns);
inline constexpr auto RolledBackAt = FieldOf<&FiberAreaImportBatch::RolledBackAt>(kColumns);
}  // namespace fiberareaimportbatch

template <>
struct EntityTraits<FiberAreaImportBatch> {
  static constexpr EntitySchema kSchema{"FiberAreaImportBatch", "fiber_area_import_batches", "fiber_area_import_batch",
                                        fiberareaimportbatch::kColumns};
};
}  // namespace korvane::ent
