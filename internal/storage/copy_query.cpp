#include "internal/storage/copy_query.hpp"

#include <exception>

#include <pqxx/prepared_statement>
#include <pqxx/stream_from>
#include <pqxx/transaction>

#include "internal/storage/pool/parameters.hpp"

namespace korvane::storage {

// Declared in the order they are set up, so they end in reverse.
struct CopyQuery::State {
  std::optional<pool::Lease> lease;
  std::optional<pqxx::read_transaction> tx;
  std::optional<pqxx::stream_from> stream;
  std::string raw;
  detail::CopyLine line;
  bool pending = false;  // raw holds a row not handed out yet
  bool ended = false;    // the stream has ended (or failed)
};

CopyQuery::CopyQuery(std::unique_ptr<State> state) : state_(std::move(state)) {}

CopyQuery::~CopyQuery() { Close(); }

core::Result<std::unique_ptr<CopyQuery>> CopyQuery::Open(pool::Pool& db, const core::Context& ctx,
                                                         const std::string& sql, const detail::SQLParams& params) {
  if (auto st = pool::CheckParameters(params.Values()); !st) {
    return core::Fail(std::move(st.error()));
  }
  auto lease = db.Acquire(ctx);
  if (!lease) {
    return core::Fail(std::move(lease.error()));
  }
  auto state = std::make_unique<State>();
  state->lease.emplace(std::move(*lease));
  // Built before the first statement, so the destructor closes whatever was
  // started when a step fails.
  std::unique_ptr<CopyQuery> query(new CopyQuery(std::move(state)));
  State& s = *query->state_;
  const detail::SettingsForm form = detail::ParametersAsSettings(sql, params);
  try {
    s.tx.emplace(s.lease->Connection());
    if (!form.set_config.empty()) {
      s.tx->exec_params(form.set_config, pqxx::prepare::make_dynamic_params(params.Values()));
    }
    // libpqxx 6 writes the "table" into COPY ... TO STDOUT as it is given, which
    // is how a query is streamed (libpqxx 7 names this stream_from::query).
    s.stream.emplace(*s.tx, "(" + form.sql + ")");
    s.pending = s.stream->get_raw_line(s.raw);
    s.ended = !s.pending;
  } catch (const std::exception& e) {
    s.ended = true;
    return core::Fail(s.lease->Failure(e));
  }
  return query;
}

core::Result<const detail::CopyLine*> CopyQuery::Next() {
  State& s = *state_;
  if (!s.pending) {
    if (s.ended || !s.stream) {
      return nullptr;
    }
    try {
      s.pending = s.stream->get_raw_line(s.raw);
    } catch (const std::exception& e) {
      s.ended = true;
      return core::Fail(s.lease->Failure(e));
    }
    if (!s.pending) {
      s.ended = true;
      return nullptr;
    }
  }
  s.pending = false;
  if (!s.line.Parse(s.raw)) {
    return core::Fail(core::Error(kMalformedCopyLine));
  }
  return &s.line;
}

void CopyQuery::Close() {
  if (!state_ || !state_->lease) {
    return;
  }
  State& s = *state_;
  pool::Lease& lease = *s.lease;
  if (s.stream) {
    try {
      if (!s.ended) {
        lease.Connection().cancel_query();
        lease.Discard();
        while (s.stream->get_raw_line(s.raw)) {
        }
      }
      s.stream->complete();
    } catch (const std::exception& e) {
      [[maybe_unused]] auto ignored = lease.Failure(e);
      lease.Discard();
    }
    s.stream.reset();
  }
  if (s.tx) {
    try {
      // Read-only: ending it either way changes nothing.
      s.tx->abort();
    } catch (const std::exception& e) {
      [[maybe_unused]] auto ignored = lease.Failure(e);
    }
    s.tx.reset();
  }
  s.lease.reset();
}

}  // namespace korvane::storage
