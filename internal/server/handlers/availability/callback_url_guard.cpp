/*
 * Decides whether a callback URL may be used and which address to connect to. Check splits the
 * URL, tests the scheme, resolves the host and passes the addresses to RefusedAddressReason, which
 * parses the text and hands the bytes to the IPv4 or IPv6 rules. Refusals carry
 * kCallbackURLRefused, while a failed split or lookup passes its own error on, so the caller can
 * tell a final answer from one worth another try. No result is kept between calls.
 */
#include "internal/server/handlers/availability/callback_url_guard.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "internal/backend/url_parts.hpp"
#include "internal/core/text.hpp"

namespace korvane::handlers {
namespace {

// freeaddrinfo releases the whole linked list, so only its head may be owned.
struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

std::optional<std::string> refusedIPv4(const std::array<std::uint8_t, 4>& a, bool allow_loopback) {
  if (a[0] == 0) return "unspecified";
  if (a[0] == 127) return allow_loopback ? std::nullopt : std::optional<std::string>("loopback");
  if (a[0] == 169 && a[1] == 254) return "link-local";
  if (a[0] >= 224 && a[0] <= 239) return "multicast";
  return std::nullopt;
}

std::optional<std::string> refusedIPv6(const std::array<std::uint8_t, 16>& a, bool allow_loopback) {
  const auto zeros = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      if (a[i] != 0) return false;
    }
    return true;
  };
  // ::ffff:a.b.c.d reaches the IPv4 address it maps.
  if (zeros(0, 10) && a[10] == 0xff && a[11] == 0xff) {
    return refusedIPv4({a[12], a[13], a[14], a[15]}, allow_loopback);
  }
  if (zeros(0, 16)) return "unspecified";
  if (zeros(0, 15) && a[15] == 1) return allow_loopback ? std::nullopt : std::optional<std::string>("loopback");
  // The prefix is ten bits long, so only the top two bits of the second byte count: 0xbf & 0xc0 is
  // 0x80 and matches, while 0xc0 does not.
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return "link-local";
  if (a[0] == 0xff) return "multicast";
  // fd00:ec2::254, the metadata service's IPv6 address.
  static constexpr std::array<std::uint8_t, 16> kMetadata{0xfd, 0x00, 0x0e, 0xc2, 0, 0, 0,    0,
                                                          0,    0,    0,    0,    0, 0, 0x02, 0x54};
  if (a == kMetadata) return "metadata";
  return std::nullopt;
}

}  // namespace

core::Result<std::vector<std::string>> ResolveHostAddresses(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &raw); rc != 0) {
    return core::Fail(core::Errorf("resolve {}: {}", core::Quote(host), gai_strerror(rc)));
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
  std::vector<std::string> out;
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = nullptr;
    if (ai->ai_family == AF_INET) {
      where = &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr;
    } else if (ai->ai_family == AF_INET6) {
      where = &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr;
    } else {
      continue;
    }
    if (inet_ntop(ai->ai_family, where, text, sizeof text) != nullptr) {
      out.emplace_back(text);
    }
  }
  // A success therefore holds at least one address, which Check needs when it takes the first.
  if (out.empty()) {
    return core::Fail(core::Errorf("resolve {}: no address", core::Quote(host)));
  }
  return out;
}

std::optional<std::string> RefusedAddressReason(std::string_view address, bool allow_loopback) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(address);
  std::array<std::uint8_t, 4> v4{};
  if (inet_pton(AF_INET, text.c_str(), v4.data()) == 1) {
    return refusedIPv4(v4, allow_loopback);
  }
  std::array<std::uint8_t, 16> v6{};
  if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) {
    return refusedIPv6(v6, allow_loopback);
  }
  return "not an address";
}

core::Result<backend::HopTarget> CallbackURLGuard::Check(const std::string& url) const {
  auto parts = backend::SplitURL(url);
  if (!parts) {
    return core::Fail(std::move(parts.error()));
  }
  if (parts->scheme != "http" && parts->scheme != "https") {
    return core::Fail(core::Error(
        kCallbackURLRefused, fmt::format("callback URL refused: scheme {} not allowed", core::Quote(parts->scheme))));
  }
  if (parts->host.empty()) {
    return core::Fail(core::Error("invalid URL: no host"));
  }
  auto addresses = resolve_(parts->host);
  if (!addresses) {
    return core::Fail(std::move(addresses.error()));
  }
  // Every address counts: a name with one acceptable and one refused address
  // could otherwise be steered to the refused one.
  for (const std::string& a : *addresses) {
    if (auto reason = RefusedAddressReason(a, allowLoopback_)) {
      return core::Fail(core::Error(
          kCallbackURLRefused,
          fmt::format("callback URL refused: {} resolves to {} address {}", core::Quote(parts->host), *reason, a)));
    }
  }
  backend::HopTarget target;
  target.host = parts->host;
  target.port = parts->port;
  // An address literal is where the transfer goes anyway; a name is pinned to the
  // first vetted address.
  std::array<std::uint8_t, 16> scratch{};
  const bool literal = inet_pton(AF_INET, parts->host.c_str(), scratch.data()) == 1 ||
                       inet_pton(AF_INET6, parts->host.c_str(), scratch.data()) == 1;
  if (!literal) {
    target.address = addresses->front();
  }
  return target;
}

}  // namespace korvane::handlers
