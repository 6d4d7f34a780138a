#pragma once
// How the Telia endpoints answer: successes in the success envelope with the
// payload in `data`, supplier failures through the one error mapping.

#include "internal/core/error.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/server/handlers/respond.hpp"
#include "internal/server/handlers/respond_envelope.hpp"
#include "internal/server/handlers/response.hpp"

namespace korvane::handlers {

// {"success":true,"data":<value>,"errors":null} (meta left out). The value is
// written by its WriteJSON.
template <typename T>
void respondSuccess(Response& w, int status, const T& data) {
  respondEnvelope(
      w, status, [&data](core::JSONWriter& out) { WriteJSON(out, data); }, nullptr);
}

// A failed Telia call: MapErrorToResponse's status and mapped body.
inline void respondMapped(Response& w, const core::Error& err) {
  const auto [status, body] = MapErrorToResponse(err);
  respondJSON(w, status, body);
}

}  // namespace korvane::handlers
