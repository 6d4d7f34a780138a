/*
 * Looks through parameter values in order and turns the first one holding a NUL byte into an error
 * naming its placeholder.
 */
#include "internal/storage/pool/parameters.hpp"

#include <string_view>

#include <fmt/format.h>

namespace korvane::pool {
namespace {

bool holdsNUL(std::string_view value) { return value.find('\0') != std::string_view::npos; }

}  // namespace

std::optional<std::size_t> FindNUL(std::span<const std::string> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (holdsNUL(values[i])) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> FindNUL(std::span<const std::optional<std::string>> values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] && holdsNUL(*values[i])) {
      return i;
    }
  }
  return std::nullopt;
}

core::Status CheckParameters(std::span<const std::string> values) {
  if (const auto at = FindNUL(values)) {
    // FindNUL counts from 0 but SQL placeholders start at $1, so a hit at index 2 is reported as
    // "parameter $3".
    return core::Fail(core::Error(kNULByte, fmt::format("parameter ${} holds a NUL byte", *at + 1)));
  }
  return {};
}

}  // namespace korvane::pool
