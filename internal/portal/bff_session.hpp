#pragma once
// Portal sessions: the cookies of a browser login turned into a cookie jar, reused
// from the session file while they are fresh, and middleware's long-lived session
// that logs in on first use and again when the portal refuses its cookies.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/http.hpp"
#include "internal/browser/cookie.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/portal/bff_client.hpp"
#include "internal/portal/bff_login.hpp"
#include "internal/portal/cookie_jar.hpp"

namespace korvane::telia {

// A browser login: LoginBFF in the programs; tests put a fake in its place.
using BFFLoginFunc = std::function<core::Result<std::vector<browser::Cookie>>(core::Context&, const BFFAuthConfig&)>;

// Where the portal is and how to log in to it.
struct BFFPortal {
  std::string base_url{bffBaseURL};
  BFFLoginFunc login = LoginBFF;
};

// A jar holding the cookies as if the portal address had set them; a cookie whose
// domain does not cover the portal's host is left out. Error: "parse base URL: ...".
[[nodiscard]] core::Result<std::shared_ptr<CookieJar>> CookiesToJar(const std::vector<browser::Cookie>& cookies,
                                                                    std::string_view base_url);

// A jar for the portal: from the session file when it holds a valid session, else
// from a new browser login, which is then saved (a failed save prints "warning:
// could not save BFF session: ..." on standard error and is otherwise ignored).
// Without a session-file path every call logs in and nothing is written. A file that
// cannot be read or parsed is passed over. Login errors come back unchanged.
[[nodiscard]] core::Result<std::shared_ptr<CookieJar>> GetOrLoginBFF(core::Context& ctx, const BFFAuthConfig& cfg);
[[nodiscard]] core::Result<std::shared_ptr<CookieJar>> GetOrLoginBFFWith(core::Context& ctx, const BFFAuthConfig& cfg,
                                                                         const BFFPortal& portal);

// Whether a portal call failed because the portal refused the session's cookies:
// its reply, or one the error wraps, had status 401 or 403. Never for "address not
// found".
bool IsBFFAuthError(const core::Error& err);

struct BFFSearchInput;
struct BFFSearchOutcome;

// middleware's portal session. No login happens until the first client is asked
// for; the session then keeps its cookies in memory (and in the session file) until
// Reauth replaces them. Clients made before a Reauth keep the old cookies. Safe for
// concurrent use: Client and Reauth are serialised, so requests that arrive during a
// login wait for it and then share its cookies; each waits under its own context
// and leaves with the context's error when that ends first. Stop ends what runs.
class BFFSession {
 public:
  explicit BFFSession(BFFAuthConfig cfg, BFFPortal portal = {});

  // A portal client over the session's cookies, logging in first (file or browser)
  // when the session has none. A failed login leaves the session without cookies,
  // so the next call tries again.
  [[nodiscard]] core::Result<BFFClient> Client(core::Context& ctx);

  // Discards the session and logs in with the browser: deletes the session file,
  // logs in, saves the file (a failure is ignored) and replaces the cookies. The
  // login is bounded by 90 seconds and by the caller's deadline, but not by the
  // caller's cancellation, so an abandoned request does not waste a login under
  // way. On failure the session keeps its old cookies and the file stays deleted.
  [[nodiscard]] core::Result<BFFClient> Reauth(core::Context& ctx);

  // Search, choice of the best hit and product accesses in one call, with at most
  // one re-login per phase. See bff_search.hpp.
  [[nodiscard]] BFFSearchOutcome SearchAndFetch(core::Context& ctx, const BFFSearchInput& in);

  // Cancels the logins and searches under way (each ends as its browser and calls
  // see the cancellation, the browser's profile deleted) and every later one.
  // For shutdown; idempotent.
  void Stop() const { stop_.Cancel(); }

 private:
  // The turn to log in: at most one task holds it (Client and Reauth), the others
  // wait for it under their own context.
  class LoginTurn;
  [[nodiscard]] core::Result<LoginTurn> takeTurn(core::Context& ctx);
  BFFClient newClient() const;

  const BFFAuthConfig cfg_;
  const BFFPortal portal_;
  // The connections of every client this session makes, each call bounded by 30 s.
  const std::shared_ptr<backend::HTTPDoer> transport_;
  // Cancelled by Stop; everything the session runs ends with it.
  const core::Context stop_ = core::Context::Background().WithCancel();
  // mu_ guards jar_ and loggingIn_; turnFree_ is signalled (to all) when the turn
  // is given back and when a waiter's context is cancelled. The turn is held across
  // a login on purpose: concurrent first uses must wait for one login rather than
  // each start a browser.
  std::mutex mu_;
  std::condition_variable turnFree_;
  bool loggingIn_ = false;
  std::shared_ptr<CookieJar> jar_;  // none until the first login
};

// The session middleware makes when a portal user and password are configured.
std::unique_ptr<BFFSession> NewBFFSession(BFFAuthConfig cfg);

}  // namespace korvane::telia
