#include "internal/server/request_reader.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace korvane::server::detail {
namespace {

constexpr std::string_view kCRLF = "\r\n";

bool tchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return tchar(static_cast<unsigned char>(c)); });
}

// A field value or chunk extension: visible bytes, blanks and obs-text; no control
// byte (NUL, a bare CR) and no DEL.
bool fieldText(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

// A request target: no blank and no control byte.
bool targetText(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c > 0x20 && c != 0x7F;
  });
}

std::string_view trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x != y && (x | 0x20) != (y | 0x20)) {
      return false;
    }
    if (x != y && !((x | 0x20) >= 'a' && (x | 0x20) <= 'z')) {
      return false;
    }
  }
  return true;
}

bool startsWithFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// Calls `f` with each non-empty element of a comma-separated field value.
template <typename F>
void forEachElement(std::string_view value, F&& f) {
  while (true) {
    const auto comma = value.find(',');
    const std::string_view element = trimmed(value.substr(0, comma));
    if (!element.empty()) {
      f(element);
    }
    if (comma == std::string_view::npos) {
      return;
    }
    value.remove_prefix(comma + 1);
  }
}

// The line at the front of `text`, without its CRLF; `text` goes on after it. Only
// for a head readHead has checked: every line of it ends in CRLF. Marked inline, for
// GCC calls it otherwise, from each of a head's lines.
inline std::string_view takeLine(std::string_view& text) {
  const auto end = text.find(kCRLF);
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end + 2);
  return line;
}

// What the header fields say about the body's framing and the connection: counted
// while the fields are read, judged once all of them are in.
struct FieldTally {
  std::size_t hosts = 0;
  bool host_with_user = false;
  std::size_t lengths = 0;
  // Transfer-Encoding: whether one came, how many codings in all, how many of them
  // chunked, and whether the last one is.
  bool te = false;
  std::size_t codings = 0;
  std::size_t chunked = 0;
  bool last_chunked = false;
  // Connection's options; unset while no "close" came.
  std::optional<bool> connection_close;
  bool connection_keep_alive = false;
};

// The stages of reading a head, in the order RequestReader::parseHead runs them:
// that order decides the refusal of a head with several faults. Each fills its part
// of the head and gives back the refusal, if any. They are file-local functions
// rather than members so that the compiler inlines them into parseHead: every
// request's head goes through them.

// "method SP target SP version": the method, target and version.
std::optional<FramingError> readRequestLine(std::string_view line, RequestHead& head) {
  const auto sp1 = line.find(' ');
  const auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) {
    return FramingError{400, "malformed request line"};
  }
  head.method = line.substr(0, sp1);
  head.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  if (!token(head.method) || !targetText(head.target)) {
    return FramingError{400, "malformed request line"};
  }
  if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9') {
    return FramingError{400, "not HTTP/1.x"};
  }
  head.version = version[7] == '0' ? 10 : 11;
  return std::nullopt;
}

// One well-formed field, counted if it bears on the framing or the connection.
// Content-Length must be digits and gives the length; Expect is noted.
std::optional<FramingError> tallyField(std::string_view name, std::string_view value, RequestHead& head,
                                       FieldTally& tally) {
  if (iequals(name, "host")) {
    ++tally.hosts;
    tally.host_with_user = tally.host_with_user || value.find('@') != std::string_view::npos;
  } else if (iequals(name, "content-length")) {
    ++tally.lengths;
    if (value.empty() || value.size() > 18 ||
        !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return FramingError{400, "malformed Content-Length"};
    }
    head.content_length = 0;
    for (const char c : value) head.content_length = head.content_length * 10 + static_cast<unsigned>(c - '0');
  } else if (iequals(name, "transfer-encoding")) {
    tally.te = true;
    forEachElement(value, [&](std::string_view element) {
      const std::string_view coding = trimmed(element.substr(0, element.find(';')));
      ++tally.codings;
      tally.last_chunked = iequals(coding, "chunked");
      tally.chunked += tally.last_chunked ? 1 : 0;
    });
  } else if (iequals(name, "connection")) {
    forEachElement(value, [&](std::string_view option) {
      if (iequals(option, "close")) {
        tally.connection_close = true;
      } else if (iequals(option, "keep-alive")) {
        tally.connection_keep_alive = true;
      }
    });
  } else if (iequals(name, "expect")) {
    head.expect_continue = head.version == 11 && iequals(value, "100-continue");
  }
  return std::nullopt;
}

