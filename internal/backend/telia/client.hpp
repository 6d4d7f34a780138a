#pragma once
// The Telia NEBI client: the only sender of NEBI business documents to Telia
// Wholesale Fiber. NEBI is SOAP 1.1 over HTTPS with an OAuth2 bearer token from the
// client-credentials grant.
//
// One Client serves every task of its program at once. Nothing in it changes after
// assembly except the cached token (TokenManager); SetAPILogger belongs to
// assembly, before the client is shared.
//
// Outbound policy: NEBI calls use only the client's own proxy setting (never the
// proxy environment); token requests use that setting too when it is given and
// otherwise go out as a default client would, honouring the proxy environment.
// Both are bounded by the client's time-out and the connect time-out, follow no
// redirects and verify TLS.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "internal/backend/api_logger.hpp"
#include "internal/backend/backend.hpp"
#include "internal/backend/http.hpp"
#include "internal/backend/http_client.hpp"
#include "internal/backend/logging_http_client.hpp"
#include "internal/backend/telia/ability_records.hpp"
#include "internal/backend/telia/af34_result.hpp"
#include "internal/backend/telia/document_text.hpp"
#include "internal/backend/telia/envelope.hpp"
#include "internal/backend/telia/order_records.hpp"
#include "internal/backend/telia/token_manager.hpp"
#include "internal/config/config.hpp"

namespace korvane::telia {

class Client final : public backend::Backend {
 public:
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The Backend contract. CreateOrder, GetOrder, GetProductByID and ListOrders
  // are not offered: each answers a fixed BACKEND_ERROR.
  [[nodiscard]] core::Status CancelOrder(core::Context& ctx, std::string_view order_id) override;
  [[nodiscard]] core::Result<models::Order> CreateOrder(core::Context& ctx,
                                                        const backend::CreateOrderRequest& req) override;
  [[nodiscard]] core::Result<models::Order> GetOrder(core::Context& ctx, std::string_view order_id) override;
  [[nodiscard]] core::Result<models::Product> GetProductByID(core::Context& ctx, std::string_view product_id) override;
  // Healthy when a usable token is cached or can be fetched now; otherwise
  // UNAUTHORIZED "token check failed" wrapping the token error.
  [[nodiscard]] core::Status HealthCheck(core::Context& ctx) override;
  [[nodiscard]] core::Result<std::vector<models::Order>> ListOrders(core::Context& ctx,
                                                                    const backend::OrderQuery& query) override;
  std::string Name() const override;

  // Ability quotes (ability_client.cpp). Sends the Ability request and reads the
  // synchronous answer, normally the pending reference; the priced answer comes
  // later through the webhook. Caller text that XML cannot carry is a
  // VALIDATION_ERROR and nothing is sent.
  [[nodiscard]] core::Result<TWFAbilityResponse> GetTWFAvailability(core::Context& ctx, const TWFAbilityRequest& req);
  // The same from seven plain values: one preferred A-side contact "Anvisare",
  // offer "Multi User", service package "SERVICEPAKET_2".
  [[nodiscard]] core::Result<TWFAbilityResponse> GetTWFQuote(core::Context& ctx, std::string_view city,
                                                             std::string_view street, std::string_view number,
                                                             std::string_view contact_name,
                                                             std::string_view contact_phone,
                                                             std::string_view contact_email,
                                                             std::string_view agreement_ref);

  // Orders (order_client.cpp). Arguments are checked before anything is built or
  // a token fetched, each failure a VALIDATION_ERROR: QuoteID, then
  // BusinessAgreementRef, then the delivery date (at least 5 business days
  // ahead in the local zone), then caller text. The reply may be an
  // OrderResponse, OrderStatus or ExecutionStatus; anything else (an acceptance
  // acknowledgement alone included) is a BACKEND_ERROR.
  [[nodiscard]] core::Result<TWFOrderResponse> PlaceOrder(core::Context& ctx, const TWFOrderRequest& req);
  // A status request for the supplier order, its reply read as PlaceOrder's. An
  // empty id is a VALIDATION_ERROR and sends nothing.
  [[nodiscard]] core::Result<TWFOrderResponse> GetOrderStatus(core::Context& ctx, std::string_view supplier_order_id);
  // Sends a Cancellation for the supplier order (buyer order id and reason may be
  // empty). An empty supplier order id is a VALIDATION_ERROR and sends nothing.
  // Any answer that the transport passes is success; it is not read.
  [[nodiscard]] core::Status CancelTWFOrder(core::Context& ctx, std::string_view supplier_order_id,
                                            std::string_view buyer_order_id, std::string_view reason);
  // PlaceOrder for a priced quote (nullptr: "quote is required"): its supplier
  // quote id, buyer party, agreement and side contacts, no delivery date.
  [[nodiscard]] core::Result<TWFOrderResponse> PlaceOrderFromQuote(core::Context& ctx, const TWFAbilityResponse* quote,
                                                                   std::string_view buyer_order_id,
                                                                   std::string_view invoice_group,
                                                                   std::string_view customer_reference);

