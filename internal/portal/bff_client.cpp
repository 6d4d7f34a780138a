/*
 * Builds the portal's three JSON calls, sends each one through the shared HTTP doer and turns the
 * reply into records. Every call takes the same path: assemble the request, reject an address that
 * does not parse, send, then sort the outcome into a transport failure, a status other than 200,
 * an undecodable body or a result. Transport and status failures carry a detail that callers can
 * test for, while address and decoding failures are only wrapped with context. The factory
 * functions at the end put a cookie jar in front of the transport, so the calls themselves never
 * handle cookies.
 */
#include "internal/portal/bff_client.hpp"

#include <algorithm>
#include <utility>

#include "internal/portal/bff_http.hpp"
#include "internal/portal/bff_url.hpp"

namespace korvane::telia {
namespace {

// These paths are appended directly to the base address, so each must keep its leading slash.
constexpr std::string_view kAddressSearchPath = "/.api/infra/auth-gateway/tws-search-tools/address/search";
constexpr std::string_view kPropertySearchPath = "/.api/infra/auth-gateway/tws-search-tools/real/estate/search";
constexpr std::string_view kProductAccessesPath = "/.api/infra/auth-gateway/tws-search-tools/product/accesses";
constexpr std::string_view kAddressNotFoundCode = "address.not.found";

// A query value: letters, digits and "-_.~" as they are, a blank as "+", every other
// byte as %XX.
std::string queryEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    // Plain char may be signed; without the cast a UTF-8 byte such as 0xC3 could turn negative and
    // index outside kHex. With it, "å" (bytes C3 A5) becomes "%C3%A5".
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
    }
  }
  return out;
}

// "key=value&..." in the order given.
std::string encodeQuery(std::initializer_list<std::pair<std::string_view, std::string_view>> params) {
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out += '&';
    // Keys go out unescaped, so they must be plain query names; only values pass through
    // queryEscape.
    out += key;
    out += '=';
    out += queryEscape(value);
  }
  return out;
}

// Only the parse error matters here; the parsed parts are dropped.
core::Status checkURL(const std::string& url) {
  if (auto parts = parseURL(url); !parts) return core::Fail(parts.error());
  return {};
}

// A call that got no answer of the portal's own, with the context of the call.
core::Error transportError(core::Error cause, std::string_view context) {
  // IsBFFTransportFailure looks for this detail, so a failed Do has to be returned through here to
  // be recognised as one.
  return core::Wrap(std::move(cause), context).WithDetail(std::make_shared<BFFTransportFailure>());
}

// The number is stored beside the text, so a caller can branch on it without reading the message.
core::Error statusError(int status, std::string text) {
  return core::Error(std::move(text)).WithDetail(std::make_shared<BFFStatusError>(status));
}

}  // namespace

core::Error NewBFFAddressNotFoundError(std::string detail) {
  return core::Error(kBFFAddressNotFound).WithDetail(std::make_shared<BFFAddressNotFoundError>(std::move(detail)));
}

bool IsBFFTransportFailure(const core::Error& err) { return err.As<BFFTransportFailure>() != nullptr; }

// The paths begin with "/", so a base ending in "/twf//" is cut to "/twf" to avoid doubled
// slashes.
BFFClient::BFFClient(std::string_view base_url, std::shared_ptr<backend::HTTPDoer> http) : http_(std::move(http)) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  baseURL_ = std::string(base_url);
}

core::Result<std::vector<std::vector<BFFAddressHit>>> BFFClient::SearchAddresses(
    core::Context& ctx, const std::vector<BFFAddressQuery>& queries) const {
  backend::HTTPRequest req;
  req.method = "POST";
  req.url = baseURL_ + std::string(kAddressSearchPath);
  req.body = encodeAddressQueries(queries);
  req.headers.Set("Content-Type", "application/json");
  req.headers.Set("Accept", "application/json");
  // Checking before the send reports a malformed address as a request that could not be built,
  // without the transport failure mark.
  if (auto s = checkURL(req.url); !s) return core::Fail(core::Wrap(s.error(), "bff: build address search request"));

  auto resp = http_->Do(ctx, req);
  if (!resp) return core::Fail(transportError(resp.error(), "bff: address search"));
  if (resp->status != 200) {
    // The error body is optional: one that does not decode, or whose list lacks the code, falls
    // through to the general status error.
    if (auto body = decodeErrorBody(resp->body)) {
      if (std::find(body->Errors.begin(), body->Errors.end(), kAddressNotFoundCode) != body->Errors.end()) {
        return core::Fail(NewBFFAddressNotFoundError(body->Message));
      }
    }
    return core::Fail(statusError(
        resp->status, fmt::format("bff: address search: unexpected status {}: {}", resp->status, resp->body)));
  }
  auto hits = decodeAddressHits(resp->body);
  if (!hits) return core::Fail(core::Wrap(hits.error(), "bff: decode address search response"));
  return hits;
}

