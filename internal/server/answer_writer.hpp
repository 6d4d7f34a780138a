#pragma once
// Module-internal: an answer as bytes on the wire, apart from any socket. The
// listener's connection writes what these give; keeping them here keeps the
// framing of answers (whole, chunked, or unframed for HTTP/1.0 streams) in one
// place, with Beast as the fallback for the heads the quick writer does not handle.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "internal/server/handlers/response.hpp"

namespace korvane::server::detail {

// How an answer's body is delimited.
enum class BodyForm {
  Whole,     // Content-Length of answer.body
  Chunked,   // Transfer-Encoding: chunked (HTTP/1.1 streams)
  Unframed,  // ended by closing the connection (HTTP/1.0 streams)
};

// Appends the status line, the answer's fields, the Connection field `keep_alive`
// needs for `version` and the framing field of `form`, then the empty line.
void AppendHead(std::string& out, const handlers::Response& answer, unsigned version, bool keep_alive, BodyForm form);

// Appends a whole answer: head and, unless `head_only` (an answer to HEAD) or the
// status has no body (1xx, 204, 304), the body.
void AppendWhole(std::string& out, const handlers::Response& answer, unsigned version, bool keep_alive, bool head_only);

// The line that opens a chunk of `size` bytes ("1a2b\r\n"), written into `buf`.
// The chunk's data follows it, then CRLF; a chunk of 0 bytes ends the body.
std::string_view ChunkSizeLine(std::size_t size, std::array<char, 20>& buf);

inline constexpr std::string_view kLastChunk = "0\r\n\r\n";
// Only HTTP/1.1 clients are sent it: a 1xx answer means nothing to HTTP/1.0.
inline constexpr std::string_view kContinueLine = "HTTP/1.1 100 Continue\r\n\r\n";

// The listener's own refusal of a request it could not read (400, 431, 501):
// plain text, and the connection closes after it.
std::string RefusalAnswer(int status);

}  // namespace korvane::server::detail
