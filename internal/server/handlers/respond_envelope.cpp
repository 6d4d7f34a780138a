/*
 * Wraps the caller's data in an envelope by calling its callback inside the one given to
 * respondJSONWith, so both write to the same writer.
 */
#include "internal/server/handlers/respond_envelope.hpp"

#include "internal/models/json.hpp"
#include "internal/server/handlers/respond.hpp"

namespace korvane::handlers {

void respondEnvelope(Response& w, int status, const std::function<void(core::JSONWriter&)>& data,
                     const models::Meta* meta) {
  // Capturing by reference holds because respondJSONWith runs the lambda before it returns.
  respondJSONWith(w, status, [&](core::JSONWriter& out) {
    out.BeginObject().Field("success", true).Key("data");
    // Must write exactly one JSON value, since a key has just been written.
    data(out);
    if (meta != nullptr) {
      out.Key("meta");
      models::WriteJSON(out, *meta);
    }
    out.Key("errors").Null().EndObject();
  });
}

void respondData(Response& w, const std::function<void(core::JSONWriter&)>& data) {
  respondJSONWith(w, 200, [&](core::JSONWriter& out) {
    out.BeginObject().Key("data");
    data(out);
    out.EndObject();
  });
}

models::Meta TotalOnlyMeta(std::int64_t total) { return models::Meta{.Total = total}; }

}  // namespace korvane::handlers
