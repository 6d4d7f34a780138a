/*
 * Builds a complete plain-text Response, reserving one byte beyond the message so that the closing
 * line feed needs no second allocation.
 */
#include "internal/server/handlers/response.hpp"

namespace korvane::handlers {

Response PlainText(int status, std::string_view message) {
  Response res;
  res.status = status;
  res.headers.SetStatic("Content-Type", "text/plain; charset=utf-8");
  res.headers.SetStatic("X-Content-Type-Options", "nosniff");
  res.body.reserve(message.size() + 1);
  res.body.append(message);
  res.body.push_back('\n');
  return res;
}

}  // namespace korvane::handlers
