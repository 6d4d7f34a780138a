// Enqueueing into the lookup queue and counting it.
//
// A batch is written set-based: the items travel as one JSON parameter, one
// statement finds those whose address is cached, one inserts the rest. Done item
// by item, a batch of 10,000 took 10,000 to 20,000 round trips.

#include "internal/backend/telia/state/bff_queue_store.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>
#include <pqxx/except>
#include <pqxx/nontransaction>
#include <pqxx/result>
#include <pqxx/transaction>

#include "internal/core/json_writer.hpp"
#include "internal/core/text.hpp"
#include "internal/core/time_format.hpp"
#include "internal/storage/pool/parameters.hpp"

namespace korvane::telia {
namespace {

// The items' JSON form: an array of objects with the keys o (position in the
// batch, from 0), s street, n number, e entrance, c city, k kommun, f property
// designation, t tier.
constexpr std::string_view kCachedItemsSQL = R"(
SELECT i.o
FROM json_to_recordset($1::json) AS i(o bigint, s text, n text, e text, c text)
WHERE EXISTS (
  SELECT 1 FROM telia_af34_cache c
  WHERE upper(c.street) = upper(i.s) AND c.street_number = i.n AND c.entrance = i.e
    AND upper(c.city) = upper(i.c) AND c.updated_at >= $2::timestamptz))";

// The first item of each address key (in batch order) is offered to the table;
// the unique index on the same four expressions turns away keys already queued,
// and waits for a concurrent batch that holds the same key. The rows go in the
// order of that key, not of the batch: two batches that share keys then take them
// in the same order, and one waits for the other instead of each waiting for a
// key the other holds (a deadlock the server ends by failing one of them).
constexpr std::string_view kInsertItemsSQL = R"(
WITH items AS (
  SELECT * FROM json_to_recordset($1::json)
    AS i(o bigint, s text, n text, e text, c text, k text, f text, t integer)
), first_of_key AS (
  SELECT DISTINCT ON (upper(s), n, e, upper(c)) *
  FROM items
  ORDER BY upper(s), n, e, upper(c), o
), inserted AS (
  INSERT INTO bff_lookup_queue (street, street_number, entrance, city, kommun, fastighet_ref, priority_tier)
  SELECT s, n, e, c, k, f, t FROM first_of_key ORDER BY upper(s), n, e, upper(c)
  ON CONFLICT (upper(street), street_number, entrance, upper(city)) DO NOTHING
  RETURNING 1
)
SELECT count(*) FROM inserted)";

constexpr std::string_view kStatusSQL = R"(
SELECT priority_tier, status, count(*)
FROM bff_lookup_queue
GROUP BY priority_tier, status)";

// The expressions of the unique address key, so that the index answers it.
constexpr std::string_view kItemStatusSQL = R"(
SELECT status FROM bff_lookup_queue
WHERE upper(street) = upper($1) AND street_number = $2 AND entrance = $3 AND upper(city) = upper($4))";

constexpr int kLowestTier = 5;

EnqueueItem normalized(const EnqueueItem& item) {
  auto trim = [](const std::string& s) { return std::string(core::TrimSpace(s)); };
  return EnqueueItem{
      .Street = trim(item.Street),
      .StreetNumber = trim(item.StreetNumber),
      .Entrance = trim(item.Entrance),
      .City = trim(item.City),
      .Kommun = trim(item.Kommun),
      .FastighetRef = trim(item.FastighetRef),
      .PriorityTier = item.PriorityTier >= 1 && item.PriorityTier <= kLowestTier ? item.PriorityTier : kLowestTier,
  };
}

// The items at the given positions (all when `skip` is empty), as the statements
// read them.
std::string itemsJSON(const std::vector<EnqueueItem>& items, const std::unordered_set<std::int64_t>& skip) {
  core::JSONWriter w;
  w.BeginArray();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (skip.contains(static_cast<std::int64_t>(i))) {
      continue;
    }
    const auto& item = items[i];
    w.BeginObject();
    w.Key("o").Int(static_cast<std::int64_t>(i));
    w.Field("s", item.Street);
    w.Field("n", item.StreetNumber);
    w.Field("e", item.Entrance);
    w.Field("c", item.City);
    w.Field("k", item.Kommun);
    w.Field("f", item.FastighetRef);
    w.Field("t", item.PriorityTier);
    w.EndObject();
  }
  w.EndArray();
  return w.Take();
}

// The oldest update time a cache row may have to count, from the process's clock.
std::string cacheCutoff(std::chrono::nanoseconds max_age) {
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // No row was updated before 1970; an age reaching back that far admits every row
  // (and the subtraction could leave the clock's range).
  if (max_age >= now.time_since_epoch()) {
    return "-infinity";
  }
  return core::FormatRFC3339Nano(now - max_age);
}

}  // namespace

