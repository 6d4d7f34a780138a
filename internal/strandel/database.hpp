#pragma once
// The database of a run: opened only by the modes that need it.

#include <memory>
#include <string>

#include "internal/core/error.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::strandel {

// A pool over `dsn` (the text unchanged, pool defaults) that has answered a ping.
// Errors: "open db: ..." when the text cannot be read, "ping db: ..." when the
// server cannot be reached ("ping db: no answer from <host>:<port> within 15s" when
// it accepts the connection and never answers). Neither ever shows the password.
[[nodiscard]] core::Result<std::unique_ptr<pool::Pool>> openDatabase(const std::string& dsn);

}  // namespace korvane::strandel
