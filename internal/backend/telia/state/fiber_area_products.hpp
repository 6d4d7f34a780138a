#pragma once
// The one reader of telia_af34_cache.fiber_area_products: the Telia state's row
// scan and the cache exports both read the column through it, so that a row reads
// the same everywhere.

#include <string>
#include <string_view>
#include <vector>

#include "internal/core/error.hpp"

namespace korvane::telia {

// Reads PostgreSQL's text form of a text array ({a,"b c",NULL}) into `out`, which
// is cleared first and keeps its buffers. Quoted elements carry \" and \\ escapes.
// A NULL element reads as "", as NULL text does everywhere in the row; nested
// arrays are read in order as one list. Anything else (explicit bounds, text that
// is not an array) fails with "not a text array: <text>". The column's NULL is
// the caller's business.
[[nodiscard]] core::Status ReadFiberAreaProducts(std::string_view text, std::vector<std::string>& out);

}  // namespace korvane::telia
