// Reading and writing the columns of telia_af34_cache.

#include "internal/backend/telia/state/af34_cache_columns.hpp"

#include <chrono>
#include <exception>
#include <stdexcept>

#include <pqxx/field>
#include <pqxx/nontransaction>
#include <pqxx/prepared_statement>
#include <pqxx/transaction_base>

#include <fmt/format.h>

#include "internal/backend/telia/state/af34_cache_result_row.hpp"
#include "internal/backend/telia/state/af34_cache_scan.hpp"
#include "internal/core/stored_time.hpp"
#include "internal/storage/pool/parameters.hpp"

namespace korvane::telia::detail {

// The text is built on the first call and kept for the life of the process, so later calls return
// the same string. The placeholders $1 to $46 must stay equal in number and order to the columns
// of kAF34WriteColumns and to the values fullUpsertParams pushes. A row whose point_id is already
// stored is updated in place instead of being added twice.
const std::string& FullUpsertSQL() {
  static const std::string sql =
      std::string("INSERT INTO telia_af34_cache (") + std::string(kAF34WriteColumns) +
      ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, "
      "$21, $22, $23, $24, $25, $26, $27, $28, $29, $30, $31, $32, $33, $34, $35, $36, $37, $38, $39, $40, "
      "$41, $42, $43, $44, $45, $46) ON CONFLICT (point_id) DO UPDATE SET " +
      std::string(kAF34FullUpsertSet);
  return sql;
}

// An absent Param reaches the server as NULL, an engaged one as its text. Nothing is caught here,
// so a caller with its own transaction sees the libpqxx exception and decides what happens to that
// transaction.
pqxx::result runPrepared(pqxx::transaction_base& tx, const std::string& name, std::string_view sql,
                         const std::vector<Param>& params) {
  // A no-op once the connection knows the statement; the server prepares it on
  // its first execution there.
  tx.conn().prepare(name, std::string(sql));
  return tx.exec_prepared(name, pqxx::prepare::make_dynamic_params(params));
}

core::Result<pqxx::result> execPrepared(pool::Pool& db, const core::Context& ctx, const std::string& name,
                                        std::string_view sql, const std::vector<Param>& params) {
  // The values are checked before a connection is borrowed, so a bad value fails without taking
  // one from the pool.
  if (auto st = CheckParams(params); !st) {
    return core::Fail(std::move(st.error()));
  }
  auto lease = db.Acquire(ctx);
  if (!lease) {
    return core::Fail(std::move(lease.error()));
  }
  try {
    // A nontransaction opens no transaction block, so the statement takes effect as soon as it
    // succeeds. It is declared after the lease and therefore ends before the lease does.
    pqxx::nontransaction tx(lease->Connection());
    return runPrepared(tx, name, sql, params);
  } catch (const std::exception& e) {
    return core::Fail(lease->Failure(e));
  }
}

core::Status CheckParams(const std::vector<Param>& params) {
  // FindNUL gives a zero-based index while placeholders count from 1, so a NUL byte in the first
  // value is reported as $1.
  if (const auto at = pool::FindNUL(std::span<const Param>(params))) {
    return core::Fail(core::Error(pool::kNULByte, fmt::format("parameter ${} holds a NUL byte", *at + 1)));
  }
  return {};
}

std::string NowText() {
  return core::FormatRFC3339Nano(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

namespace {

// The scanners throw; scanAF34CacheRow turns what they throw into its error.
struct ScanError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Copies by the field's size and throws on NULL, so a missing value is never mistaken for empty
// text.
std::string plain(const pqxx::field& f) {
  if (f.is_null()) {
    throw ScanError("column " + std::string(f.name()) + " is NULL");
  }
  return std::string(f.c_str(), f.size());
}

// Parses the stored epoch text. Both a NULL and an unreadable value leave as a ScanError, so call
// it only where exceptions are caught, as scanAF34CacheRow does.
core::TimePoint instant(const pqxx::field& f) {
  auto t = core::ParseStoredEpoch(plain(f));
  if (!t) {
    throw ScanError(t.error().Message());
  }
  return *t;
}

// Only NULL gives an absent time; text that does not parse still throws through instant.
std::optional<core::TimePoint> optionalInstant(const pqxx::field& f) {
  if (f.is_null()) {
    return std::nullopt;
  }
  return instant(f);
}

// Integers and booleans read as libpqxx reads them, with its texts when they do not.
template <typename T>
core::Status readAsLibpqxx(std::string_view text, T& out) {
  // The column reader works with Status values, so the conversion's exception is caught here and
  // its message becomes the whole error.
  try {
    pqxx::from_string(std::string(text), out);
  } catch (const std::exception& e) {
    return core::Fail(core::Error(e.what()));
  }
  return {};
}

// The column name is ignored because libpqxx's message is used unchanged. The lambdas capture
// nothing, which lets them convert to the plain function pointers AF34ValueForms holds.
constexpr AF34ValueForms kLibpqxxForms = {
    .ReadInt = [](std::string_view, std::string_view text, std::int64_t& out) { return readAsLibpqxx(text, out); },
    .ReadBool = [](std::string_view, std::string_view text, bool& out) { return readAsLibpqxx(text, out); },
};

}  // namespace

// Relies on the column order of the select: id at index 0, street to source at 1 to 44, then the
// three timestamps at 45 to 47. Any failure returns an error and the partly filled row is dropped.
core::Result<AF34CacheRow> scanAF34CacheRow(const pqxx::row& row) {
  AF34CacheRow r;
  try {
    r.ID = row[0].as<std::int64_t>();
  } catch (const std::exception& e) {
    return core::Fail(core::Error(e.what()));
  }
  if (auto st = scanAF34Columns(ResultRow(row), 1, kLibpqxxForms, r); !st) {
    return core::Fail(std::move(st.error()));
  }
  // Counts of 0 and 0 are known; 4 beside a NULL is not.
  r.TWFFreeCapacityKnown = r.TWFFreeSingle.has_value() && r.TWFFreePair.has_value();
  try {
    r.ImportedAt = instant(row[45]);
    r.UpdatedAt = instant(row[46]);
    r.TWFRefreshedAt = optionalInstant(row[47]);
  } catch (const std::exception& e) {
    return core::Fail(core::Error(e.what()));
  }
  return r;
}

// Reading turns NULL into empty text, so storing empty text as NULL loses nothing a row could tell
// apart.
Param nullStr(std::string_view v) { return v.empty() ? Param() : Param(std::string(v)); }

// Only 0 becomes NULL; a negative number is written as it is, -1 as "-1".
Param nullInt(std::int64_t v) { return v == 0 ? Param() : Param(std::to_string(v)); }

// Empty text must stay text here, because the scanner rejects NULL in the columns written this
// way.
Param plainStr(std::string_view v) { return std::string(v); }

namespace {

Param boolText(bool v) { return std::string(v ? "true" : "false"); }

// Keeps a known false apart from no answer in the table: false with known set is "false", without
// it NULL.
Param nullBool(bool v, bool known) { return known ? boolText(v) : Param(); }

// A free-fibre count: only beside a connection point, and 0 is a real count there.
Param nullIntPreserveZero(const std::optional<std::int64_t>& v, bool known) {
  // Both conditions count: 0 with a connection point gives "0", 5 without one gives NULL, and an
  // absent count gives NULL either way.
  return known && v ? Param(std::to_string(*v)) : Param();
}

}  // namespace

// Each present value is quoted, so commas, braces, spaces and empty text inside it stay part of
// the element. The values a, absent and x"y give {"a",NULL,"x\"y"}; no values give {}.
std::string TextArrayLiteral(const std::vector<Param>& values) {
  std::string out = "{";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) {
      out.push_back(',');
    }
    // NULL must stand without quotes; quoted, it would be a text of four letters.
    if (!values[i]) {
      out += "NULL";
      continue;
    }
    out.push_back('"');
    for (char c : *values[i]) {
      // Inside quotes only the quote and the backslash are special to the array parser, so only
      // these get a backslash in front.
      if (c == '"' || c == '\\') {
        out.push_back('\\');
      }
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('}');
  return out;
}

Param textArray(const std::optional<std::vector<std::string>>& list) {
  if (!list) {
    return std::nullopt;
  }
  // Each string becomes an engaged Param, so a list from a row never yields a NULL element, even
  // for empty text.
  std::vector<Param> values(list->begin(), list->end());
  return TextArrayLiteral(values);
}

// The position of each push decides its placeholder: the first is $1, the last $46. Two text
// values swapped here would land in each other's columns without an error, so change this list
// together with kAF34WriteColumns.
std::vector<Param> fullUpsertParams(const AF34CacheRow& row, const std::string& now) {
  const bool has_connection_point = !row.TWFConnectionPoint.empty();
  // A view into the row or a constant, so nothing is copied until plainStr. The default is settled
  // here because the last value depends on it too.
  const std::string_view source = row.Source.empty() ? kSourceCSV : std::string_view(row.Source);
  std::vector<Param> p;
  p.reserve(kAF34WriteColumnCount);
  p.push_back(plainStr(row.Street));
  p.push_back(plainStr(row.StreetNumber));
  p.push_back(plainStr(row.Entrance));
  p.push_back(plainStr(row.City));
  p.push_back(plainStr(row.PostalCode));
  p.push_back(plainStr(row.PointID));
  p.push_back(nullStr(row.TWFConnectionPoint));
  p.push_back(nullStr(row.TWFONode));
  p.push_back(nullStr(row.TWFONodeFQN));
  p.push_back(nullInt(row.TWFDeliveryNormal));
  p.push_back(nullInt(row.TWFDeliveryFast));
  // The flag alone cannot say "unknown", so the O-node decides whether false is written or NULL.
  p.push_back(nullBool(row.TWFFixedPrice, !row.TWFONode.empty()));
  p.push_back(nullStr(row.TWFClass));
  p.push_back(nullInt(row.TWFCapacityColor));
  p.push_back(nullStr(row.TWFOffers));
  p.push_back(nullStr(row.TWFWalkway));
  p.push_back(nullInt(row.TWCMaxBandwidth));
  p.push_back(nullInt(row.TWCDeliveryTime));
  p.push_back(nullInt(row.EthSEMaxBandwidth));
  p.push_back(nullStr(row.EthSEMaxSLA));
  p.push_back(nullInt(row.EthSEDeliveryTime));
  p.push_back(nullStr(row.CopperCoverageArea));
  p.push_back(nullStr(row.CopperLineLength));
  p.push_back(nullStr(row.CopperCabinet));
  p.push_back(nullStr(row.CopperPeriod));
  p.push_back(nullInt(row.IPSEMaxBandwidth));
  p.push_back(nullInt(row.CoordX));
  p.push_back(nullInt(row.CoordY));
  p.push_back(nullStr(row.RawResponse));
  p.push_back(nullStr(row.TWFONodeSiteID));
  p.push_back(nullInt(row.TWFDistance));
  p.push_back(nullIntPreserveZero(row.TWFFreeSingle, has_connection_point));
  p.push_back(nullIntPreserveZero(row.TWFFreePair, has_connection_point));
  p.push_back(nullStr(row.FiberArea));
  p.push_back(nullStr(row.FiberAreaPhase));
  p.push_back(textArray(row.FiberAreaProducts));
  p.push_back(nullBool(row.FiberAreaOrderable, !row.FiberArea.empty()));
  p.push_back(nullInt(row.EthNordicMaxBandwidth));
  p.push_back(nullStr(row.EthNordicMaxSLA));
  p.push_back(nullInt(row.EthNordicDeliveryTime));
  p.push_back(nullStr(row.CapBasicMaxSLA));
  p.push_back(nullStr(row.CapBasicMunicipality));
  p.push_back(nullStr(row.CapBasicCounty));
  p.push_back(plainStr(source));
  p.push_back(now);
  // A negative row confirms no fibre data, so its last value is NULL: "af34-not-found" gives NULL,
  // while "csv" gives the same `now` as the value before it.
  p.push_back(isNegativeCacheSource(source) ? Param() : Param(now));
  return p;
}

}  // namespace korvane::telia::detail
