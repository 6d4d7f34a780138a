#include "internal/strandel/database.hpp"

#include "internal/core/context.hpp"

namespace korvane::strandel {

core::Result<std::unique_ptr<pool::Pool>> openDatabase(const std::string& dsn) {
  auto db = pool::Pool::Open(pool::Settings{.connection_string = dsn});
  if (!db) {
    return core::Fail(core::Wrap(std::move(db.error()), "open db"));
  }
  if (auto st = (*db)->Ping(core::Context::Background()); !st) {
    return core::Fail(core::Wrap(std::move(st.error()), "ping db"));
  }
  return std::move(*db);
}

}  // namespace korvane::strandel