namespace {

// One attempt of a batch, in a transaction of its own. `deadlock` is set when the
// server ended the transaction to break a deadlock: nothing of it stays, and the
// same attempt may well succeed again.
core::Result<EnqueueResult> enqueueOnce(pool::Pool& db, const core::Context& ctx, const std::vector<EnqueueItem>& batch,
                                        std::chrono::nanoseconds max_cache_age, bool& deadlock) {
  auto lease = db.Acquire(ctx);
  if (!lease) {
    return core::Fail(core::Wrap(lease.error(), "begin tx"));
  }
  std::optional<pqxx::work> tx;  // after the lease: rolled back before it ends
  try {
    tx.emplace(lease->Connection());
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(lease->Failure(e), "begin tx"));
  }

  EnqueueResult result;
  std::unordered_set<std::int64_t> cached;
  if (max_cache_age > std::chrono::nanoseconds::zero() && !batch.empty()) {
    try {
      const auto rows = tx->exec_params(std::string(kCachedItemsSQL), itemsJSON(batch, {}), cacheCutoff(max_cache_age));
      for (const auto& row : rows) {
        cached.insert(row[0].as<std::int64_t>());
      }
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(lease->Failure(e), "cache check"));
    }
    result.SkippedCached = static_cast<std::int64_t>(cached.size());
  }

  const auto offered = static_cast<std::int64_t>(batch.size()) - result.SkippedCached;
  if (offered > 0) {
    try {
      const auto row = tx->exec_params1(std::string(kInsertItemsSQL), itemsJSON(batch, cached));
      result.Enqueued = row[0].as<std::int64_t>();
    } catch (const pqxx::deadlock_detected& e) {
      deadlock = true;
      return core::Fail(core::Wrap(lease->Failure(e), "insert queue item"));
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(lease->Failure(e), "insert queue item"));
    }
  }
  result.SkippedDup = offered - result.Enqueued;

  try {
    tx->commit();
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(lease->Failure(e), "commit"));
  }
  return result;
}

}  // namespace

core::Result<EnqueueResult> BFFQueueStore::EnqueueBatch(const core::Context& ctx, const std::vector<EnqueueItem>& items,
                                                        std::chrono::nanoseconds max_cache_age) {
  std::vector<EnqueueItem> batch;
  batch.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    batch.push_back(normalized(items[i]));
    const auto& item = batch.back();
    const std::array<std::string, 6> texts = {item.Street, item.StreetNumber, item.Entrance,
                                              item.City,   item.Kommun,       item.FastighetRef};
    if (pool::FindNUL(texts)) {
      return core::Fail(
          core::Wrap(core::Error(pool::kNULByte, fmt::format("item {} holds a NUL byte", i + 1)), "insert queue item"));
    }
  }

  // Batches take their keys in one order and cannot deadlock each other; a
  // transaction of another kind still can, and losing to it once is no reason to
  // fail the caller's batch.
  bool deadlock = false;
  auto result = enqueueOnce(db_, ctx, batch, max_cache_age, deadlock);
  if (!result && deadlock) {
    deadlock = false;
    result = enqueueOnce(db_, ctx, batch, max_cache_age, deadlock);
  }
  return result;
}

core::Result<BFFQueueStatus> BFFQueueStore::GetStatus(const core::Context& ctx) {
  auto lease = db_.Acquire(ctx);
  if (!lease) {
    return core::Fail(core::Wrap(lease.error(), "query status"));
  }
  pqxx::result rows;
  try {
    pqxx::nontransaction tx(lease->Connection());
    rows = tx.exec(std::string(kStatusSQL));
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(lease->Failure(e), "query status"));
  }

  BFFQueueStatus status;
  for (const auto& row : rows) {
    int tier = 0;
    std::string state;
    std::int64_t count = 0;
    try {
      tier = row[0].as<int>();
      state = row[1].as<std::string>();
      count = row[2].as<std::int64_t>();
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan status row"));
    }
    TierStatus& by_tier = status.ByTier[tier];
    if (state == "pending") {
      status.Pending += count;
      by_tier.Pending += count;
    } else if (state == "in_progress") {
      status.InProgress += count;
    } else if (state == "completed") {
      status.Completed += count;
      by_tier.Completed += count;
    } else if (state == "failed") {
      status.Failed += count;
      by_tier.Failed += count;
    }
  }
  return status;
}

core::Result<std::optional<std::string>> BFFQueueStore::ItemStatus(const core::Context& ctx, std::string_view street,
                                                                   std::string_view number, std::string_view entrance,
                                                                   std::string_view city) {
  const std::array<std::string, 4> key = {std::string(core::TrimSpace(street)), std::string(core::TrimSpace(number)),
                                          std::string(core::TrimSpace(entrance)), std::string(core::TrimSpace(city))};
  if (pool::FindNUL(key)) {
    return core::Fail(core::Wrap(core::Error(pool::kNULByte, "address holds a NUL byte"), "query item status"));
  }
  auto lease = db_.Acquire(ctx);
  if (!lease) {
    return core::Fail(core::Wrap(lease.error(), "query item status"));
  }
  try {
    pqxx::nontransaction tx(lease->Connection());
    const auto rows = tx.exec_params(std::string(kItemStatusSQL), key[0], key[1], key[2], key[3]);
    if (rows.empty()) {
      return std::optional<std::string>();
    }
    return std::optional<std::string>(rows[0][0].as<std::string>());
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(lease->Failure(e), "query item status"));
  }
}

}  // namespace korvane::telia
