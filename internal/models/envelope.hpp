#pragma once
// The two envelopes that wrap every JSON answer of the HTTP API, and their
// constructors.

#include <cstdint>
#include <optional>
#include <string>

#include "internal/models/raw_json.hpp"

namespace korvane::models {

// Paging facts of a list answer.
struct Meta {
  std::int64_t Total = 0;
  std::int64_t Page = 0;
  std::int64_t PageSize = 0;
  std::int64_t TotalPages = 0;
  std::string Backend;

  bool operator==(const Meta&) const = default;
};

struct SuccessResponse {
  bool Success = false;
  // Any JSON value; written as null when empty.
  RawJSON Data;
  std::optional<models::Meta> Meta;
  // Any JSON value; written as null when empty, so the key is always present.
  RawJSON Errors;

  bool operator==(const SuccessResponse&) const = default;
};

// The error carried by an ErrorResponse.
struct Error {
  std::string Code;
  std::string Message;
  std::string Backend;
  std::string Field;

  bool operator==(const Error&) const = default;
};

struct ErrorResponse {
  bool Success = false;
  std::optional<models::Error> Error;

  bool operator==(const ErrorResponse&) const = default;
};

// Success true and the given data (already encoded); no meta, no errors. List
// answers set Meta on the result afterwards. To wrap a record, pass ToJSON(record)
// (json.hpp).
SuccessResponse NewSuccessResponse(RawJSON data);

// Success false with an error of this code and message. The handlers' generic
// error answer uses the code "API_ERROR".
ErrorResponse NewErrorResponse(std::string code, std::string message);

}  // namespace korvane::models
