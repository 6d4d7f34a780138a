/*
 * Fills the caller's Response in place. The JSON bodies go through respondJSONWith, which encodes
 * into a writer of its own and replaces the body only afterwards. Supplier errors get their status
 * and public code from a table; that lookup only returns the pair, and sending it is left to the
 * caller. The conditional-GET check sets a header even when it returns false, so it must run on
 * the same Response that then carries the full answer.
 */
#include "internal/server/handlers/respond.hpp"

#include <exception>

#include "internal/backend/backend_error.hpp"
#include "internal/core/text.hpp"
#include "internal/logging/logging.hpp"
#include "internal/models/envelope.hpp"
#include "internal/models/json.hpp"
#include "internal/server/handlers/http_date.hpp"

namespace korvane::handlers {
namespace {

// BulkPage writes the same number out as its default page_size, so a change here needs one there
// too.
constexpr std::int64_t kMaxBulkPageSize = 10000;

struct Mapping {
  std::string_view code;
  int status;
  std::string_view public_code;
};
// Codes are compared exactly and each occurs once, so the order of rows does not matter. A
// supplier's RATE_LIMIT, for example, goes out as 429 with RATE_LIMIT_EXCEEDED.
constexpr Mapping kMappings[] = {
    {"TIMEOUT", 504, "TIMEOUT"},
    {"NOT_FOUND", 404, "NOT_FOUND"},
    {"RATE_LIMIT", 429, "RATE_LIMIT_EXCEEDED"},
    {"UNAUTHORIZED", 401, "AUTHENTICATION_REQUIRED"},
    {"BACKEND_ERROR", 502, "BACKEND_ERROR"},
    {"VALIDATION_ERROR", 400, "VALIDATION_ERROR"},
};

// The supplier error `err` itself carries; nullptr when it carries none, or only one
// that a cause of it carries (the error then merely wraps a supplier error).
const backend::BackendError* ownBackendError(const core::Error& err) {
  const auto* own = err.As<backend::BackendError>();
  const auto* inner = err.Cause() != nullptr ? err.Cause()->As<backend::BackendError>() : nullptr;
  // When a cause supplies the match, both lookups end at the same object and the pointers are
  // equal. Two null pointers are equal as well, so an error without any supplier error also gives
  // nullptr.
  return own != inner ? own : nullptr;
}

}  // namespace

void respondJSONWith(Response& w, int status, const std::function<void(core::JSONWriter&)>& write) {
  w.headers.Set("Content-Type", "application/json");
  w.status = status;
  core::JSONWriter out;
  try {
    write(out);
  } catch (const std::exception& e) {
    // The exception stops here and the status is already set, so the client gets that status with
    // the partial body.
    logging::WithField("error", e.what()).WithField("status", status).Error("Failed to encode JSON response");
  }
  w.body = out.Take();
  w.body.push_back('\n');
}

void respondError(Response& w, int status, std::string_view message) {
  respondJSON(w, status, models::NewErrorResponse("API_ERROR", std::string(message)));
}

void WriteJSON(core::JSONWriter& w, const ErrorDetail& v) {
  w.BeginObject().Field("code", v.Code).Field("message", v.Message);
  if (!v.Backend.empty()) {
    w.Field("backend", v.Backend);
  }
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const ErrorResponse& v) {
  w.BeginObject().Field("success", v.Success).Key("error");
  WriteJSON(w, v.Error);
  w.EndObject();
}

std::pair<int, ErrorResponse> MapErrorToResponse(const core::Error& err) {
  const backend::BackendError* be = ownBackendError(err);
  if (!be) {
    return {500, ErrorResponse{false, {"INTERNAL_ERROR", "An internal error occurred", ""}}};
  }
  for (const Mapping& m : kMappings) {
    if (be->Code == m.code) {
      return {m.status, ErrorResponse{false, {std::string(m.public_code), be->Message, be->Backend}}};
    }
  }
  // A supplier code outside the table still passes on the supplier's message and backend, unlike
  // the 500 above, which hides the error's text.
  return {500, ErrorResponse{false, {"INTERNAL_ERROR", be->Message, be->Backend}}};
}

bool checkNotModified(Response& w, const Request& r, std::chrono::system_clock::time_point last_modified) {
  // HTTP dates carry whole seconds. Without the floor, a time of 12:00:00.7 would be sent as
  // 12:00:00 and then compare as newer than the client's echo of it, so the 304 would not come.
  const HTTPTime modified = std::chrono::floor<std::chrono::seconds>(last_modified);
  w.headers.Set("Last-Modified", FormatHTTPDate(modified));
  const std::string_view since = r.Header("If-Modified-Since");
  if (since.empty()) {
    return false;
  }
  const auto parsed = ParseHTTPDate(since);
  if (!parsed || modified > *parsed) {
    return false;
  }
  w.status = 304;
  w.body.clear();
  return true;
}

BulkPage parseBulkPagination(const Request& r) {
  BulkPage p;
  if (auto page = core::ParseInt64(r.Query("page")); page && *page > 0) {
    p.page = *page;
  }
  if (auto size = core::ParseInt64(r.Query("page_size")); size && *size > 0) {
    // A page_size of 25000 becomes 10000, while 0 or -5 never gets here and keeps the default.
    p.page_size = std::min(*size, kMaxBulkPageSize);
  }
  return p;
}

}  // namespace korvane::handlers
