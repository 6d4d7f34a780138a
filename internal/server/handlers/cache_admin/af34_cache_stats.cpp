#include "internal/server/handlers/cache_admin/af34_cache_stats.hpp"

#include <array>

#include "internal/core/text.hpp"

namespace korvane::handlers {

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

void WriteJSON(core::JSONWriter& w, const af34StatsAgeBuckets& v) {
  w.BeginObject()
      .Field("h24", v.H24)
      .Field("d7", v.D7)
      .Field("d30", v.D30)
      .Field("d90", v.D90)
      .Field("older", v.Older)
      .Field("never", v.Never)
      .EndObject();
}

void WriteJSON(core::JSONWriter& w, const af34Stats& v) {
  w.BeginObject().Key("by_source").BeginObject();
  for (const auto& [source, n] : v.BySource) {
    w.Field(source, n);
  }
  w.EndObject().Field("negative", v.Negative).Field("total", v.Total).Key("twf_refreshed_age");
  WriteJSON(w, v.TWFRefreshedAge);
  w.Key("updated_at_age");
  WriteJSON(w, v.UpdatedAtAge);
  w.EndObject();
}

core::Status scanAF34StatsAggregate(const rowScanner& row, af34Stats& stats) {
  af34StatsAgeBuckets& u = stats.UpdatedAtAge;
  af34StatsAgeBuckets& t = stats.TWFRefreshedAge;
  const std::array<std::int64_t*, 12> into = {&u.H24, &u.D7, &u.D30, &u.D90, &u.Older,  &t.H24,
                                              &t.D7,  &t.D30, &t.D90, &t.Older, &t.Never, &stats.Negative};
  if (row.Size() != into.size()) {
    return core::Fail(core::Errorf("row has {} columns, want {}", row.Size(), into.size()));
  }
  for (std::size_t i = 0; i < into.size(); ++i) {
    auto n = core::ParseInt64(row.Text(i));
    if (row.IsNull(i) || !n) {
      return core::Fail(core::Errorf("column {} is not a count: {}", i + 1, core::Quote(row.Text(i))));
    }
    *into[i] = *n;
  }
  return {};
}

}  // namespace korvane::handlers
