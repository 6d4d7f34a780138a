/*
 * Holds the aggregate query over the AF34 cache, reads its one row into an AF34Stats and writes
 * that struct as JSON. The query and scanAF34StatsAggregate are tied by column position alone, so
 * a change to the select list has to be mirrored in the reader's pointer array. On the way out
 * both WriteJSON overloads run a codec writer with StatsPolicy, which finds a struct's keys
 * through StatsSchema and writes the per-source map itself.
 */
#include "internal/server/handlers/cache_admin/af34_cache_stats.hpp"

#include <array>

#include "internal/core/record_codec.hpp"
#include "internal/core/text.hpp"

namespace korvane::handlers {

// now() keeps one value for the whole transaction, so the FILTERs measure from the same instant
// and the ranges of a column neither overlap nor leave a gap. A NULL twf_refreshed_at makes its
// comparisons NULL, which FILTER drops, so such a row counts only under IS NULL. Without GROUP BY
// an empty table still gives one row, of zeros.
const std::string_view kAF34StatsAggregateSQL =
    "SELECT"
    " count(*) FILTER (WHERE updated_at > now() - interval '24 hours'),"
    " count(*) FILTER (WHERE updated_at <= now() - interval '24 hours' AND updated_at > now() - interval '7 days'),"
    " count(*) FILTER (WHERE updated_at <= now() - interval '7 days' AND updated_at > now() - interval '30 days'),"
    " count(*) FILTER (WHERE updated_at <= now() - interval '30 days' AND updated_at > now() - interval '90 days'),"
    " count(*) FILTER (WHERE updated_at <= now() - interval '90 days'),"
    " count(*) FILTER (WHERE twf_refreshed_at > now() - interval '24 hours'),"
    " count(*) FILTER (WHERE twf_refreshed_at <= now() - interval '24 hours'"
    " AND twf_refreshed_at > now() - interval '7 days'),"
    " count(*) FILTER (WHERE twf_refreshed_at <= now() - interval '7 days'"
    " AND twf_refreshed_at > now() - interval '30 days'),"
    " count(*) FILTER (WHERE twf_refreshed_at <= now() - interval '30 days'"
    " AND twf_refreshed_at > now() - interval '90 days'),"
    " count(*) FILTER (WHERE twf_refreshed_at <= now() - interval '90 days'),"
    " count(*) FILTER (WHERE twf_refreshed_at IS NULL),"
    " count(*) FILTER (WHERE source IN ('bff-not-found', 'af34-not-found'))"
    " FROM telia_af34_cache";

namespace {

namespace codec = core::record_codec;

template <typename T>
struct StatsSchema;

template <>
struct StatsSchema<af34StatsAgeBuckets> {
  template <typename V, typename B>
  static void Visit(V& v, B& b) {
    v("h24", b.H24);
    v("d7", b.D7);
    v("d30", b.D30);
    v("d90", b.D90);
    v("older", b.Older);
    v("never", b.Never);
  }
};

template <>
struct StatsSchema<AF34Stats> {
  template <typename V, typename S>
  static void Visit(V& v, S& s) {
    v("by_source", s.BySource);
    v("negative", s.Negative);
    v("total", s.Total);
    v("twf_refreshed_age", s.TWFRefreshedAge);
    v("updated_at_age", s.UpdatedAtAge);
  }
};

struct StatsPolicy {
  template <typename T>
  using Keys = StatsSchema<T>;

  // Every source with its count, an empty table as {}.
  static void Write(codec::Writer<StatsPolicy>& w, const std::map<std::string, std::int64_t>& counts) {
    w.Out().BeginObject();
    for (const auto& [source, n] : counts) {
      w.Out().Field(source, n);
    }
    w.Out().EndObject();
  }

  // Only kOmit asks, and the table is not listed with it.
  static bool IsEmpty(const std::map<std::string, std::int64_t>&) { return false; }
};

}  // namespace

void WriteJSON(core::JSONWriter& w, const af34StatsAgeBuckets& v) { codec::Writer<StatsPolicy>(w).Value(v); }

void WriteJSON(core::JSONWriter& w, const AF34Stats& v) { codec::Writer<StatsPolicy>(w).Value(v); }

core::Status scanAF34StatsAggregate(const rowScanner& row, AF34Stats& stats) {
  af34StatsAgeBuckets& u = stats.UpdatedAtAge;
  af34StatsAgeBuckets& t = stats.TWFRefreshedAge;
  // The slots follow the select list's order. UpdatedAtAge.Never has no slot and keeps its earlier
  // value, as do Total and BySource.
  const std::array<std::int64_t*, 12> into = {&u.H24, &u.D7,  &u.D30, &u.D90,   &u.Older, &t.H24,
                                              &t.D7,  &t.D30, &t.D90, &t.Older, &t.Never, &stats.Negative};
  if (row.Size() != into.size()) {
    return core::Fail(core::Errorf("row has {} columns, want {}", row.Size(), into.size()));
  }
  for (std::size_t i = 0; i < into.size(); ++i) {
    auto n = core::ParseInt64(row.Text(i));
    // The message counts columns from 1: a NULL at index 5 is reported as column 6. The five
    // counters before it are already overwritten by then, so `stats` is only meaningful after
    // success.
    if (row.IsNull(i) || !n) {
      return core::Fail(core::Errorf("column {} is not a count: {}", i + 1, core::Quote(row.Text(i))));
    }
    *into[i] = *n;
  }
  return {};
}

}  // namespace korvane::handlers
