#pragma once
// Addresses as the portal login needs them: split into parts, cut down to scheme,
// host and path for log lines and error texts (a query can hold one-time codes), and
// the host test that decides whether a page belongs to the identity provider.

#include <string>
#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::telia {

struct URLParts {
  std::string scheme;  // lower case
  bool has_user = false;
  std::string user;      // percent escapes decoded
  std::string password;  // percent escapes decoded
  std::string host;      // lower case; IPv6 with its brackets
  std::string port;      // digits, or empty
  std::string path;
  std::string query;  // without the "?"
};

// An absolute hierarchical address ("scheme://[user[:password]@]host[:port][/path]").
// Fails on a missing scheme or host, a port that is not a number, and blanks or
// control characters.
[[nodiscard]] core::Result<URLParts> parseURL(std::string_view text);

// "scheme://host[:port]" of parsed parts.
std::string urlOrigin(const URLParts& url);

// The address with user information, query and fragment removed; an address that
// does not parse keeps only what comes before any "?" or "#".
std::string redactURL(std::string_view url);

// True when `url` is on `host` or one of its subdomains (by the parsed host, never by
// a match anywhere in the text), and, with `https_only`, uses https.
bool urlOnHost(std::string_view url, std::string_view host, bool https_only);

}  // namespace korvane::telia
