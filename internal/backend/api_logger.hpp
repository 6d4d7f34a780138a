#pragma once
// The call-logger interface: the logging HTTP client reports each supplier call to
// one of these, request first, then the response (or the failure). Loggers must
// accept calls from many tasks at once; a logger's error never changes the outcome
// of the call it records.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/correlation_id.hpp"
#include "internal/backend/headers.hpp"
#include "internal/backend/http.hpp"
#include "internal/core/context.hpp"
#include "internal/core/duration.hpp"
#include "internal/core/error.hpp"

namespace korvane::backend {

// One parse warning or error as a logger stores it ("path", "message", ...).
using ParseEntry = std::map<std::string, std::string>;

class APILogger {
 public:
  virtual ~APILogger() = default;

  // The request of call `id`, with its body bytes (empty when it has none).
  [[nodiscard]] virtual core::Status LogRequest(core::Context& ctx, const CorrelationID& id, std::string_view backend,
                                                std::string_view api_name, const HTTPRequest& req,
                                                std::string_view body) = 0;
  // The end of call `id`: status 0, no headers and no body when it failed before an
  // answer; `call_error` is null for a call that was answered and read whole.
  [[nodiscard]] virtual core::Status LogResponse(core::Context& ctx, const CorrelationID& id, int status,
                                                 const Headers& headers, std::string_view body, core::Duration duration,
                                                 const core::Error* call_error) = 0;
  // What parsing the reply of call `id` found.
  [[nodiscard]] virtual core::Status SetParseResult(core::Context& ctx, const CorrelationID& id, bool success,
                                                    const std::vector<ParseEntry>& warnings,
                                                    const std::vector<ParseEntry>& errors) = 0;
};

}  // namespace korvane::backend
