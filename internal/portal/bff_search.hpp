#pragma once
// middleware's live portal search: one address in, the best hit, its product
// accesses and the AF34 cache row made of them out (BFFSession::SearchAndFetch).

#include <optional>
#include <string>

#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/core/error.hpp"
#include "internal/portal/bff_records.hpp"
#include "internal/portal/bff_session.hpp"

namespace korvane::telia {

struct BFFSearchInput {
  std::string Street;
  std::string StreetNumber;
  std::string Entrance;
  std::string City;
};

struct BFFSearchResult {
  BFFAddressHit Hit;
  std::optional<BFFProductAccesses> Accs;  // absent when the accesses call failed
  AF34CacheRow Row;                        // source "bff-sync"
};

// What SearchAndFetch gives: a result, an error, or both. Both come together when
// the address was found but its product accesses could not be fetched: the result
// then holds the hit and an identity-only row (address and point id, no product
// data), and the error is the accesses call's. Such a row must be stored with
// AF34CacheStore::InsertIdentityIfAbsent, never over an existing row: a passing
// portal fault must not wipe what is known of the address.
struct BFFSearchOutcome {
  std::optional<BFFSearchResult> result;
  std::optional<core::Error> error;
};

}  // namespace korvane::telia
