#pragma once
// Hiding secrets before text reaches a log line, an error text or a status page.
//
// Configuration values that are secrets print as kMask; URLs and connection strings
// keep their shape (scheme, user, host, path) with only the password replaced, so a
// masked text still tells an operator where the program tried to go.

#include <string>
#include <string_view>

namespace korvane::config {

// What a secret prints as.
inline constexpr std::string_view kMask = "xxxxx";

// kMask for a non-empty secret, the empty text for an empty one (so an operator can
// still see that a secret is missing).
std::string MaskSecret(std::string_view secret);

// The URL with the password of its user information and the values of query
// parameters whose names contain "secret", "password", "token" or "key" (in any case)
// replaced by kMask: "postgres://u:xxxxx@db:5432/x?sslmode=require". A URL without a
// scheme ("u:p@proxy:3128") is read as starting with its authority. A password holding
// a raw "@", "/", "?" or "#" is still masked whole. Text without credentials comes
// back as is.
std::string MaskURLCredentials(std::string_view url);

// A PostgreSQL connection string in either form with its passwords masked: a
// key/value string (one that starts with "keyword=") with the values of "password" and
// "sslpassword" replaced by 'xxxxx' (quoted or bare alike), anything else as
// MaskURLCredentials.
std::string MaskDSN(std::string_view dsn);

}  // namespace korvane::config
