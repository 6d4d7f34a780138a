/*
 * Splits addresses by hand into their parts and builds the log form and the host test on that
 * split. parseURL cuts from the outside in: scheme, fragment, authority, path and query, then user
 * information, port and host within the authority. Scheme and host come out in lower case, so
 * urlOnHost can compare them directly. Only user and password are percent-decoded; path and query
 * stay as written.
 */
#include "internal/portal/bff_url.hpp"

#include <cctype>

#include "internal/core/text.hpp"

namespace korvane::telia {
namespace {

// The cast matters: the <cctype> functions are undefined for negative values, which a plain char
// above 0x7f can have. Digits and "+-." are allowed only after the first character.
bool schemeChar(char c, bool first) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalpha(u)) return true;
  return !first && (std::isdigit(u) || c == '+' || c == '-' || c == '.');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns each "%XY" into one byte: "%2F" gives 2 * 16 + 15 = 47, a slash. A cut-off or non-hex
// escape fails the whole text, and "+" stays a plus sign.
core::Result<std::string> percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) {
      return core::Fail(core::Error("invalid escape in URL"));
    }
    const int hi = hexValue(text[i + 1]);
    const int lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return core::Fail(core::Error("invalid escape in URL"));
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

}  // namespace

core::Result<URLParts> parseURL(std::string_view text) {
  for (char c : text) {
    // Compared as unsigned, so bytes of 0x80 and above pass and are not mistaken for control
    // characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
      return core::Fail(core::Error("invalid character in URL"));
    }
  }
  URLParts out;
  const auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) {
    return core::Fail(core::Error("missing scheme in URL"));
  }
  for (std::size_t i = 0; i < sep; ++i) {
    if (!schemeChar(text[i], i == 0)) return core::Fail(core::Error("invalid scheme in URL"));
  }
  out.scheme = core::ToLowerASCII(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  // The fragment goes first, so that a "/", "?" or "@" inside it cannot be taken for part of the
  // address.
  rest = rest.substr(0, rest.find('#'));
  const auto authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  const auto q = tail.find('?');
  out.path = std::string(tail.substr(0, q));
  if (q != std::string_view::npos) out.query = std::string(tail.substr(q + 1));

  // The last "@" ends the user information, so "a@b@host" has the user "a@b" and the host "host".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
    const auto colon = userinfo.find(':');
    auto user = percentDecode(userinfo.substr(0, colon));
    if (!user) return core::Fail(user.error());
    out.has_user = true;
    out.user = std::move(*user);
    if (colon != std::string_view::npos) {
      auto password = percentDecode(userinfo.substr(colon + 1));
      if (!password) return core::Fail(password.error());
      out.password = std::move(*password);
    }
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed IPv6 host holds colons of its own, so only what follows the "]" can be a port:
  // "[::1]:8443" gives "[::1]" and "8443".
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return core::Fail(core::Error("invalid IPv6 host in URL"));
    host = authority.substr(0, close + 1);
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return core::Fail(core::Error("invalid host in URL"));
      port = after.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) {
    return core::Fail(core::Error("missing host in URL"));
  }
  // An empty port passes: "host:" parses like "host", and urlOrigin then writes no colon.
  for (char c : port) {
    if (c < '0' || c > '9') return core::Fail(core::Error("invalid port in URL"));
  }
  out.host = core::ToLowerASCII(host);
  out.port = std::string(port);
  return out;
}

std::string urlOrigin(const URLParts& url) {
  std::string out = url.scheme + "://" + url.host;
  if (!url.port.empty()) out += ":" + url.port;
  return out;
}

std::string redactURL(std::string_view url) {
  auto parts = parseURL(url);
  if (!parts) {
    return std::string(url.substr(0, url.find_first_of("?#")));
  }
  return urlOrigin(*parts) + parts->path;
}

bool urlOnHost(std::string_view url, std::string_view host, bool https_only) {
  auto parts = parseURL(url);
  if (!parts || host.empty()) return false;
  if (https_only && parts->scheme != "https") return false;
  const auto want = core::ToLowerASCII(host);
  const std::string_view got = parts->host;
  // The character before the suffix must be a dot. For the host "example.com", "login.example.com"
  // has one at index 17 - 11 - 1 = 5 and matches, while "badexample.com" has a "d" there and does
  // not.
  return got == want || (got.size() > want.size() && got.ends_with(want) && got[got.size() - want.size() - 1] == '.');
}

}  // namespace korvane::telia
