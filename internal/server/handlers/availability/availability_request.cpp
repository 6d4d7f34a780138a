// The availability request's members as key lists, read as the other request
// bodies are; the document is parsed with its nesting bounded first.
#include "internal/server/handlers/availability/availability_request.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "internal/core/record_codec_read.hpp"
#include "internal/server/handlers/bounded_json.hpp"
#include "internal/server/handlers/request_body.hpp"

namespace korvane::handlers {

template <>
struct Body<AvailabilityQuery> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("type", r.Type);
    v("value", r.Value);
    v("city", r.City);
    v("postal_code", r.PostalCode);
    v("lat", r.Lat);
    v("lon", r.Lon);
    v("ref", r.Ref);
  }
};

template <>
struct Body<AvailabilityRequest> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("queries", r.Queries);
    v("refresh", r.Refresh);
    v("max_age_hours", r.MaxAgeHours);
    v("callback_url", r.CallbackURL);
    v("include_alt_scenario", r.IncludeAltScenario);
  }
};

namespace {

// The request bodies' texts, but for a whole number past 64 bits, which this
// endpoint has always refused as a kind it cannot read into.
struct AvailabilityBodyPolicy : BodyPolicy {
  static core::Error RangeError(std::string_view path, const Json& got) {
    return core::Errorf("cannot read {} {} into 64-bit integer", got.type_name(), path);
  }
};

}  // namespace

core::Result<AvailabilityRequest> DecodeAvailabilityRequest(std::string_view body) {
  auto doc = parseBoundedJSON(body);
  if (!doc) {
    return core::Fail(std::move(doc.error()));
  }
  AvailabilityRequest req;
  if (doc->is_null()) {
    return req;
  }
  if (auto st = core::record_codec::Reader<AvailabilityBodyPolicy>().Read(*doc, req, ""); !st) {
    return core::Fail(std::move(st.error()));
  }
  return req;
}

std::optional<std::string_view> ValidateAvailabilityRequest(const AvailabilityRequest& req) {
  if (req.Queries.empty()) {
    return kQueriesRequired;
  }
  if (req.Refresh && req.CallbackURL.empty()) {
    return kCallbackRequired;
  }
  return std::nullopt;
}

}  // namespace korvane::handlers
