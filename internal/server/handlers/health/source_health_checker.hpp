#pragma once
// Checks of the data sources fed from outside the request path: the lookup queue
// that the address worker drains, and Ability quotes that wait for Telia's webhook.
// Each stalls silently when its outside half breaks; these checks make it visible.

#include <map>
#include <string>

#include "internal/core/context.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/storage/pool/pool.hpp"

namespace korvane::handlers {

struct BackendInfo {
  std::string Status;   // "healthy" or "unhealthy"
  std::string Message;  // left out when empty
};

void WriteJSON(core::JSONWriter& w, const BackendInfo& v);

class SourceHealthChecker {
 public:
  // Borrows the pool.
  explicit SourceHealthChecker(pool::Pool& db) : db_(db) {}

  // "af34_refresh" and "ability_webhook", each healthy or unhealthy with its reason.
  // Blocks on two statements under `ctx`.
  std::map<std::string, BackendInfo> Check(const core::Context& ctx);

 private:
  BackendInfo checkAF34Refresh(const core::Context& ctx);
  BackendInfo checkAbilityWebhook(const core::Context& ctx);

  pool::Pool& db_;
};

}  // namespace korvane::handlers
