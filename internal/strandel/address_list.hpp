#pragma once
// The portal import's address list: a header record (skipped), then one address
// per record with at least four fields by position: street (required), street
// number, entrance, city (required); later fields are ignored. Same quoting rules
// as the cache CSV.

#include <string>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/logging/plain_logger.hpp"
#include "internal/portal/bff_records.hpp"

namespace korvane::strandel {

// The addresses in file order, each field trimmed. Records that cannot be read,
// have fewer than four fields or lack street or city are logged and passed over.
// Errors: "open <path>: ...", "read CSV header: ..." (an empty file gives "read
// CSV header: EOF").
[[nodiscard]] core::Result<std::vector<telia::BFFAddressQuery>> parseAddressesFromCSV(const std::string& path,
                                                                                      const logging::PlainLogger& log);

}  // namespace korvane::strandel
