// The catchment of a station from both sides: cached CESAR2 nodes inside the
// station's current TWF zones, and AF34 cache rows whose O node is the station;
// paged address lists, counts, and one summary per station.

#include <exception>

#include "internal/models/string_types.hpp"
#include "internal/storage/paging.hpp"
#include "internal/storage/query_exec.hpp"
#include "internal/storage/scan.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::storage {
namespace {

// The nodes of a station's catchment, each once however many of the station's zones
// hold it. The station's few zones come first (their index), then their nodes
// through the spatial index of location; an EXISTS test per node would instead test
// every cached node of the country against the zones.
#define KORVANE_STATION_NODES(columns)                            \
  "(SELECT DISTINCT ON (zn.id) " columns                          \
  " FROM fiber_areas z"                                           \
  " JOIN cached_nodes zn ON ST_Contains(z.geometry, zn.location)" \
  " WHERE z.source_type = 'telia_twf' AND z.is_current = true"    \
  " AND z.properties->>'tillhorand' = $1"                         \
  " AND zn.backend = 'cesar2' AND zn.location IS NOT NULL"        \
  " ORDER BY zn.id) n"

// n.id last: city and street repeat, and without a total order consecutive pages
// could skip or repeat addresses.
constexpr const char* kCESAR2CatchmentAddressesSQL =
    "SELECT CASE WHEN n.property_designation <> '' AND n.kommun <> ''"
    " THEN upper(n.kommun) || ' ' || n.property_designation"
    " ELSE COALESCE(n.property_designation, '') END,"
    " COALESCE(n.street, ''), COALESCE(n.postal_code, ''), COALESCE(n.city, ''),"
    " COALESCE(n.connection_state, -1), n.org_backend_id,"
    " COALESCE(n.latitude, 0), COALESCE(n.longitude, 0)"
    " FROM " KORVANE_STATION_NODES(
        "zn.id, zn.property_designation, zn.kommun, zn.street, zn.postal_code, zn.city,"
        " zn.connection_state, zn.org_backend_id, zn.latitude, zn.longitude")
    " ORDER BY n.city, n.street, n.id"
    " LIMIT $2 OFFSET $3";

// Counts the same deduplicated node set that the address list pages through, so the total matches
// the number of addresses while the tables stay unchanged. A node whose state is NULL, or is not
// 0, 1 or 2, enters only the total: ten nodes with four at 0, three at 2, two at 1 and one NULL
// give 10, 4, 3, 2. State 2 stands before state 1 because the reader takes the columns by position
// as total, onnet, nearnet, offnet.
constexpr const char* kCESAR2CatchmentCountSQL =
    "SELECT COUNT(*),"
    " COUNT(*) FILTER (WHERE COALESCE(n.connection_state, -1) = 0),"
    " COUNT(*) FILTER (WHERE COALESCE(n.connection_state, -1) = 2),"
    " COUNT(*) FILTER (WHERE COALESCE(n.connection_state, -1) = 1)"
    " FROM " KORVANE_STATION_NODES("zn.id, zn.connection_state");

#undef KORVANE_STATION_NODES

// street_number is not part of the sort, so addresses of one street come in id order and not by
// house number. The trailing id also keeps the order total, which the paging by LIMIT and OFFSET
// rests on.
constexpr const char* kBFFCatchmentAddressesSQL =
    "SELECT street, street_number, COALESCE(entrance, ''), city, COALESCE(postal_code, ''), point_id,"
    " (twf_o_node IS NOT NULL AND twf_o_node <> '')"
    " FROM telia_af34_cache"
    " WHERE twf_o_node = $1"
    " ORDER BY city, street, id"
    " LIMIT $2 OFFSET $3";

// Equality on twf_o_node already drops NULL, and for a non-empty station it drops '' too; the
// second count then equals the total and the third is 0.
constexpr const char* kBFFCatchmentCountSQL =
    "SELECT COUNT(*),"
    " COUNT(*) FILTER (WHERE twf_o_node IS NOT NULL AND twf_o_node <> ''),"
    " COUNT(*) FILTER (WHERE twf_o_node IS NULL OR twf_o_node = '')"
    " FROM telia_af34_cache"
    " WHERE twf_o_node = $1";

// A join, not a membership test: a node inside two current zones of one station
// counts twice here (unlike the single-station count).
constexpr const char* kAllCESAR2SummariesSQL =
    "SELECT z.properties->>'tillhorand',"
    " COUNT(*),"
    " COUNT(*) FILTER (WHERE COALESCE(n.connection_state, -1) = 0),"
    " COUNT(*) FILTER (WHERE COALESCE(n.connection_state, -1) = 2),"
    " COUNT(*) FILTER (WHERE COALESCE(n.connection_state, -1) = 1)"
    " FROM fiber_areas z"
    " JOIN cached_nodes n ON ST_Contains(z.geometry, n.location)"
    " WHERE z.source_type = 'telia_twf' AND z.is_current = true"
    " AND z.properties->>'tillhorand' IS NOT NULL"
    " AND n.backend = 'cesar2' AND n.location IS NOT NULL"
    " GROUP BY 1";

// A station without rows is absent here rather than 0. GetAllCatchmentSummaries joins these keys
// with the tillhorand values of the statement above, so both columns must spell a station alike to
// land in one entry.
constexpr const char* kAllBFFSummariesSQL =
    "SELECT twf_o_node, COUNT(*)"
    " FROM telia_af34_cache"
    " WHERE twf_o_node IS NOT NULL AND twf_o_node <> ''"
    " GROUP BY twf_o_node";

}  // namespace

