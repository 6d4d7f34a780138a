// The batch form of the AF34 cache's full upsert.
//
// Row by row, a CSV import of 100,000 rows costs 100,000 round trips. The batch is
// written set-based instead, in one transaction: the rows stream by COPY into a
// temporary table that ends with the transaction, and one statement upserts them
// from there. COPY's text is what the server reads fastest (sending the rows as one
// array per column cost half again as much), and the server reads it while the
// rest is still being written. A point id given twice in a batch (CSV files hold
// such rows) would make that statement touch a row twice, which PostgreSQL
// refuses. Dropping the earlier rows would hide their errors, so the batch goes in
// rounds instead: round k holds the k-th row of each point id, in batch order.
// Every row is written, each point id's rows in their order, which is what row by
// row does; a batch without repeats is one round.
//
// A batch of point ids none of which is cached yet (a first import, new
// addresses) needs no upsert: it is copied into the cache itself, which costs the
// server half as much as staging and upserting. A row cached by someone else in
// between fails that copy, and the batch is then written row by row as below.
//
// When the set-based write fails, nothing of it stays, and the batch is written
// again row by row in a new transaction: that finds the failing row, so the caller
// learns which row failed and how many came before it, exactly as if the batch had
// been written row by row. A failure that does not come back row by row (a
// connection lost on the way) ends in a complete row-by-row write.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>
#include <pqxx/tablewriter>
#include <pqxx/transaction>

#include "internal/backend/telia/state/af34_cache_columns.hpp"
#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/core/byte_words.hpp"

