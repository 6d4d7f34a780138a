/*
 * Repeats each logging call to every logger in list order with the same arguments, so all their
 * records share one correlation id. Each status is discarded and a default one is returned, which
 * means callers cannot learn from it that a logger failed. An empty list makes the calls do
 * nothing.
 */
#include "internal/backend/multi_api_logger.hpp"

namespace korvane::backend {

core::Status MultiAPILogger::LogRequest(core::Context& ctx, const CorrelationID& id, std::string_view backend,
                                        std::string_view api_name, const HTTPRequest& req, std::string_view body) {
  for (APILogger& l : loggers_) {
    (void)l.LogRequest(ctx, id, backend, api_name, req, body);
  }
  return {};
}

core::Status MultiAPILogger::LogResponse(core::Context& ctx, const CorrelationID& id, int status,
                                         const Headers& headers, std::string_view body, core::Duration duration,
                                         const core::Error* call_error) {
  for (APILogger& l : loggers_) {
    (void)l.LogResponse(ctx, id, status, headers, body, duration, call_error);
  }
  return {};
}

core::Status MultiAPILogger::SetParseResult(core::Context& ctx, const CorrelationID& id, bool success,
                                            const std::vector<ParseEntry>& warnings,
                                            const std::vector<ParseEntry>& errors) {
  for (APILogger& l : loggers_) {
    (void)l.SetParseResult(ctx, id, success, warnings, errors);
  }
  return {};
}

// Moves the list of references, not the loggers, so ownership stays where it was.
std::unique_ptr<MultiAPILogger> NewMultiAPILogger(std::vector<std::reference_wrapper<APILogger>> loggers) {
  return std::make_unique<MultiAPILogger>(std::move(loggers));
}

}  // namespace korvane::backend
