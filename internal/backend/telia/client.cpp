// Construction of the Telia client and the small operations of the Backend
// contract.
#include "internal/backend/telia/client.hpp"

#include <cctype>
#include <chrono>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/nebi_names.hpp"

namespace korvane::telia {
namespace {

using namespace std::chrono_literals;

core::Error fixedError(std::string message) {
  return backend::NewBackendError(std::string(kBackendName), backend::kCodeBackendError, std::move(message));
}

// Shared by the NEBI client and the separate token client, so both get the same time limits and
// refuse redirects; the constructor changes only the proxy for the latter.
backend::HTTPClientOptions nebiOptions(const config::TeliaConfig& s) {
  backend::HTTPClientOptions o;
  o.connect_timeout = 10s;  // TCP connect and TLS handshake
  o.keepalive = 30s;
  o.response_header_timeout = 30s;
  o.max_idle_connections = 10;
  o.idle_connection_timeout = 90s;
  o.timeout = s.Timeout;
  o.max_redirects = 0;
  o.proxy = proxyFromSetting(s.ProxyURL);
  return o;
}

}  // namespace

backend::ProxySetting proxyFromSetting(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) {
    return backend::ProxySetting::Direct();
  }
  // A scheme starts with a letter; digits, '+', '-' and '.' may follow. "socks5" passes, "5socks"
  // does not.
  for (std::size_t i = 0; i < sep; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    const bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) {
      return backend::ProxySetting::Direct();
    }
  }
  // The unsigned cast keeps bytes of 0x80 and above from turning negative and being taken for
  // control characters.
  for (char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) {
      return backend::ProxySetting::Direct();
    }
  }
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.empty() || authority.front() == ':') {
    return backend::ProxySetting::Direct();
  }
  // Only the local view was cut, so the proxy gets the full setting, user part included.
  return backend::ProxySetting::Through(std::string(url));
}

Client::Client(const config::TeliaConfig& s)
    : base_url_(s.BaseURL), contact_id_(s.ContactID), buyer_name_(s.BuyerName) {
  http_client_ = std::make_unique<backend::HTTPClient>(nebiOptions(s));
  http_doer_ = http_client_.get();

  // The choice rests on whether the setting is empty, not on whether it parses: an unparsable
  // ProxyURL keeps token requests on http_client_, which then connects directly and ignores the
  // proxy environment.
  backend::HTTPDoer* token_http = http_client_.get();
  if (s.ProxyURL.empty()) {
    // As a default client would: the proxy environment decides. Still bounded by
    // our own time-outs, so a hanging token endpoint cannot stall every call.
    backend::HTTPClientOptions o = nebiOptions(s);
    o.proxy = backend::ProxySetting::FromEnvironment();
    token_http_client_ = std::make_unique<backend::HTTPClient>(o);
    token_http = token_http_client_.get();
  }
  // Comes after the choice above because the manager is given the chosen client by reference. That
  // client lives on the heap and is declared before tokens_, so it is destroyed after it.
  tokens_ = std::make_unique<TokenManager>(ClientCredentials{s.ClientID, s.ClientSecret, s.TokenURL}, *token_http);

  const std::pair<const char*, const std::string*> agreements[] = {
      {"villa", &s.AgreementVilla},  {"lagenhet", &s.AgreementLagenhet}, {"smaforetag", &s.AgreementSmaforetag},
      {"twf_1y", &s.AgreementTWF1Y}, {"twf_3y", &s.AgreementTWF3Y},      {"twf_5y", &s.AgreementTWF5Y},
  };
  for (const auto& [kind, value] : agreements) {
    // Unset agreements are left out of the map; ResolveAgreement answers an empty string for them
    // just as for an unknown kind.
    if (!value->empty()) {
      agreements_.emplace(kind, *value);
    }
  }

  // The account id has no default and stays empty when unset, unlike the three values below.
  header_.AccountID = s.AccountID;
  header_.AF34Gateway = s.AF34Gateway.empty() ? std::string(kDefaultAF34Gateway) : s.AF34Gateway;
  header_.ActorName = s.ActorName.empty() ? std::string(kDefaultActorName) : s.ActorName;
  header_.ReplyGateway = s.ReplyGateway.empty() ? std::string(kDefaultReplyGateway) : s.ReplyGateway;
}

Client::~Client() = default;

// Uses new directly because the constructor is private: this function is a friend,
// std::make_unique is not.
std::unique_ptr<Client> NewClient(const config::TeliaConfig& settings) {
  return std::unique_ptr<Client>(new Client(settings));
}

std::string Client::Name() const { return std::string(kBackendName); }

// Tests the token path only; no NEBI document is sent, so a healthy answer says nothing about the
// NEBI endpoint itself.
core::Status Client::HealthCheck(core::Context& ctx) {
  if (auto token = tokens_->GetToken(ctx); !token) {
    return core::Fail(backend::NewBackendError(std::string(kBackendName), backend::kCodeUnauthorized,
                                               "token check failed", token.error()));
  }
  return {};
}

// Passes no buyer order id and no reason. The check for an empty order id is left to
// CancelTWFOrder.
core::Status Client::CancelOrder(core::Context& ctx, std::string_view order_id) {
  return CancelTWFOrder(ctx, order_id, "", "");
}

core::Result<models::Order> Client::CreateOrder(core::Context&, const backend::CreateOrderRequest&) {
  return core::Fail(fixedError("create order not yet implemented (requires Ability → Order flow)"));
}

core::Result<models::Order> Client::GetOrder(core::Context&, std::string_view) {
  return core::Fail(fixedError("get order not yet implemented"));
}

core::Result<models::Product> Client::GetProductByID(core::Context&, std::string_view) {
  return core::Fail(fixedError("get product by ID not supported by Telia backend"));
}

core::Result<std::vector<models::Order>> Client::ListOrders(core::Context&, const backend::OrderQuery&) {
  return core::Fail(fixedError("list orders not yet implemented"));
}

void Client::SetAPILogger(backend::APILogger* logger) {
  if (logger == nullptr) {
    // The pointer moves back to the plain client before the logging client is destroyed, so it
    // never points at a dead object.
    http_doer_ = http_client_.get();
    logging_client_.reset();
    return;
  }
  // The logging client wraps the same http_client_, so connections and time limits stay as they
  // were. Token requests bypass it because the TokenManager was given its client in the
  // constructor.
  logging_client_ = backend::NewLoggingHTTPClient(*http_client_, *logger, std::string(kBackendName));
  http_doer_ = logging_client_.get();
}

void Client::Close() {
  http_client_->CloseIdleConnections();
  // Null when a ProxyURL was given; token requests then share http_client_, already handled above.
  if (token_http_client_) {
    token_http_client_->CloseIdleConnections();
  }
}

// The map's transparent comparison lets the view be looked up without building a string first.
std::string Client::ResolveAgreement(std::string_view kind) const {
  auto it = agreements_.find(kind);
  return it == agreements_.end() ? std::string() : it->second;
}

}  // namespace korvane::telia
