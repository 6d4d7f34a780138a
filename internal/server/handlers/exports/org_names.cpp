#include "internal/server/handlers/exports/org_names.hpp"

#include <mutex>

#include <unicode/uchar.h>

#include "internal/core/utf8.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::handlers {
namespace {

// Lower case for the name search: each character by its simple Unicode case mapping
// (Å to å as well as A to a); invalid UTF-8 is compared as U+FFFD.
std::string lowerName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const core::DecodedRune d = core::DecodeRune(text);
    core::AppendRune(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(d.rune))));
    text.remove_prefix(d.size);
  }
  return out;
}

}  // namespace

void OrgNameCache::Ensure(const core::Context& ctx) {
  {
    std::shared_lock read(mu_);
    if (!names_.empty()) {
      return;
    }
  }
  std::unique_lock write(mu_);
  // Another first request may have loaded them while this one waited.
  if (!names_.empty()) {
    return;
  }
  auto rows = loader_(ctx);
  if (!rows) {
    logging::WithField("error", rows.error()).Warn("Failed to load org names for CESAR2 export");
    return;
  }
  for (auto& row : *rows) {
    names_[std::move(row.BackendID)] = row.Name.empty() ? std::move(row.Alias) : std::move(row.Name);
  }
}

std::string OrgNameCache::Resolve(std::string_view org_id) const {
  std::shared_lock read(mu_);
  const auto it = names_.find(std::string(org_id));
  return it != names_.end() ? it->second : std::string(org_id);
}

std::vector<std::string> OrgNameCache::IDsMatchingName(std::string_view text) const {
  const std::string wanted = lowerName(text);
  std::vector<std::string> ids;
  std::shared_lock read(mu_);
  for (const auto& [id, name] : names_) {
    if (lowerName(name).find(wanted) != std::string::npos) {
      ids.push_back(id);
    }
  }
  return ids;
}

}  // namespace korvane::handlers