// The field lines after the request line, up to and with the empty line that ends
// them: each well-formed one goes to the head's fields in arrival order.
std::optional<FramingError> readFields(std::string_view text, RequestHead& head, FieldTally& tally) {
  // What is left past the last field is the empty line's CRLF.
  while (text.size() > 2) {
    const std::string_view field = takeLine(text);
    if (field.front() == ' ' || field.front() == '\t') {
      return FramingError{400, "obsolete line folding"};
    }
    const auto colon = field.find(':');
    if (colon == std::string_view::npos || !token(field.substr(0, colon))) {
      return FramingError{400, "malformed field"};
    }
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = trimmed(field.substr(colon + 1));
    if (!fieldText(value)) {
      return FramingError{400, "malformed field value"};
    }
    head.fields.emplace_back(name, value);
    if (const auto refused = tallyField(name, value, head, tally)) {
      return refused;
    }
  }
  return std::nullopt;
}

// The target's path and query, by its form: origin form, absolute form (whose path
// and query are taken), or the asterisk form of OPTIONS. After the fields: a
// CONNECT with a malformed field is refused for the field.
std::optional<FramingError> readTarget(RequestHead& head) {
  if (head.method == "CONNECT") {
    return FramingError{400, "CONNECT is not served"};
  }
  std::string_view target = head.target;
  if (target.front() != '/') {
    if (target == "*" && head.method == "OPTIONS") {
      head.path = target;
      target = {};
    } else {
      std::size_t scheme = 0;
      if (startsWithFold(target, "http://")) {
        scheme = 7;
      } else if (startsWithFold(target, "https://")) {
        scheme = 8;
      } else {
        return FramingError{400, "malformed request target"};
      }
      target.remove_prefix(scheme);
      const auto authority_end = std::min(target.find('/'), target.find('?'));
      const std::string_view authority = target.substr(0, authority_end);
      if (authority.empty() || authority.find('@') != std::string_view::npos) {
        return FramingError{400, "malformed request target"};
      }
      target.remove_prefix(authority_end == std::string_view::npos ? target.size() : authority_end);
      if (target.empty() || target.front() == '?') {
        head.path = "/";
      }
    }
  }
  if (!target.empty()) {
    const auto q = target.find('?');
    if (head.path.empty()) {
      head.path = target.substr(0, q);
    }
    if (q != std::string_view::npos) {
      head.query = target.substr(q + 1);
    }
  }
  return std::nullopt;
}

// Host, and the Content-Length and Transfer-Encoding fields taken together.
std::optional<FramingError> checkFraming(const RequestHead& head, const FieldTally& tally) {
  // HTTP/1.1 requires exactly one Host; user information has no place in it.
  if ((head.version == 11 && tally.hosts != 1) || tally.host_with_user) {
    return FramingError{400, "Host missing, repeated or with user information"};
  }
  if (tally.lengths > 1) {
    return FramingError{400, "Content-Length repeated"};
  }
  if (tally.te) {
    // A body framed otherwise than by a final chunked cannot be delimited: reading
    // on would serve its bytes as the next request (RFC 9112 section 6.3).
    if (tally.lengths > 0) {
      return FramingError{400, "Content-Length together with Transfer-Encoding"};
    }
    if (tally.codings == 0 || !tally.last_chunked || tally.chunked > 1) {
      return FramingError{400, "Transfer-Encoding not ending in one chunked"};
    }
    if (tally.codings > 1) {
      return FramingError{501, "Transfer-Encoding not implemented"};
    }
  }
  return std::nullopt;
}

