#pragma once
// Module-internal: the batch loop of the node and product writers. The kept
// records go out kRowBatch at a time, each batch one statement with the shared
// parameters first and one array per column after them, and a progress line after
// every tenth batch.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/cache_batches.hpp"
#include "internal/core/error.hpp"
#include "internal/logging/logging.hpp"
#include "internal/storage/tx.hpp"

namespace korvane::backend::detail {

struct BatchStatement {
  std::string_view name;  // prepared-statement name
  const char* sql;
  std::vector<std::string> shared;  // $1.. before the column arrays
};

struct BatchProgress {
  std::string_view message;      // "Node upsert progress"
  std::string_view count_field;  // "upserted"
  logging::Fields fields;        // backend, org_id
};

// `check(record)` gives a record's own failure before its batch is sent;
// `columns.Add(record)` and `columns.TakeInto(params)` build the arrays. The first
// failure is returned as it is, and nothing further is sent.
template <typename Record, typename Columns, typename Check>
core::Status WriteBatches(storage::Tx& tx, const BatchStatement& statement, const std::vector<Record>& records,
                          const std::vector<std::size_t>& indexes, Columns& columns, Check check,
                          const BatchProgress& progress) {
  const std::size_t total = indexes.size();
  const std::size_t batches = BatchCount(total, kRowBatch);
  std::vector<std::string> params;
  std::size_t written = 0;
  for (std::size_t batch = 0; batch < batches; ++batch) {
    const std::size_t end = std::min(total, written + kRowBatch);
    for (std::size_t k = written; k < end; ++k) {
      const Record& r = records[indexes[k]];
      if (auto st = check(r); !st) {
        return st;
      }
      columns.Add(r);
    }
    params = statement.shared;
    columns.TakeInto(params);
    if (auto res = tx.Exec(statement.name, statement.sql, params); !res) {
      return core::Fail(std::move(res.error()));
    }
    written = end;
    if (ProgressDue(batch + 1, batches)) {
      logging::Fields fields = progress.fields;
      fields["batch"] = static_cast<std::int64_t>(batch + 1);
      fields["batches"] = static_cast<std::int64_t>(batches);
      fields[std::string(progress.count_field)] = static_cast<std::int64_t>(written);
      fields["total"] = static_cast<std::int64_t>(total);
      logging::WithFields(fields).Info(progress.message);
    }
  }
  return {};
}

// The warning for records dropped because their id came again later.
inline void WarnRepeatedIDs(std::string_view message, logging::Fields fields, std::size_t dropped) {
  if (dropped > 0) {
    fields["duplicates"] = static_cast<std::int64_t>(dropped);
    logging::WithFields(fields).Warn(message);
  }
}

}  // namespace korvane::backend::detail
