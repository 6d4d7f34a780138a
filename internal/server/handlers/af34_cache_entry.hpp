#pragma once
// af34CacheEntry: one row of the AF34 address cache as the API exports it, and
// cacheEntryFromRow, which builds it from a row held in memory (the portal search
// answers with it; the cache exports build it from the table).

#include <optional>
#include <string>
#include <string_view>

#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/core/json_writer.hpp"

namespace korvane::handlers {

// The zero time as an entry writes it.
inline constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

// The Telia state's row, with its three times as the export writes them: the row
// holds instants, while the export keeps the offset the database delivered them
// in. The row's ID, TWFFreeCapacityKnown and its own times are not written.
//
// Every key is always written, in the export's order, except twf_refreshed_at,
// which is left out when absent. Unknown free-fibre counts are written as 0.
// fiber_area_products is written as null when absent and raw_response when empty;
// readers of the table set the list to [] and leave an empty document empty.
struct af34CacheEntry {
  telia::AF34CacheRow Row;
  // Times as written: RFC 3339 with the offset they were read in (see
  // af34_cache_scan.hpp), or in UTC for a row held in memory.
  std::string ImportedAt = std::string(kZeroTimeText);
  std::string UpdatedAt = std::string(kZeroTimeText);
  std::optional<std::string> TWFRefreshedAt;

  bool operator==(const af34CacheEntry&) const = default;
};

void WriteJSON(core::JSONWriter& w, const af34CacheEntry& v);

// The entry of a row held in memory; nullptr gives an entry with every field
// empty. The row is copied as it stands; imported_at and updated_at stay the zero
// time.
af34CacheEntry cacheEntryFromRow(const telia::AF34CacheRow* row);

}  // namespace korvane::handlers
