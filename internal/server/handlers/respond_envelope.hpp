#pragma once
// The two envelopes the handlers answer in, each written here only, so that the
// callers write nothing but their data:
// - the success envelope of the network, export and Telia endpoints: "success" true,
//   "data", "meta" (left out when not given) and "errors" null, the key order of the
//   shared SuccessResponse;
// - the bare envelope of the admin endpoints: {"data":...} alone.
// The data is written straight into the envelope, which spares encoding a large
// answer twice.

#include <cstdint>
#include <functional>

#include "internal/core/json_writer.hpp"
#include "internal/models/envelope.hpp"
#include "internal/server/handlers/response.hpp"

namespace korvane::handlers {

// `status` with the success envelope around what `data` writes; meta left out when null.
void respondEnvelope(Response& w, int status, const std::function<void(core::JSONWriter&)>& data,
                     const models::Meta* meta);

// Status 200 with the success envelope around what `data` writes.
inline void respondEnvelope(Response& w, const std::function<void(core::JSONWriter&)>& data, const models::Meta* meta) {
  respondEnvelope(w, 200, data, meta);
}

// Status 200 with {"data":<what `data` writes>}.
void respondData(Response& w, const std::function<void(core::JSONWriter&)>& data);

// The meta of a list answered whole: the total, and page, page size and page count 0.
models::Meta TotalOnlyMeta(std::int64_t total);

}  // namespace korvane::handlers
