#pragma once
// The answer a handler gives: status, header fields and either a body held whole or
// a stream that writes the body as it is produced (the exports). The HTTP server
// adapter puts it on the wire after the chain returns.

#include <functional>
#include <string>
#include <string_view>

#include "internal/server/handlers/request.hpp"

namespace korvane::handlers {

struct Response {
  // Receives one piece of a streamed body; false once the client is gone, after
  // which the stream should stop.
  using Writer = std::function<bool(std::string_view chunk)>;
  // Writes a streamed body; runs on the request's task after the headers went out.
  // Returns whether the body is complete. False (a failure after the status went
  // out) ends the transfer without its final chunk and closes the connection, so
  // the client can tell a cut body from a whole one.
  using Stream = std::function<bool(const Writer& write)>;

  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body comes from here and `body` is ignored. The status and header
  // fields are sent before it runs, so a failure inside can only cut the body.
  Stream stream;
};

// The plain-text answer of the server's own refusals (404, 405, 429, 500, readiness):
// Content-Type "text/plain; charset=utf-8", X-Content-Type-Options "nosniff", the
// message and a line feed.
Response PlainText(int status, std::string_view message);

}  // namespace korvane::handlers
