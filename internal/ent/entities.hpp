/*
 * Puts the compile-time schemas of the separate entity headers into one constexpr array, so code
 * that checks the whole model can loop over tables and columns without naming a record type.
 * Adding an entity takes its header, its EntityTraits specialisation and an entry here.
 */
#pragma once
// Every entity of the system, and the list of their declarations (for checks that
// walk them all, such as the comparison with the migrated database).

#include <array>

#include "internal/ent/cache_entities.hpp"
#include "internal/ent/call_log_entities.hpp"
#include "internal/ent/fiber_area_entities.hpp"
#include "internal/ent/price_entities.hpp"
#include "internal/ent/schema.hpp"
#include "internal/ent/telia_entities.hpp"
#include "internal/ent/tracked_organization.hpp"

namespace korvane::ent {

// The entries stand in alphabetical order of entity name. The length is written out, so a new
// entry without a larger count does not compile.
inline constexpr std::array<EntitySchema, 21> kAllEntities = {
    EntityTraits<BackendAPIAnomaly>::kSchema,
    EntityTraits<BackendAPILog>::kSchema,
    EntityTraits<CachedArea>::kSchema,
    EntityTraits<CachedAreaNodeLink>::kSchema,
    EntityTraits<CachedNode>::kSchema,
    EntityTraits<CachedNodeNearestLink>::kSchema,
    EntityTraits<CachedProduct>::kSchema,
    EntityTraits<FiberAccessPrice>::kSchema,
    EntityTraits<FiberArea>::kSchema,
    EntityTraits<FiberAreaArchive>::kSchema,
    EntityTraits<FiberAreaChangelog>::kSchema,
    EntityTraits<FiberAreaImportBatch>::kSchema,
    EntityTraits<FiberConnectivityZone>::kSchema,
    EntityTraits<FiberPriceList>::kSchema,
    EntityTraits<FiberProvider>::kSchema,
    EntityTraits<FiberTWFPriceZone>::kSchema,
    EntityTraits<ProviderNodeMapping>::kSchema,
    EntityTraits<TeliaAbilityQuote>::kSchema,
    EntityTraits<TeliaOrder>::kSchema,
    EntityTraits<TeliaOrderEvent>::kSchema,
    EntityTraits<TrackedOrganization>::kSchema,
};

}  // namespace korvane::ent
