/*
 * Decodes and checks enqueue requests for the lookup queue, hands them to the queue store and
 * renders the store's results. The Body specialisations tie JSON keys to struct fields, and
 * decodeBody uses them to fill an enqueueRequest. A request the checks reject gets a 400 before
 * the store is called; a failure of the store itself becomes a 500.
 */
#include "internal/server/handlers/cache_admin/bff_admin.hpp"

#include <fmt/format.h>

#include "internal/core/duration.hpp"
#include "internal/server/handlers/request_body.hpp"
#include "internal/server/handlers/respond.hpp"
#include "internal/server/handlers/respond_envelope.hpp"

namespace korvane::handlers {

// Both Body specialisations have to stand before DecodeEnqueueRequest, whose decodeBody call
// instantiates them.
template <>
struct Body<telia::EnqueueItem> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("street", r.Street);
    v("street_number", r.StreetNumber);
    v("entrance", r.Entrance);
    v("city", r.City);
    v("kommun", r.Kommun);
    v("fastighet_ref", r.FastighetRef);
    v("priority_tier", r.PriorityTier);
  }
};

template <>
struct Body<enqueueRequest> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("addresses", r.Addresses);
    v("skip_if_newer_than", r.SkipIfNewerThan);
  }
};

namespace {

core::Result<enqueueRequest> DecodeEnqueueRequest(std::string_view body) { return decodeBody<enqueueRequest>(body); }

}  // namespace

Response BFFAdminHandler::Enqueue(Request& r) {
  Response w;
  auto req = DecodeEnqueueRequest(r.body);
  if (!req) {
    respondError(w, 400, "invalid JSON: " + req.error().Message());
    return w;
  }
  if (req->Addresses.empty()) {
    respondError(w, 400, "addresses array is required and must not be empty");
    return w;
  }
  // The texts as sent: one of spaces only passes here and is trimmed by the store.
  for (std::size_t i = 0; i < req->Addresses.size(); ++i) {
    // The first bad item ends the check, and its index counts from 0: if only the second address
    // lacks a city, the answer names addresses[1].
    if (req->Addresses[i].Street.empty() || req->Addresses[i].City.empty()) {
      respondError(w, 400, fmt::format("addresses[{}]: street and city are required", i));
      return w;
    }
  }
  // Stays zero when skip_if_newer_than is absent or empty; only a non-empty text is parsed and can
  // be refused.
  core::Duration skip{0};
  if (!req->SkipIfNewerThan.empty()) {
    auto parsed = core::ParseDuration(req->SkipIfNewerThan);
    if (!parsed) {
      respondError(w, 400, "invalid skip_if_newer_than duration: " + parsed.error().Message());
      return w;
    }
    skip = *parsed;
  }
  auto result = queue_.EnqueueBatch(r.ctx, req->Addresses, skip);
  if (!result) {
    respondError(w, 500, "enqueue failed: " + result.error().Message());
    return w;
  }
  respondData(w, [&](core::JSONWriter& out) { telia::WriteJSON(out, *result); });
  return w;
}

Response BFFAdminHandler::QueueStatus(Request& r) {
  Response w;
  auto status = queue_.GetStatus(r.ctx);
  if (!status) {
    respondError(w, 500, "status query failed: " + status.error().Message());
    return w;
  }
  respondData(w, [&](core::JSONWriter& out) { telia::WriteJSON(out, *status); });
  return w;
}

}  // namespace korvane::handlers
