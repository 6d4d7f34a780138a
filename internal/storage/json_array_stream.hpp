#pragma once
// Module-internal: the array writer shared by the three streamed exports.
//
// A RecordSource hands out records one at a time (the database cursor in
// production, a list in tests); StreamJSONArray writes them through a JSONWriter
// with a sink, so memory holds one batch of rows and one output chunk whatever the
// number of rows. It stops at the first failure, between records, and returns how
// many records the sink accepted completely: bytes still buffered when the sink
// refuses a chunk are not counted as written.

#include <cstdint>
#include <optional>
#include <string_view>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/storage/export_rows.hpp"

namespace korvane::storage::detail {

enum class StepKind {
  Record,        // a record was read
  End,           // no more rows
  ScanError,     // a row could not be read into a record
  IterateError,  // fetching rows failed
};

struct SourceStep {
  StepKind kind = StepKind::End;
  std::optional<core::Error> error;  // set for the two error kinds
};

template <typename Record>
class RecordSource {
 public:
  virtual ~RecordSource() = default;
  // Fills `record` with the next row's record.
  virtual SourceStep Next(Record& record) = 0;
};

// The error texts of one export.
struct StreamTexts {
  std::string_view scan;     // "scan ... row"
  std::string_view encode;   // "encode ..."
  std::string_view iterate;  // "iterate ... rows"; empty: iteration errors unwrapped
};

// Output chunks of the writer; a record larger than this is one larger chunk.
inline constexpr std::size_t kStreamChunkBytes = 64 * 1024;

// Writes "[", the records, "]" to `sink`. A cancelled context ends the export like
// an iteration error. On any failure the closing bracket is not written.
template <typename Record>
StreamResult StreamJSONArray(const core::Context& ctx, RecordSource<Record>& source, const ByteSink& sink,
                             const StreamTexts& texts, std::size_t chunk_bytes = kStreamChunkBytes);

// The compact JSON of one record as the stream writes it (without the line feed);
// nullopt with the error when a raw member is not valid JSON.
core::Result<std::string> EncodeRecordJSON(const StreamFiberAreaJSON& record);
core::Result<std::string> EncodeRecordJSON(const TWFZoneRow& record);

}  // namespace korvane::storage::detail
