#pragma once
// A product-accesses reply of the portal as a row of the AF34 address cache.

#include <string_view>

#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/portal/bff_records.hpp"

namespace korvane::telia {

// A new row with the address, point id and source given and, from `accs` (when
// not null), the raw reply, the RT90 coordinates and every product group the reply
// holds: the TWF fibre access (connection point, O-node, delivery times, fixed
// price, free-fibre counts, offers as "<product> MRC=<level> NRC=<level>" joined
// by "; "), wholesale capacity (only with response code "000"), Ethernet Sweden
// and Nordic, copper, IP stream, the FMO fibre area and capacity basic. Absent
// members leave their fields empty; free-fibre counts the reply does not give stay
// unknown. Without `accs` the row holds only its identity.
AF34CacheRow ToAF34CacheRow(const BFFProductAccesses* accs, std::string_view source, std::string_view street,
                            std::string_view street_number, std::string_view entrance, std::string_view city,
                            std::string_view postal_code, std::string_view point_id);

}  // namespace korvane::telia
