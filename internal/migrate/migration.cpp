/*
 * Finds the migration files still to be applied, loads them and computes checksums of their bytes.
 * findPendingMigrations filters a directory listing against the applied names, sorts it and reads
 * each file; selectBaselineTargets narrows such a list by comparing names.
 */
#include "internal/migrate/migration.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "internal/core/text.hpp"

namespace korvane::migrate {

std::string checksumOf(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(content.data(), content.size(), digest, &size, EVP_sha256(), nullptr);
  return core::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

namespace {

core::Result<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return core::Fail(core::Errorf("open {}: {}", path.string(), std::strerror(errno)));
  }
  std::ostringstream content;
  // Inserting from an empty file sets failbit on content, not on the input, so an empty file gives
  // an empty string rather than an error.
  content << in.rdbuf();
  if (in.bad()) {
    return core::Fail(core::Errorf("read {}: {}", path.string(), std::strerror(errno)));
  }
  return content.str();
}

}  // namespace

core::Result<std::vector<Migration>> findPendingMigrations(const std::filesystem::path& dir,
                                                           const AppliedMigrations& applied) {
  std::vector<Migration> pending;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A failed step sets ec and ends the loop; ec is examined afterwards, so a listing cut short is
  // not returned as complete.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    // An entry whose type cannot be determined counts as no directory: a dangling link x.sql stays
    // in the list and fails when read.
    if (it->is_directory(type_ec) || !name.ends_with(".sql") || applied.contains(name)) {
      continue;
    }
    pending.push_back(Migration{name, (dir / name).string(), {}});
  }
  if (ec) {
    return core::Fail(core::Wrapf(core::Errorf("open {}: {}", dir.string(), ec.message()),
                                  "cannot read migrations directory {}", dir.string()));
  }
  std::sort(pending.begin(), pending.end(),
            [](const Migration& a, const Migration& b) { return a.filename < b.filename; });
  // Everything is read before returning, so one unreadable file stops the run before any migration
  // is applied.
  for (auto& m : pending) {
    auto content = readFile(m.path);
    if (!content) {
      return core::Fail(core::Wrapf(content.error(), "cannot read {}", m.filename));
    }
    m.content = std::move(*content);
  }
  return pending;
}

core::Result<std::vector<Migration>> selectBaselineTargets(const std::vector<Migration>& pending,
                                                           std::string_view cutoff) {
  if (cutoff.empty()) {
    return pending;
  }
  // Without this test a mistyped name would still compare: "005" against 001_a.sql and 009_b.sql
  // would quietly select the first.
  const bool known =
      std::any_of(pending.begin(), pending.end(), [&](const Migration& m) { return m.filename == cutoff; });
  if (!known) {
    return core::Fail(
        core::Errorf("baseline cutoff {} not found in migrations directory (or already applied)", core::Quote(cutoff)));
  }
  std::vector<Migration> targets;
  for (const auto& m : pending) {
    if (m.filename <= cutoff) {
      targets.push_back(m);
    }
  }
  return targets;
}

}  // namespace korvane::migrate
