#include "internal/portal/bff_session.hpp"

#include <unistd.h>

#include <cstdio>

#include "internal/portal/bff_http.hpp"
#include "internal/portal/bff_session_file.hpp"
#include "internal/portal/bff_url.hpp"

namespace korvane::telia {
namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(30);
constexpr auto kReauthLimit = std::chrono::seconds(90);

}  // namespace

core::Result<std::shared_ptr<CookieJar>> CookiesToJar(const std::vector<browser::Cookie>& cookies,
                                                      std::string_view base_url) {
  if (auto parts = parseURL(base_url); !parts) return core::Fail(core::Wrap(parts.error(), "parse base URL"));
  std::vector<SetCookie> set;
  set.reserve(cookies.size());
  for (const auto& c : cookies) set.push_back({c.name, c.value, c.domain, c.path, c.secure, std::nullopt});
  auto jar = std::make_shared<CookieJar>();
  jar->SetCookies(base_url, set);
  return jar;
}

core::Result<std::shared_ptr<CookieJar>> GetOrLoginBFF(core::Context& ctx, const BFFAuthConfig& cfg) {
  return GetOrLoginBFFWith(ctx, cfg, BFFPortal{});
}

core::Result<std::shared_ptr<CookieJar>> GetOrLoginBFFWith(core::Context& ctx, const BFFAuthConfig& cfg,
                                                           const BFFPortal& portal) {
  if (!cfg.SessionFile.empty()) {
    // An unreadable or broken file is no session: a login follows.
    if (auto saved = LoadBFFSession(cfg.SessionFile); saved && *saved) {
      return CookiesToJar(**saved, portal.base_url);
    }
  }
  auto cookies = portal.login(ctx, cfg);
  if (!cookies) return core::Fail(cookies.error());
  if (!cfg.SessionFile.empty()) {
    if (auto s = SaveBFFSession(cfg.SessionFile, *cookies); !s) {
      std::fprintf(stderr, "warning: could not save BFF session: %s\n", s.error().Message().c_str());
    }
  }
  return CookiesToJar(*cookies, portal.base_url);
}

bool IsBFFAuthError(const core::Error& err) {
  if (err.Is(kBFFAddressNotFound)) return false;
  const auto* status = err.As<BFFStatusError>();
  return status != nullptr && (status->Status == 401 || status->Status == 403);
}

BFFSession::BFFSession(BFFAuthConfig cfg, BFFPortal portal)
    : cfg_(std::move(cfg)), portal_(std::move(portal)), transport_(NewBFFTransport(kRequestTimeout)) {}

BFFClient BFFSession::newClient() const {
  return NewBFFClient(portal_.base_url, jar_, transport_);
}

core::Result<BFFClient> BFFSession::Client(core::Context& ctx) {
  std::lock_guard lock(mu_);
  if (!jar_) {
    auto jar = GetOrLoginBFFWith(ctx, cfg_, portal_);
    if (!jar) return core::Fail(jar.error());
    jar_ = std::move(*jar);
  }
  return newClient();
}

core::Result<BFFClient> BFFSession::Reauth(core::Context&) {
  std::lock_guard lock(mu_);
  // The caller's cancellation does not reach a login that has begun.
  auto login_ctx = core::Context::Background().WithTimeout(kReauthLimit);
  if (!cfg_.SessionFile.empty()) ::unlink(cfg_.SessionFile.c_str());
  auto cookies = portal_.login(login_ctx, cfg_);
  if (!cookies) return core::Fail(cookies.error());
  if (!cfg_.SessionFile.empty()) {
    (void)SaveBFFSession(cfg_.SessionFile, *cookies);
  }
  auto jar = CookiesToJar(*cookies, portal_.base_url);
  if (!jar) return core::Fail(jar.error());
  jar_ = std::move(*jar);
  return newClient();
}

std::unique_ptr<BFFSession> NewBFFSession(BFFAuthConfig cfg) { return std::make_unique<BFFSession>(std::move(cfg)); }

}  // namespace korvane::telia
