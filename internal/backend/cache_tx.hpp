#pragma once
// Module-internal: how a failed cache write ends its transaction.

#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::backend::detail {

// Logs "Transaction rollback failed" (error level; context, original_error and
// rollback_error) for a rollback that failed itself.
void logRollbackFailure(const core::Error& cause, const core::Error& rollback_error, std::string_view context);

// Rolls a failed write back; a failing rollback is only logged. The caller returns
// its own error either way. `context` names the operation ("SyncNodes", ...).
template <typename Tx>
void rollbackWithLogging(Tx& tx, const core::Error& cause, std::string_view context) {
  if (auto st = tx.Rollback(); !st) {
    logRollbackFailure(cause, st.error(), context);
  }
}

}  // namespace korvane::backend::detail
