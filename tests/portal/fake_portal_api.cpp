#include "tests/portal/fake_portal_api.hpp"

namespace korvane::testsupport {

telia::BFFLoginFunc FakePortalAPI::Login() {
  return [this](core::Context& ctx, const telia::BFFAuthConfig&) -> core::Result<std::vector<browser::Cookie>> {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      hook = hook_;
    }
    if (hook) hook();
    // A browser login ends with its context.
    if (auto err = ctx.Err()) return core::Fail(*err);
    const int n = ++logins_;
    if (fail_logins_) return core::Fail(core::Error("BFF login navigate: page load error net::ERR_FAILED"));
    return CookiesOf(n);
  };
}

void FakePortalAPI::OnLogin(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

std::vector<browser::Cookie> FakePortalAPI::CookiesOf(int n) const {
  return {browser::Cookie{"session", Token(n), "127.0.0.1", "/", false}};
}

void FakePortalAPI::AcceptOnly(std::set<std::string> tokens) {
  std::lock_guard lock(mu_);
  accept_ = std::move(tokens);
}

bool FakePortalAPI::accepted(const RecordedRequest& req) const {
  const std::string cookie = req.Header("Cookie");
  const std::string prefix = "session=";
  if (!cookie.starts_with(prefix) || cookie.find(';') != std::string::npos) return false;
  const std::string token = cookie.substr(prefix.size());
  std::lock_guard lock(mu_);
  if (accept_) return accept_->contains(token);
  for (int n = 1; n <= logins_.load(); ++n) {
    if (token == Token(n)) return true;
  }
  return false;
}

void FakePortalAPI::On(const std::string& method, const std::string& path, FakePeer::Handler handler) {
  peer.On(method, path, [this, handler = std::move(handler)](const RecordedRequest& req) {
    if (!accepted(req)) {
      return FakeResponse{refusal_.load(), R"({"message":"Unauthorized"})"};
    }
    return handler(req);
  });
}

void FakePortalAPI::On(const std::string& method, const std::string& path, FakeResponse response) {
  On(method, path, [response](const RecordedRequest&) { return response; });
}

std::vector<RecordedRequest> FakePortalAPI::RequestsTo(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : peer.Requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

std::string HitsBody(const std::vector<std::vector<std::string>>& lists) {
  std::string out = "[";
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (i > 0) out += ",";
    out += "[";
    for (std::size_t k = 0; k < lists[i].size(); ++k) {
      if (k > 0) out += ",";
      out += lists[i][k];
    }
    out += "]";
  }
  return out + "]";
}

}  // namespace korvane::testsupport
