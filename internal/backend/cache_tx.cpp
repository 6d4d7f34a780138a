/*
 * Writes one log entry holding both the error that started a rollback and the error of the
 * rollback itself, so that neither hides the other.
 */
#include "internal/backend/cache_tx.hpp"

#include <string>

#include "internal/logging/logging.hpp"

namespace korvane::backend::detail {

void logRollbackFailure(const core::Error& cause, const core::Error& rollback_error, std::string_view context) {
  logging::WithFields({{"context", std::string(context)},
                       {"original_error", cause.Message()},
                       {"rollback_error", rollback_error.Message()}})
      .Error("Transaction rollback failed");
}

}  // namespace korvane::backend::detail
