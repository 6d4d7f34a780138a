/*
 * Turns answers into wire bytes appended to a caller's string, with no socket involved. A whole
 * answer first tries the quick head writer; a head it refuses, and the head of a stream, goes
 * through Beast's serializer. The body is appended after the head, while chunk size lines and
 * complete refusals are formed separately.
 */
#include "internal/server/answer_writer.hpp"

#include <charconv>

#include <fmt/format.h>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http.hpp>

#include "internal/server/answer_head.hpp"

namespace korvane::server::detail {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

bool statusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

// Heads the quick writer leaves (unusual statuses, framing fields of the
// handler's own, very large fields, streams) go through Beast's serializer.
void appendHeadByBeast(std::string& out, const handlers::Response& answer, unsigned version, bool keep_alive,
                       BodyForm form) {
  http::response<http::empty_body> res;
  res.version(version);
  res.result(static_cast<unsigned>(answer.status));
  for (const auto& [name, value] : answer.headers.All()) {
    const std::string_view n = name;
    const std::string_view v = value;
    // Inserted rather than set, so repeated fields such as two Set-Cookie lines both survive.
    res.insert(beast::string_view(n.data(), n.size()), beast::string_view(v.data(), v.size()));
  }
  res.keep_alive(keep_alive);
  // Runs after the handler's fields, so the framing chosen here replaces a Content-Length of the
  // handler's own.
  if (form == BodyForm::Chunked) {
    res.chunked(true);
  } else if (form == BodyForm::Whole && statusHasBody(answer.status)) {
    res.content_length(answer.body.size());
  }
  http::response_serializer<http::empty_body> sr{res};
  sr.split(true);
  beast::error_code ec;
  while (!sr.is_header_done()) {
    std::size_t taken = 0;
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (const auto b : beast::buffers_range_ref(buffers)) {
        out.append(static_cast<const char*>(b.data()), b.size());
        taken += b.size();
      }
    });
    if (ec) {
      return;
    }
    // Drops exactly the bytes just appended; otherwise `next` would offer them again and the loop
    // would not end.
    sr.consume(taken);
  }
}

}  // namespace

void AppendHead(std::string& out, const handlers::Response& answer, unsigned version, bool keep_alive, BodyForm form) {
  // A refusal leaves `out` unchanged, so the fallback appends from the same point.
  if (form == BodyForm::Whole && AppendAnswerHead(out, answer, version, keep_alive)) {
    return;
  }
  appendHeadByBeast(out, answer, version, keep_alive, form);
}

void AppendWhole(std::string& out, const handlers::Response& answer, unsigned version, bool keep_alive,
                 bool head_only) {
  const bool body = !head_only && statusHasBody(answer.status);
  out.reserve(out.size() + 512 + (body ? answer.body.size() : 0));
  // An answer to HEAD still gets the Content-Length of the body it leaves out.
  AppendHead(out, answer, version, keep_alive, BodyForm::Whole);
  if (body) {
    out.append(answer.body);
  }
}

std::string_view ChunkSizeLine(std::size_t size, std::array<char, 20>& buf) {
  // A 64-bit size needs at most 16 hex digits, so the 18 offered suffice and two bytes remain for
  // CRLF: 6699 gives "1a2b\r\n". The returned view points into `buf`, which must outlive it.
  char* end = std::to_chars(buf.data(), buf.data() + buf.size() - 2, size, 16).ptr;
  *end++ = '\r';
  *end++ = '\n';
  return {buf.data(), static_cast<std::size_t>(end - buf.data())};
}

std::string RefusalAnswer(int status) {
  const std::string_view reason = status == 431   ? "Request Header Fields Too Large"
                                  : status == 501 ? "Not Implemented"
                                                  : "Bad Request";
  // The extra byte is the newline after the reason: "Bad Request" is 11 characters, sent as
  // Content-Length 12.
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n{}\n",
      status, reason, reason.size() + 1, reason);
}

}  // namespace korvane::server::detail
