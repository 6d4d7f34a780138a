// The listener's own answer head against Beast's serializer: the same bytes for
// every answer it takes, and a refusal (left to Beast) for those it does not.
#include "internal/server/answer_head.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>

namespace korvane::server::detail {
namespace {

namespace http = boost::beast::http;
using handlers::Response;

// What the listener sent before: the answer through Beast's message and serializer.
std::string beastHead(const Response& answer, unsigned version, bool keep_alive) {
  http::response<http::string_body> res;
  res.version(version);
  res.result(static_cast<unsigned>(answer.status));
  for (const auto& [name, value] : answer.headers.All()) {
    // insert keeps earlier fields of the same name, compared without case, and puts the new one
    // after the last of them; set would replace them.
    res.insert(std::string(name), std::string(value));
  }
  // Needs the version set first. For 1.1 only closing adds a Connection field ("close"); for 1.0
  // only keep-alive does.
  res.keep_alive(keep_alive);
  res.body() = answer.body;
  // Has to follow the body, whose size it writes as Content-Length: 4 for "pong", 0 for an empty
  // 404.
  res.prepare_payload();
  http::response_serializer<http::string_body> sr{res};
  // Makes the serializer hand out the header apart from the body, so the loop can stop with the
  // head alone.
  sr.split(true);
  std::string out;
  boost::beast::error_code ec;
  while (!sr.is_header_done()) {
    sr.next(ec, [&](boost::beast::error_code&, const auto& buffers) {
      out += boost::beast::buffers_to_string(buffers);
      // Without consuming what was copied, next would offer the same bytes again and the header
      // would never be done.
      sr.consume(boost::beast::buffer_bytes(buffers));
    });
    if (ec) break;
  }
  return out;
}

Response answer(int status, std::vector<std::pair<std::string, std::string>> fields, std::string body) {
  Response r;
  r.status = status;
  for (auto& [name, value] : fields) r.headers.Add(name, value);
  r.body = std::move(body);
  return r;
}

TEST(AnswerHeadTest, SameBytesAsBeast) {
  const std::vector<std::pair<std::string, std::string>> chain = {
      {"Content-Type", "application/json"},
      {"X-Content-Type-Options", "nosniff"},
      {"Vary", "Origin"},
      {"Access-Control-Allow-Origin", "https://a.example"},
      {"vary", "Accept-Encoding"},
      {"X-Request-ID", "0b6c"},
  };
  struct Case {
    const char* name;
    Response answer;
    unsigned version;
    bool keep_alive;
  };
  // Versions are major times ten plus minor, so 11 is HTTP/1.1. Inserted in the order listed, the
  // fields A1, B2, a3, C4, A5, b6 come out of Beast as A1, a3, A5, B2, b6, C4. Trimming touches
  // only the ends of a value: " \tv a l\t " becomes "v a l".
  const Case cases[] = {
      {"plain 200, keep-alive", answer(200, {{"Content-Type", "text/plain"}}, "pong"), 11, true},
      {"closing", answer(200, {{"Content-Type", "text/plain"}}, "pong"), 11, false},
      {"HTTP/1.0 keep-alive", answer(200, {{"Content-Type", "text/plain"}}, "pong"), 10, true},
      {"HTTP/1.0 closing", answer(200, {}, "pong"), 10, false},
      {"fields of one name kept together", answer(200, chain, "{}"), 11, true},
      {"three of a name among others",
       answer(429, {{"A", "1"}, {"B", "2"}, {"a", "3"}, {"C", "4"}, {"A", "5"}, {"b", "6"}}, "x"), 11, true},
      {"values trimmed", answer(500, {{"X-Pad", " \tv a l\t "}, {"X-Empty", "  "}}, "e"), 11, true},
      {"empty body", answer(404, {}, ""), 11, true},
      {"unknown status", answer(299, {}, "?"), 11, true},
      {"503 without a body", answer(503, {}, ""), 11, false},
      {"large body", answer(200, {{"Content-Type", "text/csv"}}, std::string(100'000, 'a')), 11, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The text already in the buffer must survive, which shows that the head is appended and does
    // not overwrite.
    std::string got = "kept|";
    ASSERT_TRUE(AppendAnswerHead(got, c.answer, c.version, c.keep_alive));
    EXPECT_EQ(got, "kept|" + beastHead(c.answer, c.version, c.keep_alive));
  }
}

// A refusal must return false and leave the buffer untouched, so that the caller can still write
// the whole answer through Beast.
TEST(AnswerHeadTest, LeavesToBeastWhatItDoesNotHandle) {
  struct Case {
    const char* name;
    Response answer;
  };
  // Connection, Content-Length and Transfer-Encoding are fields that Beast's keep_alive and
  // prepare_payload manage themselves; the lower-case row shows that the name is matched without
  // case. The big value has 65,534 bytes, which with its line end makes 65,536, and 65 fields are
  // one past the limit.
  const Case cases[] = {
      {"204", answer(204, {}, "")},
      {"304", answer(304, {}, "")},
      {"1xx", answer(101, {}, "")},
      {"over 599", answer(600, {}, "")},
      {"own Connection", answer(200, {{"connection", "close"}}, "")},
      {"own Content-Length", answer(200, {{"Content-Length", "3"}}, "abc")},
      {"own Transfer-Encoding", answer(200, {{"Transfer-Encoding", "gzip"}}, "abc")},
      {"value of 64 KiB", answer(200, {{"X-Big", std::string(65'534, 'v')}}, "")},
      {"over 64 fields", answer(200, std::vector<std::pair<std::string, std::string>>(65, {"X-A", "1"}), "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = "kept";
    EXPECT_FALSE(AppendAnswerHead(out, c.answer, 11, true));
    EXPECT_EQ(out, "kept");
  }
}

}  // namespace
}  // namespace korvane::server::detail