// Of a head found sound: whether the connection may go on after it, and how its
// body is framed (None, as the head starts, when it has none).
void decideFraming(const FieldTally& tally, RequestHead& head) {
  head.keep_alive = head.version == 11 ? !tally.connection_close.value_or(false)
                                       : tally.connection_keep_alive && !tally.connection_close.value_or(false);
  // An HTTP/1.0 recipient of Transfer-Encoding closes after the request (RFC 9112
  // section 6.1): whoever sent it may not share our reading of it.
  if (tally.te && head.version == 10) {
    head.keep_alive = false;
  }
  if (tally.te) {
    head.framing = BodyFraming::Chunked;
  } else if (tally.lengths > 0 && head.content_length > 0) {
    head.framing = BodyFraming::Length;
  }
}

}  // namespace

void RequestReader::Reset() {
  state_ = State::Head;
  head_.fields.clear();
  head_ = RequestHead{.fields = std::move(head_.fields)};
  error_ = {};
  scan_pos_ = 0;
  line_start_ = 0;
  skipped_empty_line_ = false;
  remaining_ = 0;
  trailer_bytes_ = 0;
  line_scan_ = 0;
}

RequestReader::Status RequestReader::fail(int status, std::string_view reason) {
  state_ = State::Failed;
  error_ = {status, reason};
  return Status::Error;
}

RequestReader::Status RequestReader::Read(std::string_view in, std::size_t& consumed, std::string_view& piece,
                                          std::size_t max_piece) {
  consumed = 0;
  piece = {};
  max_piece = std::max<std::size_t>(max_piece, 1);
  while (true) {
    const std::string_view rest = in.substr(consumed);
    switch (state_) {
      case State::Head: return readHead(rest, consumed);
      case State::Length:
      case State::ChunkData: {
        if (rest.empty()) {
          return Status::NeedMore;
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>({remaining_, rest.size(), max_piece}));
        piece = rest.substr(0, n);
        consumed += n;
        remaining_ -= n;
        if (remaining_ == 0) {
          state_ = state_ == State::Length ? State::Done : State::ChunkEnd;
        }
        return Status::Data;
      }
      case State::ChunkEnd:
        if (rest.size() < 2) {
          return Status::NeedMore;
        }
        if (rest.substr(0, 2) != kCRLF) {
          return fail(400, "chunk data not followed by CRLF");
        }
        consumed += 2;
        state_ = State::ChunkSize;
        continue;
      case State::ChunkSize: {
        std::size_t used = 0;
        const Status s = readChunkSize(rest, used);
        consumed += used;
        if (used == 0 || s == Status::Error) {
          return s;
        }
        continue;
      }
      case State::Trailer: {
        std::size_t used = 0;
        const Status s = readTrailer(rest, used);
        consumed += used;
        if (s != Status::NeedMore || used == 0) {
          return s;
        }
        continue;
      }
      case State::Done: return Status::Done;
      case State::Failed: return Status::Error;
    }
  }
}

RequestReader::Status RequestReader::readHead(std::string_view in, std::size_t& consumed) {
  // A CRLF left over after the previous request's body (RFC 9112 section 2.2).
  if (scan_pos_ == 0 && !skipped_empty_line_) {
    if (in.empty() || in == "\r") {
      return Status::NeedMore;
    }
    if (in.substr(0, 2) == kCRLF) {
      skipped_empty_line_ = true;
      in.remove_prefix(2);
      consumed += 2;
    }
  }
  while (scan_pos_ < in.size()) {
    const void* nl = std::memchr(in.data() + scan_pos_, '\n', in.size() - scan_pos_);
    if (nl == nullptr) {
      scan_pos_ = in.size();
      break;
    }
    const auto eol = static_cast<std::size_t>(static_cast<const char*>(nl) - in.data());
    if (eol == line_start_ || in[eol - 1] != '\r') {
      return fail(400, "line not ended by CRLF");
    }
    const std::size_t line = eol - line_start_ + 1;
    if (line_start_ > 0 && line > limits_.max_field_line) {
      return fail(431, "field line too large");
    }
    if (eol + 1 > limits_.max_header_bytes) {
      return fail(431, "header too large");
    }
    if (line_start_ > 0 && line == 2) {
      head_text_.assign(in.data(), eol + 1);
      consumed += eol + 1;
      return parseHead();
    }
    scan_pos_ = line_start_ = eol + 1;
  }
  if (in.size() > limits_.max_header_bytes) {
    return fail(431, "header too large");
  }
  if (line_start_ > 0 && in.size() - line_start_ > limits_.max_field_line) {
    return fail(431, "field line too large");
  }
  return Status::NeedMore;
}

