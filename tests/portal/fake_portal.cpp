#include "tests/portal/fake_portal.hpp"

namespace korvane::testsupport {
namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

FakeResponse HTMLPage(const std::string& body) {
  return FakeResponse{
      200,
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>fake</title></head><body>" + body + "</body></html>",
      "text/html; charset=utf-8"};
}

std::string StandardHome() {
  return R"(<button onclick="document.cookie='consent=yes; path=/'">Godkänn</button>
<button style="display:none" onclick="location.href='/wrong-button'"> Logga in </button>
<button onclick="location.href='{idp}/authorize?state=one-time-state'"> Logga in </button>)";
}

std::string StandardLoginForm() {
  return R"(<form method="post" action="/login">
<input id="username" name="username"><input id="password" name="password" type="password">
<button id="signOnButton" type="submit">Sign on</button></form>)";
}

FakePortal::FakePortal() {
  SetHome(StandardHome());
  SetLoginForm(StandardLoginForm());
  portal.On("GET", "/callback", [](const RecordedRequest&) {
    return FakeResponse{302,
                        "",
                        "text/plain",
                        {{"Location", "/dashboard?welcome=1"}, {"Set-Cookie", "PORTALSESSION=session-123; Path=/"}}};
  });
  portal.On("GET", "/dashboard", HTMLPage("<h1>Dashboard</h1>"));
  idp.On("POST", "/login", [this](const RecordedRequest& req) {
    auto param = [&](const char* name) {
      auto it = req.params.find(name);
      return it == req.params.end() ? std::string() : it->second;
    };
    if (param("username") == kPortalUser && param("password") == kPortalPassword) {
      return FakeResponse{302, "", "text/plain", {{"Location", PortalURL() + "/callback?code=one-time-code"}}};
    }
    return HTMLPage("<p>Fel användarnamn eller lösenord</p>" + StandardLoginForm());
  });
}

void FakePortal::SetHome(const std::string& body) {
  std::string page = body;
  replaceAll(page, "{idp}", IDPURL());
  portal.On("GET", "/", HTMLPage(page));
}

void FakePortal::SetLoginForm(const std::string& body) { idp.On("GET", "/authorize", HTMLPage(body)); }

telia::BFFLoginSetup FakePortal::Setup() const {
  telia::BFFLoginSetup s;
  s.base_url = PortalURL();
  s.idp_host = "127.0.0.1";
  s.idp_https_only = false;
  // Without it the browser sends loopback traffic past any proxy.
  s.proxy_bypass_list = "<-loopback>";
  // The bound covers the browser's start, which a busy machine makes slow.
  s.limit = std::chrono::seconds(120);
  s.settle_after_load = std::chrono::milliseconds(20);
  s.after_consent = std::chrono::milliseconds(20);
  s.between_login_clicks = std::chrono::milliseconds(700);
  s.dashboard_wait = std::chrono::seconds(10);
  s.url_poll = std::chrono::milliseconds(50);
  return s;
}

}  // namespace korvane::testsupport
