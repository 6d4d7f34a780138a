#pragma once
// The success envelope of the network and export endpoints, written in one pass: "success"
// true, "data", "meta" (left out when not given) and "errors" null, the key order
// of the shared SuccessResponse. Writing the data straight into the envelope spares
// encoding a large answer twice.

#include <functional>

#include "internal/core/json_writer.hpp"
#include "internal/models/envelope.hpp"
#include "internal/server/handlers/response.hpp"

namespace korvane::handlers {

// Status 200 with the envelope around what `data` writes.
void respondEnvelope(Response& w, const std::function<void(core::JSONWriter&)>& data, const models::Meta* meta);

// The meta of a list answered whole: the total, and page, page size and page count 0.
models::Meta TotalOnlyMeta(std::int64_t total);

}  // namespace korvane::handlers
