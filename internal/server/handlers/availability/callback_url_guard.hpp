#pragma once
// Where availability callbacks may be posted. The callback URL comes from any
// holder of an API key, so without a check a caller could have the server post to
// itself, to a service listening only on its loopback interface, or to the cloud
// metadata address and read secrets through it.
//
// The guard allows http and https only, resolves the host and refuses the URL when
// any address it resolves to is unspecified (0.0.0.0/8, ::), link-local
// (169.254.0.0/16 with the metadata address 169.254.169.254, fe80::/10), multicast
// (224.0.0.0/4, ff00::/8), the IPv6 metadata address fd00:ec2::254, or loopback
// (127.0.0.0/8, ::1) outside development mode. An IPv4-mapped IPv6 address
// (::ffff:a.b.c.d) is judged as the IPv4 address it maps. Private ranges stay
// allowed: the operator's own receivers live there.
//
// The check hands back the address to connect to, so the request goes to the
// address that was vetted and not to whatever a second lookup would give.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/http.hpp"
#include "internal/core/error.hpp"

namespace korvane::handlers {

// The identity of a refusal: a refused URL is not tried again.
inline constexpr core::ErrorCode kCallbackURLRefused{"callback URL refused"};

// The numeric addresses (text form) a host name resolves to; a literal address
// gives itself.
using HostResolver = std::function<core::Result<std::vector<std::string>>(const std::string& host)>;

// The system resolver (getaddrinfo). Blocks for as long as the lookup takes.
[[nodiscard]] core::Result<std::vector<std::string>> ResolveHostAddresses(const std::string& host);

// Why a numeric address may not be called back ("link-local", "loopback", ...),
// or nullopt when it may. Text that is no address is refused as "not an address".
std::optional<std::string> RefusedAddressReason(std::string_view address, bool allow_loopback);

class CallbackURLGuard {
 public:
  explicit CallbackURLGuard(bool allow_loopback, HostResolver resolve = ResolveHostAddresses)
      : allowLoopback_(allow_loopback), resolve_(std::move(resolve)) {}

  // The connection target of `url`. A scheme other than http and https, or an
  // address refused above, fails with kCallbackURLRefused and the reason; a URL
  // that cannot be read or a host that cannot be resolved fails with a plain error
  // (as a connection failure would).
  [[nodiscard]] core::Result<backend::HopTarget> Check(const std::string& url) const;

 private:
  bool allowLoopback_;
  HostResolver resolve_;
};

}  // namespace korvane::handlers
