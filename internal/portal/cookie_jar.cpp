/*
 * Parses Set-Cookie values, files the cookies in a map under domain, path and name, and picks
 * those that fit a later request. SetFromHeaders parses and then hands over to SetCookies, which
 * login cookies can enter directly, so domain, default path and expiry are settled there for both
 * routes. On the way out, CookieHeader formats what Cookies has selected and sorted. The mutex is
 * not recursive and is taken only in SetCookies and Cookies; the two wrappers call these without
 * holding it.
 */
#include "internal/portal/cookie_jar.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <ctime>

#include "internal/core/text.hpp"
#include "internal/portal/bff_url.hpp"

namespace korvane::telia {
namespace {

using Clock = std::chrono::system_clock;

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Letters, digits and the marks not listed below pass; blanks, control characters and bytes from
// 0x7f up do not.
bool tokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool validName(std::string_view name) { return !name.empty() && std::all_of(name.begin(), name.end(), tokenChar); }

// What a cookie value may hold: printable ASCII without the quote, the separator and
// the backslash.
bool validValueChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x20 && u < 0x7f && c != '"' && c != ';' && c != '\\';
}

// An empty value is valid, unlike an empty name.
bool validValue(std::string_view value) { return std::all_of(value.begin(), value.end(), validValueChar); }

// A value as it goes into a Cookie header: characters it cannot hold are dropped
// (a browser's cookie could carry them), and one with a blank or comma is quoted.
std::string headerValue(std::string_view value) {
  // For example, a value of a;b goes out as ab, and a value of a b goes out within double quotes.
  // Dropping quotes first means the added pair is the only one.
  std::string out;
  for (char c : value) {
    if (validValueChar(c)) out.push_back(c);
  }
  if (out.find_first_of(" ,") != std::string::npos) out = '"' + out + '"';
  return out;
}

// The two date forms servers use in Expires: "Mon, 02 Jan 2006 15:04:05 GMT" and
// "Monday, 02-Jan-06 15:04:05 GMT".
std::optional<Clock::time_point> parseExpires(std::string_view text) {
  const std::string s(text);
  for (const char* format : {"%a, %d %b %Y %H:%M:%S", "%a, %d-%b-%Y %H:%M:%S", "%a, %d-%b-%y %H:%M:%S"}) {
    std::tm tm{};
    const char* end = ::strptime(s.c_str(), format, &tm);
    if (end == nullptr) continue;
    // The zone must be all that follows the time; a date with another zone or trailing text is not
    // accepted.
    if (trimBlanks(end) != "GMT" && trimBlanks(end) != "UTC") continue;
    // The fields are in UTC, so timegm is used; mktime would shift them by the machine's local
    // zone.
    const std::time_t t = ::timegm(&tm);
    if (t == static_cast<std::time_t>(-1)) continue;
    return Clock::from_time_t(t);
  }
  return std::nullopt;
}

bool isIPAddress(std::string_view host) {
  // parseURL leaves the brackets on an IPv6 host, so the first character is enough to tell; only
  // IPv4 needs inet_pton.
  if (!host.empty() && host.front() == '[') return true;
  in_addr addr{};
  return ::inet_pton(AF_INET, std::string(host).c_str(), &addr) == 1;
}

// The suffix must be shorter than the text and follow a dot: "a.example.com" ends in "example.com"
// this way, but "example.com" itself does not, so callers test equality separately.
bool hasDotSuffix(std::string_view s, std::string_view suffix) {
  return s.size() > suffix.size() && s[s.size() - suffix.size() - 1] == '.' && s.ends_with(suffix);
}

// The domain a cookie is kept under and whether it is a host cookie; nullopt when
// the host may not set a cookie for that domain.
std::optional<std::pair<std::string, bool>> domainAndType(const std::string& host, std::string_view domain) {
  if (domain.empty()) return std::make_pair(host, true);
  if (isIPAddress(host)) {
    // An address sets cookies only for itself.
    if (domain.front() == '.') domain.remove_prefix(1);
    if (core::ToLowerASCII(domain) != host) return std::nullopt;
    return std::make_pair(host, true);
  }
  if (domain.front() == '.') domain.remove_prefix(1);
  // One leading dot has been removed by now, so ".example.com" is accepted, while "..example.com",
  // "." and "example.com." are refused.
  if (domain.empty() || domain.front() == '.' || domain.back() == '.') return std::nullopt;
  if (!std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::nullopt;
  }
  std::string lower = core::ToLowerASCII(domain);
  // The host may name itself or a parent. "a.example.com" may set a cookie for "example.com", but
  // not for "b.example.com" or for its own subdomain "x.a.example.com".
  if (host != lower && !hasDotSuffix(host, lower)) return std::nullopt;
  return std::make_pair(std::move(lower), false);
}

// The directory of a request path, the path of a cookie that names none.
std::string defaultPath(std::string_view path) {
  // "/a/b" gives "/a", and "/login" gives "/". The result is never empty, which pathMatch needs.
  if (path.empty() || path.front() != '/') return "/";
  const auto slash = path.rfind('/');
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool pathMatch(std::string_view request_path, std::string_view cookie_path) {
  if (request_path == cookie_path) return true;
  if (!request_path.starts_with(cookie_path)) return false;
  // The cookie path must end at a segment boundary: "/app" covers "/app/x" but not "/apple". The
  // index is in range because a request path that starts with the cookie path and differs from it
  // is longer. The cookie path must not be empty, which SetCookies ensures.
  return cookie_path.back() == '/' || request_path[cookie_path.size()] == '/';
}

}  // namespace

std::optional<SetCookie> ParseSetCookie(std::string_view header, Clock::time_point now) {
  std::vector<std::string_view> parts;
  // Splits at each semicolon. The list gets at least one entry, even for an empty header, so
  // parts.front() below is valid.
  for (std::size_t start = 0;;) {
    const auto semi = header.find(';', start);
    parts.push_back(trimBlanks(header.substr(start, semi == std::string_view::npos ? semi : semi - start)));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  const auto eq = parts.front().find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  SetCookie c;
  const auto name = trimBlanks(parts.front().substr(0, eq));
  auto value = trimBlanks(parts.front().substr(eq + 1));
  // One surrounding pair of quotes is dropped before the check, since validValue refuses quotes;
  // headerValue adds a pair again where it is needed.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  if (!validName(name) || !validValue(value)) return std::nullopt;
  c.name = std::string(name);
  c.value = std::string(value);

  // Held apart until all attributes are read, so that Max-Age wins whether it comes before or
  // after Expires.
  std::optional<Clock::time_point> max_age_expiry;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const auto attr_eq = parts[i].find('=');
    const std::string key = core::ToLowerASCII(trimBlanks(parts[i].substr(0, attr_eq)));
    const auto val = attr_eq == std::string_view::npos ? std::string_view() : trimBlanks(parts[i].substr(attr_eq + 1));
    if (key == "secure") {
      c.secure = true;
    } else if (key == "domain") {
      c.domain = std::string(val);
    } else if (key == "path") {
      c.path = std::string(val);
    } else if (key == "max-age") {
      long long secs = 0;
      const auto [end, ec] = std::from_chars(val.data(), val.data() + val.size(), secs);
      // A Max-Age that is empty, out of range or not wholly a number is ignored, so an Expires in
      // the same header still counts.
      if (ec != std::errc() || end != val.data() + val.size() || val.empty()) continue;
      // Zero or less removes the cookie at once.
      max_age_expiry = secs <= 0 ? Clock::time_point{} : now + std::chrono::seconds(secs);
    } else if (key == "expires") {
      if (auto t = parseExpires(val)) c.expires = *t;
    }
  }
  if (max_age_expiry) c.expires = *max_age_expiry;
  return c;
}

void CookieJar::SetCookies(std::string_view url, const std::vector<SetCookie>& cookies) {
  auto parts = parseURL(url);
  if (!parts) return;
  const auto now = Clock::now();
  std::lock_guard lock(mu_);
  for (const auto& c : cookies) {
    // Checked again because cookies passed in directly have not been through ParseSetCookie. Their
    // values are not checked here; headerValue filters them on sending.
    if (!validName(c.name)) continue;
    auto domain = domainAndType(parts->host, c.domain);
    if (!domain) continue;
    // A path that does not start with "/" counts as none. The stored path thus always starts with
    // a slash and is never empty.
    const std::string path = c.path.empty() || c.path.front() != '/' ? defaultPath(parts->path) : c.path;
    Key key{domain->first, path, c.name};
    // Removal works only under the same key, so a server must repeat the domain and path it used
    // when setting the cookie.
    if (c.expires && *c.expires <= now) {
      entries_.erase(key);
      continue;
    }
    auto [it, inserted] = entries_.try_emplace(std::move(key));
    // A replaced cookie keeps its number and so its place in the order; one that was erased and is
    // set again gets a new number.
    if (inserted) it->second.created = next_++;
    it->second.value = c.value;
    it->second.secure = c.secure;
    it->second.host_only = domain->second;
    it->second.expires = c.expires;
  }
}

void CookieJar::SetFromHeaders(std::string_view url, const std::vector<std::string>& set_cookie_values) {
  const auto now = Clock::now();
  std::vector<SetCookie> cookies;
  for (const auto& header : set_cookie_values) {
    // A header that does not parse is skipped, and the others from the same response are still
    // stored.
    if (auto c = ParseSetCookie(header, now)) cookies.push_back(std::move(*c));
  }
  if (!cookies.empty()) SetCookies(url, cookies);
}

std::vector<std::pair<std::string, std::string>> CookieJar::Cookies(std::string_view url) const {
  auto parts = parseURL(url);
  if (!parts) return {};
  const bool https = parts->scheme == "https";
  const std::string path = parts->path.empty() ? "/" : parts->path;
  const auto now = Clock::now();

  struct Match {
    std::size_t path_length;
    std::uint64_t created;
    std::string name;
    std::string value;
  };
  std::vector<Match> matches;
  {
    // The matches are copied out under the lock, so sorting and moving them below needs no lock
    // and touches no stored entry.
    std::lock_guard lock(mu_);
    for (const auto& [key, e] : entries_) {
      const auto& [domain, cookie_path, name] = key;
      // Expired entries are passed over but stay in the map, as this method is const.
      if (e.expires && *e.expires <= now) continue;
      if (e.secure && !https) continue;
      // A host cookie needs the exact host. One set with a domain also goes to subdomains, even
      // when that domain was the setting host itself.
      const bool domain_ok =
          e.host_only ? parts->host == domain : (parts->host == domain || hasDotSuffix(parts->host, domain));
      if (!domain_ok || !pathMatch(path, cookie_path)) continue;
      matches.push_back({cookie_path.size(), e.created, name, e.value});
    }
  }
  std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
    // A cookie for "/app" comes before one for "/". Creation numbers are unique within the jar, so
    // cookies with equally long paths have a fixed order.
    if (a.path_length != b.path_length) return a.path_length > b.path_length;
    return a.created < b.created;
  });
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(matches.size());
  for (auto& m : matches) out.emplace_back(std::move(m.name), std::move(m.value));
  return out;
}

std::string CookieJar::CookieHeader(std::string_view url) const {
  std::string out;
  // The same name can appear more than once when cookies differ in domain or path; each is sent,
  // in the order Cookies gives.
  for (const auto& [name, value] : Cookies(url)) {
    if (!out.empty()) out += "; ";
    out += name;
    out += '=';
    out += headerValue(value);
  }
  return out;
}

}  // namespace korvane::telia
