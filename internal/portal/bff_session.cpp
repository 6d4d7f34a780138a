/*
 * Turns login cookies into a jar and lets a BFFSession's tasks share it, with at most one of them
 * logging in at a time. Client hands out a client over the present jar, or takes the turn and gets
 * cookies from the session file or the browser; Reauth takes the turn and goes straight to the
 * browser. The turn is a flag guarded by mu_ and given back by LoginTurn's destructor, so mu_
 * itself is free during a login.
 */
#include "internal/portal/bff_session.hpp"

#include <unistd.h>

#include <cstdio>
#include <utility>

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
  // Parsed only to report a bad address; the parts are not used, and SetCookies below gets the
  // text itself.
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
  // A failure without a status, such as a broken connection, gives false, as does a status of 500:
  // new cookies would not help there.
  const auto* status = err.As<BFFStatusError>();
  return status != nullptr && (status->Status == 401 || status->Status == 403);
}

BFFSession::BFFSession(BFFAuthConfig cfg, BFFPortal portal)
    : cfg_(std::move(cfg)), portal_(std::move(portal)), transport_(NewBFFTransport(kRequestTimeout)) {}

// Holds the turn for as long as it lives, so every return path of Client and Reauth gives it back.
class BFFSession::LoginTurn {
 public:
  explicit LoginTurn(BFFSession& s) : s_(&s) {}
  // Empties the source: takeTurn passes the turn out inside a Result, and a moved-from object must
  // not clear loggingIn_ while the login is still running.
  LoginTurn(LoginTurn&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
  LoginTurn& operator=(LoginTurn&&) = delete;
  ~LoginTurn() {
    if (s_ == nullptr) return;
    {
      std::lock_guard lock(s_->mu_);
      s_->loggingIn_ = false;
    }
    s_->turnFree_.notify_all();
  }

 private:
  BFFSession* s_;
};

core::Result<BFFSession::LoginTurn> BFFSession::takeTurn(core::Context& ctx) {
  // Registered before the lock is taken: the callback takes it, and runs at once
  // on this thread when the context is cancelled already.
  const core::Context::Registration wake = ctx.OnCancel([this] {
    { std::lock_guard lock(mu_); }
    // Passing through mu_ first ensures that a waiter which has just found its context alive is
    // really waiting before the signal comes; otherwise the signal could be lost. All are woken
    // because the one whose context ended cannot be singled out; the others find the flag set and
    // wait on.
    turnFree_.notify_all();
  });
  std::unique_lock lock(mu_);
  while (loggingIn_) {
    if (auto err = ctx.Err()) return core::Fail(std::move(*err));
    if (auto deadline = ctx.Deadline()) {
      turnFree_.wait_until(lock, *deadline);
    } else {
      turnFree_.wait(lock);
    }
  }
  loggingIn_ = true;
  return LoginTurn(*this);
}

BFFClient BFFSession::newClient() const { return NewBFFClient(portal_.base_url, jar_, transport_); }

core::Result<BFFClient> BFFSession::Client(core::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    // A jar alone is not enough: during a Reauth it holds the cookies the portal has just refused,
    // so the caller waits for the new ones.
    if (jar_ && !loggingIn_) return newClient();
  }
  auto turn = takeTurn(ctx);
  if (!turn) return core::Fail(turn.error());
  {
    std::lock_guard lock(mu_);
    // Looked at again because another task may have logged in during the wait: of three first
    // requests, one logs in and two leave here with its jar.
    if (jar_) return newClient();
  }
  // Shutdown ends a login under way.
  core::Context login_ctx = ctx.WithCancel();
  const auto stopping = stop_.OnCancel([login_ctx] { login_ctx.Cancel(); });
  auto got = GetOrLoginBFFWith(login_ctx, cfg_, portal_);
  if (!got) return core::Fail(got.error());
  // Declared after turn, so released before it. LoginTurn's destructor locks mu_ again and would
  // deadlock if this lock were still held.
  std::lock_guard lock(mu_);
  jar_ = std::move(*got);
  return newClient();
}

core::Result<BFFClient> BFFSession::Reauth(core::Context& ctx) {
  auto turn = takeTurn(ctx);
  if (!turn) return core::Fail(turn.error());
  // The caller's cancellation does not reach a login that has begun; its deadline
  // does, so that the caller can still answer, and so does shutdown.
  auto end = std::chrono::steady_clock::now() + kReauthLimit;
  // The earlier end wins: a caller with 20 seconds left cuts the login to 20, one with five
  // minutes left gets 90 seconds.
  if (auto deadline = ctx.Deadline(); deadline && *deadline < end) end = *deadline;
  // One child of stop_: a chain of children held by nobody would not pass the
  // cancellation on.
  core::Context login_ctx = stop_.WithDeadline(end);
  // Deleted before the login, so that if it fails, the refused cookies cannot be loaded from the
  // file again.
  if (!cfg_.SessionFile.empty()) ::unlink(cfg_.SessionFile.c_str());
  auto cookies = portal_.login(login_ctx, cfg_);
  if (!cookies) return core::Fail(cookies.error());
  if (!cfg_.SessionFile.empty()) {
    (void)SaveBFFSession(cfg_.SessionFile, *cookies);
  }
  auto jar = CookiesToJar(*cookies, portal_.base_url);
  if (!jar) return core::Fail(jar.error());
  std::lock_guard lock(mu_);
  jar_ = std::move(*jar);
  return newClient();
}

std::unique_ptr<BFFSession> NewBFFSession(BFFAuthConfig cfg) { return std::make_unique<BFFSession>(std::move(cfg)); }

}  // namespace korvane::telia
