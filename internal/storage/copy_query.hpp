#pragma once
// CopyQuery: the rows of one SELECT with numbered parameters, read through
// COPY (statement) TO STDOUT as the server sends them.
//
// COPY streams without a round trip per batch and, unlike a cursor, lets the server
// use parallel workers, so a large export reads about as fast as the server writes.
// COPY takes no parameters: the statement reads its values from transaction-local
// settings filled by one parameterised set_config (query_exec.hpp), so caller text
// never enters a statement's text. The query holds one borrowed connection and a
// read-only transaction on it from Open until Close; memory holds one line.
//
// Used by the streamed exports of this module and by handlers that stream a table
// of their own. One thread at a time.

#include <memory>
#include <optional>
#include <string>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/storage/copy_text.hpp"
#include "internal/storage/pool/pool.hpp"
#include "internal/storage/query_exec.hpp"

namespace korvane::storage {

// Identity of a line of COPY output that does not decode (a scan failure, not a
// failure to read).
inline constexpr core::ErrorCode kMalformedCopyLine{"malformed COPY line"};

class CopyQuery {
 public:
  // Refuses a parameter holding a NUL byte, borrows a connection under `ctx`
  // (whose end also cancels the statement), starts the COPY and waits for its
  // first row or its end, so that the statement's own failure is returned here
  // and not from Next. Errors are the pool's or the server's, unwrapped.
  [[nodiscard]] static core::Result<std::unique_ptr<CopyQuery>> Open(pool::Pool& db, const core::Context& ctx,
                                                                     const std::string& sql,
                                                                     const detail::SQLParams& params);
  ~CopyQuery();
  CopyQuery(const CopyQuery&) = delete;
  CopyQuery& operator=(const CopyQuery&) = delete;

  // The next row, valid until the following call; nullptr after the last row.
  // Errors: kMalformedCopyLine for a line that does not decode (later rows may
  // still be read), or the failure to read (the connection lost, the statement
  // cancelled), after which there is nothing more.
  [[nodiscard]] core::Result<const detail::CopyLine*> Next();

  // Ends the query; called by the destructor. When rows are still coming, the
  // server is told to stop, and the connection, which was sent a cancel request
  // outside the pool's own, is not reused.
  void Close();

 private:
  struct State;
  explicit CopyQuery(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace korvane::storage
