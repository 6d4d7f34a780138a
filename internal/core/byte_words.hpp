#pragma once
// Scanning text eight bytes at a time: long runs of ordinary bytes (stored JSON
// documents, COPY fields, supplier answers) pass a word at a time, and only a word
// that holds a byte of interest is looked at byte by byte.

#include <cstdint>
#include <cstring>

namespace korvane::core::words {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// The eight bytes at `p`, whatever their alignment.
inline std::uint64_t Load(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Non-zero exactly when a byte of `w` equals `c` (which bytes it marks past the
// first match is not exact, so only the test against zero means anything).
constexpr std::uint64_t Holds(std::uint64_t w, unsigned char c) {
  const std::uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHighs;
}

}  // namespace korvane::core::words
