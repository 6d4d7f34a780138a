#pragma once
// The report a parser of a supplier reply fills: the parsed value, and the
// warnings and errors it met on the way, each with where in the reply, what, the
// offending value and a short problem class ("parse_failed", "unexpected_nil",
// "soft_error"). A ParseResult belongs to the task that fills it.

#include <string>
#include <string_view>
#include <vector>

#include "internal/core/json_writer.hpp"

namespace korvane::backend {

// JSON keys: "path", "message", "value" (left out when empty), "type" (left out
// when empty).
struct ParseWarning {
  std::string Path;
  std::string Message;
  std::string Value;
  std::string Type;

  bool operator==(const ParseWarning&) const = default;
};

struct ParseError {
  std::string Path;
  std::string Message;
  std::string Value;
  std::string Type;

  bool operator==(const ParseError&) const = default;
};

// A text of more than 200 bytes becomes its first 200 bytes and "..."; shorter
// texts stay as they are. The cut counts bytes and may split a character.
std::string truncateValue(std::string_view text);

template <typename T>
struct ParseResult {
  T Data{};
  std::vector<ParseWarning> Warnings;
  std::vector<ParseError> Errors;

  void AddWarning(std::string path, std::string message) {
    Warnings.push_back({std::move(path), std::move(message), {}, {}});
  }
  void AddError(std::string path, std::string message) {
    Errors.push_back({std::move(path), std::move(message), {}, {}});
  }
  void AddWarningTyped(std::string path, std::string message, std::string_view value, std::string type) {
    Warnings.push_back({std::move(path), std::move(message), truncateValue(value), std::move(type)});
  }
  void AddErrorTyped(std::string path, std::string message, std::string_view value, std::string type) {
    Errors.push_back({std::move(path), std::move(message), truncateValue(value), std::move(type)});
  }
  bool HasErrors() const { return !Errors.empty(); }
};

// Data at its zero value; no warnings, no errors.
template <typename T>
ParseResult<T> NewParseResult() {
  return ParseResult<T>{};
}

// One entry as a JSON object with the keys above.
void WriteJSON(core::JSONWriter& out, const ParseWarning& warning);
void WriteJSON(core::JSONWriter& out, const ParseError& error);

}  // namespace korvane::backend
