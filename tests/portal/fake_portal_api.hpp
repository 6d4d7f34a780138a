#pragma once
// The portal's JSON interfaces as a fake peer that admits only requests carrying a
// session cookie it issued, and a fake browser login that issues those cookies.
//
// The login hands out "session=tok-<n>" for the fake's host, n counting logins from
// 1; the API accepts the cookies it is told to accept (by default every token the
// login issued) and answers others with the refusal status (401 unless set).

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/browser/cookie.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/portal/bff_login.hpp"
#include "internal/portal/bff_session.hpp"
#include "tests/support/fake_peer.hpp"

namespace korvane::testsupport {

inline constexpr char kSearchPath[] = "/.api/infra/auth-gateway/tws-search-tools/address/search";
inline constexpr char kPropertyPath[] = "/.api/infra/auth-gateway/tws-search-tools/real/estate/search";
inline constexpr char kAccessesPath[] = "/.api/infra/auth-gateway/tws-search-tools/product/accesses";

class FakePortalAPI {
 public:
  FakePortalAPI() = default;

  std::string BaseURL() const { return peer.BaseURL(); }

  // The login to plug into a session: counts its calls and issues the next token.
  // A login set to fail returns an error instead; one under an ended context
  // returns the context's error.
  telia::BFFLoginFunc Login();
  int Logins() const { return logins_.load(); }
  void FailLogins(bool fail) { fail_logins_ = fail; }
  // Runs at the start of every login (to hold one up in a test).
  void OnLogin(std::function<void()> hook);

  // The cookie value "tok-<n>" of login n.
  static std::string Token(int n) { return "tok-" + std::to_string(n); }
  // The cookies login n returns.
  std::vector<browser::Cookie> CookiesOf(int n) const;

  // Only these tokens are accepted from now on.
  void AcceptOnly(std::set<std::string> tokens);
  // The status of a refused request (401 or 403).
  void SetRefusal(int status) { refusal_ = status; }

  // Routes a handler behind the cookie check.
  void On(const std::string& method, const std::string& path, FakePeer::Handler handler);
  void On(const std::string& method, const std::string& path, FakeResponse response);

  // Requests to one path, in order.
  std::vector<RecordedRequest> RequestsTo(const std::string& path) const;

 private:
  bool accepted(const RecordedRequest& req) const;

  std::atomic<int> logins_{0};
  std::atomic<bool> fail_logins_{false};
  std::atomic<int> refusal_{401};
  mutable std::mutex mu_;                        // guards accept_, hook_
  std::optional<std::set<std::string>> accept_;  // nullopt: every issued token
  std::function<void()> hook_;

 public:
  // Last: it stops serving before what its handlers read is destroyed.
  FakePeer peer;
};

// A search reply body: one list per query, each hit as given (JSON text of an object).
std::string HitsBody(const std::vector<std::vector<std::string>>& lists);

}  // namespace korvane::testsupport
