/*
 * Builds the bulk insert for stream tests, keeps logger lines without their time prefix, and
 * collects a stream's chunks until it ends or a chosen chunk is refused.
 */
#include "tests/handlers/exports/export_test_support.hpp"

#include <fmt/format.h>

namespace korvane::handlers::testing {

void PlainLines::add(std::string_view line) {
  // "2006/01/02 15:04:05 " before the text.
  constexpr std::size_t kPrefix = 20;
  // A line of 20 bytes or fewer is kept whole.
  std::string text(line.size() > kPrefix ? line.substr(kPrefix) : line);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::lock_guard lock(mu_);
  lines_.push_back(std::move(text));
}

std::string ManyAreasSQL(std::string_view source, std::string_view provider, int count) {
  // The doubled braces become a literal {}, an empty properties object. Ids run from A1 up to A
  // followed by `count`.
  return fmt::format(
      "INSERT INTO fiber_areas (source_type, provider, provider_area_id, area_type, name, geometry_hash, properties,"
      " valid_from, is_current, created_at, updated_at, geometry)"
      " SELECT '{}', '{}', 'A' || i, 'dark_fiber', 'Område ' || i, 'h', '{{}}', now(), true, now(), now(),"
      " ST_Buffer(ST_SetSRID(ST_MakePoint(18, 59), 4326), 0.01, 64) FROM generate_series(1, {}) AS i;",
      source, provider, count);
}

Streamed RunStream(const Response& res, int stop_after) {
  Streamed out;
  int chunks = 0;
  out.complete = res.stream([&](std::string_view chunk) {
    // Checked before the append, so a refused chunk leaves no text in the body.
    if (stop_after > 0 && chunks == stop_after) {
      return false;
    }
    ++chunks;
    out.body.append(chunk);
    return true;
  });
  return out;
}

}  // namespace korvane::handlers::testing
