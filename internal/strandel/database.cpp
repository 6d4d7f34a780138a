#include "internal/strandel/database.hpp"

#include <chrono>

#include "internal/core/context.hpp"

namespace korvane::strandel {
namespace {

// A server that accepts the connection and then says nothing must not hold the
// program for ever.
constexpr auto kPingTimeout = std::chrono::seconds(15);

}  // namespace

core::Result<std::unique_ptr<pool::Pool>> openDatabase(const std::string& dsn) {
  auto db = pool::Pool::Open(pool::Settings{.connection_string = dsn});
  if (!db) {
    return core::Fail(core::Wrap(std::move(db.error()), "open db"));
  }
  if (auto st = (*db)->PingWithin(core::Context::Background(), kPingTimeout); !st) {
    return core::Fail(core::Wrap(std::move(st.error()), "ping db"));
  }
  return std::move(*db);
}

}  // namespace korvane::strandel
