#pragma once
// BFFAdminHandler: the lookup queue's admin endpoints. Operators queue address
// lists for the lookup worker and read the queue's counts.
//
// Success bodies are {"data": ...}; errors are the plain error body. The handler
// holds only its queue store over the borrowed pool and may serve any number of
// requests at once.

#include <memory>
#include <string>
#include <vector>

#include "internal/backend/telia/state/bff_queue.hpp"
#include "internal/backend/telia/state/bff_queue_store.hpp"
#include "internal/server/handlers/request.hpp"
#include "internal/server/handlers/response.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::handlers {

// The body of the lookup queue's enqueue endpoint. Items read street,
// street_number, entrance, city, kommun, fastighet_ref and priority_tier (an
// integer).
struct enqueueRequest {
  std::vector<telia::EnqueueItem> Addresses;  // addresses
  std::string SkipIfNewerThan;                // skip_if_newer_than, a duration
};

class BFFAdminHandler {
 public:
  // The store borrows `db`, which must outlive the handler.
  explicit BFFAdminHandler(pool::Pool& db) : queue_(telia::NewBFFQueueStore(db)) {}

  // POST /api/v1/admin/bff/enqueue: checks the whole batch (a non-empty address
  // list, street and city in each, a readable skip_if_newer_than) before anything
  // is queued, then queues it in one transaction and answers the counts.
  Response Enqueue(Request& r);
  // GET /api/v1/admin/bff/queue/status: the counts by status and tier.
  Response QueueStatus(Request& r);

 private:
  telia::BFFQueueStore queue_;
};

inline std::unique_ptr<BFFAdminHandler> NewBFFAdminHandler(pool::Pool& db) {
  return std::make_unique<BFFAdminHandler>(db);
}

}  // namespace korvane::handlers