RequestReader::Status RequestReader::parseHead() {
  std::string_view text = head_text_;
  if (const auto refused = readRequestLine(takeLine(text), head_)) {
    return fail(refused->status, refused->reason);
  }
  FieldTally tally;
  if (const auto refused = readFields(text, head_, tally)) {
    return fail(refused->status, refused->reason);
  }
  if (const auto refused = readTarget(head_)) {
    return fail(refused->status, refused->reason);
  }
  if (const auto refused = checkFraming(head_, tally)) {
    return fail(refused->status, refused->reason);
  }
  decideFraming(tally, head_);
  switch (head_.framing) {
    case BodyFraming::Chunked: state_ = State::ChunkSize; break;
    case BodyFraming::Length:
      remaining_ = head_.content_length;
      state_ = State::Length;
      break;
    case BodyFraming::None: state_ = State::Done; break;
  }
  return Status::Head;
}

std::size_t RequestReader::findLineEnd(std::string_view in, std::size_t most) {
  // A line sent a byte at a time is searched once, not again from its start with
  // each byte.
  const std::string_view window = in.substr(0, most);
  const auto nl = window.find('\n', std::min(line_scan_, window.size()));
  line_scan_ = nl == std::string_view::npos ? window.size() : 0;
  return nl;
}

RequestReader::Status RequestReader::readChunkSize(std::string_view in, std::size_t& used) {
  const auto nl = findLineEnd(in, limits_.max_chunk_line);
  if (nl == std::string_view::npos) {
    if (in.size() >= limits_.max_chunk_line) {
      return fail(400, "chunk-size line too long");
    }
    return Status::NeedMore;
  }
  std::string_view line = in.substr(0, nl);
  if (line.empty() || line.back() != '\r') {
    return fail(400, "chunk-size line not ended by CRLF");
  }
  line.remove_suffix(1);
  std::uint64_t size = 0;
  std::size_t digits = 0;
  for (; digits < line.size(); ++digits) {
    const char c = line[digits];
    unsigned v = 0;
    if (c >= '0' && c <= '9') {
      v = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      v = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      break;
    }
    if (size > (UINT64_MAX >> 4)) {
      return fail(400, "chunk size too large");
    }
    size = size << 4 | v;
  }
  const std::string_view ext = trimmed(line.substr(digits));
  if (digits == 0 || (!ext.empty() && ext.front() != ';') || !fieldText(ext)) {
    return fail(400, "malformed chunk size");
  }
  used = nl + 1;
  if (size == 0) {
    trailer_bytes_ = 0;
    state_ = State::Trailer;
  } else {
    remaining_ = size;
    state_ = State::ChunkData;
  }
  return Status::NeedMore;
}

RequestReader::Status RequestReader::readTrailer(std::string_view in, std::size_t& used) {
  const auto nl = findLineEnd(in, limits_.max_field_line + 1);
  if (nl == std::string_view::npos) {
    if (in.size() > limits_.max_field_line) {
      return fail(431, "trailer field line too large");
    }
    return Status::NeedMore;
  }
  std::string_view line = in.substr(0, nl);
  if (line.empty() || line.back() != '\r') {
    return fail(400, "trailer line not ended by CRLF");
  }
  line.remove_suffix(1);
  used = nl + 1;
  if (line.empty()) {
    state_ = State::Done;
    return Status::Done;
  }
  // Trailer fields are dropped: read only for their framing.
  trailer_bytes_ += used;
  if (trailer_bytes_ > limits_.max_header_bytes) {
    return fail(431, "trailer section too large");
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || !token(line.substr(0, colon)) || !fieldText(line.substr(colon + 1))) {
    return fail(400, "malformed trailer field");
  }
  return Status::NeedMore;
}

}  // namespace korvane::server::detail
