#include "internal/server/handlers/backend_error_fields.hpp"

namespace korvane::handlers {

// The supplier framework is not linked yet: no error is a supplier error.
std::optional<BackendErrorFields> ownBackendError(const core::Error&) { return std::nullopt; }

}  // namespace korvane::handlers
