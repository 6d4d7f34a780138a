/*
 * Judges two data sources by what they leave in the database: old pending rows in the lookup queue
 * and quotes still waiting for a reply. Check runs both checks one after the other, each with its
 * own connection lease and a single read-only statement. A failed lease or statement is reported
 * as an unhealthy source, not as an error to the caller, so one failing check does not suppress
 * the other's result.
 */
#include "internal/server/handlers/health/source_health_checker.hpp"

#include <chrono>
#include <cstdint>
#include <optional>

#include <fmt/format.h>
#include <pqxx/nontransaction>

#include "internal/core/duration.hpp"

namespace korvane::handlers {
namespace {

// Pending rows, the age of the oldest pending row in whole seconds of database time,
// and failures of the last 24 hours.
constexpr const char* kQueueHealthSQL = R"(
SELECT count(*) FILTER (WHERE status = 'pending'),
       floor(extract(epoch FROM now() - min(queued_at) FILTER (WHERE status = 'pending')))::bigint,
       count(*) FILTER (WHERE status = 'failed' AND completed_at > now() - interval '24 hours')
FROM bff_lookup_queue)";

// Quotes still pending past the threshold ($1 seconds) but asked for within a day.
constexpr const char* kStuckQuotesSQL = R"(
SELECT count(*)
FROM telia_ability_quotes
WHERE status = 'pending'
  AND requested_at > now() - interval '24 hours'
  AND requested_at < now() - $1 * interval '1 second')";

// A lookup queue whose oldest pending row is older than this is stalled.
constexpr auto kQueueStallAge = std::chrono::hours(2);
// An Ability reply normally arrives within minutes.
constexpr auto kStuckQuoteAge = std::chrono::minutes(15);

// The health handler compares the status with its own copy of this text; change both together.
constexpr const char* kSourceHealthy = "healthy";
constexpr const char* kSourceUnhealthy = "unhealthy";

}  // namespace

void WriteJSON(core::JSONWriter& w, const BackendInfo& v) {
  w.BeginObject().Field("status", v.Status);
  if (!v.Message.empty()) {
    w.Field("message", v.Message);
  }
  w.EndObject();
}

std::map<std::string, BackendInfo> SourceHealthChecker::Check(const core::Context& ctx) {
  std::map<std::string, BackendInfo> out;
  out["af34_refresh"] = checkAF34Refresh(ctx);
  out["ability_webhook"] = checkAbilityWebhook(ctx);
  return out;
}

BackendInfo SourceHealthChecker::checkAF34Refresh(const core::Context& ctx) {
  auto lease = db_.Acquire(ctx);
  if (!lease) {
    return {kSourceUnhealthy, "queue health query failed: " + lease.error().Message()};
  }
  std::int64_t pending = 0;
  // Empty when nothing is pending, because min over no rows is NULL; a plain integer could not
  // hold that.
  std::optional<std::int64_t> oldest_age_s;
  std::int64_t failed = 0;
  try {
    // A single SELECT needs no transaction block around it.
    pqxx::nontransaction tx(lease->Connection());
    // exec1 throws unless there is exactly one row, which an aggregate without GROUP BY yields
    // even for an empty table.
    const pqxx::row row = tx.exec1(kQueueHealthSQL);
    pending = row[0].as<std::int64_t>();
    oldest_age_s = row[1].get<std::int64_t>();
    failed = row[2].as<std::int64_t>();
  } catch (const std::exception& e) {
    return {kSourceUnhealthy, "queue health query failed: " + lease->Failure(e).Message()};
  }
  // The limit itself still passes: 7200 s is healthy, 7201 s is stalled. Failed rows are only
  // reported in the message and do not make the source unhealthy.
  if (pending > 0 && oldest_age_s && std::chrono::seconds(*oldest_age_s) > kQueueStallAge) {
    // Rounded down to whole minutes for the message only: 7290 s becomes 121 minutes.
    const auto age = std::chrono::floor<std::chrono::minutes>(std::chrono::seconds(*oldest_age_s));
    return {kSourceUnhealthy, fmt::format("refresh queue stalled: {} pending, oldest {} (failed last 24h: {})", pending,
                                          core::FormatDuration(age), failed)};
  }
  return {kSourceHealthy, fmt::format("pending: {}, failed last 24h: {}", pending, failed)};
}

BackendInfo SourceHealthChecker::checkAbilityWebhook(const core::Context& ctx) {
  auto lease = db_.Acquire(ctx);
  if (!lease) {
    return {kSourceUnhealthy, "ability health query failed: " + lease.error().Message()};
  }
  std::int64_t stuck = 0;
  try {
    pqxx::nontransaction tx(lease->Connection());
    // The statement multiplies its parameter by one second, so 15 minutes must be passed as 900. A
    // pending quote asked for 20 minutes ago then counts, while one from 10 minutes or 25 hours
    // ago does not.
    const auto threshold_s = std::chrono::duration_cast<std::chrono::seconds>(kStuckQuoteAge).count();
    stuck = tx.exec_params1(kStuckQuotesSQL, threshold_s)[0].as<std::int64_t>();
  } catch (const std::exception& e) {
    return {kSourceUnhealthy, "ability health query failed: " + lease->Failure(e).Message()};
  }
  // One stuck quote is enough to make the source unhealthy.
  if (stuck == 0) {
    return {kSourceHealthy, ""};
  }
  return {kSourceUnhealthy, fmt::format("{} ability quotes stuck pending >{} — webhook path likely broken", stuck,
                                        core::FormatDuration(kStuckQuoteAge))};
}

}  // namespace korvane::handlers
