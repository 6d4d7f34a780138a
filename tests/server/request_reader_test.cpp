// The request reader on bytes alone: every row of the framing table, given whole,
// a byte at a time and in odd-sized pieces, must come out the same.
#include "internal/server/request_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/server/framing_cases.hpp"

namespace korvane::server::detail {
namespace {

using testing::FramingCase;
using testing::FramingCases;

// What a reader made of some bytes.
struct Outcome {
  // -1: still waiting for more when the bytes ran out; 0: a request; else the
  // refusal's status.
  int status = -1;
  std::string path, query, body;
  bool keep_alive = false;
  bool expect_continue = false;
  std::vector<std::string> field_names;
  // Bytes left after the request.
  std::size_t left = 0;
};

// Feeds `bytes` to a reader `step` bytes at a time, dropping what it consumed, as a
// connection does; body pieces are at most `max_piece` bytes.
Outcome readAll(const std::string& bytes, std::size_t step, std::size_t max_piece = static_cast<std::size_t>(-1)) {
  RequestReader reader;
  Outcome out;
  std::string buffer;
  std::size_t fed = 0;
  while (true) {
    const std::size_t n = std::min(step, bytes.size() - fed);
    buffer.append(bytes, fed, n);
    fed += n;
    while (true) {
      std::size_t used = 0;
      std::string_view piece;
      const auto status = reader.Read(buffer, used, piece, max_piece);
      EXPECT_LE(used, buffer.size());
      EXPECT_LE(piece.size(), max_piece);
      out.body.append(piece);
      buffer.erase(0, used);
      if (status == RequestReader::Status::Head) {
        const RequestHead& head = reader.head();
        out.path = head.path;
        out.query = head.query;
        out.keep_alive = head.keep_alive;
        out.expect_continue = head.expect_continue;
        for (const auto& [name, value] : head.fields) out.field_names.emplace_back(name);
      } else if (status == RequestReader::Status::Done) {
        out.status = 0;
        out.left = buffer.size() + (bytes.size() - fed);
        return out;
      } else if (status == RequestReader::Status::Error) {
        out.status = reader.error().status;
        return out;
      } else if (status == RequestReader::Status::NeedMore) {
        break;
      }
    }
    if (fed == bytes.size()) {
      return out;
    }
  }
}

TEST(RequestReaderTest, FramingTable) {
  for (const FramingCase& c : FramingCases()) {
    SCOPED_TRACE(c.name);
    // A byte at a time only where it stays quick; the large rows in uneven pieces.
    const std::size_t smallest = c.bytes.size() < 100'000 ? 1 : 997;
    for (const std::size_t step : {c.bytes.size(), smallest, std::size_t{7}}) {
      SCOPED_TRACE("pieces of " + std::to_string(step));
      const Outcome got = readAll(c.bytes, step, step == 7 ? 2 : static_cast<std::size_t>(-1));
      EXPECT_EQ(got.status, c.status);
      if (c.status != 0) {
        continue;
      }
      EXPECT_EQ(got.path, c.path);
      EXPECT_EQ(got.query, c.query);
      EXPECT_EQ(got.body, c.body);
      EXPECT_EQ(got.keep_alive, c.keep_alive);
      EXPECT_EQ(got.expect_continue, c.expect_continue);
      EXPECT_EQ(got.left, 0u);
      // The fields come from the header section only, never from a trailer.
      for (const auto& name : got.field_names) {
        EXPECT_NE(name, "X-Secret");
      }
    }
  }
}

// The reader stops at the end of one request: what follows is the next one's.
TEST(RequestReaderTest, PipelinedRequestsAreReadOneByOne) {
  const std::string bytes =
      "POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\nxy"
      "POST /b HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n"
      "\r\nGET /c HTTP/1.1\r\nHost: t\r\n\r\n";
  RequestReader reader;
  std::string_view in = bytes;
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    reader.Reset();
    std::string body;
    std::string path;
    while (true) {
      std::size_t used = 0;
      std::string_view piece;
      const auto status = reader.Read(in, used, piece);
      body.append(piece);
      if (status == RequestReader::Status::Head) path = reader.head().path;
      in.remove_prefix(used);
      if (status == RequestReader::Status::Done) break;
      ASSERT_NE(status, RequestReader::Status::Error) << reader.error().reason;
      ASSERT_NE(status, RequestReader::Status::NeedMore);
    }
    seen.push_back(path + ":" + body);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"/a:xy", "/b:z", "/c:"}));
  EXPECT_TRUE(in.empty());
}

// Targets in other forms, and escapes left for the router.
TEST(RequestReaderTest, TargetForms) {
  struct Case {
    std::string request_line;
    std::string path;
    std::string query;
  };
  const Case cases[] = {
      {"GET http://h HTTP/1.1", "/", ""},
      {"GET HTTP://h:1?x=1 HTTP/1.1", "/", "x=1"},
      {"GET https://h/a/b%2Fc HTTP/1.1", "/a/b%2Fc", ""},
      {"OPTIONS * HTTP/1.1", "*", ""},
      {"GET /a%2Fb?c HTTP/1.1", "/a%2Fb", "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_line);
    const Outcome got = readAll(c.request_line + "\r\nHost: h\r\n\r\n", 1000);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.path, c.path);
    EXPECT_EQ(got.query, c.query);
  }
}

// However long a chunk-size line or trailer a client sends, the reader holds no
// more than its limits before it refuses: the caller's buffer stays bounded.
TEST(RequestReaderTest, UnconsumedBytesStayWithinTheLimits) {
  const std::string post_chunked = "POST /any HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string cases[] = {
      post_chunked + "5;e=" + std::string(1 << 20, 'x'),
      post_chunked + "0\r\nX-T: " + std::string(1 << 20, 't'),
      "GET /any HTTP/1.1\r\nHost: t\r\nX-A: " + std::string(1 << 20, 'a'),
      "GET /" + std::string(2 << 20, 'a'),
  };
  const ReaderLimits limits;
  for (const auto& bytes : cases) {
    RequestReader reader;
    std::string buffer;
    std::size_t most = 0;
    bool refused = false;
    for (std::size_t fed = 0; fed < bytes.size() && !refused; fed += 512) {
      buffer.append(bytes, fed, 512);
      most = std::max(most, buffer.size());
      while (true) {
        std::size_t used = 0;
        std::string_view piece;
        const auto status = reader.Read(buffer, used, piece);
        buffer.erase(0, used);
        if (status == RequestReader::Status::Error) refused = true;
        if (status == RequestReader::Status::Error || status == RequestReader::Status::NeedMore) break;
      }
    }
    EXPECT_TRUE(refused);
    EXPECT_LE(most, limits.max_header_bytes + 512);
  }
}

}  // namespace
}  // namespace korvane::server::detail
