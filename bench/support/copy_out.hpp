#pragma once
// The reference of the export benchmarks: COPY (query) TO STDOUT through bare libpq
// on an already open connection, its data read and dropped. It is the fastest way
// the server hands out a result, so an export is measured against it.

#include <cstddef>
#include <string>
#include <vector>

#include <libpq-fe.h>

#include "internal/storage/pool/pool.hpp"

namespace korvane::bench {

struct CopyOutResult {
  bool ok = false;
  double seconds = 0;
  std::size_t bytes = 0;
};

// Runs "COPY (<sql>) TO STDOUT" on `conn`; on failure prints libpq's message.
CopyOutResult CopyOut(PGconn* conn, const std::string& sql);

// A pooled connection as libpq sees it (every pooled connection is a
// pool::Connection).
PGconn* LibpqOf(pool::Lease& lease);

// A text as an SQL literal (standard-conforming strings: only quotes are doubled).
std::string SQLLiteral(const std::string& text);

// `sql` with each placeholder $n replaced by the literal of values[n-1], for
// statements that must run without parameters (COPY).
std::string InlineParameters(std::string sql, const std::vector<std::string>& values);

}  // namespace korvane::bench
