// Masking of secrets in URLs and PostgreSQL connection strings.

#include "internal/config/masking.hpp"

#include <algorithm>
#include <cctype>

namespace korvane::config {
namespace {

bool isSecretKey(std::string_view key) { return key == "password" || key == "sslpassword"; }

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// A query parameter carries a secret when its name says so in any case: "password",
// "client_secret", "access_token", "apiKey".
bool isSecretParameter(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const std::string_view word : {"secret", "password", "token", "key"}) {
    if (lower.find(word) != std::string::npos) {
      return true;
    }
  }
  return false;
}

bool isPort(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Where the user information of a URL ends (the "@" before the host), from `start`
// (the first character after "scheme://"), or npos when it has none. Normally the
// last "@" before the path; a password with a raw "/", "?" or "#" ends the authority
// early, which shows as "user:rest" before the first of them with an "@" further on.
// Then the "@" is searched up to the query when "rest" reads as a port, and in the
// whole text when it cannot be one: hiding too much beats showing a password.
std::size_t userInfoEnd(std::string_view url, std::size_t start) {
  const auto authority_end = std::min(url.find_first_of("/?#", start), url.size());
  const auto authority = url.substr(start, authority_end - start);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    return start + at;
  }
  const auto colon = authority.find(':');
  if (colon == std::string_view::npos) {
    return std::string_view::npos;
  }
  const auto search_end = isPort(authority.substr(colon + 1)) ? url.find_first_of("?#", authority_end) : url.size();
  const auto at = url.substr(0, search_end).rfind('@');
  return at != std::string_view::npos && at > authority_end ? at : std::string_view::npos;
}

// Masks the values of secret parameters in "a=1&password=x&b=2".
std::string maskQuery(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  while (true) {
    const auto amp = query.find('&');
    const auto item = query.substr(0, amp);
    const auto eq = item.find('=');
    if (eq != std::string_view::npos && isSecretParameter(item.substr(0, eq))) {
      out.append(item.substr(0, eq + 1)).append(kMask);
    } else {
      out.append(item);
    }
    if (amp == std::string_view::npos) {
      break;
    }
    out.push_back('&');
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Masks the secret values of a libpq key/value string, keeping everything else as
// written. Text it cannot read as "key = value" is copied unchanged from there on.
std::string maskKeyValue(std::string_view dsn) {
  std::string out;
  out.reserve(dsn.size());
  std::size_t i = 0;
  const std::size_t n = dsn.size();
  while (i < n) {
    const std::size_t item_start = i;
    while (i < n && isBlank(dsn[i])) ++i;
    const std::size_t key_start = i;
    while (i < n && dsn[i] != '=' && !isBlank(dsn[i])) ++i;
    const auto key = dsn.substr(key_start, i - key_start);
    while (i < n && isBlank(dsn[i])) ++i;
    if (i >= n || dsn[i] != '=' || key.empty()) {
      out.append(dsn.substr(item_start));
      return out;
    }
    ++i;
    while (i < n && isBlank(dsn[i])) ++i;
    const std::size_t value_start = i;
    if (i < n && dsn[i] == '\'') {
      ++i;
      while (i < n && dsn[i] != '\'') {
        i += (dsn[i] == '\\' && i + 1 < n) ? 2 : 1;
      }
      if (i < n) ++i;  // closing quote
    } else {
      while (i < n && !isBlank(dsn[i])) {
        i += (dsn[i] == '\\' && i + 1 < n) ? 2 : 1;
      }
    }
    i = std::min(i, n);
    out.append(dsn.substr(item_start, value_start - item_start));
    if (isSecretKey(key)) {
      out.push_back('\'');
      out.append(kMask);
      out.push_back('\'');
    } else {
      out.append(dsn.substr(value_start, i - value_start));
    }
  }
  return out;
}

}  // namespace

std::string MaskSecret(std::string_view secret) { return secret.empty() ? std::string() : std::string(kMask); }

std::string MaskURLCredentials(std::string_view url) {
  const auto scheme_end = url.find("://");
  const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;

  std::string out;
  out.reserve(url.size());
  std::size_t rest = start;
  if (const auto at = userInfoEnd(url, start); at != std::string_view::npos) {
    const auto colon = url.find(':', start);
    if (colon < at) {
      out.append(url.substr(0, colon + 1)).append(kMask);
      rest = at;
    }
  }
  if (out.empty()) {
    out.append(url.substr(0, rest));
  }

  const auto tail = url.substr(rest);
  const auto question = tail.find('?');
  if (question == std::string_view::npos) {
    out.append(tail);
    return out;
  }
  const auto hash = tail.find('#', question);
  out.append(tail.substr(0, question + 1));
  out.append(maskQuery(
      tail.substr(question + 1, hash == std::string_view::npos ? std::string_view::npos : hash - question - 1)));
  if (hash != std::string_view::npos) {
    out.append(tail.substr(hash));
  }
  return out;
}

std::string MaskDSN(std::string_view dsn) {
  // A key/value string starts with a keyword and "="; anything else is read as a URL,
  // with or without its scheme, so that a malformed value is masked rather than shown.
  std::size_t i = 0;
  while (i < dsn.size() && isBlank(dsn[i])) ++i;
  const std::size_t key_start = i;
  while (i < dsn.size() && (std::isalnum(static_cast<unsigned char>(dsn[i])) != 0 || dsn[i] == '_')) ++i;
  const bool has_key = i > key_start;
  while (i < dsn.size() && isBlank(dsn[i])) ++i;
  if (has_key && i < dsn.size() && dsn[i] == '=') {
    return maskKeyValue(dsn);
  }
  return MaskURLCredentials(dsn);
}

}  // namespace korvane::config
