#pragma once
// AF34CacheHandler: the read-only exports of the AF34 address cache
// (telia_af34_cache) for other systems of the operator: a filtered, paged list,
// an NDJSON stream of every matching row, statistics, and one row by point id.
//
// Success bodies are {"data": ...}; errors are the plain error body. The handler
// holds only the borrowed pool and may serve any number of requests at once.

#include <memory>

#include "internal/server/handlers/request.hpp"
#include "internal/server/handlers/response.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::handlers {

class AF34CacheHandler {
 public:
  // Borrows `db`, which must outlive the handler.
  explicit AF34CacheHandler(pool::Pool& db) : db_(db) {}

  // GET /api/v1/af34/cache: {"data":{"entries":[...],"total":n}}, newest import
  // first, `limit` (1 to 10000, else 100) and `offset` (0 or more, else 0).
  Response ListCache(Request& r);
  // GET /api/v1/af34/cache/stream: every matching entry, one JSON object a line,
  // written as the rows arrive. A failure after the status went out is logged and
  // cuts the transfer (no final chunk), so a short export never looks whole.
  Response StreamCache(Request& r);
  // GET /api/v1/af34/cache/stats: rows per source, negative rows and age buckets.
  Response Stats(Request& r);
  // GET /api/v1/af34/cache/{point_id}: the entry of that point id; 404 when none.
  Response GetByPointID(Request& r);

 private:
  pool::Pool& db_;
};

inline std::unique_ptr<AF34CacheHandler> NewAF34CacheHandler(pool::Pool& db) {
  return std::make_unique<AF34CacheHandler>(db);
}

}  // namespace korvane::handlers
