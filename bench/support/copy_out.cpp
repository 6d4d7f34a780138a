/*
 * Times a query's COPY output through libpq and prepares SQL for it. A query with parameters goes
 * through InlineParameters, which quotes with SQLLiteral, before CopyOut wraps it.
 */
#include "bench/support/copy_out.hpp"

#include <chrono>
#include <cstdio>

#include "internal/storage/pool/connection.hpp"

namespace korvane::bench {

CopyOutResult CopyOut(PGconn* conn, const std::string& sql) {
  CopyOutResult out;
  const std::string copy = "COPY (" + sql + ") TO STDOUT";
  const auto start = std::chrono::steady_clock::now();
  PGresult* res = PQexec(conn, copy.c_str());
  bool ok = PQresultStatus(res) == PGRES_COPY_OUT;
  PQclear(res);
  if (ok) {
    char* line = nullptr;
    int n = 0;
    // Blocks for one row at a time, in a buffer the caller must free; -1 marks the normal end, -2
    // an error.
    while ((n = PQgetCopyData(conn, &line, 0)) > 0) {
      out.bytes += static_cast<std::size_t>(n);
      PQfreemem(line);
    }
    ok = n == -1;
  }
  // Reading until null collects the COPY's final status and leaves the connection ready for
  // another command.
  while ((res = PQgetResult(conn)) != nullptr) {
    ok = ok && PQresultStatus(res) == PGRES_COMMAND_OK;
    PQclear(res);
  }
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.ok = ok;
  if (!ok) {
    std::fprintf(stderr, "libpq COPY: %s", PQerrorMessage(conn));
  }
  return out;
}

PGconn* LibpqOf(pool::Lease& lease) { return static_cast<pool::Connection&>(lease.Connection()).LibpqHandle(); }

std::string SQLLiteral(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // For example, O'Brien becomes 'O''Brien'.
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string InlineParameters(std::string sql, const std::vector<std::string>& values) {
  // Last first, so that $1 does not eat the start of $10.
  for (std::size_t n = values.size(); n >= 1; --n) {
    const std::string placeholder = "$" + std::to_string(n);
    for (std::size_t at = sql.find(placeholder); at != std::string::npos; at = sql.find(placeholder, at)) {
      const std::string lit = SQLLiteral(values[n - 1]);
      sql.replace(at, placeholder.size(), lit);
      // Skips the inserted literal: if the value for $1 were itself "$1", the search would find it
      // again and never end.
      at += lit.size();
    }
  }
  return sql;
}

}  // namespace korvane::bench
