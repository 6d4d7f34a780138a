#pragma once
// Module-internal: what the error mapping reads of a supplier error.

#include <optional>
#include <string>

#include "internal/core/error.hpp"

namespace korvane::handlers {

struct BackendErrorFields {
  std::string Backend;
  std::string Code;
  std::string Message;
};

// The supplier error's fields when `err` itself is one; nullopt otherwise, also when
// `err` only wraps one.
std::optional<BackendErrorFields> ownBackendError(const core::Error& err);

}  // namespace korvane::handlers
