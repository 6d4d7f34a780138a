#pragma once
// CESAR2ExportStore: the reads behind the CESAR2 export endpoints, over the cached
// nodes and the tracked organisations that the sync program writes.
//
// Pages of nodes come in primary-key order, so paging through a table that is not
// being written never repeats or skips a row. Every value from a caller is a
// numbered parameter; one holding a NUL byte is refused (pool::kNULByte) before
// anything is sent. The store borrows the pool and keeps no other state: any number
// of threads may use one store at once.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/paging.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::storage {

// Which CESAR2 cached nodes a read covers. Empty text means no condition.
struct CachedNodeFilter {
  std::string OrgID;     // org_backend_id equals this
  std::string NodeType;  // node_type equals this
  // When set: org_backend_id is one of these (an empty list matches nothing).
  std::optional<std::vector<std::string>> OrgIDs;
};

// One cached node as the exports show it; NULL text reads as empty text, a NULL
// number as 0.
struct CachedNodeExportRow {
  std::int64_t ID = 0;
  std::string Backend;
  std::string BackendID;
  std::string OrgBackendID;
  std::string NodeType;
  std::string Name;
  std::int64_t DpOid = 0;
  std::int64_t DpOtype = 0;
  // Absent when the column is NULL (no state known).
  std::optional<std::int32_t> ConnectionState;
  bool HasDarkFiber = false;
  bool HasEthernet = false;
  bool HasWDM = false;
  bool HasSiteAccess = false;
  bool HasPower = false;
  bool HasRedundancy = false;
  bool HasPipeAndDuct = false;
  bool HasPole = false;
  std::string PropertyDesignation;
  std::string PropertyType;
  std::string ClosestParentNode;
  // The stored JSON text of nearest_a_nodes; empty when NULL.
  std::string NearestANodes;
  std::string Street;
  std::string PostalCode;
  std::string City;
  std::string County;
  std::string Country;
  double Latitude = 0;
  double Longitude = 0;
  double Northing = 0;
  double Easting = 0;
};

// A tracked CESAR2 organisation's id and names; NULL names read as empty text.
struct OrgNameRow {
  std::string BackendID;
  std::string Name;
  std::string Alias;
};

class CESAR2ExportStore {
 public:
  explicit CESAR2ExportStore(pool::Pool& db) : db_(db) {}

  // The number of CESAR2 nodes the filter covers. Error: "count cached nodes: ...".
  [[nodiscard]] core::Result<std::int64_t> CountNodes(const core::Context& ctx, const CachedNodeFilter& filter);
  // One page of them in primary-key order; a negative limit or offset counts as 0.
  // Errors: "list cached nodes: ...", "scan cached node: ...".
  [[nodiscard]] core::Result<std::vector<CachedNodeExportRow>> ListNodes(const core::Context& ctx,
                                                                         const CachedNodeFilter& filter,
                                                                         PageWindow window);
  // The newest synced_at of the CESAR2 nodes of `org_id` and `node_type` (each only
  // when not empty); absent when there is none and on any failure, since callers
  // only skip their conditional answer then.
  std::optional<std::chrono::system_clock::time_point> MaxNodesSyncedAt(const core::Context& ctx,
                                                                        std::string_view org_id,
                                                                        std::string_view node_type);
  // Every tracked CESAR2 organisation, active or not, in primary-key order. Errors:
  // "list tracked organizations: ...", "scan tracked organization: ...".
  [[nodiscard]] core::Result<std::vector<OrgNameRow>> ListOrgNames(const core::Context& ctx);

 private:
  pool::Pool& db_;
};

}  // namespace korvane::storage
