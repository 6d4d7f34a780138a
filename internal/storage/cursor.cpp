// The cursor loop behind ForEachRow.

#include "internal/storage/cursor.hpp"

#include <string>

#include <pqxx/result>

namespace korvane::storage {
namespace {

// Large enough that the round trips do not count, small enough that one batch of
// the widest rows stays a few megabytes.
constexpr int kBatchRows = 5000;
constexpr std::string_view kCursorName = "korvane_rows";

}  // namespace

core::Status ForEachRow(pool::Lease& lease, pqxx::transaction_base& tx, std::string_view sql, CursorContexts contexts,
                        const std::function<core::Status(const pqxx::row&)>& on_row) {
  try {
    tx.exec0("DECLARE " + std::string(kCursorName) + " NO SCROLL CURSOR FOR " + std::string(sql));
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(lease.Failure(e), contexts.query));
  }
  const std::string fetch = "FETCH " + std::to_string(kBatchRows) + " FROM " + std::string(kCursorName);
  while (true) {
    pqxx::result batch;
    try {
      batch = tx.exec(fetch);
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(lease.Failure(e), contexts.iterate));
    }
    for (const pqxx::row& row : batch) {
      if (auto st = on_row(row); !st) {
        return st;
      }
    }
    if (batch.size() < static_cast<std::size_t>(kBatchRows)) {
      break;
    }
  }
  try {
    tx.exec0("CLOSE " + std::string(kCursorName));
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(lease.Failure(e), contexts.iterate));
  }
  return {};
}

}  // namespace korvane::storage
