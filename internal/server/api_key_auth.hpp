#pragma once
// API-key authentication of the guarded routes. A request presents its key in
// X-API-Key, the `api_key` query parameter or an "Authorization: Bearer" header (the
// first non-empty source wins); the key is compared with every configured key in
// constant time. The key itself never reaches a log line.
//
// One instance guards every route it wraps, from any number of threads.

#include <map>
#include <shared_mutex>
#include <string>

#include "internal/server/handler.hpp"

namespace korvane::server {

class APIKeyAuth {
 public:
  // `keys`: accepted key to client name. With `enabled` false every request passes.
  APIKeyAuth(std::map<std::string, std::string> keys, bool enabled);

  // The check, then `next` with the client's name on the request.
  Handler Middleware(Handler next) const;

 private:
  Response check(Request& r, const Handler& next) const;
  static Response writeError(int status, std::string_view code, std::string_view message);

  // keysMu_ guards keys_, which is only read after construction.
  mutable std::shared_mutex keysMu_;
  std::map<std::string, std::string> keys_;
  bool enabled_;
};

// Equal length and equal bytes, in time that depends only on the length.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace korvane::server
