#pragma once
// Fans each logger call out to several loggers, in order, in the caller's task.
// Their errors are dropped: one failing logger neither stops the next nor reaches
// the caller.

#include <functional>
#include <memory>
#include <vector>

#include "internal/backend/api_logger.hpp"

namespace korvane::backend {

class MultiAPILogger final : public APILogger {
 public:
  // Borrows the loggers; each must outlive this one.
  explicit MultiAPILogger(std::vector<std::reference_wrapper<APILogger>> loggers) : loggers_(std::move(loggers)) {}

  core::Status LogRequest(core::Context& ctx, const CorrelationID& id, std::string_view backend,
                          std::string_view api_name, const HTTPRequest& req, std::string_view body) override;
  core::Status LogResponse(core::Context& ctx, const CorrelationID& id, int status, const Headers& headers,
                           std::string_view body, core::Duration duration, const core::Error* call_error) override;
  core::Status SetParseResult(core::Context& ctx, const CorrelationID& id, bool success,
                              const std::vector<ParseEntry>& warnings, const std::vector<ParseEntry>& errors) override;

 private:
  std::vector<std::reference_wrapper<APILogger>> loggers_;
};

std::unique_ptr<MultiAPILogger> NewMultiAPILogger(std::vector<std::reference_wrapper<APILogger>> loggers);

}  // namespace korvane::backend
