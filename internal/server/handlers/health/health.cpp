/*
 * Answers the health endpoints by asking the storage, the cache, the suppliers and the optional
 * source checker at request time; no result is kept between requests. Each handler collects the
 * outcomes in a response struct, derives one overall status from them and writes it as JSON
 * through the overloads here. Error texts from suppliers pass through maskMessageURLs before they
 * reach the body.
 */
#include "internal/server/handlers/health/health.hpp"

#include "internal/config/masking.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/handlers/answer_budget.hpp"
#include "internal/server/handlers/respond.hpp"

namespace korvane::handlers {
namespace {

constexpr const char* kHealthy = "healthy";
constexpr const char* kUnhealthy = "unhealthy";

const char* serviceState(bool ok) { return ok ? kHealthy : kUnhealthy; }

bool isSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Where a URL written inside a message ends: at white space, a quote or a bracket
// that the message put around it.
bool endsURL(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '\\' || c == '<' ||
         c == '>' || c == ')' || c == '(';
}

}  // namespace

std::string maskMessageURLs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    std::size_t start = at;
    // Stopping at `done` keeps a URL from reaching back into text already written.
    while (start > done && isSchemeChar(text[start - 1])) {
      --start;
    }
    // With no scheme before it, "://" is ordinary text; it is copied later with the rest.
    if (start == at) {
      continue;
    }
    std::size_t end = at + 3;
    while (end < text.size() && !endsURL(text[end])) {
      ++end;
    }
    out.append(text.substr(done, start - done));
    out.append(config::MaskURLCredentials(text.substr(start, end - start)));
    done = end;
    // The loop adds 3 before searching, so the search resumes exactly at `end`. A second "://"
    // inside the same URL, in its query for example, was already covered by the span.
    at = end - 3;
  }
  out.append(text.substr(done));
  return out;
}

void WriteJSON(core::JSONWriter& w, const HealthResponse& v) {
  w.BeginObject().Field("status", v.Status).Key("services").BeginObject();
  for (const auto& [name, state] : v.Services) {
    w.Field(name, state);
  }
  w.EndObject();
  if (v.WarmingUp) {
    w.Field("warming_up", true);
  }
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const BackendHealthResponse& v) {
  w.BeginObject().Field("status", v.Status).Key("backends").BeginObject();
  for (const auto& [name, info] : v.Backends) {
    w.Key(name);
    WriteJSON(w, info);
  }
  w.EndObject().EndObject();
}

HealthHandler::HealthHandler(storage::Storage& storage, cache::Cache& cache, BackendHealthCheck backends)
    : storage_(storage), cache_(cache), backends_(std::move(backends)), startTime_(Clock::now()) {}

// Uses a steady clock, so setting the system time neither prolongs nor ends the grace period.
bool HealthHandler::IsWarmingUp() const { return Clock::now() - startTime_ < warmupDuration_; }

Response HealthHandler::Health(Request& r) {
  // Read before the checks, so a slow check cannot carry the request past the end of the grace
  // period.
  const bool warming_up = IsWarmingUp();
  const bool db_ok = storage_.Health(r.ctx).has_value();
  const bool cache_ok = cache_.Health(r.ctx).has_value();

  HealthResponse body;
  body.Services["database"] = serviceState(db_ok);
  body.Services["cache"] = serviceState(cache_ok);
  body.WarmingUp = warming_up;
  int status = 200;
  // With the database down, the answer is 200 "warming_up" at 10 s after the start and 503
  // "degraded" at 40 s. When both checks pass, the status is "ok" even during warm-up, though the
  // body still carries the warming_up field.
  if (db_ok && cache_ok) {
    body.Status = "ok";
  } else if (warming_up) {
    logging::WithField("database_healthy", db_ok)
        .WithField("cache_healthy", cache_ok)
        .Info("Health check during warmup period");
    body.Status = "warming_up";
  } else {
    body.Status = "degraded";
    status = 503;
  }
  Response w;
  respondJSON(w, status, body);
  return w;
}

// Stops at the first failure: the cache is not asked when the database is down.
Response HealthHandler::Ready(Request& r) {
  if (!storage_.Health(r.ctx)) {
    return PlainText(503, "Database not ready");
  }
  if (!cache_.Health(r.ctx)) {
    return PlainText(503, "Cache not ready");
  }
  Response w;
  respondJSONWith(w, 200, [](core::JSONWriter& out) { out.BeginObject().Field("status", "ready").EndObject(); });
  return w;
}

Response HealthHandler::Backends(Request& r) {
  BackendHealthResponse body;
  body.Status = "ok";
  if (backends_) {
    // The suppliers' own time-outs may reach the server's write deadline: every
    // check ends early enough that its "unhealthy" is still delivered.
    const core::Context checks = WithAnswerBudget(r.ctx);
    for (auto& [name, err] : backends_(checks)) {
      if (err) {
        // The page is open to anyone: a URL in the text (the token URL, say)
        // shows with its secret-named query parameters masked.
        body.Backends[name] = BackendInfo{kUnhealthy, maskMessageURLs(err->Message())};
        body.Status = "degraded";
      } else {
        body.Backends[name] = BackendInfo{kHealthy, ""};
      }
    }
  }
  if (sourceChecker_) {
    for (auto& [name, info] : sourceChecker_->Check(r.ctx)) {
      // Compares text, so the checker's word for unhealthy must stay equal to kUnhealthy, or a
      // failed source would leave the status "ok".
      if (info.Status == kUnhealthy) {
        body.Status = "degraded";
      }
      // A source with the same name as a supplier replaces its entry, but a "degraded" status
      // already set remains.
      body.Backends[name] = std::move(info);
    }
  }
  Response w;
  respondJSON(w, body.Status == "ok" ? 200 : 503, body);
  return w;
}

}  // namespace korvane::handlers
