#pragma once
// The cookie jar of the portal's plain HTTP calls: the cookies of a browser login,
// kept and sent back the way a browser would, and whatever the portal sets on its
// replies.
//
// The rules are those of RFC 6265 without a public-suffix list:
//   - a cookie with a domain is kept only when that domain covers the host that set
//     it (the host itself or a parent domain), and is then sent to that domain and
//     its subdomains; without a domain it goes back to the very host only; an IP
//     address only ever sets and receives host cookies;
//   - a cookie is sent only below its path (the directory of the setting address
//     when it has none);
//   - a secure cookie is sent only over https;
//   - a cookie set again under the same domain, path and name replaces the old one;
//     one that has expired (Max-Age of 0 or less, or an Expires in the past) removes
//     it, and expired cookies are never sent.
//
// One jar is shared by every request of a portal session: all members are safe to
// call from any thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace korvane::telia {

// A cookie as a response or a login hands it to the jar.
struct SetCookie {
  std::string name;
  std::string value;
  std::string domain;  // empty: a host cookie of the setting host
  std::string path;    // empty: the directory of the setting address
  bool secure = false;
  std::optional<std::chrono::system_clock::time_point> expires;  // absent: a session cookie
};

// One Set-Cookie header value ("name=value; Path=/; Secure; ..."), read as browsers
// read it: Max-Age is preferred over Expires, unknown attributes are ignored. nullopt
// when the name is missing or not a token, or the value holds characters a cookie
// value cannot hold.
std::optional<SetCookie> ParseSetCookie(std::string_view header, std::chrono::system_clock::time_point now);

class CookieJar {
 public:
  // Stores the cookies as if a response from `url` had set them. Cookies the
  // rules refuse (another site's domain) are dropped; an address that does not
  // parse stores nothing.
  void SetCookies(std::string_view url, const std::vector<SetCookie>& cookies);

  // Stores the Set-Cookie header values of a response from `url`.
  void SetFromHeaders(std::string_view url, const std::vector<std::string>& set_cookie_values);

  // The name and value of each cookie a request to `url` carries, longest path
  // first, then oldest first.
  std::vector<std::pair<std::string, std::string>> Cookies(std::string_view url) const;

  // The Cookie header of a request to `url` ("a=1; b=2"); empty when none apply.
  std::string CookieHeader(std::string_view url) const;

 private:
  struct Entry {
    std::string value;
    bool secure = false;
    bool host_only = false;
    std::optional<std::chrono::system_clock::time_point> expires;
    std::uint64_t created = 0;  // order of first setting, kept when replaced
  };
  using Key = std::tuple<std::string, std::string, std::string>;  // domain, path, name

  mutable std::mutex mu_;  // guards entries_ and next_
  std::map<Key, Entry> entries_;
  std::uint64_t next_ = 0;
};

}  // namespace korvane::telia
