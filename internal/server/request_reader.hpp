#pragma once
// Module-internal: the framing of HTTP/1.x requests, on bytes alone. The reader
// takes what a connection has received and gives back a request's head, its body
// in pieces and its end, or the framing error to answer before closing. It owns no
// socket and no deadline, so every framing rule can be tested on byte sequences.
//
// What it holds to, from RFC 9112: CRLF line ends only; no bare CR, NUL or other
// control byte in the head; no obsolete line folding; HTTP/1.x only; exactly one
// Host in HTTP/1.1 and none with user information; one Content-Length of digits and
// never together with Transfer-Encoding; a Transfer-Encoding whose last coding is
// chunked and has no other coding (a last coding not chunked is 400, any other
// coding 501, for we decode none); origin, absolute and (OPTIONS only) asterisk
// targets, CONNECT refused. One empty line before a request line is skipped. Trailer
// fields are read and dropped: a request's fields come from its header section only.
//
// Memory: the head (request line and fields) is bounded by the header limit and
// each field line by the field-line limit (431), a chunk-size line with its
// extensions by the chunk-line limit and the trailer section by the header limit
// (400 and 431). A caller that drops what `Read` consumed therefore never holds
// more than the largest of these plus one read, whatever a client sends.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane::server::detail {

struct ReaderLimits {
  // The head (request line and fields), and the trailer section.
  std::size_t max_header_bytes = 1 << 20;
  // One field line, name and value. Beast, which writes our answers' heads, cannot
  // hold a field of 64 KiB.
  std::size_t max_field_line = 32 * 1024;
  // A chunk-size line with its extensions.
  std::size_t max_chunk_line = 4 * 1024;
};

enum class BodyFraming { None, Length, Chunked };

// A request's head. The views point into the reader and hold until its next Reset.
struct RequestHead {
  std::string_view method;
  // The target as sent.
  std::string_view target;
  // The path, still escaped ("/" for an absolute target without one, "*" for the
  // asterisk form), and the query without its "?".
  std::string_view path;
  std::string_view query;
  // 10 or 11.
  unsigned version = 11;
  // The header section's fields in arrival order, values without surrounding blanks.
  std::vector<std::pair<std::string_view, std::string_view>> fields;
  BodyFraming framing = BodyFraming::None;
  std::uint64_t content_length = 0;
  // Whether the connection may carry another request after this one.
  bool keep_alive = true;
  // An HTTP/1.1 client waiting for "100 Continue" before it sends the body.
  bool expect_continue = false;
};

// Why a request cannot be read: the status to answer with, then the connection closes.
struct FramingError {
  int status = 400;
  std::string_view reason;  // for logs and tests
};

class RequestReader {
 public:
  enum class Status {
    NeedMore,  // nothing more can be read from the bytes given
    Head,      // the head is read: head() holds it
    Data,      // `piece` holds body bytes
    Done,      // the request is read whole, body and trailer included
    Error,     // error() says what to answer
  };

  explicit RequestReader(ReaderLimits limits = {}) : limits_(limits) {}
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Forgets the request read (its head's views end) and waits for the next one.
  void Reset();

  // Reads from the front of `in`, the bytes received and not yet consumed: the
  // caller drops the first `consumed` of them before the next call, and passes the
  // rest again with whatever arrived since. A `piece` points into `in` and is at
  // most `max_piece` bytes. After Done or Error, only Reset goes on.
  Status Read(std::string_view in, std::size_t& consumed, std::string_view& piece,
              std::size_t max_piece = static_cast<std::size_t>(-1));

  const RequestHead& head() const { return head_; }
  const FramingError& error() const { return error_; }
  // Whether the head has been read (the body may follow).
  bool HeadDone() const { return state_ != State::Head; }
  bool Finished() const { return state_ == State::Done; }

 private:
  enum class State { Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailer, Done, Failed };

  Status fail(int status, std::string_view reason);
  Status readHead(std::string_view in, std::size_t& consumed);
  // Reads the head in head_text_ into head_, or refuses it, and sets the state its
  // body is read in.
  Status parseHead();
  Status readChunkSize(std::string_view in, std::size_t& consumed);
  Status readTrailer(std::string_view in, std::size_t& consumed);
  // Where the line at the front of `in` ends (its LF) within `most` bytes; npos
  // when not there yet.
  std::size_t findLineEnd(std::string_view in, std::size_t most);

  ReaderLimits limits_;
  State state_ = State::Head;
  RequestHead head_;
  FramingError error_;
  // A copy of the head's bytes, which the head's views point into.
  std::string head_text_;
  // The head scan's progress over the bytes given: where it goes on, where the
  // line it is in began, and whether the one empty line allowed before a request
  // line was skipped.
  std::size_t scan_pos_ = 0;
  std::size_t line_start_ = 0;
  bool skipped_empty_line_ = false;
  // Of the body: what is left of the length or of the chunk, and the trailer's size.
  std::uint64_t remaining_ = 0;
  std::size_t trailer_bytes_ = 0;
  // How far the chunk-size or trailer line at the front of the input was searched.
  std::size_t line_scan_ = 0;
};

}  // namespace korvane::server::detail
