/*
 * Builds the two answer envelopes, moving the caller's values into them.
 */
#include "internal/models/envelope.hpp"

#include <utility>

namespace korvane::models {

SuccessResponse NewSuccessResponse(RawJSON data) {
  SuccessResponse r;
  r.Success = true;
  // Meta stays unset and Errors empty, which is written as null.
  r.Data = std::move(data);
  return r;
}

ErrorResponse NewErrorResponse(std::string code, std::string message) {
  ErrorResponse r;
  r.Success = false;
  r.Error = models::Error{.Code = std::move(code), .Message = std::move(message), .Backend = {}, .Field = {}};
  return r;
}

}  // namespace korvane::models
