#pragma once
// Server: the assembled API server of `middleware` and its life: New builds every
// long-lived piece in order, Start listens and serves, Run serves until SIGINT or
// SIGTERM and then Shutdown stops the background services and drains the HTTP server
// within its deadline.
//
// The server owns what it builds. The storage and the cache are borrowed from the
// entry point, which closes them after the server has stopped.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "internal/backend/backend_api_logger.hpp"
#include "internal/backend/cesar2/client.hpp"
#include "internal/backend/dispatcher.hpp"
#include "internal/backend/file_api_logger.hpp"
#include "internal/backend/multi_api_logger.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/state/ability_quote_store.hpp"
#include "internal/backend/telia/state/ability_quote_waiter.hpp"
#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/backend/telia/state/af34_cache_waiter.hpp"
#include "internal/backend/telia/state/af34_refresh.hpp"
#include "internal/backend/telia/state/bff_queue_store.hpp"
#include "internal/backend/telia/state/order_store.hpp"
#include "internal/backend/telia/webhook/webhook_handler.hpp"
#include "internal/cache/cache.hpp"
#include "internal/config/config.hpp"
#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/ent/client.hpp"
#include "internal/server/api_key_auth.hpp"
#include "internal/server/handlers/availability/availability_handler.hpp"
#include "internal/server/handlers/cache_admin/af34_cache_handler.hpp"
#include "internal/server/handlers/cache_admin/bff_admin.hpp"
#include "internal/server/handlers/exports/cesar2_handler.hpp"
#include "internal/server/handlers/exports/fiber_area_handler.hpp"
#include "internal/server/handlers/graph_provider.hpp"
#include "internal/server/handlers/health/health.hpp"
#include "internal/server/handlers/network/network_handler.hpp"
#include "internal/server/handlers/seams.hpp"
#include "internal/server/handlers/shapefile_import/fmo_admin.hpp"
#include "internal/server/handlers/telia/bff_search_seams.hpp"
#include "internal/server/handlers/telia/telia_handler.hpp"
#include "internal/server/http_server.hpp"
#include "internal/server/network_graph.hpp"
#include "internal/server/rate_limiter.hpp"
#include "internal/server/router.hpp"
#include "internal/server/webhook_callbacks.hpp"
#include "internal/storage/storage.hpp"

namespace korvane::server {

// What tests change of an assembly; the program sets only the listen address.
struct ServerOptions {
  int rate_limit_rps = 10;
  int rate_limit_burst = 20;
  // Listen address; empty is every address (IPv6 and IPv4).
  std::string host;
  // In place of the configured port (0: chosen by the kernel).
  std::optional<int> port;
  std::chrono::nanoseconds graph_reload_interval = std::chrono::hours(1);
  std::chrono::nanoseconds shutdown_timeout = std::chrono::seconds(30);
};

class Server {
 public:
  // Builds the server. Never fails: a piece that cannot be built is logged and left
  // out, and the feature that needs it is off. Loads the graph once (blocking).
  // The blocking steps (the waiters' start, the first graph load) end early when
  // `startup` ends, as when a signal stops the process during start-up.
  static std::unique_ptr<Server> New(const config::Config& config, storage::Storage& storage, cache::Cache& cache,
                                     ServerOptions options = {},
                                     const core::Context& startup = core::Context::Background());
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Logs "Starting server", listens and serves until Shutdown (then no error).
  // Errors: "server failed: ...".
  [[nodiscard]] core::Status Start();
  // Start on a thread of its own, until it fails (its error) or a shutdown signal
  // comes (Shutdown's result under the shutdown deadline).
  [[nodiscard]] core::Status Run();
  // Stops the background services, then drains the HTTP server until `ctx` ends.
  // Error: "server shutdown failed: ..."; the server must then not be destroyed
  // (a task that did not stop in time may still use it).
  [[nodiscard]] core::Status Shutdown(const core::Context& ctx);

  // The listening port once Start has bound it, else 0.
  int Port() const { return httpServer_->Port(); }
  // Which optional pieces assembly built.
  bool HasTeliaClient() const { return teliaClient_ != nullptr; }
  bool HasTeliaStores() const { return orderStore_ != nullptr && abilityQuoteStore_ != nullptr; }
  bool HasDBLogger() const { return dbLogger_ != nullptr; }
  // Whether the portal search is configured (a portal user and password).
  bool HasBFFSession() const { return bffSession_ != nullptr; }
  // Whether each notification waiter started.
  bool HasAF34Waiter() const { return af34Waiter_ != nullptr; }
  bool HasAbilityWaiter() const { return abilityWaiter_ != nullptr; }
  // Whether the Telia webhook is mounted.
  bool HasTeliaWebhook() const { return webhook_ != nullptr; }

  // The current station graph (null before a successful load), and a reload.
  std::shared_ptr<const graph::Graph> getGraph() const { return graph_.getGraph(); }
  handlers::GraphProvider getGraphProvider() const { return graph_.getGraphProvider(); }
  [[nodiscard]] core::Status reloadGraph() { return graph_.reloadGraph(); }

