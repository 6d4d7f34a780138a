#pragma once
// The choice of one address-search hit for the address that was asked for.

#include <optional>
#include <string_view>
#include <vector>

#include "internal/portal/bff_records.hpp"

namespace korvane::telia {

// Over all hits of all lists in order, counting only hits with a point id: the
// first whose street, number and entrance all equal the searched ones; else the
// first whose street and number do; else the first at all. Street and entrance
// compare trimmed and upper-cased (Swedish letters included), the number trimmed
// only. The city takes no part. nullopt when no hit has a point id.
std::optional<BFFAddressHit> pickBestHit(const std::vector<std::vector<BFFAddressHit>>& lists, std::string_view street,
                                         std::string_view number, std::string_view entrance, std::string_view city);

}  // namespace korvane::telia
