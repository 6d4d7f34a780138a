/*
 * Answers the read requests on the AF34 cache table by turning each request into SQL, running it
 * on the borrowed pool and writing the rows as JSON. The list and the stream share the filter
 * conditions, and all entry reads share one select list and one row reader, whether a row comes
 * from a query result or from a COPY line. The list, the statistics and the single entry read
 * everything before they write a body, so a failure can still be answered with an error status.
 * The stream gives that up once its query is open and reports later failures by ending the
 * transfer.
 */
#include "internal/server/handlers/cache_admin/af34_cache_handler.hpp"

#include <exception>
#include <optional>

#include <fmt/format.h>
#include <pqxx/result>

#include "internal/backend/telia/state/af34_cache_result_row.hpp"
#include "internal/core/text.hpp"
#include "internal/core/utf8.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/handlers/af34_cache_entry.hpp"
#include "internal/server/handlers/cache_admin/af34_cache_conditions.hpp"
#include "internal/server/handlers/cache_admin/af34_cache_scan.hpp"
#include "internal/server/handlers/cache_admin/af34_cache_stats.hpp"
#include "internal/server/handlers/respond.hpp"
#include "internal/server/handlers/respond_envelope.hpp"
#include "internal/storage/copy_query.hpp"
#include "internal/storage/query_exec.hpp"

namespace korvane::handlers {
namespace {

constexpr std::int64_t kDefaultLimit = 100;
constexpr std::int64_t kMaxLimit = 10000;
// Output chunks of the stream: a few dozen entries each.
constexpr std::size_t kStreamChunkBytes = 64 * 1024;

// Stats also adds these counts up for its total, so no separate count of the whole table is
// needed.
constexpr std::string_view kBySourceSQL = "SELECT source, count(*) FROM telia_af34_cache GROUP BY source";

using telia::ResultRow;

// A COPY line as the entry reader sees it.
class CopyRow final : public rowScanner {
 public:
  // Keeps a reference to the line, not a copy, so the line must outlive this reader; StreamCache
  // makes one for a single scan call.
  explicit CopyRow(const storage::detail::CopyLine& line) : line_(line) {}
  std::size_t Size() const override { return line_.Size(); }
  bool IsNull(std::size_t i) const override { return line_.IsNull(i); }
  std::string_view Text(std::size_t i) const override { return line_.Field(i); }

