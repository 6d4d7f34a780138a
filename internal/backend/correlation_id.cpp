/*
 * Draws 16 random bytes, marks them as a version 4 UUID and prints them in the usual hyphenated
 * form.
 */
#include "internal/backend/correlation_id.hpp"

#include <sys/random.h>

#include <string_view>

#include "internal/core/text.hpp"

namespace korvane::backend {

std::string CorrelationID::String() const {
  const std::string hex = core::HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The 32 hex digits are cut into groups of 8, 4, 4, 4 and 12.
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

CorrelationID NewCorrelationID() {
  CorrelationID id;
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so each round asks only for
  // the rest.
  while (filled < id.bytes.size()) {
    const ssize_t n = getrandom(id.bytes.data() + filled, id.bytes.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    }
  }
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

}  // namespace korvane::backend
