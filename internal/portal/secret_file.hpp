#pragma once
// Module-internal: a small file that holds secrets (session cookies) and may sit in a
// folder that other users can write, such as /tmp.
//
// A file is trusted when it is a regular file reached without a symlink, owned by
// this process's user or by one of its groups, and closed to other users (no
// permission bits for others). Only a trusted file is read, and only a trusted file
// keeps its mode and group when rewritten.

#include <optional>
#include <string>

#include "internal/core/error.hpp"

namespace korvane::telia {

// The whole content of a trusted file. nullopt when the file is missing or not
// trusted; an error when it exists but cannot be opened or read.
[[nodiscard]] core::Result<std::optional<std::string>> readTrustedFile(const std::string& path);

// Replaces the file with `content`, whole: a new file in the same folder, written
// and synced, then renamed over `path`. The new file is 0600, or has the mode and
// group of the trusted file it replaces. A symlink or untrusted file at `path` is
// replaced, never followed or written into. When the folder refuses the new file or
// the rename and the existing file is trusted, the file is rewritten in place.
[[nodiscard]] core::Status writeSecretFile(const std::string& path, const std::string& content);

}  // namespace korvane::telia
