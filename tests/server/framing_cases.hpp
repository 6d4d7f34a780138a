/*
 * Builds a table of raw HTTP/1 request bytes, each row paired with the outcome expected of it.
 * Strings that several rows share and two oversized blocks are made first; then come the rows,
 * accepted requests before refused ones. A row names just the fields that differ from the defaults
 * in FramingCase, so a plain GET needs no more than a name and its bytes. The rows do not depend
 * on one another, and a new one can go in anywhere.
 */
#pragma once
// Byte sequences a client may send, each with what must come of it. One table for
// the request reader alone and for the listener: a row the reader reads as a
// request is answered 200 by the listener's /any route (which echoes the body,
// plus "|secret" when the request has an X-Secret field); a row it refuses gets
// that status and the connection closes.

#include <string>
#include <vector>

namespace korvane::server::testing {

// The rows fill this by field name, which C++ allows only in declaration order, so moving a field
// breaks rows that set it. In a refused row the fields after status keep their defaults and mean
// nothing: keep_alive stays true there although the connection closes.
struct FramingCase {
  std::string name;
  std::string bytes;
  // 0: read as one request; else the status of the refusal.
  int status = 0;
  // Of a request read: its escaped path and query, its body, whether the
  // connection goes on after it and whether the client waits for 100 Continue.
  std::string path = "/any";
  // Without the question mark and not decoded: /any?a=1&b=%20 gives a=1&b=%20.
  std::string query;
  // The body after chunk framing is removed: chunks of 3 and 2 bytes, abc and de, give abcde.
  std::string body;
  // True is the HTTP/1.1 default; an HTTP/1.0 row needs false unless it asks for keep-alive and
  // has no Transfer-Encoding.
  bool keep_alive = true;
  bool expect_continue = false;
};

// Inline, so that several test sources can include the definition. Rows with a NUL byte need the s
// suffix: without it the string would be built from a char pointer and stop at the NUL, and the
// row would test a cut-off request.
inline std::vector<FramingCase> FramingCases() {
  using namespace std::string_literals;
  const std::string post_chunked = "POST /any HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Varies the coding list alone; the chunks behind it are well formed, so a refusal can come only
  // from that list.
  const auto te = [](const std::string& codings) {
    return "POST /any HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: " + codings + "\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
  };
  std::string big_block = "GET /any HTTP/1.1\r\nHost: t\r\n";
  // 1100 values of 1000 bytes make at least 1,100,000 bytes, over the 1,048,576 of 1 MiB, while
  // each field stays far below the cap for a single one. So it is the total that gets refused.
  for (int i = 0; i < 1100; ++i) big_block += "X-F" + std::to_string(i) + ": " + std::string(1000, 'b') + "\r\n";
  big_block += "\r\n";
  // The body is complete with its 0 chunk, but the empty line that would end the trailer never
  // comes. The reader has to give up on size instead of waiting for it.
  std::string endless_trailer = post_chunked + "3\r\nabc\r\n0\r\n";
  for (int i = 0; i < 1100; ++i) endless_trailer += "X-T" + std::to_string(i) + ": " + std::string(1000, 't') + "\r\n";

  // Refusals are 400 for malformed or ambiguous framing, 501 where chunked comes last but another
  // coding lies beneath it, and 431 for heads or trailers that are too large. Some rows sit right
  // at an edge: a value of 30,000 bytes passes and one of 32,768 does not. Chunk size
  // 10000000000000000 is hexadecimal for 2^64, which would wrap to 0 in 64 bits and pass for the
  // last chunk. Two Content-Length fields are refused even when they agree.
  std::vector<FramingCase> cases = {
      // Read as requests.
      {.name = "plain GET", .bytes = "GET /any HTTP/1.1\r\nHost: t\r\n\r\n"},
      {.name = "query", .bytes = "GET /any?a=1&b=%20 HTTP/1.1\r\nHost: t\r\n\r\n", .query = "a=1&b=%20"},
      {.name = "one empty line before the request line", .bytes = "\r\nGET /any HTTP/1.1\r\nHost: t\r\n\r\n"},
      {.name = "absolute-form target",
       .bytes = "GET http://t:8080/any?x=1 HTTP/1.1\r\nHost: t\r\n\r\n",
       .query = "x=1"},
      {.name = "unknown method", .bytes = "FROBNICATE /any HTTP/1.1\r\nHost: t\r\n\r\n"},
      {.name = "Content-Length body",
       .bytes = "POST /any HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\n\r\nabc",
       .body = "abc"},
      {.name = "chunked body with extensions",
       .bytes = post_chunked + "3;a=b ; c=\"d\"\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       .body = "abcde"},
      {.name = "trailer fields are dropped",
       .bytes = post_chunked + "3\r\nabc\r\n0\r\nX-Secret: from the trailer\r\nX-Request-ID: t\r\n\r\n",
       .body = "abc"},
      {.name = "field value under the cap",
       .bytes = "GET /any HTTP/1.1\r\nHost: t\r\nX-Foo: " + std::string(30000, 'a') + "\r\n\r\n"},
      {.name = "HTTP/1.0 without Host", .bytes = "GET /any HTTP/1.0\r\n\r\n", .keep_alive = false},
      {.name = "HTTP/1.0 asking for keep-alive", .bytes = "GET /any HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"},
      {.name = "HTTP/1.1 asking to close",
       .bytes = "GET /any HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
       .keep_alive = false},
      {.name = "HTTP/1.0 with Transfer-Encoding closes after",
       .bytes =
           "POST /any HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       .body = "abc",
       .keep_alive = false},
      {.name = "HTTP/1.0 is never sent 100 Continue",
       .bytes = "POST /any HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc",
       .body = "abc",
       .keep_alive = false},
      {.name = "HTTP/1.1 waiting for 100 Continue",
       .bytes = "POST /any HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc",
       .body = "abc",
       .expect_continue = true},

      // Transfer-Encoding that does not end in one chunked: the body cannot be
      // delimited (smuggling), or is coded in a way we do not decode.
      {.name = "Transfer-Encoding gzip", .bytes = te("gzip"), .status = 400},
      {.name = "Transfer-Encoding chunked, gzip", .bytes = te("chunked, gzip"), .status = 400},
      {.name = "Transfer-Encoding xchunked", .bytes = te("xchunked"), .status = 400},
      {.name = "Transfer-Encoding chunked twice", .bytes = te("chunked, chunked"), .status = 400},
      {.name = "Transfer-Encoding gzip, chunked", .bytes = te("gzip, chunked"), .status = 501},
      {.name = "Transfer-Encoding unknown, chunked", .bytes = te("frob, chunked"), .status = 501},
      {.name = "smuggled request behind Transfer-Encoding gzip",
       .bytes = "POST /any HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: gzip\r\n\r\nGET /any HTTP/1.1\r\nHost: t\r\n\r\n",
       .status = 400},
      {.name = "Content-Length and Transfer-Encoding",
       .bytes = "POST /any HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nTransfer-Encoding: "
                "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       .status = 400},
      {.name = "two Content-Length fields",
       .bytes = "POST /any HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc",
       .status = 400},
      {.name = "Content-Length not a number",
       .bytes = "POST /any HTTP/1.1\r\nHost: t\r\nContent-Length: -3\r\n\r\nabc",
       .status = 400},

      // Chunked framing.
      {.name = "bad chunk size", .bytes = post_chunked + "zz\r\n", .status = 400},
      {.name = "chunk size overflowing 64 bits", .bytes = post_chunked + "10000000000000000\r\n", .status = 400},
      {.name = "chunk-size line that never ends",
       .bytes = post_chunked + "5;e=" + std::string(70000, 'x'),
       .status = 400},
      {.name = "chunk data not followed by CRLF", .bytes = post_chunked + "3\r\nabcX\r\n0\r\n\r\n", .status = 400},
      {.name = "NUL in a chunk extension", .bytes = post_chunked + "3;a\0\r\nabc\r\n0\r\n\r\n"s, .status = 400},
      {.name = "trailer section that never ends", .bytes = endless_trailer, .status = 431},
      {.name = "trailer field line over the cap",
       .bytes = post_chunked + "0\r\nX-T: " + std::string(40000, 't'),
       .status = 431},

      // The head.
      {.name = "bare LF line endings", .bytes = "GET /any HTTP/1.1\nHost: t\n\n", .status = 400},
      {.name = "bare CR in a field value", .bytes = "GET /any HTTP/1.1\r\nHost: t\r\nX-A: a\rb\r\n\r\n", .status = 400},
      {.name = "NUL in the path", .bytes = "GET /an\0y HTTP/1.1\r\nHost: t\r\n\r\n"s, .status = 400},
      {.name = "NUL in a field value", .bytes = "GET /any HTTP/1.1\r\nHost: t\r\nX-A: a\0b\r\n\r\n"s, .status = 400},
      {.name = "obsolete line folding", .bytes = "GET /any HTTP/1.1\r\nHost: t\r\nX-A: a\r\n b\r\n\r\n", .status = 400},
      {.name = "blank before the colon", .bytes = "GET /any HTTP/1.1\r\nHost : t\r\n\r\n", .status = 400},
      {.name = "two empty lines before the request line",
       .bytes = "\r\n\r\nGET /any HTTP/1.1\r\nHost: t\r\n\r\n",
       .status = 400},
      {.name = "HTTP/3.0", .bytes = "GET /any HTTP/3.0\r\nHost: t\r\n\r\n", .status = 400},
      {.name = "target without a slash", .bytes = "GET any HTTP/1.1\r\nHost: t\r\n\r\n", .status = 400},
      {.name = "absolute-form target with user information",
       .bytes = "GET http://u@t/any HTTP/1.1\r\nHost: t\r\n\r\n",
       .status = 400},
      {.name = "HTTP/1.1 without Host", .bytes = "GET /any HTTP/1.1\r\n\r\n", .status = 400},
      {.name = "HTTP/1.1 with two Host fields",
       .bytes = "GET /any HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
       .status = 400},
      {.name = "Host with user information", .bytes = "GET /any HTTP/1.1\r\nHost: u@x\r\n\r\n", .status = 400},
      {.name = "CONNECT", .bytes = "CONNECT t:443 HTTP/1.1\r\nHost: t:443\r\n\r\n", .status = 400},
      {.name = "CONNECT with a path", .bytes = "CONNECT /any HTTP/1.1\r\nHost: t\r\n\r\n", .status = 400},
      {.name = "field value over the cap",
       .bytes = "GET /any HTTP/1.1\r\nHost: t\r\nX-Foo: " + std::string(32 * 1024, 'a') + "\r\n\r\n",
       .status = 431},
      {.name = "field name of 70,000 bytes",
       .bytes = "GET /any HTTP/1.1\r\nHost: t\r\nX" + std::string(69999, 'n') + ": v\r\n\r\n",
       .status = 431},
      {.name = "header block over 1 MiB", .bytes = big_block, .status = 431},
  };
  // Returned by value: each caller owns its table, and each call builds the megabyte rows anew.
  return cases;
}

}  // namespace korvane::server::testing