// StreetNumber, PointID and FiberAvailable keep their defaults, since the statement selects
// nothing for them. A station that matches no zone gives an empty vector, not an error. A row that
// fails to convert ends the call with an error, so a caller never receives part of a page.
core::Result<std::vector<CatchmentAddress>> Storage::GetCESAR2CatchmentAddresses(const core::Context& ctx,
                                                                                 std::string_view station,
                                                                                 std::int64_t limit,
                                                                                 std::int64_t offset) {
  // Clamped before the numbers reach SQL, because PostgreSQL rejects a negative LIMIT or OFFSET.
  const PageWindow window = ClampPageWindow(limit, offset);
  auto rows = detail::Exec(DB(), ctx, "storage_cesar2_catchment_addresses", kCESAR2CatchmentAddressesSQL,
                           {std::string(station), std::to_string(window.limit), std::to_string(window.offset)},
                           detail::Plan::SmallResult);
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "get CESAR2 catchment addresses"));
  }
  std::vector<CatchmentAddress> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    try {
      CatchmentAddress a;
      a.Source = "cesar2";
      // The statement has already put the municipality in front: kommun "Solna" with designation
      // "Haga 1:2" arrives as "SOLNA Haga 1:2". When kommun is NULL or empty the CASE falls
      // through to the bare designation, and a NULL designation arrives as "".
      a.PropertyDesignation = row[0].as<std::string>();
      a.Street = row[1].as<std::string>();
      a.PostalCode = row[2].as<std::string>();
      a.City = row[3].as<std::string>();
      // A NULL state arrives as -1 through the COALESCE; reading a NULL field as an integer would
      // throw and fail the page.
      a.ConnectionState = models::ConnectionStateName(row[4].as<std::int32_t>());
      a.OrgID = row[5].as<std::string>();
      a.Lat = Float(row[6]);
      a.Lon = Float(row[7]);
      out.push_back(std::move(a));
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan CESAR2 catchment address"));
    }
  }
  return out;
}

// Takes no page window: the counts cover the whole catchment, whichever page of addresses the
// caller shows.
core::Result<CESAR2CatchmentCounts> Storage::GetCESAR2CatchmentCount(const core::Context& ctx,
                                                                     std::string_view station) {
  auto rows = detail::Exec(DB(), ctx, "storage_cesar2_catchment_count", kCESAR2CatchmentCountSQL,
                           {std::string(station)}, detail::Plan::SmallResult);
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "get CESAR2 catchment count"));
  }
  try {
    // An aggregate without GROUP BY yields exactly one row, so index 0 exists even for an unknown
    // station, whose counts are all 0.
    const auto row = (*rows)[0];
    // Aggregate initialisation goes by position: the order here must follow both the SELECT list
    // and the member order of CESAR2CatchmentCounts. All four are integers, so a swap would
    // compile and go unnoticed.
    return CESAR2CatchmentCounts{row[0].as<std::int64_t>(), row[1].as<std::int64_t>(), row[2].as<std::int64_t>(),
                                 row[3].as<std::int64_t>()};
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(core::Error(e.what()), "get CESAR2 catchment count"));
  }
}

