#pragma once
// The portal address import: a list of addresses looked up live in the wholesale
// portal and stored as AF34 cache rows with the source "bff".

#include <cstdint>
#include <string>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/portal/bff_session.hpp"
#include "internal/storage/pool/pool.hpp"
#include "internal/strandel/console.hpp"
#include "internal/strandel/queue_workers.hpp"

namespace korvane::strandel {

// Reads the address list at `path`, logs in (a saved session may be reused), looks
// every address up and stores the rows through `db`, or prints a sample when
// `dry_run` (then `db` may be null). Counted failures (searches, product accesses)
// do not fail the run; the error is the fatal one, unwrapped.
[[nodiscard]] core::Status runBFFMode(core::Context& ctx, const Console& console, const std::string& path,
                                      pool::Pool* db, bool dry_run, std::int64_t batch, const bffCredentials& creds,
                                      const telia::BFFPortal& portal);

}  // namespace korvane::strandel
