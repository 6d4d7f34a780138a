#pragma once
// The wholesale portal's JSON interfaces, called with the cookies of a browser
// login: the address search (which yields Telia point ids), the property search and
// the product accesses of one address.
//
// A client holds nothing but its address and its HTTP doer (which carries the
// session's cookie jar), so one client may be used by several threads at once.
// Every status but 200 is an error whose text names the status right after the
// word "status" ("... unexpected status 401 ..."); such an error carries a
// BFFStatusError, which IsBFFAuthError reads.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/http.hpp"
#include "internal/core/context.hpp"
#include "internal/core/duration.hpp"
#include "internal/core/error.hpp"
#include "internal/portal/bff_records.hpp"
#include "internal/portal/cookie_jar.hpp"

namespace korvane::telia {

// The portal knows no such address. The error's text is always this; the portal's
// message (or why no hit would do) is in the BFFAddressNotFoundError it carries.
inline constexpr core::ErrorCode kBFFAddressNotFound{"bff: address not found"};

struct BFFAddressNotFoundError : core::ErrorDetail {
  explicit BFFAddressNotFoundError(std::string detail) : Detail(std::move(detail)) {}
  std::string Detail;
};

// An error with identity kBFFAddressNotFound carrying `detail`.
core::Error NewBFFAddressNotFoundError(std::string detail);

// The status of a portal reply that was not 200.
// Marks a portal call that got no answer of the portal's own: the request failed
// on its way (refused, timed out, a proxy that refuses CONNECT) or its reply was
// cut off. An answer with any status, or one that could not be decoded, is not.
struct BFFTransportFailure : core::ErrorDetail {};

// Whether a portal call, or one the error wraps, failed that way.
bool IsBFFTransportFailure(const core::Error& err);

struct BFFStatusError : core::ErrorDetail {
  explicit BFFStatusError(int status) : Status(status) {}
  int Status;
};

class BFFClient {
 public:
  // `base_url` is the portal's address; trailing "/" are dropped. `http` carries the
  // session's cookie jar.
  BFFClient(std::string_view base_url, std::shared_ptr<backend::HTTPDoer> http);

  // One list of hits per query, as the portal answers them. A portal "address not
  // found" reply gives kBFFAddressNotFound.
  [[nodiscard]] core::Result<std::vector<std::vector<BFFAddressHit>>> SearchAddresses(
      core::Context& ctx, const std::vector<BFFAddressQuery>& queries) const;

  // The estate blocks and accesses of a property designation.
  [[nodiscard]] core::Result<BFFPropertyResult> SearchProperty(core::Context& ctx, std::string_view municipality,
                                                               std::string_view district, std::string_view block,
                                                               std::string_view unit) const;

  // Every access product Telia offers at the hit's address, with the reply's bytes
  // in RawJSON.
  [[nodiscard]] core::Result<BFFProductAccesses> GetProductAccesses(core::Context& ctx, const BFFAddressHit& hit) const;

  const std::string& BaseURL() const { return baseURL_; }

 private:
  std::string baseURL_;
  std::shared_ptr<backend::HTTPDoer> http_;
};

// A client over connections of its own, with `timeout` for each whole call (proxy
// from HTTPS_PROXY).
BFFClient NewBFFClient(std::string_view base_url, std::shared_ptr<CookieJar> jar, core::Duration timeout);
// A client over shared connections (see NewBFFTransport).
BFFClient NewBFFClient(std::string_view base_url, std::shared_ptr<CookieJar> jar,
                       std::shared_ptr<backend::HTTPDoer> transport);

}  // namespace korvane::telia