 private:
  Server(const config::Config& config, storage::Storage& storage, cache::Cache& cache, ServerOptions options);
  void setupCallLoggers();
  void setupSuppliers();
  void setupRoutes(Router& router);
  void setupExportRoutes(Router& router);
  void setupTeliaRoutes(Router& router);
  void setupAvailabilityRoutes(Router& router);
  void setupCacheExportRoutes(Router& router);
  void setupWebhook(Router& router);
  // Stops the background services (refreshes, portal searches, periodic graph reload, waiters,
  // webhook, call logger); idempotent. The error of a graph reload that did not end
  // by `ctx`'s deadline; everything else is stopped regardless.
  [[nodiscard]] core::Status stopServices(const core::Context& ctx);

  const config::Config config_;
  storage::Storage& storage_;
  cache::Cache& cache_;
  const ServerOptions options_;

  // Supplier-call loggers: the database one (with its own entity client), the file
  // one, and the one the clients are given (either, or both through a multi
  // logger; null when call logging is off).
  std::optional<ent::Client> callLogClient_;
  std::unique_ptr<backend::BackendAPILogger> dbLogger_;
  std::unique_ptr<backend::FileAPILogger> fileLogger_;
  std::unique_ptr<backend::MultiAPILogger> multiLogger_;
  backend::APILogger* apiLogger_ = nullptr;
  // The enabled supplier clients, registered with the dispatcher.
  std::unique_ptr<cesar2::Client> cesar2Client_;
  std::unique_ptr<telia::Client> teliaClient_;
  std::unique_ptr<backend::Dispatcher> dispatcher_;
  // With the Telia client: the order and quote stores over an entity client of
  // their own.
  std::optional<ent::Client> storeClient_;
  std::optional<telia::OrderStore> orderStoreImpl_;
  std::optional<telia::AbilityQuoteStore> abilityQuoteStoreImpl_;
  // The same stores as the handlers and the webhook callbacks reach them.
  std::unique_ptr<handlers::OrderLedger> orderStore_;
  std::unique_ptr<handlers::QuoteLedger> abilityQuoteStore_;
  // Absent when their listener could not start; the features that wait on them are
  // then off.
  std::unique_ptr<telia::AF34CacheWaiter> af34Waiter_;
  std::unique_ptr<telia::AbilityQuoteWaiter> abilityWaiter_;
  NetworkGraph graph_;
  std::unique_ptr<handlers::HealthHandler> health_;
  // Guards every /api/v1 route but the Telia webhook.
  std::unique_ptr<APIKeyAuth> apiKeys_;
  std::unique_ptr<handlers::NetworkHandler> network_;
  // The CESAR2 and fibre-area exports; the latter over a Storage of its own on the
  // same pool.
  std::unique_ptr<handlers::CESAR2Handler> cesar2_;
  std::optional<storage::Storage> fiberAreaStorage_;
  std::unique_ptr<handlers::FiberAreaHandler> fiberAreas_;
  std::unique_ptr<handlers::FMOAdminHandler> fmoAdmin_;
  // The availability engine and what it reads (availability_routes.cpp); the
  // Telia pieces only with the Telia client.
  std::unique_ptr<handlers::AvailabilityQueries> availabilityQueries_;
  std::optional<telia::AF34CacheStore> availabilityAF34StoreImpl_;
  std::unique_ptr<handlers::AvailabilityAF34Store> availabilityAF34Store_;
  std::optional<telia::BFFQueueStore> availabilityQueueImpl_;
  std::unique_ptr<handlers::LookupQueue> availabilityQueue_;
  std::unique_ptr<handlers::AddressRowWatch> availabilityAF34Waiter_;
  std::unique_ptr<handlers::QuoteAnswerWatch> availabilityQuoteWaiter_;
  std::unique_ptr<handlers::TeliaClient> availabilityTelia_;
  std::unique_ptr<telia::AF34Searcher> af34Searcher_;
  std::unique_ptr<handlers::AF34SyncSearcher> availabilityAF34Search_;
  std::unique_ptr<handlers::AvailabilityHandler> availability_;
  std::unique_ptr<handlers::BFFAdminHandler> bffAdmin_;
  std::unique_ptr<handlers::AF34CacheHandler> af34Cache_;
  // With the Telia client: the Telia endpoints and what they reach. The portal
  // session and the cache store its results go to exist only with a portal user
  // and password.
  std::unique_ptr<handlers::TeliaClient> teliaClientSeam_;
  std::unique_ptr<telia::BFFSession> bffSession_;
  std::unique_ptr<handlers::BFFSearcher> bffSearcher_;
  std::optional<telia::AF34CacheStore> bffCacheStore_;
  std::unique_ptr<handlers::AF34CacheUpserter> bffCache_;
  std::unique_ptr<handlers::TeliaHandler> telia_;
  // With the Telia client: the webhook, its callbacks and the AF34 cache store of
  // the Ability write-back. Declared after the stores it uses, so it ends first.
  std::optional<telia::AF34CacheStore> webhookAF34Store_;
  std::unique_ptr<WebhookCallbacks> webhookCallbacks_;
  std::unique_ptr<telia::OrderWebhookHandler> webhook_;
  Router router_;
  std::unique_ptr<RateLimiter> limiter_;
  std::unique_ptr<HTTPServer> httpServer_;
  // Runs Start for Run; ends when serving ends.
  std::jthread serving_;
};

}  // namespace korvane::server
