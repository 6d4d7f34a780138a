#pragma once
// The CESAR2 REST client: the system's only reader of the CESAR2 wholesale
// portal. Every request is a GET under "/dpwholesale/" with basic authentication,
// sent through one HTTPDoer; every answer is read whole and decoded by a streamed,
// typed reader into the domain records of models. Failures are BackendError values
// of backend "cesar2" (codes UNAUTHORIZED, NOT_FOUND, VALIDATION_ERROR,
// BACKEND_ERROR).
//
// The HTTP server builds it with NewClient and only uses Name and HealthCheck; the
// sync program builds it with NewBulkClient (long time-outs for answers of
// hundreds of megabytes) and fetches organisations, areas, nodes and products.
//
// Thread safety: after assembly (SetAPILogger included) nothing in a Client
// changes, and every operation may run from any number of tasks at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/api_logger.hpp"
#include "internal/backend/backend.hpp"
#include "internal/backend/http.hpp"
#include "internal/backend/http_client.hpp"
#include "internal/backend/logging_http_client.hpp"
#include "internal/config/config.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/models/area.hpp"
#include "internal/models/node.hpp"
#include "internal/models/organization.hpp"
#include "internal/models/product.hpp"

namespace korvane::cesar2 {

inline constexpr std::string_view kBackendName = "cesar2";

class Client final : public backend::Backend {
 public:
  // Copies the base URL and credentials; the HTTP client gets `options`.
  Client(const config::CESAR2Config& cfg, backend::HTTPClientOptions options);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // "cesar2", always.
  std::string Name() const override;
  // One GET of "/dpwholesale/user" under the caller's deadline: healthy for any
  // status below 400, else the request's error. The body is not read: the call
  // ends when the head has arrived.
  [[nodiscard]] core::Status HealthCheck(core::Context& ctx) override;

  // Not offered by CESAR2: each answers a fixed BACKEND_ERROR without a request.
  [[nodiscard]] core::Result<models::Order> CreateOrder(core::Context& ctx,
                                                        const backend::CreateOrderRequest& req) override;
  [[nodiscard]] core::Result<models::Order> GetOrder(core::Context& ctx, std::string_view order_id) override;
  [[nodiscard]] core::Result<std::vector<models::Order>> ListOrders(core::Context& ctx,
                                                                    const backend::OrderQuery& query) override;
  [[nodiscard]] core::Status CancelOrder(core::Context& ctx, std::string_view order_id) override;
  [[nodiscard]] core::Result<models::Product> GetProductByID(core::Context& ctx, std::string_view product_id) override;

  // With a logger, every later request goes through a LoggingHTTPClient named
  // "cesar2" around the client's own HTTP client, so each call is recorded; with
  // nullptr, requests go straight to the HTTP client again. A new logger replaces
  // the earlier wrapper rather than stacking on it. The logger is borrowed and must
  // outlive the client. Assembly only: not safe while requests run.
  void SetAPILogger(backend::APILogger* logger);
  // Releases idle connections.
  void Close();

  // Organisations and areas. The organisation id is the decimal organisation unit
  // id; anything but decimal digits is refused with VALIDATION_ERROR before any
  // request goes out.
  [[nodiscard]] core::Result<std::vector<models::Organization>> GetOrganizations(core::Context& ctx);
  [[nodiscard]] core::Result<std::vector<models::Area>> GetDarkFiberAreasByOrg(core::Context& ctx,
                                                                               std::string_view org_id);
  [[nodiscard]] core::Result<std::vector<models::Area>> GetSalesAreasByOrg(core::Context& ctx, std::string_view org_id);
  [[nodiscard]] core::Result<std::vector<models::Area>> GetEthernetAreasByOrg(core::Context& ctx,
                                                                              std::string_view org_id);
  [[nodiscard]] core::Result<std::vector<models::Area>> GetActiveWDMAreasByOrg(core::Context& ctx,
                                                                               std::string_view org_id);

