#pragma once
// Module-internal: how the operations run their statements. A Session runs
// statements inside one open transaction; an Executor hands a session to a piece
// of work: the client's executor begins a transaction of its own around each piece
// and commits it when the work succeeds, a transaction's executor runs every piece
// in the caller's open transaction.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/core/time_format.hpp"
#include "internal/ent/sql.hpp"

namespace korvane::ent::detail {

struct Rows {
  std::vector<std::vector<std::optional<std::string>>> rows;  // nullopt is NULL
  std::int64_t affected = 0;
};

class Session {
 public:
  virtual ~Session() = default;
  // A database failure comes back as the constraint error (class 23 states) or as
  // an error with the database's text.
  [[nodiscard]] virtual core::Result<Rows> Exec(const Statement& statement) = 0;
};

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs `work` atomically: all its statements take effect, or none do.
  [[nodiscard]] virtual core::Status Atomic(core::Context& ctx, const std::function<core::Status(Session&)>& work) = 0;
  // The time that creation and update defaults take.
  virtual core::TimePoint Now() = 0;
};

}  // namespace korvane::ent::detail
