#pragma once
// The Storage every database test of this binary uses: one pool on the binary's own
// database (tests/support), opened on first use and kept for the whole run. Tests
// clear the tables they fill.

#include <string>
#include <string_view>

#include "internal/core/context.hpp"
#include "internal/storage/pool/pool.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::storage::testing {

Storage& TestStorage();
pool::Pool& TestPool();

// A context that ends the test instead of hanging it.
core::Context TestContext();

// A Storage over a pool that is already closed: every statement fails.
Storage& ClosedStorage();

}  // namespace korvane::storage::testing
