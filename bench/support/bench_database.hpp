#pragma once
// A database of a benchmark's own, built once from the migrations and a data script
// and kept while neither changes (a key of both is stored in the database); delete
// it to start afresh. Building may take a minute; it is announced on stderr.

#include <filesystem>
#include <string>

#include "tests/support/test_database.hpp"

namespace korvane::bench {

// The database `name` on the test cluster, holding the current migrations and the
// data of `script`. Throws when it cannot be built.
testsupport::DatabaseInfo EnsureBenchDatabase(const std::string& name, const std::filesystem::path& script);

}  // namespace korvane::bench
