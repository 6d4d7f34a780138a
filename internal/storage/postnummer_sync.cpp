// Postal code to municipality: copied from the outside address database orbalin
// into postnummer_kommun, then used to fill the municipality of cached CESAR2
// nodes, which CESAR2 itself does not supply.
//
// orbalin is only read, in a read-only transaction through a cursor, while the
// own transaction writes the pairs as they arrive: both connections are held for
// the whole copy. The back-fill runs after the commit, so a failing back-fill
// leaves the new pairs in place.

#include <chrono>
#include <string>

#include <pqxx/transaction>

#include "internal/core/time_format.hpp"
#include "internal/storage/cursor.hpp"
#include "internal/storage/query_exec.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::storage {
namespace {

// No ordering: when a postal code comes with two municipalities, the table keeps
// the one that happens to be written last.
constexpr std::string_view kOrbalinPairsSQL =
    "SELECT DISTINCT postnummer::text, kommunnamn FROM lantmateriet.addresses"
    " WHERE postnummer IS NOT NULL AND kommunnamn IS NOT NULL AND kommunnamn <> ''"
    " AND deleted_at IS NULL";

constexpr const char* kUpsertPairSQL =
    "INSERT INTO postnummer_kommun (postnummer, kommun, updated_at) VALUES ($1, $2, $3::timestamptz)"
    " ON CONFLICT (postnummer) DO UPDATE SET kommun = EXCLUDED.kommun, updated_at = EXCLUDED.updated_at";
constexpr const char* kUpsertPairStatement = "storage_upsert_postnummer_kommun";

// Nodes store postal codes as CESAR2 writes them, often "123 45".
constexpr const char* kBackfillKommunSQL =
    "UPDATE cached_nodes n SET kommun = pk.kommun FROM postnummer_kommun pk"
    " WHERE n.backend = 'cesar2' AND replace(n.postal_code, ' ', '') = pk.postnummer"
    " AND (n.kommun IS NULL OR n.kommun <> pk.kommun)";

}  // namespace

core::Result<std::int64_t> Storage::SyncPostnummerKommun(const core::Context& ctx, pool::Pool& orbalin) {
  auto source = orbalin.Acquire(ctx);
  if (!source) {
    return core::Fail(core::Wrap(std::move(source.error()), "query orbalin postnummer"));
  }
  std::optional<pqxx::read_transaction> read;
  try {
    read.emplace(source->Connection());
  } catch (const std::exception& e) {
    return core::Fail(core::Wrap(source->Failure(e), "query orbalin postnummer"));
  }
  auto tx = BeginTx(ctx);
  if (!tx) {
    return core::Fail(std::move(tx.error()));
  }
  const std::string updated_at =
      core::FormatRFC3339Nano(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  std::int64_t count = 0;
  auto st = ForEachRow(
      *source, *read, kOrbalinPairsSQL, {.query = "query orbalin postnummer", .iterate = "iterate orbalin rows"},
      [&](const pqxx::row& row) -> core::Status {
        std::string postnummer;
        std::string kommun;
        try {
          postnummer = row[0].as<std::string>();
          kommun = row[1].as<std::string>();
        } catch (const std::exception& e) {
          return core::Fail(core::Wrap(core::Error(e.what()), "scan postnummer row"));
        }
        if (auto r = tx->Exec(kUpsertPairStatement, kUpsertPairSQL, {postnummer, kommun, updated_at}); !r) {
          return core::Fail(core::Wrapf(std::move(r.error()), "upsert postnummer {}", postnummer));
        }
        ++count;
        return {};
      });
  if (!st) {
    return core::Fail(std::move(st.error()));
  }
  if (auto committed = tx->Commit(); !committed) {
    return core::Fail(std::move(committed.error()));
  }
  if (auto r = detail::Exec(DB(), ctx, "", kBackfillKommunSQL, {}); !r) {
    return core::Fail(core::Wrap(std::move(r.error()), "backfill kommun"));
  }
  return count;
}

}  // namespace korvane::storage
