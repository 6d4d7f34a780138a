#pragma once
// The fibre-area endpoints: which areas (CESAR2 coverage, Telia TWF zones and FMO
// areas) lie at or near a point given in WGS84 or SWEREF 99 TM, as one enveloped
// list or as a JSON array streamed while it is read.
//
// The handler holds only the borrowed storage (and the plain logger of the stream's
// PERF and ERROR lines); one serves any number of requests at once.

#include "internal/logging/plain_logger.hpp"
#include "internal/server/handlers/request.hpp"
#include "internal/server/handlers/response.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::handlers {

class FiberAreaHandler {
 public:
  explicit FiberAreaHandler(storage::Storage& store, logging::PlainLogger log = {})
      : store_(store), log_(std::move(log)) {}

  // GET /api/v1/fiber-areas
  Response LookupAreas(Request& r);
  // GET /api/v1/fiber-areas/stream; streamed, see export_stream.hpp.
  Response StreamAreas(Request& r);

 private:
  storage::Storage& store_;
  logging::PlainLogger log_;
};

}  // namespace korvane::handlers
