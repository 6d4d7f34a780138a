// The claim side of the lookup queue: claiming the next item, releasing stale
// and interrupted claims, and finishing items.
//
// Every statement is one round trip outside any transaction, prepared on each
// connection the first time it runs there. Times come from the database's clock
// only: started_at is set by it, so the stale reset must measure against it too,
// or a worker host whose clock runs ahead would release items still being worked.

#include "internal/backend/telia/state/bff_queue_store.hpp"

#include <string>
#include <utility>
#include <vector>

#include <pqxx/nontransaction>

#include "internal/backend/telia/state/af34_cache_columns.hpp"
#include "internal/core/stored_time.hpp"
#include "internal/core/utf8.hpp"

namespace korvane::telia {
namespace {

using detail::Param;

// The sub-select is written with the expressions of the partial index
// bff_lookup_queue_pending (priority_tier, queued_at WHERE status = 'pending'), so the
// claim reads only waiting items however many finished ones the table holds.
constexpr std::string_view kPickNextSQL = R"(
UPDATE bff_lookup_queue SET status = 'in_progress', started_at = now()
WHERE id = (
  SELECT id FROM bff_lookup_queue
  WHERE status = 'pending'
  ORDER BY priority_tier ASC, queued_at ASC
  LIMIT 1
  FOR UPDATE SKIP LOCKED)
RETURNING id, street, street_number, entrance, city, kommun, fastighet_ref, priority_tier, status,
  extract(epoch from queued_at), extract(epoch from started_at), extract(epoch from completed_at),
  error_message, af34_cache_id)";

// The age arrives in microseconds, the database's resolution.
constexpr std::string_view kResetStaleSQL = R"(
UPDATE bff_lookup_queue SET status = 'pending', started_at = NULL
WHERE status = 'in_progress' AND started_at < now() - $1::bigint * interval '1 microsecond')";

constexpr std::string_view kMarkCompletedSQL = R"(
UPDATE bff_lookup_queue SET status = 'completed', completed_at = now(), af34_cache_id = $2
WHERE id = $1)";

constexpr std::string_view kMarkFailedSQL = R"(
UPDATE bff_lookup_queue SET status = 'failed', completed_at = now(), error_message = $2
WHERE id = $1)";

constexpr std::string_view kReleaseClaimSQL = R"(
UPDATE bff_lookup_queue SET status = 'pending', started_at = NULL
WHERE id = $1 AND status = 'in_progress')";

core::Result<std::optional<core::TimePoint>> optionalTime(const pqxx::field& f) {
  if (f.is_null()) {
    return std::optional<core::TimePoint>();
  }
  auto t = core::ParseStoredEpoch(f.c_str());
  if (!t) {
    return core::Fail(std::move(t.error()));
  }
  return std::optional<core::TimePoint>(*t);
}

// Reads a row returned by the claim; NULL times and cache id stay absent, a NULL
// message reads "".
core::Result<BFFQueueItem> scanQueueItem(const pqxx::row& row) {
  BFFQueueItem item;
  try {
    item.ID = row[0].as<std::int64_t>();
    item.Street = row[1].as<std::string>();
    item.StreetNumber = row[2].as<std::string>();
    item.Entrance = row[3].as<std::string>();
    item.City = row[4].as<std::string>();
    item.Kommun = row[5].as<std::string>();
    item.FastighetRef = row[6].as<std::string>();
    item.PriorityTier = row[7].as<int>();
    item.Status = row[8].as<std::string>();
    auto queued = core::ParseStoredEpoch(row[9].c_str());
    if (!queued) {
      return core::Fail(std::move(queued.error()));
    }
    item.QueuedAt = *queued;
    auto started = optionalTime(row[10]);
    if (!started) {
      return core::Fail(std::move(started.error()));
    }
    item.StartedAt = *started;
    auto completed = optionalTime(row[11]);
    if (!completed) {
      return core::Fail(std::move(completed.error()));
    }
    item.CompletedAt = *completed;
    item.ErrorMessage = row[12].is_null() ? std::string() : row[12].as<std::string>();
    if (!row[13].is_null()) {
      item.AF34CacheID = row[13].as<std::int64_t>();
    }
  } catch (const std::exception& e) {
    return core::Fail(core::Error(e.what()));
  }
  return item;
}

// A failure text as the table can hold it. Texts of peer errors may carry bytes of
// a reply body; the server refuses invalid UTF-8 and libpq cuts at a NUL, and a
// refused write would leave the item in progress, to be claimed and failed again
// after every stale reset.
std::string storableMessage(std::string_view message) {
  std::string out = core::RepairUTF8(message);
  std::erase(out, '\0');
  return out;
}

}  // namespace

core::Result<std::optional<BFFQueueItem>> BFFQueueStore::PickNext(const core::Context& ctx) {
  auto rows = detail::execPrepared(db_, ctx, "bff_queue_pick_next", kPickNextSQL, {});
  if (!rows) {
    return core::Fail(std::move(rows.error()));
  }
  if (rows->empty()) {
    return std::optional<BFFQueueItem>();
  }
  auto item = scanQueueItem((*rows)[0]);
  if (!item) {
    return core::Fail(std::move(item.error()));
  }
  return std::optional<BFFQueueItem>(std::move(*item));
}

core::Result<std::int64_t> BFFQueueStore::ResetStale(const core::Context& ctx, std::chrono::nanoseconds max_age) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(max_age).count();
  auto rows = detail::execPrepared(db_, ctx, "bff_queue_reset_stale", kResetStaleSQL, {std::to_string(micros)});
  if (!rows) {
    return core::Fail(std::move(rows.error()));
  }
  return static_cast<std::int64_t>(rows->affected_rows());
}

core::Status BFFQueueStore::MarkCompleted(const core::Context& ctx, std::int64_t id, std::int64_t af34_cache_id) {
  auto rows = detail::execPrepared(db_, ctx, "bff_queue_mark_completed", kMarkCompletedSQL,
                                   {std::to_string(id), std::to_string(af34_cache_id)});
  if (!rows) {
    return core::Fail(std::move(rows.error()));
  }
  return {};
}

core::Status BFFQueueStore::MarkFailed(const core::Context& ctx, std::int64_t id, std::string_view message) {
  auto rows = detail::execPrepared(db_, ctx, "bff_queue_mark_failed", kMarkFailedSQL,
                                   {std::to_string(id), storableMessage(message)});
  if (!rows) {
    return core::Fail(std::move(rows.error()));
  }
  return {};
}

core::Result<bool> BFFQueueStore::ReleaseClaim(const core::Context& ctx, std::int64_t id) {
  auto rows = detail::execPrepared(db_, ctx, "bff_queue_release_claim", kReleaseClaimSQL, {std::to_string(id)});
  if (!rows) {
    return core::Fail(std::move(rows.error()));
  }
  return rows->affected_rows() == 1;
}

}  // namespace korvane::telia
