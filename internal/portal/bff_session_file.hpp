#pragma once
// The portal session file: the cookies of the last browser login and when they were
// saved, so that later runs (strandel's, and middleware's when given the same path)
// reuse them for an hour instead of logging in again, which takes up to two minutes.
//
// Format: one JSON object without indentation,
//   {"cookies":[{"name":..,"value":..,"domain":..,"path":..,"secure":..},..],"saved_at":<unix seconds>}
//
// The file holds live session cookies, and its default place is the shared
// temporary folder, so it is handled as a secret:
//   - read only when it is a regular file reached without a symlink, owned by this
//     user or by one of this user's groups, and closed to other users (no read,
//     write or execute bits for others); anything else counts as no session;
//   - written whole: a new file beside it (0600, or the mode and group of a trusted
//     file it replaces, so that an operator can share it between programs through
//     a group) renamed over the old name, never through a symlink. Where the folder
//     forbids that rename (a sticky folder holding another user's trusted file, a
//     folder closed to new files), a trusted file is rewritten in place.
// The file is not locked: two processes sharing a path may overwrite each other,
// and a reader that meets a file it cannot parse logs in anew.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/browser/cookie.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

struct bffCookieEntry {
  std::string Name;
  std::string Value;
  std::string Domain;
  std::string Path;
  bool Secure = false;
};

struct bffSessionFile {
  std::vector<bffCookieEntry> Cookies;
  std::int64_t SavedAt = 0;  // unix seconds
};

// Writes the cookies with the current time. Errors: "marshal session: ..." or the
// failed file operation.
[[nodiscard]] core::Status SaveBFFSession(const std::string& path, const std::vector<browser::Cookie>& cookies);

// The cookies of a valid session: saved at most an hour ago (a time in the future
// counts as valid); an empty cookie list is a session too. nullopt, without an
// error, when the file is missing, not trusted (see above) or older. Errors: "read
// session: ..." and "parse session: ...".
[[nodiscard]] core::Result<std::optional<std::vector<browser::Cookie>>> LoadBFFSession(const std::string& path);

}  // namespace korvane::telia
