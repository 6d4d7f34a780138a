#pragma once
// The CESAR2 export endpoints: the cached nodes, the connection nodes as
// connectivity facts and the CESAR2 fibre areas as pages of client records, and the
// areas as one streamed JSON array.
//
// Pages answer conditional requests from the newest sync time of the rows they
// cover, and name suppliers through an organisation-name cache filled on first use
// (org_names.hpp). One handler serves every request; besides that cache it holds
// no state, and it borrows the pool and the storage, which must outlive it.

#include "internal/logging/plain_logger.hpp"
#include "internal/server/handlers/exports/org_names.hpp"
#include "internal/server/handlers/request.hpp"
#include "internal/server/handlers/response.hpp"
#include "internal/storage/cesar2_export_store.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::handlers {

class CESAR2Handler {
 public:
  // `db` serves the node and organisation reads, `store` the fibre areas; `log`
  // takes the stream's PERF and ERROR lines.
  CESAR2Handler(pool::Pool& db, storage::Storage& store, logging::PlainLogger log = {});

  // GET /api/v1/cesar2/nodes: `org_id`, `provider` (part of a supplier name),
  // `page`, `page_size`.
  Response ListNodes(Request& r);
  // GET /api/v1/cesar2/connectivity: the connection nodes; `org_id`, `page`,
  // `page_size`.
  Response ListConnectivity(Request& r);
  // GET /api/v1/cesar2/areas: `org_id` (the areas' organisation unit), `page`,
  // `page_size`.
  Response ListAreas(Request& r);
  // GET /api/v1/cesar2/areas/stream: `org_id`; streamed, see export_stream.hpp.
  Response StreamAreas(Request& r);

 private:
  struct NodeListing;
  Response listNodes(Request& r, const NodeListing& listing);

  storage::CESAR2ExportStore nodes_;
  storage::Storage& store_;
  OrgNameCache orgNames_;
  logging::PlainLogger log_;
};

}  // namespace korvane::handlers