// The cache-side twin of GetCESAR2CatchmentAddresses, with the same clamping and the same
// all-or-nothing result. PropertyDesignation, ConnectionState and OrgID stay empty and Lat and Lon
// stay 0, so a caller has to tell the two kinds apart by Source before reading a coordinate.
core::Result<std::vector<CatchmentAddress>> Storage::GetBFFCatchmentAddresses(const core::Context& ctx,
                                                                              std::string_view station,
                                                                              std::int64_t limit, std::int64_t offset) {
  const PageWindow window = ClampPageWindow(limit, offset);
  auto rows = detail::Exec(DB(), ctx, "storage_bff_catchment_addresses", kBFFCatchmentAddressesSQL,
                           {std::string(station), std::to_string(window.limit), std::to_string(window.offset)});
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "get BFF catchment addresses"));
  }
  std::vector<CatchmentAddress> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    try {
      CatchmentAddress a;
      a.Source = "bff";
      a.Street = row[0].as<std::string>();
      a.StreetNumber = row[1].as<std::string>();
      const auto entrance = row[2].as<std::string>();
      // The entrance is joined to the number with a space, "12" and "B" giving "12 B". A NULL
      // entrance arrives as "", and the test keeps such a number free of a trailing space.
      if (!entrance.empty()) {
        a.StreetNumber += " " + entrance;
      }
      a.City = row[3].as<std::string>();
      a.PostalCode = row[4].as<std::string>();
      a.PointID = row[5].as<std::string>();
      a.FiberAvailable = row[6].as<bool>();
      out.push_back(std::move(a));
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan BFF catchment address"));
    }
  }
  return out;
}

core::Result<BFFCatchmentCounts> Storage::GetBFFCatchmentCount(const core::Context& ctx, std::string_view station) {
  auto rows = detail::Exec(DB(), ctx, "storage_bff_catchment_count", kBFFCatchmentCountSQL, {std::string(station)});
  if (!rows) {
    return core::Fail(core::Wrap(std::move(rows.error()), "get BFF catchment count"));
  }
  try {
    // As with the node counts, the ungrouped aggregate guarantees this row.
    const auto row = (*rows)[0];
    return BFFCatchmentCounts{row[0].as<std::int64_t>(), row[1].as<std::int64_t>(), row[2].as<std::int64_t>()};
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(core::Error(e.what()), "get BFF catchment count"));
  }
}

// Builds one map in two passes: the node counts create entries, then the cache counts are merged
// into them. A station known to one side only still gets an entry, with zeros for the other. A
// failure in either pass returns an error and discards what was gathered.
core::Result<CatchmentSummaries> Storage::GetAllCatchmentSummaries(const core::Context& ctx) {
  CatchmentSummaries summaries;
  auto cesar2 = detail::Exec(DB(), ctx, "storage_all_cesar2_summaries", kAllCESAR2SummariesSQL, {});
  if (!cesar2) {
    return core::Fail(core::Wrap(std::move(cesar2.error()), "get all CESAR2 catchment summaries"));
  }
  for (const auto& row : *cesar2) {
    try {
      BulkCatchmentSummary s;
      s.StationID = row[0].as<std::string>();
      s.CESAR2Total = row[1].as<std::int64_t>();
      s.CESAR2Onnet = row[2].as<std::int64_t>();
      s.CESAR2Nearnet = row[3].as<std::int64_t>();
      s.CESAR2Offnet = row[4].as<std::int64_t>();
      // The key is copied out first because s is moved into the map in the same call.
      std::string station = s.StationID;
      // GROUP BY gives each station one row, so nothing is overwritten here. It replaces a whole
      // entry, though, so this pass must stay ahead of the cache pass, or it would wipe the BFF
      // counts.
      summaries.insert_or_assign(std::move(station), std::move(s));
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan CESAR2 summary"));
    }
  }
  auto bff = detail::Exec(DB(), ctx, "storage_all_bff_summaries", kAllBFFSummariesSQL, {});
  if (!bff) {
    return core::Fail(core::Wrap(std::move(bff.error()), "get all BFF catchment summaries"));
  }
  for (const auto& row : *bff) {
    try {
      std::string station = row[0].as<std::string>();
      const auto count = row[1].as<std::int64_t>();
      // operator[] keeps the node counts of an existing entry and creates a zeroed one otherwise:
      // 5 nodes and 7 cache rows for one station end as CESAR2Total 5 and BFFTotal 7 in a single
      // entry.
      BulkCatchmentSummary& s = summaries[station];
      // Needed for an entry just created, whose StationID is still empty.
      s.StationID = station;
      s.BFFTotal = count;
      // The statement counts only rows with a non-empty twf_o_node, so one number serves both
      // fields, and BFFNoFiber keeps its 0.
      s.BFFFiber = count;
    } catch (const std::exception& e) {
      return core::Fail(core::Wrap(core::Error(e.what()), "scan BFF summary"));
    }
  }
  return summaries;
}

}  // namespace korvane::storage