namespace korvane::telia {
namespace {

using detail::Param;

// The staging table has the written columns' types and nothing else: no index,
// no constraint, no WAL.
const std::string& createStagingSQL() {
  static const std::string sql = std::string("CREATE TEMP TABLE telia_af34_batch ON COMMIT DROP AS SELECT ") +
                                 std::string(detail::kAF34WriteColumns) + " FROM telia_af34_cache WITH NO DATA";
  return sql;
}

const std::string& upsertFromStagingSQL() {
  static const std::string sql =
      std::string("INSERT INTO telia_af34_cache (") + std::string(detail::kAF34WriteColumns) + ") SELECT " +
      std::string(detail::kAF34WriteColumns) + " FROM telia_af34_batch ON CONFLICT (point_id) DO UPDATE SET " +
      std::string(detail::kAF34FullUpsertSet);
  return sql;
}

constexpr std::string_view kClearStagingSQL = "TRUNCATE telia_af34_batch";

constexpr std::string_view kAnyCachedSQL =
    "SELECT EXISTS (SELECT 1 FROM telia_af34_cache WHERE point_id = ANY($1::text[]))";

// COPY data is sent in pieces of about this size; the protocol does not tie its
// messages to rows.
constexpr std::size_t kCopyPiece = 256 * 1024;

// The first backslash, tab, line feed or carriage return in `text`, or npos.
// Eight bytes at a time: the rows' stored answers run to kilobytes, and a set
// search (find_first_of) looks at them one byte at a time.
std::size_t escapeAt(std::string_view text) {
  using core::words::Holds;
  std::size_t i = 0;
  while (i + 8 <= text.size()) {
    const std::uint64_t w = core::words::Load(text.data() + i);
    if ((Holds(w, '\\') | Holds(w, '\t') | Holds(w, '\n') | Holds(w, '\r')) != 0) {
      break;
    }
    i += 8;
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' || c == '\t' || c == '\n' || c == '\r') {
      return i;
    }
  }
  return std::string_view::npos;
}

// Appends one field in COPY's text form: \N for NULL; backslash, tab, line feed
// and carriage return escaped.
void appendField(std::string& out, const Param& value) {
  if (!value) {
    out += "\\N";
    return;
  }
  std::string_view rest = *value;
  for (auto at = escapeAt(rest); at != std::string_view::npos; at = escapeAt(rest)) {
    out.append(rest.substr(0, at));
    out.push_back('\\');
    switch (rest[at]) {
      case '\t': out.push_back('t'); break;
      case '\n': out.push_back('n'); break;
      case '\r': out.push_back('r'); break;
      default: out.push_back('\\');
    }
    rest.remove_prefix(at + 1);
  }
  out.append(rest);
}

// Streams rows[positions] into `table` (the staging table or the cache), each
// row with its own time.
void copyRows(pqxx::work& tx, const std::string& table, const std::vector<AF34CacheRow>& rows,
              const std::vector<std::size_t>& positions) {
  // The columns of kAF34WriteColumns, one by one.
  static const std::vector<std::string> columns = [] {
    std::vector<std::string> out;
    for (const std::string_view column : kAF34CacheColumns) {
      if (af34_table::keeps(af34_table::List::Write, column)) {
        out.emplace_back(column);
      }
    }
    return out;
  }();
  // tablewriter is libpqxx 6's COPY writer; its successor stream_to cannot take
  // lines we escaped ourselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  pqxx::tablewriter writer(tx, table, columns.begin(), columns.end());
#pragma GCC diagnostic pop
  std::string piece;
  piece.reserve(kCopyPiece + 4096);
  for (std::size_t k = 0; k < positions.size(); ++k) {
    const auto params = detail::fullUpsertParams(rows[positions[k]], detail::NowText());
    for (std::size_t c = 0; c < params.size(); ++c) {
      if (c > 0) {
        piece.push_back('\t');
      }
      appendField(piece, params[c]);
    }
    // write_raw_line ends each piece with a line feed.
    if (piece.size() >= kCopyPiece || k + 1 == positions.size()) {
      writer.write_raw_line(piece);
      piece.clear();
    } else {
      piece.push_back('\n');
    }
  }
  writer.complete();
}

bool holdsNUL(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Whether any text of the row holds a NUL byte, which no statement may carry.
bool rowHoldsNUL(const AF34CacheRow& r) {
  for (const std::string* s : {&r.Street,
                               &r.StreetNumber,
                               &r.Entrance,
                               &r.City,
                               &r.PostalCode,
                               &r.PointID,
                               &r.TWFConnectionPoint,
                               &r.TWFONode,
                               &r.TWFONodeFQN,
                               &r.TWFClass,
                               &r.TWFOffers,
                               &r.TWFWalkway,
                               &r.EthSEMaxSLA,
                               &r.CopperCoverageArea,
                               &r.CopperLineLength,
                               &r.CopperCabinet,
                               &r.CopperPeriod,
                               &r.RawResponse,
                               &r.TWFONodeSiteID,
                               &r.FiberArea,
                               &r.FiberAreaPhase,
                               &r.EthNordicMaxSLA,
                               &r.CapBasicMaxSLA,
                               &r.CapBasicMunicipality,
                               &r.CapBasicCounty,
                               &r.Source}) {
    if (holdsNUL(*s)) {
      return true;
    }
  }
  if (r.FiberAreaProducts) {
    for (const auto& p : *r.FiberAreaProducts) {
      if (holdsNUL(p)) {
        return true;
      }
    }
  }
  return false;
}

// The positions of the rows in rounds: round k holds the k-th row of each point id,
// in batch order, so that no round names a point id twice.
std::vector<std::vector<std::size_t>> roundsByPointID(const std::vector<AF34CacheRow>& rows) {
  std::unordered_map<std::string_view, std::size_t> seen;
  seen.reserve(rows.size());
  std::vector<std::vector<std::size_t>> rounds;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::size_t round = seen[rows[i].PointID]++;
    if (round == rounds.size()) {
      rounds.emplace_back();
    }
    rounds[round].push_back(i);
  }
  return rounds;
}

// Whether any of the rows' point ids is in the cache.
bool anyCached(pqxx::work& tx, const std::vector<AF34CacheRow>& rows) {
  std::vector<Param> ids;
  ids.reserve(rows.size());
  for (const auto& r : rows) {
    ids.emplace_back(r.PointID);
  }
  return tx.exec_params1(std::string(kAnyCachedSQL), detail::TextArrayLiteral(ids))[0].as<bool>();
}

core::Error rowFailure(core::Error cause, const AF34CacheRow& row) {
  return core::Wrap(std::move(cause), fmt::format("upsert point_id={}", row.PointID));
}

using Outcome = UpsertBatchResult;

Outcome failed(std::int64_t count, core::Error err) { return Outcome{count, core::Fail(std::move(err))}; }

// A borrowed connection with a transaction open on it; the transaction rolls back
// unless committed, before the connection goes back.
struct OpenTx {
  pool::Lease lease;
  std::unique_ptr<pqxx::work> tx;  // after the lease: ends first
};

// Begins the transaction of a pass; an outcome ("begin tx: ...") when it cannot.
std::variant<OpenTx, Outcome> beginTx(pool::Pool& db, const core::Context& ctx) {
  auto lease = db.Acquire(ctx);
  if (!lease) {
    return failed(0, core::Wrap(std::move(lease.error()), "begin tx"));
  }
  OpenTx open{std::move(*lease), nullptr};
  try {
    open.tx = std::make_unique<pqxx::work>(open.lease.Connection());
  } catch (const std::exception& e) {
    return failed(0, core::Wrap(open.lease.Failure(e), "begin tx"));
  }
  return open;
}

// Commits a pass of n rows.
Outcome commitTx(OpenTx& open, std::int64_t n) {
  try {
    open.tx->commit();
  } catch (const std::exception& e) {
    return failed(n, core::Wrap(open.lease.Failure(e), "commit"));
  }
  return Outcome{n, {}};
}

// One transaction, one statement per chunk. nullopt when a statement failed (the
// transaction is rolled back); an outcome when the batch is done or could not begin.
std::optional<Outcome> upsertSetBased(pool::Pool& db, const core::Context& ctx, const std::vector<AF34CacheRow>& rows) {
  auto begun = beginTx(db, ctx);
  if (auto* out = std::get_if<Outcome>(&begun)) {
    return std::move(*out);
  }
  auto& open = std::get<OpenTx>(begun);
  const std::vector<std::vector<std::size_t>> rounds = roundsByPointID(rows);
  if (!rounds.empty()) {
    try {
      static const std::string kCache = "telia_af34_cache";
      static const std::string kStaging = "telia_af34_batch";
      if (rounds.size() == 1 && !anyCached(*open.tx, rows)) {
        copyRows(*open.tx, kCache, rows, rounds[0]);
      } else {
        open.tx->exec(createStagingSQL());
        for (std::size_t k = 0; k < rounds.size(); ++k) {
          if (k > 0) {
            open.tx->exec(std::string(kClearStagingSQL));
          }
          copyRows(*open.tx, kStaging, rows, rounds[k]);
          open.tx->exec(upsertFromStagingSQL());
        }
      }
    } catch (const std::exception& e) {
      // Marks a broken connection so that it is not reused; the row-by-row pass
      // reports what matters.
      (void)open.lease.Failure(e);
      return std::nullopt;
    }
  }
  return commitTx(open, static_cast<std::int64_t>(rows.size()));
}

Outcome upsertRowByRow(pool::Pool& db, const core::Context& ctx, const std::vector<AF34CacheRow>& rows) {
  auto begun = beginTx(db, ctx);
  if (auto* out = std::get_if<Outcome>(&begun)) {
    return std::move(*out);
  }
  auto& open = std::get<OpenTx>(begun);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto params = detail::fullUpsertParams(rows[i], detail::NowText());
    if (auto st = detail::CheckParams(params); !st) {
      return failed(static_cast<std::int64_t>(i), rowFailure(std::move(st.error()), rows[i]));
    }
    try {
      detail::runPrepared(*open.tx, "telia_af34_upsert", detail::FullUpsertSQL(), params);
    } catch (const std::exception& e) {
      return failed(static_cast<std::int64_t>(i), rowFailure(open.lease.Failure(e), rows[i]));
    }
  }
  return commitTx(open, static_cast<std::int64_t>(rows.size()));
}

}  // namespace

UpsertBatchResult AF34CacheStore::UpsertBatch(const core::Context& ctx, const std::vector<AF34CacheRow>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Row by row, the rows before would have been written and then rolled back.
    if (rowHoldsNUL(rows[i])) {
      if (auto st = detail::CheckParams(detail::fullUpsertParams(rows[i], detail::NowText())); !st) {
        return failed(static_cast<std::int64_t>(i), rowFailure(std::move(st.error()), rows[i]));
      }
    }
  }
  std::optional<Outcome> out = upsertSetBased(db_, ctx, rows);
  if (!out) {
    out = upsertRowByRow(db_, ctx, rows);
  }
  return std::move(*out);
}

}  // namespace korvane::telia
