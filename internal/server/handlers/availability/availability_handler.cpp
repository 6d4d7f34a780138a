/*
 * Turns the body of an availability request into one JSON answer: it is decoded and checked first,
 * and a refusal ends the request before any lookup. The queries then run one after the other, each
 * passing its location to the CESAR2 step and, when coordinates are known, to the TWF step. A
 * single deadline, taken before the first query, is handed to all of them, so early waits leave
 * less time for later ones. The settings are written by the setters without a lock, so they must
 * be in place before requests are served.
 */
#include "internal/server/handlers/availability/availability_handler.hpp"

#include <utility>

#include "internal/server/handlers/answer_budget.hpp"
#include "internal/server/handlers/availability/availability_request.hpp"
#include "internal/server/handlers/respond.hpp"

namespace korvane::handlers {

AvailabilityHandler::AvailabilityHandler(AvailabilityQueries& store, GraphProvider graph_fn)
    : store_(store), graphFn_(std::move(graph_fn)) {}

void AvailabilityHandler::SetTeliaIdentity(TeliaIdentity identity, std::string default_agreement) {
  identity_ = std::move(identity);
  defaultAgreement_ = std::move(default_agreement);
}

void AvailabilityHandler::SetRefreshTimeouts(std::chrono::nanoseconds refresh_timeout,
                                             std::chrono::nanoseconds callback_retry) {
  // Each setting falls back on its own: a refresh time-out of 0 with a retry of 5 s gives 60 s and
  // 5 s.
  refreshTimeout_ = refresh_timeout > std::chrono::nanoseconds::zero()
                        ? refresh_timeout
                        : std::chrono::nanoseconds(kDefaultRefreshTimeout);
  callbackRetryDelay_ = callback_retry > std::chrono::nanoseconds::zero()
                            ? callback_retry
                            : std::chrono::nanoseconds(kDefaultCallbackRetryDelay);
}

core::TimePoint AvailabilityHandler::now() const {
  // An unset clock means system time. The cast gives the nanosecond precision of TimePoint
  // whatever the tick of the system clock.
  return clock_ ? clock_() : std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

Response AvailabilityHandler::HandleAvailability(Request& r) {
  Response w;
  auto req = DecodeAvailabilityRequest(r.body);
  if (!req) {
    respondError(w, 400, std::string(kInvalidJSONPrefix) + req.error().Message());
    return w;
  }
  if (const auto refusal = ValidateAvailabilityRequest(*req)) {
    respondError(w, 400, *refusal);
    return w;
  }

  std::vector<AvailabilityResult> results;
  results.reserve(req->Queries.size());
  AvailabilityMeta meta;
  meta.Total = static_cast<std::int64_t>(req->Queries.size());
  // Waits on Telia and the queue worker share one budget, so that the answer
  // still goes out when many addresses each need one.
  const auto wait_until = AnswerBudgetEnd(r.ctx);
  // One query after the other on the request's task, in query order.
  for (const AvailabilityQuery& q : req->Queries) {
    bool queued = false;
    results.push_back(answerQuery(r.ctx, *req, q, queued, r.request_id, wait_until));
    // Counts queries, not suppliers: three queries of which one queued a refresh give Total 3 and
    // Queued 1.
    if (queued) {
      ++meta.Queued;
    }
  }
  respondJSONWith(w, 200, [&](core::JSONWriter& out) { WriteAvailabilityAnswer(out, results, meta); });
  return w;
}

AvailabilityResult AvailabilityHandler::answerQuery(core::Context& ctx, const AvailabilityRequest& req,
                                                    const AvailabilityQuery& q, bool& queued,
                                                    std::string_view request_id,
                                                    std::optional<core::Context::TimePoint> wait_until) {
  queued = false;
  AvailabilityResult result;
  result.Ref = q.Ref;
  result.QueryType = q.Type;

  Location loc = resolveLocation(ctx, q);

  std::vector<ProviderResult> cesar2 = resolveCESAR2(ctx, loc.Nodes, loc.Match, loc.Lat, loc.Lon);
  const bool no_cesar2 = cesar2.empty();
  for (ProviderResult& p : cesar2) {
    result.Providers.push_back(std::move(p));
  }
  if (q.Type == kQueryAddress && q.PostalCode.empty() && no_cesar2) {
    result.DataQualityNotes.emplace_back(kMissingPostalCodeNote);
  }

  // 0 stands for an unknown coordinate, so both must be non-zero: 59.3 with 0 skips the TWF step
  // and with it any refresh.
  if (loc.Lat != 0 && loc.Lon != 0) {
    if (std::optional<ProviderResult> twf =
            resolveTWF(ctx, req.IncludeAltScenario, loc.Lat, loc.Lon, q, request_id, wait_until)) {
      if (req.Refresh) {
        // Must come before the result is moved into the list, because it changes `twf` in place
        // and `queued` is read from it. Live may still be unset afterwards, which counts as not
        // queued.
        maybeQueueTWFRefresh(ctx, *twf, req.CallbackURL, EffectiveMaxAgeHours(req), q);
        queued = twf->Live && twf->Live->Status == kLiveQueued;
      }
      result.Providers.push_back(std::move(*twf));
    }
  }
  // One result from either step is enough. A query that was located but has no supplier result
  // stays unresolved.
  result.Resolved = !result.Providers.empty();
  return result;
}

}  // namespace korvane::handlers
