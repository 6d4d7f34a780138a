#pragma once
// Parameter values on their way to libpq, which takes each one as a C string: a NUL
// byte inside a value ends it there without a word, so "ab\0cd" would be stored as
// "ab" and a predicate on "42\0x" would match row 42. Every caller that sends
// parameters checks them here first and refuses such a value before anything is
// sent. Byte strings travel as hex text and never hold a NUL.

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "internal/core/error.hpp"

namespace korvane::pool {

// Identity of a refused parameter value.
inline constexpr core::ErrorCode kNULByte{"value holds a NUL byte"};

// The position of the first value holding a NUL byte, or nullopt when none does
// (NULL values never do).
std::optional<std::size_t> FindNUL(std::span<const std::string> values);
std::optional<std::size_t> FindNUL(std::span<const std::optional<std::string>> values);

// Fails with kNULByte, "parameter $<n> holds a NUL byte", for the first such value.
[[nodiscard]] core::Status CheckParameters(std::span<const std::string> values);

}  // namespace korvane::pool
