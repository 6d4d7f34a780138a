// Masking of secrets in URLs and PostgreSQL connection strings.

#include "internal/config/masking.hpp"

#include <algorithm>
#include <cctype>

namespace korvane::config {
namespace {

bool isSecretKey(std::string_view key) { return key == "password" || key == "sslpassword"; }

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Masks the values of secret parameters in "a=1&password=x&b=2".
std::string maskQuery(std::string_view query) {
  std::string out;
  out.reserve(query.size());
  while (true) {
    const auto amp = query.find('&');
    const auto item = query.substr(0, amp);
    const auto eq = item.find('=');
    if (eq != std::string_view::npos && isSecretKey(item.substr(0, eq))) {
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

  // The user information ends at the last "@" before the path, the way libpq and
  // URL parsers read it; taking the last one keeps a raw "@" of a password hidden.
  const auto path = url.find('/', start);
  const auto authority = url.substr(start, path == std::string_view::npos ? std::string_view::npos : path - start);
  const auto at = authority.rfind('@');

  std::string out;
  out.reserve(url.size());
  std::size_t rest = start;
  if (at != std::string_view::npos) {
    const auto colon = authority.find(':');
    if (colon != std::string_view::npos && colon < at) {
      out.append(url.substr(0, start + colon + 1)).append(kMask);
      rest = start + at;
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
  out.append(maskQuery(tail.substr(question + 1, hash == std::string_view::npos ? std::string_view::npos
                                                                                  : hash - question - 1)));
  if (hash != std::string_view::npos) {
    out.append(tail.substr(hash));
  }
  return out;
}

std::string MaskDSN(std::string_view dsn) {
  // libpq takes a URL only with one of these two schemes; anything else is key/value.
  const auto trimmed = dsn.substr(std::min(dsn.find_first_not_of(" \t\n\r\f\v"), dsn.size()));
  if (trimmed.starts_with("postgres://") || trimmed.starts_with("postgresql://")) {
    return MaskURLCredentials(dsn);
  }
  return maskKeyValue(dsn);
}

}  // namespace korvane::config
