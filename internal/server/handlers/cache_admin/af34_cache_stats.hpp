#pragma once
// The statistics of the AF34 cache export: rows per source, negative rows, and how
// old the rows' updates and TWF refreshes are, in buckets relative to the
// database's now().

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "internal/core/error.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/server/handlers/cache_admin/af34_cache_scan.hpp"

namespace korvane::handlers {

// The six counters of one age column, written as h24, d7, d30, d90, older, never.
// Each bucket takes times strictly later than its older bound and at or before its
// newer one, so a time exactly 24 hours old is in d7.
struct af34StatsAgeBuckets {
  std::int64_t H24 = 0;
  std::int64_t D7 = 0;
  std::int64_t D30 = 0;
  std::int64_t D90 = 0;
  std::int64_t Older = 0;
  std::int64_t Never = 0;
};
void WriteJSON(core::JSONWriter& w, const af34StatsAgeBuckets& v);

// The statistics' data member, keys in this (sorted) order. by_source keys sort
// bytewise.
struct AF34Stats {
  std::map<std::string, std::int64_t> BySource;
  std::int64_t Negative = 0;
  std::int64_t Total = 0;
  af34StatsAgeBuckets TWFRefreshedAge;
  af34StatsAgeBuckets UpdatedAtAge;
};
void WriteJSON(core::JSONWriter& w, const AF34Stats& v);

// One statement over the whole table with twelve counts: the five updated_at
// buckets, the five twf_refreshed_at buckets and its NULL count (never), and the
// negative rows. updated_at's never is not counted: the column is never NULL.
extern const std::string_view kAF34StatsAggregateSQL;

// Reads the row of kAF34StatsAggregateSQL into the age buckets and Negative of
// `stats`; the per-source counts are left as they are.
[[nodiscard]] core::Status scanAF34StatsAggregate(const rowScanner& row, AF34Stats& stats);

}  // namespace korvane::handlers
