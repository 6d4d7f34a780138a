#pragma once
// The store of telia_af34_cache: the only code that writes the table, and the main
// code that reads it.
//
// Two kinds of write: the full upsert makes a row exactly what the caller's
// record says (portal results, CSV imports, negative rows); the merge upsert of an
// AF34 search result changes only what an AF34 answer knows and keeps the TWF data
// that the portal or an Ability quote supplied. Rows are keyed by point_id; every
// upsert is atomic in the database, so concurrent writers of one point id are
// safe and the later statement wins for the columns it writes.
//
// The store holds nothing but the borrowed pool, takes no locks and may be shared
// by every thread. Errors are the database's, unwrapped unless stated; nothing is
// retried or logged here, except the write-back's clean-up (UpsertTWFFromAbility).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/backend/telia/state/af34_cache_row.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::telia {

struct TWFWriteback;

// The outcome of a batch write: the rows written, or when it failed the rows
// before the failing one, and whether it succeeded.
struct [[nodiscard]] UpsertBatchResult {
  std::int64_t count = 0;
  core::Status status;
};

class AF34CacheStore {
 public:
  // Borrows `db`, which must outlive the store.
  explicit AF34CacheStore(pool::Pool& db) : db_(db) {}

  // Full upsert: inserts the row or overwrites every written column of the row
  // with its point id, NULLs included; id and imported_at keep their first values.
  // An empty source is stored as "csv"; updated_at and twf_refreshed_at are now
  // (twf_refreshed_at NULL for a negative row). A text holding a NUL byte is
  // refused (identity pool::kNULByte) before anything is sent.
  [[nodiscard]] core::Status Upsert(const core::Context& ctx, const AF34CacheRow& row);

  // The full upsert of every row in one transaction: all or nothing. Counts the
  // rows. When a row fails: the number of rows before it and "upsert
  // point_id=<its point id>: <cause>"; other errors: "begin tx: ..." (count 0),
  // "commit: ..." (with the number of rows). A point id given twice ends as
  // its later row says, with that row's times. An empty list stores nothing and
  // returns 0.
  UpsertBatchResult UpsertBatch(const core::Context& ctx, const std::vector<AF34CacheRow>& rows);

  // Stores an identity-only row (address, postal code, point id and source; every
  // product column NULL, twf_refreshed_at NULL) unless its point id is stored
  // already: an existing row is never touched. For a portal lookup whose product
  // accesses could not be fetched, so that a passing portal fault cannot wipe a
  // complete row. True when the row was inserted. Source "csv" when empty.
  [[nodiscard]] core::Result<bool> InsertIdentityIfAbsent(const core::Context& ctx, const AF34CacheRow& row);

  // Merge upsert of a row built from an AF34 search result: writes the address,
  // copper, coordinate and FMO groups, keeps what the answer does not carry (the
  // TWF, capacity, Ethernet and IP-stream data, twf_refreshed_at; the old copper,
  // coordinates and fibre area when the answer has none, the old postal code when
  // the new one is empty), and stores RawResponse as the member "af34_soap" of
  // raw_response beside whatever other members it holds. A raw_response that is
  // not a JSON object is replaced by one. The source is stored as given.
  [[nodiscard]] core::Status UpsertAF34SearchRow(const core::Context& ctx, const AF34CacheRow& row);

  // The row with exactly this point id; nullopt when there is none.
  [[nodiscard]] core::Result<std::optional<AF34CacheRow>> LookupByPointID(const core::Context& ctx,
                                                                          std::string_view point_id);

  // The row of an address: street and city compared without regard to case
  // (Swedish letters included), number and entrance exactly, all four trimmed
  // first; an empty entrance matches only an empty entrance. A positive row wins
  // over a negative one, then the latest update, then the highest id. nullopt
  // when there is none.
  [[nodiscard]] core::Result<std::optional<AF34CacheRow>> LookupByAddress(const core::Context& ctx,
                                                                          std::string_view city,
                                                                          std::string_view street,
                                                                          std::string_view number,
                                                                          std::string_view entrance);

  // Deletes the negative rows of an address (same matching as LookupByAddress);
  // the number deleted.
  [[nodiscard]] core::Result<std::int64_t> ClearNegativeCacheForAddress(const core::Context& ctx, std::string_view city,
                                                                        std::string_view street,
                                                                        std::string_view number,
                                                                        std::string_view entrance);

  // Rows in the table.
  [[nodiscard]] core::Result<std::int64_t> Count(const core::Context& ctx);

  // Writes the capacity of a priced Ability answer into the cache: into the row of
  // the point id; failing that, into the one row of the address (street and city
  // without regard to case, number exactly, any entrance) when there is exactly
  // one, also a negative one; failing that, a new row under the point id. The row
  // gets the connection point, free counts and colour as given, the delivery days
  // and walkway unless 0 or empty, source "ability" and wb.When. False when
  // nothing was written (no point id and no single row of the address). After a
  // write the address's negative rows without entrance are removed; a failure to
  // remove them is logged as a warning and does not fail the call.
  [[nodiscard]] core::Result<bool> UpsertTWFFromAbility(const core::Context& ctx, const TWFWriteback& wb);

 private:
  [[nodiscard]] core::Result<bool> upsertTWFFromAbility(const core::Context& ctx, const TWFWriteback& wb);

  pool::Pool& db_;
};

inline AF34CacheStore NewAF34CacheStore(pool::Pool& db) { return AF34CacheStore(db); }

}  // namespace korvane::telia
