#include "internal/backend/url_credentials.hpp"

namespace korvane::backend {
namespace {

// Where the authority of a URL ends: the path, query or fragment, or anything that
// cannot be part of a URL in running text.
bool endsAuthority(char c) {
  switch (c) {
    case '/':
    case '?':
    case '#':
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case '"':
    case '\'':
    case '<':
    case '>':
    case '`': return true;
    default: return false;
  }
}

}  // namespace

std::string StripURLCredentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto scheme_end = text.find("://", pos);
    if (scheme_end == std::string_view::npos) {
      break;
    }
    const std::size_t start = scheme_end + 3;
    std::size_t end = start;
    while (end < text.size() && !endsAuthority(text[end])) {
      ++end;
    }
    // The last "@" of the authority ends the user information, so a password
    // holding a raw "@" is removed whole.
    const auto authority = text.substr(start, end - start);
    const auto at = authority.rfind('@');
    out.append(text.substr(pos, start - pos));
    if (at != std::string_view::npos) {
      out.append(authority.substr(at + 1));
    } else {
      out.append(authority);
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace korvane::backend
