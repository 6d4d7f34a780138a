#pragma once
// The request as handlers and request wrappers see it: method, path, query, headers,
// body, the client's address and what the chain and router attach on the way in
// (request id, path values, the matched route, the API client). Built by the HTTP
// server adapter from the wire; built by hand in tests, so a handler test needs no
// socket.
//
// One Request belongs to one request task; nothing here is shared.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"

namespace korvane::handlers {

// Identity of a streamed body that went past its route's cap.
inline constexpr core::ErrorCode kBodyTooLarge{"request body too large"};

// A header field's name or value: a copy of its own, or a view of text that lives as
// long as the program (a string literal), which costs no allocation. Read it as a
// std::string_view.
class HeaderText {
 public:
  HeaderText() = default;
  explicit HeaderText(std::string_view text) : text_(std::in_place_type<std::string>, text) {}
  static HeaderText Static(std::string_view text) {
    HeaderText t;
    t.text_.emplace<std::string_view>(text);
    return t;
  }

  std::string_view View() const {
    if (const auto* view = std::get_if<std::string_view>(&text_)) {
      return *view;
    }
    return *std::get_if<std::string>(&text_);
  }
  operator std::string_view() const { return View(); }
  std::size_t size() const { return View().size(); }
  bool empty() const { return View().empty(); }

  friend bool operator==(const HeaderText& a, std::string_view b) { return a.View() == b; }

 private:
  // One or the other, so that a field stays small enough for the allocator's
  // per-thread cache to serve a header list of a dozen fields.
  std::variant<std::string, std::string_view> text_;
};

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  using Field = std::pair<HeaderText, HeaderText>;

  // The first value of the named field; empty when absent.
  std::string_view Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every field of that name by one.
  void Set(std::string_view name, std::string_view value);
  // Appends a field, keeping earlier ones of the same name.
  void Add(std::string_view name, std::string_view value);
  // Set and Add for a name and value that live as long as the program (string
  // literals): kept by reference, not copied. For the fixed fields every answer
  // carries.
  void SetStatic(std::string_view name, std::string_view value);
  void AddStatic(std::string_view name, std::string_view value);
  // Set and Add of a field from another Headers, held as it is there.
  void Set(const Field& field);
  void Add(const Field& field);
  void Del(std::string_view name);

  const std::vector<Field>& All() const { return fields_; }

 private:
  void reserveFirst();

  std::vector<Field> fields_;
};

struct Request {
  std::string method;
  // The URL path as received, without the query, %XX decoded.
  std::string path;
  // The same path still escaped, as sent. The router matches it segment by segment,
  // decoding each, so that an escaped "/" stays inside its segment. Empty in a
  // request built by hand: the router then splits `path`.
  std::string raw_path;
  // Decoded query parameters in arrival order.
  std::vector<std::pair<std::string, std::string>> query;
  Headers headers;
  std::string body;
  // Set only on routes whose body the server streams instead of holding it (see
  // HTTPServerSettings::streamed_routes); `body` is then empty. Each call fills up
  // to `size` bytes of `buf` and returns how many; 0 at the end of the body. Error
  // kBodyTooLarge past the route's cap, else the read failure. Unset: no body to
  // stream.
  std::function<core::Result<std::size_t>(char* buf, std::size_t size)> read_body;
  // Set together with read_body: true once the client has closed or reset the
  // connection. Meaningful only after the whole body was read.
  std::function<bool()> client_gone;
  // The peer as received: "host:port".
  std::string remote_addr;

  // Ends when the answer can no longer be delivered (the write time-out) or the
  // server gives up on the request. Blocking work done for the request takes it.
  core::Context ctx = core::Context::Background();

  // Set by the HTTP server before the chain runs: it then calls `after_answer` (when
  // a wrapper has set it) once the answer is written or given up, with the status
  // that went out (0 when no status line did) and whether the whole answer did.
  // Unset (a request built by hand), nothing calls `after_answer`.
  bool reports_delivery = false;
  std::function<void(const Request& r, int status_sent, bool whole)> after_answer;

  // Attached by the chain and the router.
  std::string request_id;
  std::string api_client;
  // The pattern of the route that took the request; empty when none matched.
  std::string route_pattern;
  // Answer headers that wrappers set on the way in: whatever answer comes back from
  // below them carries these, the plain 500 of a recovered fault included. A set
  // that is the same for every request is named, not copied (the wrapper that holds
  // it outlives the request); the named sets, in the order named, come before
  // `response_headers`.
  boost::container::small_vector<const Headers*, 2> fixed_response_headers;
  Headers response_headers;
  std::vector<std::pair<std::string, std::string>> path_values;

  // The first value of a query parameter; empty when absent.
  std::string_view Query(std::string_view name) const;
  // The value the router matched for a `{name}` segment; empty when none.
  std::string_view PathValue(std::string_view name) const;
  std::string_view Header(std::string_view name) const { return headers.Get(name); }
};

// Lower-case-insensitive ASCII comparison of header names.
bool EqualFoldASCII(std::string_view a, std::string_view b);

}  // namespace korvane::handlers
