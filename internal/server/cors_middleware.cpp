// CORS: which origins may read answers, and the preflight answer. A preflight
// (OPTIONS) is answered here on any path without reaching the router or the API-key
// check, since browsers send it without credentials. The headers are also set on
// the way in, so that the recovery's 500 for a fault below carries them.
#include <optional>

#include "internal/server/middleware.hpp"

namespace korvane::server {
namespace {

// The CORS headers of this request's answers.
handlers::Headers corsHeaders(const CORSRules& rules, const Request& r) {
  handlers::Headers h;
  if (rules.allow_all) {
    h.SetStatic("Access-Control-Allow-Origin", "*");
  } else {
    const std::string_view origin = r.Header("Origin");
    if (!origin.empty() && rules.origins.contains(origin)) {
      h.Set("Access-Control-Allow-Origin", origin);
      h.SetStatic("Access-Control-Allow-Credentials", "true");
    }
    // The answer depends on the Origin sent, so shared caches must key on it.
    h.AddStatic("Vary", "Origin");
  }
  h.SetStatic("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS");
  h.SetStatic("Access-Control-Allow-Headers", "Content-Type, Authorization, X-API-Key, X-Request-ID");
  h.SetStatic("Access-Control-Max-Age", "86400");
  return h;
}

void setCORSHeaders(const handlers::Headers& cors, Response& res) {
  for (const auto& field : cors.All()) {
    if (field.first == "Vary") {
      res.headers.Add(field);
    } else {
      res.headers.Set(field);
    }
  }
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
  // With any origin allowed the headers are the same for every request: made once.
  std::optional<handlers::Headers> fixed;
  if (rules.allow_all) {
    fixed = corsHeaders(rules, Request{});
  }
  return [rules, fixed = std::move(fixed), next = std::move(next)](Request& r) {
    std::optional<handlers::Headers> own;
    const handlers::Headers& cors = fixed ? *fixed : own.emplace(corsHeaders(rules, r));
    if (r.method == "OPTIONS") {
      Response res;
      res.status = 204;
      setCORSHeaders(cors, res);
      return res;
    }
    // Set on the way in as well, for an answer made above us for a fault below.
    if (fixed) {
      r.fixed_response_headers.push_back(&*fixed);
    } else {
      for (const auto& field : cors.All()) {
        r.response_headers.Add(field);
      }
    }
    Response res = next(r);
    setCORSHeaders(cors, res);
    return res;
  };
}

}  // namespace korvane::server
