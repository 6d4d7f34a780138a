// CORS: which origins may read answers, and the preflight answer. A preflight
// (OPTIONS) is answered here on any path without reaching the router or the API-key
// check, since browsers send it without credentials.
#include "internal/server/middleware.hpp"

namespace korvane::server {
namespace {

void setCORSHeaders(const CORSRules& rules, const Request& r, Response& res) {
  if (rules.allow_all) {
    res.headers.Set("Access-Control-Allow-Origin", "*");
  } else {
    const std::string_view origin = r.Header("Origin");
    if (!origin.empty() && rules.origins.contains(origin)) {
      res.headers.Set("Access-Control-Allow-Origin", origin);
      res.headers.Set("Access-Control-Allow-Credentials", "true");
    }
    // The answer depends on the Origin sent, so shared caches must key on it.
    res.headers.Add("Vary", "Origin");
  }
  res.headers.Set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  res.headers.Set("Access-Control-Allow-Headers", "Content-Type, Authorization, X-API-Key, X-Request-ID");
  res.headers.Set("Access-Control-Max-Age", "86400");
}

}  // namespace

CORSRules BuildCORSRules(const std::vector<std::string>& configured) {
  CORSRules rules;
  for (const auto& origin : configured) {
    if (origin == "*") {
      rules.allow_all = true;
      break;
    }
    rules.origins.insert(origin);
  }
  return rules;
}

Handler corsMiddleware(const CORSRules& rules, Handler next) {
  return [rules, next = std::move(next)](Request& r) {
    if (r.method == "OPTIONS") {
      Response res;
      res.status = 204;
      setCORSHeaders(rules, r, res);
      return res;
    }
    Response res = next(r);
    setCORSHeaders(rules, r, res);
    return res;
  };
}

}  // namespace korvane::server
