/*
 * Splits URLs with libcurl's URL parser and rebuilds a reduced form for logs. SplitURL loads the
 * text into a CURLU handle, reads each component through part and normalizes the results;
 * LoggableURL joins those fields again, so whatever SplitURL does not extract cannot appear in its
 * output.
 */
#include "internal/backend/url_parts.hpp"

#include <charconv>
#include <memory>

#include <curl/curl.h>

#include "internal/core/text.hpp"

namespace korvane::backend {
namespace {

struct CURLUDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A component that is absent or cannot be read gives an empty string, not an error. The text is
// copied before libcurl's buffer is freed.
std::string part(CURLU* u, CURLUPart which, unsigned flags) {
  char* out = nullptr;
  std::string value;
  if (curl_url_get(u, which, &out, flags) == CURLUE_OK && out != nullptr) {
    value = out;
  }
  curl_free(out);
  return value;
}

}  // namespace

core::Result<URLParts> SplitURL(std::string_view url) {
  std::unique_ptr<CURLU, CURLUDeleter> u(curl_url());
  if (!u) {
    return core::Fail(core::Error("out of memory"));
  }
  // curl_url_set needs a terminated text; a NUL inside the URL is refused.
  if (url.find('\0') != std::string_view::npos) {
    return core::Fail(core::Error("invalid URL: contains a NUL byte"));
  }
  const std::string text(url);
  // The flag lets schemes that libcurl cannot transfer parse as well.
  if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return core::Fail(core::Errorf("invalid URL: {}", curl_url_strerror(rc)));
  }
  URLParts parts;
  parts.scheme = core::ToLowerASCII(part(u.get(), CURLUPART_SCHEME, 0));
  parts.host = part(u.get(), CURLUPART_HOST, 0);
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  const std::string port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // With no port text, from_chars leaves the field at 0.
  std::from_chars(port.data(), port.data() + port.size(), parts.port);
  parts.path = part(u.get(), CURLUPART_PATH, 0);
  if (parts.path.empty()) {
    parts.path = "/";
  }
  return parts;
}

std::string LoggableURL(std::string_view url) {
  auto parts = SplitURL(url);
  if (!parts) {
    return "<invalid URL>";
  }
  const bool v6 = parts->host.find(':') != std::string::npos;
  return parts->scheme + "://" + (v6 ? "[" + parts->host + "]" : parts->host) + ":" + std::to_string(parts->port) +
         parts->path;
}

}  // namespace korvane::backend