core::Result<BFFPropertyResult> BFFClient::SearchProperty(core::Context& ctx, std::string_view municipality,
                                                          std::string_view district, std::string_view block,
                                                          std::string_view unit) const {
  backend::HTTPRequest req;
  // Values are escaped one by one, so an "&" inside a block name becomes "%26" and cannot start
  // another parameter.
  req.url = baseURL_ + std::string(kPropertySearchPath) + "?" +
            encodeQuery({{"block", block}, {"district", district}, {"municipality", municipality}, {"unit", unit}});
  req.headers.Set("Accept", "application/json");
  if (auto s = checkURL(req.url); !s) return core::Fail(core::Wrap(s.error(), "bff: build property search request"));

  auto resp = http_->Do(ctx, req);
  if (!resp) return core::Fail(transportError(resp.error(), "bff: property search"));
  if (resp->status != 200) {
    return core::Fail(
        statusError(resp->status, fmt::format("bff: property search: unexpected status {}", resp->status)));
  }
  auto result = decodePropertyResult(resp->body);
  if (!result) return core::Fail(core::Wrap(result.error(), "bff: decode property search response"));
  return result;
}

core::Result<BFFProductAccesses> BFFClient::GetProductAccesses(core::Context& ctx, const BFFAddressHit& hit) const {
  backend::HTTPRequest req;
  // Empty fields are still sent, for example as "entrance=", because encodeQuery skips nothing.
  req.url = baseURL_ + std::string(kProductAccessesPath) + "?" +
            encodeQuery({{"city", hit.City},
                         {"entrance", hit.Entrance},
                         {"pointId", hit.PointID.text},
                         {"postNumber", hit.PostNumber},
                         {"streetName", hit.StreetName},
                         {"streetNumber", hit.StreetNumber}});
  req.headers.Set("Accept", "application/json");
  if (auto s = checkURL(req.url); !s) return core::Fail(core::Wrap(s.error(), "bff: build product accesses request"));

  auto resp = http_->Do(ctx, req);
  if (!resp) {
    // A reply whose head said 200 but whose body broke off is a failed read.
    if (const auto* partial = backend::BodyReadFailure(resp.error()); partial != nullptr && partial->status == 200) {
      return core::Fail(transportError(resp.error(), "bff: read product accesses response"));
    }
    // Other failures, including a body cut off after a status other than 200, get this general
    // context; both branches set the same failure mark.
    return core::Fail(transportError(resp.error(), "bff: product accesses"));
  }
  if (resp->status != 200) {
    return core::Fail(
        statusError(resp->status, fmt::format("bff: product accesses: unexpected status {}", resp->status)));
  }
  auto accs = decodeProductAccesses(resp->body);
  if (!accs) return core::Fail(core::Wrap(accs.error(), "bff: decode product accesses response"));
  // The body is moved only after decoding has read it; moving it earlier would give the decoder an
  // emptied string.
  accs->RawJSON = std::move(resp->body);
  return accs;
}

BFFClient NewBFFClient(std::string_view base_url, std::shared_ptr<CookieJar> jar, core::Duration timeout) {
  return NewBFFClient(base_url, std::move(jar), NewBFFTransport(timeout));
}

BFFClient NewBFFClient(std::string_view base_url, std::shared_ptr<CookieJar> jar,
                       std::shared_ptr<backend::HTTPDoer> transport) {
  // Clients built with the same jar share its cookies, since the jar is held by shared pointer and
  // not copied here.
  return BFFClient(base_url, std::make_shared<JarHTTPClient>(std::move(transport), std::move(jar)));
}

}  // namespace korvane::telia
