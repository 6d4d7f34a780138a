#pragma once
// The wholesale portal and its identity provider as two fake peers on two different
// loopback hosts: the portal on "localhost", the identity provider on "127.0.0.1".
//
// Portal: "/" (the home page, replaceable), "/callback" (sets the session cookie and
// sends the browser on to the dashboard), "/dashboard". Identity provider:
// "/authorize" (the login form, replaceable) and "/login" (checks the credentials;
// right ones go back to the portal with a one-time code in the query, wrong ones get
// the form again with an error).

#include <string>

#include "internal/portal/bff_login.hpp"
#include "tests/support/fake_peer.hpp"

namespace korvane::testsupport {

inline constexpr char kPortalUser[] = "operatör.å";
inline constexpr char kPortalPassword[] = "s3cret pass&word";

class FakePortal {
 public:
  FakePortal();

  std::string PortalURL() const { return "http://localhost:" + std::to_string(portal.Port()); }
  std::string IDPURL() const { return "http://127.0.0.1:" + std::to_string(idp.Port()); }

  // The home page's body. "{idp}" is replaced by the identity provider's address.
  void SetHome(const std::string& body);
  // The identity provider's login page body.
  void SetLoginForm(const std::string& body);

  // Fixed values pointing at the fakes, with short waits.
  telia::BFFLoginSetup Setup() const;

  FakePeer portal;
  FakePeer idp;
};

// A page with the body in UTF-8.
FakeResponse HTMLPage(const std::string& body);

// The home page of the happy path: a consent button, a hidden "Logga in" that leads
// nowhere, then the visible one that leads to the identity provider.
std::string StandardHome();
// The identity provider's form with the selectors the login expects.
std::string StandardLoginForm();

}  // namespace korvane::testsupport
