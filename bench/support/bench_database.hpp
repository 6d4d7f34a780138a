#pragma once
// A database of a benchmark's own, built once from the migrations and data
// statements and kept while neither changes (a key of both is stored in the
// database); delete it to start afresh. Building may take minutes; it is announced
// on stderr.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_database.hpp"

namespace korvane::bench {

// The database `name` on the test cluster, holding the current migrations and what
// `statements` put there, each run on its own (so VACUUM may be one of them). Throws
// when it cannot be built.
testsupport::DatabaseInfo EnsureBenchDatabase(const std::string& name, const std::vector<std::string>& statements);

// The whole content of a file (a data script); empty when it cannot be read.
std::string ReadTextFile(const std::filesystem::path& path);

}  // namespace korvane::bench
