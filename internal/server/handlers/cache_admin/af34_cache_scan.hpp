#pragma once
// Reading AF34 cache rows as the cache exports select them: the column list, the
// row seam the reader goes through, and the text forms of the values.
//
// Every value arrives in PostgreSQL's text form, from a COPY line or from a
// result row alike, so one reader serves the stream, the list and the single row.
// Timestamps keep the offset in which the session delivers them: the session's
// time zone decides, as it does for every client of the database.

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/backend/telia/state/af34_cache_scan.hpp"
#include "internal/backend/telia/state/af34_cache_table.hpp"
#include "internal/core/error.hpp"
#include "internal/server/handlers/af34_cache_entry.hpp"

namespace korvane::handlers {

// The 47 columns every select of the cache exports lists: the table's columns but
// id, in the row's order (raw_response and twf_o_node_site_id to twf_free_pair sit
// earlier than in the entry's JSON).
inline constexpr std::string_view kAF34EntryColumns = telia::kAF34ColumnsAfterID;
inline constexpr std::size_t kAF34EntryColumnCount = telia::kAF34ColumnsAfterIDCount;

// One row of text values: the seam through which scanAF34Entry reads a row (a
// COPY line or a result row).
using telia::rowScanner;

// Fills `entry` from a row selected with kAF34EntryColumns, reusing its buffers;
// the row's ID, TWFFreeCapacityKnown and instants are left as they are. The six
// address columns, source, imported_at and updated_at must not be NULL; other
// NULLs become the empty value of their type (fiber_area_products an empty list,
// read as the Telia state reads it: a NULL element is ""), except the free-fibre
// counts and twf_refreshed_at, which stay absent. An empty raw_response counts as
// none.
// Errors name the column: a NULL where none is allowed, a value that does not
// read (an integer, a boolean, an array, a timestamp RFC 3339 cannot write), or a
// row with another number of columns.
[[nodiscard]] core::Status scanAF34Entry(const rowScanner& row, af34CacheEntry& entry);

// Writes the text of a timestamptz as the session delivers it in DateStyle ISO
// ("2025-03-01 14:05:09.12+01") in RFC 3339 ("2025-03-01T14:05:09.12+01:00"):
// fractional digits as far as they are non-zero, "Z" at offset zero. An offset
// with seconds (local mean time of old dates), which RFC 3339 cannot write, is
// turned into the same instant in UTC. False for what RFC 3339 cannot write
// (infinity, years before 1 or after 9999) and for any other form.
bool StoredTimestampToRFC3339(std::string_view text, std::string& out);

}  // namespace korvane::handlers