  // Nodes of an organisation, positions in CESAR2's grid, unconverted.
  [[nodiscard]] core::Result<std::vector<models::Node>> GetAreaNodesByOrg(core::Context& ctx, std::string_view org_id);
  [[nodiscard]] core::Result<std::vector<models::Node>> GetConnectionNodesByOrg(core::Context& ctx,
                                                                                std::string_view org_id);
  [[nodiscard]] core::Result<std::vector<models::Node>> GetAssetNodesByOrg(core::Context& ctx, std::string_view org_id);
  [[nodiscard]] core::Result<std::vector<models::Node>> GetMeetmeNodesByOrg(core::Context& ctx,
                                                                            std::string_view org_id);

  // Products by object id, and all products of a family at a node (named by its
  // type code and object id).
  [[nodiscard]] core::Result<models::Product> GetDarkFiberProductByID(core::Context& ctx, std::int64_t id);
  [[nodiscard]] core::Result<models::Product> GetEthernetProductByID(core::Context& ctx, std::int64_t id);
  [[nodiscard]] core::Result<models::Product> GetWDMProductByID(core::Context& ctx, std::int64_t id);
  [[nodiscard]] core::Result<std::vector<models::Product>> GetDarkFiberProductsAtNode(core::Context& ctx,
                                                                                      std::int32_t node_type,
                                                                                      std::int64_t node_id);
  [[nodiscard]] core::Result<std::vector<models::Product>> GetEthernetProductsAtNode(core::Context& ctx,
                                                                                     std::int32_t node_type,
                                                                                     std::int64_t node_id);
  [[nodiscard]] core::Result<std::vector<models::Product>> GetWDMProductsAtNode(core::Context& ctx,
                                                                                std::int32_t node_type,
                                                                                std::int64_t node_id);

 private:
  using BodyDecoder = std::function<core::Status(std::string_view body)>;

  // What arrived for a status below 400: the body, or why it did not arrive whole.
  struct Reply {
    int status = 0;
    std::string body;
    std::optional<core::Error> body_error;
    // From the start of the call to the arrival of the response head.
    core::Duration head_elapsed{};
  };

  // Sends one request; statuses of 400 and above become their BackendError.
  [[nodiscard]] core::Result<Reply> doRequest(core::Context& ctx, std::string_view method, std::string_view path,
                                              const std::optional<std::string>& body,
                                              std::function<void(std::uint64_t)> on_progress = nullptr,
                                              bool head_only = false);
  // GET of `path`, the whole body handed to `decode`.
  [[nodiscard]] core::Status getJSON(core::Context& ctx, std::string_view path, const BodyDecoder& decode);

  template <typename T>
  [[nodiscard]] core::Result<T> fetch(core::Context& ctx, std::string_view path,
                                      core::Result<T> (*decode)(std::string_view)) {
    core::Result<T> out = core::Fail(core::Error("no answer"));
    auto st = getJSON(ctx, path, [&](std::string_view body) -> core::Status {
      out = decode(body);
      if (!out) return core::Fail(out.error());
      return {};
    });
    if (!st) return core::Fail(st.error());
    return out;
  }

  template <typename T>
  [[nodiscard]] core::Result<T> fetchForOrg(core::Context& ctx, std::string_view path_format, std::string_view org_id,
                                            core::Result<T> (*decode)(std::string_view));

  std::unique_ptr<backend::HTTPClient> http_;
  std::unique_ptr<backend::LoggingHTTPClient> logging_;  // set by SetAPILogger
  backend::HTTPDoer* doer_;                              // http_ or logging_
  const std::string base_url_;
  const std::string username_;
  const std::string password_;
};

// The HTTP server's client: 30 s for the response head, cfg.Timeout for a whole call.
std::unique_ptr<Client> NewClient(const config::CESAR2Config& cfg);
// The sync program's client: cfg.BulkTimeout (30 min when zero) for a whole call,
// half of it (at most 30 min) for the response head, and bodies up to 4 GiB
// (the HTTP client's default cap for NewClient).
std::unique_ptr<Client> NewBulkClient(const config::CESAR2Config& cfg);

// The HTTP settings of each constructor.
backend::HTTPClientOptions clientOptions(const config::CESAR2Config& cfg);
backend::HTTPClientOptions bulkClientOptions(const config::CESAR2Config& cfg);

}  // namespace korvane::cesar2