  // AF34 address searches (af34_search.cpp). A soft Telia error code ("052":
  // address unknown) is a result carrying the code, not an error. Caller text
  // that XML cannot carry is a VALIDATION_ERROR and nothing is sent.
  [[nodiscard]] core::Result<TeliaAF34Result> SearchByAddressAF34(core::Context& ctx, std::string_view city,
                                                                  std::string_view street, std::string_view number,
                                                                  std::string_view entrance);
  [[nodiscard]] core::Result<TeliaAF34Result> SearchByPhoneAF34(core::Context& ctx, std::string_view area_code,
                                                                std::string_view subscriber_nr);
  [[nodiscard]] core::Result<TeliaAF34Result> SearchByPropertyAF34(core::Context& ctx, std::string_view kommun,
                                                                   std::string_view trakt, std::string_view block,
                                                                   std::string_view enhet);
  [[nodiscard]] core::Result<TeliaAF34Result> SearchByPointIDAF34(core::Context& ctx, std::string_view point_id);
  [[nodiscard]] core::Result<TeliaAF34Result> SearchByFiberNumberAF34(core::Context& ctx,
                                                                      std::string_view fiber_number);

  // With a logger, NEBI calls go through a LoggingHTTPClient named "telia" that
  // records each of them; with nullptr they go straight out again. Token requests
  // are never recorded: their body holds the client secret. Borrows the logger,
  // which must outlive the client. For assembly only, before the client is shared.
  void SetAPILogger(backend::APILogger* logger);

  // Releases idle connections.
  void Close();
  // The business agreement reference stored for a kind ("villa", "lagenhet",
  // "smaforetag", "twf_1y", "twf_3y", "twf_5y"); empty when none is set.
  std::string ResolveAgreement(std::string_view kind) const;

  TokenManager& Tokens() { return *tokens_; }

  // For the document senders of this module.
  const HeaderSettings& headerSettings() const { return header_; }
  const std::string& baseURL() const { return base_url_; }
  const std::string& accountID() const { return header_.AccountID; }
  const std::string& contactID() const { return contact_id_; }
  const std::string& buyerName() const { return buyer_name_; }
  BuyerDefaults buyerDefaults() const { return {accountID(), buyerName(), contactID()}; }

  // Posts one document to base_url + path with a bearer token and returns the
  // answer's body (status below 400 without a SOAP 1.1 fault). Failures are
  // BackendErrors: UNAUTHORIZED for token trouble and 401 answers (the token is
  // refreshed, the request is not repeated), a mapped fault, "HTTP <status>:
  // <body>" for other statuses of 400 or more, "request failed" and "failed to
  // read response" for the transport.
  [[nodiscard]] core::Result<std::string> doSOAPRequestWithBase(core::Context& ctx, std::string_view base_url,
                                                                std::string_view path, std::string_view soap_action,
                                                                std::string_view document);

 private:
  friend std::unique_ptr<Client> NewClient(const config::TeliaConfig& settings);
  explicit Client(const config::TeliaConfig& settings);

  // The plain client of NEBI calls; token requests too when a proxy is set.
  std::unique_ptr<backend::HTTPClient> http_client_;
  // Token requests when no proxy is set: the proxy environment is honoured.
  std::unique_ptr<backend::HTTPClient> token_http_client_;
  // Records NEBI calls when a call logger is set.
  std::unique_ptr<backend::LoggingHTTPClient> logging_client_;
  // What NEBI calls go through: http_client_ or logging_client_.
  backend::HTTPDoer* http_doer_ = nullptr;
  std::unique_ptr<TokenManager> tokens_;
  std::string base_url_;
  HeaderSettings header_;
  std::string contact_id_;
  std::string buyer_name_;
  std::map<std::string, std::string, std::less<>> agreements_;
};

// Builds the client from the Telia settings (Enabled is the caller's business).
// Never fails: an unparsable proxy setting means direct connections.
std::unique_ptr<Client> NewClient(const config::TeliaConfig& settings);

// The proxy of NEBI calls for a ProxyURL setting: through it when it reads as
// "scheme://host...", direct otherwise (empty included).
backend::ProxySetting proxyFromSetting(std::string_view proxy_url);

}  // namespace korvane::telia
