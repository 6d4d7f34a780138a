/*
 * Parses outside text in one pass: the text is mended first, then nlohmann's parser runs with a
 * callback that watches the depth, and an exception from the library or the depth check becomes an
 * error result.
 */
#include "internal/server/handlers/bounded_json.hpp"

#include <exception>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "internal/core/json_compact.hpp"
#include "internal/core/json_input.hpp"

namespace korvane::handlers {

core::Result<nlohmann::json> parseBoundedJSON(std::string_view text) {
  try {
    return nlohmann::json::parse(core::MendJSONText(text).Text(),
                                 [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                                   // Throwing ends the parse at once; returning false would merely
                                   // drop the value and read on.
                                   if (depth > core::kMaxJSONDepth) {
                                     throw std::runtime_error("nested too deeply");
                                   }
                                   return true;
                                 });
  } catch (const std::exception& e) {
    return core::Fail(core::Error(e.what()));
  }
}

}  // namespace korvane::handlers