 private:
  const storage::detail::CopyLine& line_;
};

// Both arguments become part of the statement's text, so they may hold fixed SQL and placeholders
// but no request values. Nothing is put between them: a tail that follows a condition must start
// with its own blank.
std::string selectSQL(std::string_view where, std::string_view tail) {
  return fmt::format("SELECT {} FROM telia_af34_cache {}{}", kAF34EntryColumns, where, tail);
}

// One statement on its own (autocommit), its whole result in memory. Errors: a
// parameter holding a NUL byte (refused before sending), the pool's or the server's.
core::Result<pqxx::result> run(pool::Pool& db, const core::Context& ctx, const std::string& sql,
                               const std::vector<std::string>& params) {
  return storage::detail::Exec(db, ctx, "", sql, params);
}

// A value that is missing, not an integer or out of range gives the fallback; it is not moved to
// the nearest bound. For example limit=20000 gives 100 rows, not 10000.
std::int64_t queryInt(const Request& r, std::string_view name, std::int64_t fallback, std::int64_t min,
                      std::int64_t max) {
  auto v = core::ParseInt64(r.Query(name));
  return v && *v >= min && *v <= max ? *v : fallback;
}

std::string invalidFilter(const AF34Conditions& c) {
  return "invalid " + c.invalid + ": must be UTF-8 text without NUL bytes";
}

}  // namespace

// Counts the matching rows first, then reads one page of them. These are two separate statements,
// so rows imported in between can make the total differ from what the pages hold.
Response AF34CacheHandler::ListCache(Request& r) {
  Response w;
  const std::int64_t limit = queryInt(r, "limit", kDefaultLimit, 1, kMaxLimit);
  const std::int64_t offset = queryInt(r, "offset", 0, 0, INT64_MAX);
  AF34Conditions c = buildAF34Conditions(r);
  if (!c.invalid.empty()) {
    respondError(w, 400, invalidFilter(c));
    return w;
  }
  const std::string where = c.Where();

  auto counted = run(db_, r.ctx, fmt::format("SELECT COUNT(*) FROM telia_af34_cache {}", where), c.params.Values());
  std::int64_t total = 0;
  if (counted) {
    // at and as throw on a missing field or a value that does not convert, and no exception may
    // leave the handler.
    try {
      total = counted->at(0).at(0).as<std::int64_t>();
    } catch (const std::exception& e) {
      // Stored as if the query itself had failed, so both kinds of failure share the answer below.
      counted = core::Fail(core::Error(e.what()));
    }
  }
  if (!counted) {
    respondError(w, 500, "failed to count cache rows: " + counted.error().Message());
    return w;
  }

  // The filters' parameters come first. With two filters Next is 3, so the limit is $3 and the
  // offset $4, and the two values must be appended in that same order.
  const std::string limit_at = "$" + std::to_string(c.Next());
  const std::string offset_at = "$" + std::to_string(c.Next() + 1);
  std::vector<std::string> params = c.params.Values();
  params.push_back(std::to_string(limit));
  params.push_back(std::to_string(offset));
  auto rows =
      run(db_, r.ctx,
          selectSQL(where, fmt::format(" ORDER BY imported_at DESC LIMIT {} OFFSET {}", limit_at, offset_at)), params);
  if (!rows) {
    respondError(w, 500, "failed to query cache: " + rows.error().Message());
    return w;
  }
  // All rows are scanned before the body is begun, so a bad row still gives a clean 500 instead of
  // half a list.
  std::vector<af34CacheEntry> entries(rows->size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (auto st = scanAF34Entry(ResultRow((*rows)[static_cast<pqxx::result::size_type>(i)]), entries[i]); !st) {
      respondError(w, 500, "failed to scan cache row: " + st.error().Message());
      return w;
    }
  }
  respondData(w, [&](core::JSONWriter& out) {
    out.BeginObject().Key("entries").BeginArray();
    for (const auto& e : entries) {
      WriteJSON(out, e);
    }
    out.EndArray().Field("total", total).EndObject();
  });
  return w;
}

Response AF34CacheHandler::StreamCache(Request& r) {
  Response w;
  const AF34Conditions c = buildAF34Conditions(r);
  if (!c.invalid.empty()) {
    respondError(w, 400, invalidFilter(c));
    return w;
  }
  // Without the request's deadline: that is the write time-out counted from the
  // request, which bounds each write of the stream, not the whole export.
  const core::Context ctx = r.ctx.WithoutDeadline();
  // Opened before the status is set, so a query that cannot start is still answered with a 500.
  auto opened = storage::CopyQuery::Open(db_, ctx, selectSQL(c.Where(), " ORDER BY imported_at DESC"), c.params);
  if (!opened) {
    respondError(w, 500, "failed to query cache: " + opened.error().Message());
    return w;
  }
  w.status = 200;
  w.headers.Set("Content-Type", "application/x-ndjson");
  // The stream function runs after this method has returned. It shares ownership of the query,
  // which therefore lives as long as the function does.
  std::shared_ptr<storage::CopyQuery> query = std::move(*opened);
  w.stream = [query](const Response::Writer& write) {
    core::JSONWriter out(write, kStreamChunkBytes);
    af34CacheEntry entry;
    std::int64_t rows = 0;
    auto cut = [&](const core::Error& err) {
      // Whole entries read so far still go out; the missing final chunk then
      // tells the client the export is incomplete.
      out.Flush();
      query->Close();
      logging::WithField("rows", rows).WithField("error", err).Error("AF34 cache stream cut short");
      return false;
    };
    for (;;) {
      auto line = query->Next();
      if (!line) {
        return cut(core::Wrap(line.error(), "read cache rows"));
      }
      // A null line is the regular end of the rows; a failed read came back as an error above and
      // must not be taken for the end.
      if (*line == nullptr) {
        break;
      }
      if (auto st = scanAF34Entry(CopyRow(**line), entry); !st) {
        return cut(core::Wrap(st.error(), "scan cache row"));
      }
      WriteJSON(out, entry);
      out.Raw("\n");
      // Checked after each entry, so the query is closed soon after output fails instead of
      // reading the rest of the table for nobody.
      if (!out.Ok()) {
        query->Close();
        logging::WithField("rows", rows).Info("AF34 cache stream stopped: client gone");
        return false;
      }
      ++rows;
    }
    // The rows are all read, so the query is let go before the last buffered entries are sent. The
    // result of that last flush decides whether the export counts as complete.
    query->Close();
    return out.Flush();
  };
  return w;
}

// Fills one AF34Stats from two statements: the counts per source with their sum, then the
// aggregate row. Either failure gives a 500, so partly filled statistics are not sent.
Response AF34CacheHandler::Stats(Request& r) {
  Response w;
  AF34Stats stats;
  auto by_source = run(db_, r.ctx, std::string(kBySourceSQL), {});
  if (!by_source) {
    respondError(w, 500, "stats query failed: " + by_source.error().Message());
    return w;
  }
  try {
    for (const auto& row : *by_source) {
      const std::int64_t n = row.at(1).as<std::int64_t>();
      stats.BySource[row.at(0).as<std::string>()] = n;
      stats.Total += n;
    }
  } catch (const std::exception& e) {
    respondError(w, 500, fmt::format("stats scan failed: {}", e.what()));
    return w;
  }
  auto aggregate = run(db_, r.ctx, std::string(kAF34StatsAggregateSQL), {});
  // A failed query, a wrong number of rows and a failed scan all end in this one status, and one
  // check below answers them.
  core::Status scanned = aggregate ? core::Status{} : core::Fail(aggregate.error());
  if (scanned) {
    // Checked before row 0 is read, which would not exist in an empty result.
    if (aggregate->size() != 1) {
      scanned = core::Fail(core::Errorf("{} rows, want 1", aggregate->size()));
    } else {
      scanned = scanAF34StatsAggregate(ResultRow((*aggregate)[0]), stats);
    }
  }
  if (!scanned) {
    respondError(w, 500, "stats aggregate failed: " + scanned.error().Message());
    return w;
  }
  respondData(w, [&](core::JSONWriter& out) { WriteJSON(out, stats); });
  return w;
}

Response AF34CacheHandler::GetByPointID(Request& r) {
  Response w;
  const std::string point_id(r.PathValue("point_id"));
  if (point_id.empty()) {
    respondError(w, 400, "point_id is required");
    return w;
  }
  // The database refuses such text itself, which would read as a server fault.
  if (point_id.find('\0') != std::string::npos || !core::IsValidUTF8(point_id)) {
    respondError(w, 400, "invalid point_id: must be UTF-8 text without NUL bytes");
    return w;
  }
  // The value goes in as a parameter, so it may hold any characters that passed the checks above.
  auto rows = run(db_, r.ctx, selectSQL("WHERE point_id = $1", ""), {point_id});
  if (!rows) {
    respondError(w, 500, "failed to query cache: " + rows.error().Message());
    return w;
  }
  if (rows->empty()) {
    respondError(w, 404, "point_id not found");
    return w;
  }
  af34CacheEntry entry;
  if (auto st = scanAF34Entry(ResultRow((*rows)[0]), entry); !st) {
    respondError(w, 500, "failed to scan cache row: " + st.error().Message());
    return w;
  }
  respondData(w, [&](core::JSONWriter& out) { WriteJSON(out, entry); });
  return w;
}

}  // namespace korvane::handlers
