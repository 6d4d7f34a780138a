#include "internal/server/server.hpp"

#include <condition_variable>
#include <mutex>

#include "internal/ent/pool_client.hpp"
#include "internal/logging/logging.hpp"
#include "internal/metrics/metrics.hpp"
#include "internal/server/middleware.hpp"
#include "internal/server/signals.hpp"
#include "internal/server/webhook_route.hpp"

namespace korvane::server {
namespace {

constexpr const char* kShapefileImportPath = "/api/v1/admin/fmo/import";
// Uploading up to 2 GiB and then up to 5 minutes of import.
constexpr auto kShapefileImportAnswerTimeout = std::chrono::hours(1);

// A waiter whose database does not answer within this is given up at start-up.
constexpr auto kWaiterStartTimeout = std::chrono::seconds(30);

}  // namespace

Server::Server(const config::Config& config, storage::Storage& storage, cache::Cache& cache, ServerOptions options)
    : config_(config), storage_(storage), cache_(cache), options_(std::move(options)), graph_(&storage) {}

Server::~Server() {
  // Without a deadline: the periodic graph reload is awaited however long it takes.
  static_cast<void>(stopServices(core::Context::Background()));
}

std::unique_ptr<Server> Server::New(const config::Config& config, storage::Storage& storage, cache::Cache& cache,
                                    ServerOptions options, const core::Context& startup) {
  std::unique_ptr<Server> s(new Server(config, storage, cache, std::move(options)));
  s->dispatcher_ = backend::NewDispatcher();
  s->setupCallLoggers();
  s->setupSuppliers();

  // Each waiter listens on a connection of its own, apart from the pool.
  const std::string conninfo = config.Database.ConnectionString();
  const core::Context start_ctx = startup.WithTimeout(kWaiterStartTimeout);
  s->af34Waiter_ = telia::NewAF34CacheWaiter(conninfo);
  if (auto st = s->af34Waiter_->Start(start_ctx); !st) {
    logging::WithField("error", st.error()).Warn("Failed to start AF34 cache waiter (NTP pricing disabled)");
    s->af34Waiter_.reset();
  }
  s->abilityWaiter_ = telia::NewAbilityQuoteWaiter(conninfo);
  if (auto st = s->abilityWaiter_->Start(start_ctx); !st) {
    logging::WithField("error", st.error()).Warn("Failed to start Ability quote waiter (async refresh disabled)");
    s->abilityWaiter_.reset();
  }

  // The first graph, synchronously, so the first requests already have one; then
  // the periodic reload.
  static_cast<void>(s->graph_.reloadGraph(startup.WithTimeout(NetworkGraph::kReloadTimeout)));  // logged
  s->graph_.StartHourly(s->options_.graph_reload_interval);

  s->setupRoutes(s->router_);

  s->limiter_ = std::make_unique<RateLimiter>(s->options_.rate_limit_rps, s->options_.rate_limit_burst);
  const CORSRules cors = BuildCORSRules(config.Server.CORSAllowedOrigins);
  Server* raw = s.get();
  Handler chain = BuildRequestChain(*s->limiter_, cors, [raw](Request& r) { return raw->router_.Serve(r); });

  HTTPServerSettings http;
  http.host = s->options_.host;
  http.port = s->options_.port.value_or(static_cast<int>(config.Server.Port));
  http.read_timeout = config.Server.ReadTimeout;
  http.write_timeout = config.Server.WriteTimeout;
  // Answered from memory: served on the I/O threads.
  http.quick_paths = {"/version"};
  // The shapefile upload goes to disk as it arrives; its answer waits for the import.
  http.streamed_routes.push_back(
      {"POST", kShapefileImportPath, handlers::kMaxShapefileUploadBytes, kShapefileImportAnswerTimeout});
  if (s->webhook_) {
    // Every method: the sender is checked on the header before any body is read.
    // The answer has the time of the read and the write time-outs, as when the
    // body was read before the handler ran.
    http.streamed_routes.push_back({"", std::string(kTeliaWebhookPath), telia::kMaxWebhookBodyBytes,
                                    config.Server.ReadTimeout + config.Server.WriteTimeout});
  }
  s->httpServer_ = std::make_unique<HTTPServer>(http, std::move(chain), BuildTooLargeChain(*s->limiter_, cors));
  return s;
}

void Server::setupCallLoggers() {
  if (config_.BackendLogging.Enabled) {
    callLogClient_.emplace(ent::NewClient(storage_.DB()));
    dbLogger_ = backend::NewBackendAPILogger(&*callLogClient_, true);
    apiLogger_ = dbLogger_.get();
    logging::Info("Backend API DB logging enabled");
  }
  // File logging needs a directory; without one nothing is made and nothing said.
  if (config_.BackendLogging.FileLogging && !config_.Server.DebugLogDir.empty()) {
    auto file = backend::NewFileAPILogger(config_.Server.DebugLogDir);
    if (!file) {
      logging::WithField("error", file.error()).Warn("Failed to create file API logger");
    } else {
      fileLogger_ = std::move(*file);
      if (dbLogger_) {
        multiLogger_ = backend::NewMultiAPILogger({*dbLogger_, *fileLogger_});
        apiLogger_ = multiLogger_.get();
      } else {
        apiLogger_ = fileLogger_.get();
      }
      logging::WithField("dir", config_.Server.DebugLogDir).Info("Backend API file logging enabled");
    }
  }
}

void Server::setupSuppliers() {
  if (config_.Backends.CESAR2.Enabled) {
    cesar2Client_ = cesar2::NewClient(config_.Backends.CESAR2);
    if (apiLogger_ != nullptr) {
      cesar2Client_->SetAPILogger(apiLogger_);
    }
    dispatcher_->Register(*cesar2Client_);
    logging::Info("CESAR2 backend registered");
  }
  if (config_.Backends.Telia.Enabled) {
    teliaClient_ = telia::NewClient(config_.Backends.Telia);
    if (apiLogger_ != nullptr) {
      teliaClient_->SetAPILogger(apiLogger_);
    }
    dispatcher_->Register(*teliaClient_);
    logging::Info("Telia backend registered");
  }
  if (teliaClient_) {
    storeClient_.emplace(ent::NewClient(storage_.DB()));
    orderStoreImpl_.emplace(telia::NewOrderStore(*storeClient_));
    abilityQuoteStoreImpl_.emplace(telia::NewAbilityQuoteStore(*storeClient_));
    orderStore_ = handlers::BindOrderStore(*orderStoreImpl_);
    abilityQuoteStore_ = handlers::BindAbilityQuoteStore(*abilityQuoteStoreImpl_);
    logging::Info("Telia order and ability quote persistence enabled");
  }
}

void Server::setupRoutes(Router& router) {
  backend::Dispatcher* dispatcher = dispatcher_.get();
  health_ = std::make_unique<handlers::HealthHandler>(storage_, cache_, [dispatcher](const core::Context& ctx) {
    core::Context check = ctx;
    return dispatcher->HealthCheck(check);
  });
  handlers::HealthHandler* health = health_.get();
  router.Handle("", "/health", [health](Request& r) { return health->Health(r); });
  router.Handle("", "/health/backends", [health](Request& r) { return health->Backends(r); });
  router.Handle("", "/ready", [health](Request& r) { return health->Ready(r); });
  router.Handle("", "/version", handlers::HandleVersion);
  router.Handle("", "/metrics", [](Request&) {
    Response res;
    res.headers.Set("Content-Type", metrics::kContentType);
    res.body = metrics::TextExposition();
    return res;
  });

  apiKeys_ = std::make_unique<APIKeyAuth>(config_.APIAuth.Keys, config_.APIAuth.Enabled);
  const auto guarded = [this](Handler h) { return apiKeys_->Middleware(std::move(h)); };

  // The storage routes. The server always has a storage: start-up ends without a
  // database.
  health_->SetSourceChecker(std::make_unique<handlers::SourceHealthChecker>(storage_.DB()));
  setupExportRoutes(router);

  setupAvailabilityRoutes(router);

  network_ = std::make_unique<handlers::NetworkHandler>(getGraphProvider(), &storage_);
  // A client's reload waits no longer than its answer could be delivered.
  network_->SetReloadFunc(
      [this] { return graph_.reloadGraph(core::Context::Background().WithTimeout(config_.Server.WriteTimeout)); });
  handlers::NetworkHandler* network = network_.get();
  const auto mountNetwork = [&](std::string_view method, std::string_view pattern,
                                Response (handlers::NetworkHandler::*op)(Request&)) {
    router.Handle(method, pattern, guarded([network, op](Request& r) { return (network->*op)(r); }));
  };
  mountNetwork("GET", "/api/v1/network/nodes", &handlers::NetworkHandler::ListNodes);
  mountNetwork("GET", "/api/v1/network/nodes/{station_id}/catchment", &handlers::NetworkHandler::HandleNodeCatchment);
  mountNetwork("GET", "/api/v1/network/edges", &handlers::NetworkHandler::ListEdges);
  mountNetwork("POST", "/api/v1/network/resolve", &handlers::NetworkHandler::Resolve);
  mountNetwork("GET", "/api/v1/network/twf-zones", &handlers::NetworkHandler::StreamTWFZones);
  mountNetwork("GET", "/api/v1/network/catchments", &handlers::NetworkHandler::HandleAllCatchments);
  mountNetwork("POST", "/api/v1/admin/network/reload", &handlers::NetworkHandler::ReloadGraph);

  fmoAdmin_ = handlers::NewFMOAdminHandler(storage_.DB(), config_.Server.ShapeimportVenv, config_.Database);
  handlers::FMOAdminHandler* fmo = fmoAdmin_.get();
  router.Handle("GET", "/api/v1/admin/fmo/batches", guarded([fmo](Request& r) { return fmo->ListBatches(r); }));
  router.Handle("POST", kShapefileImportPath, guarded([fmo](Request& r) { return fmo->ImportShapefile(r); }));
  setupCacheExportRoutes(router);
  logging::Info("CESAR2 bulk export and fiber areas endpoints registered");

  if (teliaClient_) {
    setupTeliaRoutes(router);
  }
  setupWebhook(router);
}

void Server::setupWebhook(Router& router) {
  if (!teliaClient_) {
    return;
  }
  if (abilityQuoteStore_) {
    webhookAF34Store_.emplace(telia::NewAF34CacheStore(storage_.DB()));
  }
  webhookCallbacks_ = std::make_unique<WebhookCallbacks>(orderStore_.get(), abilityQuoteStore_.get(),
                                                         webhookAF34Store_ ? &*webhookAF34Store_ : nullptr);
  const WebhookCallbacks* callbacks = webhookCallbacks_.get();
  webhook_ = telia::NewOrderWebhookHandler(
      teliaClient_.get(),
      [callbacks](const telia::TWFOrderResponse& document, std::string_view type, std::string_view id) {
        return callbacks->OnOrder(document, type, id);
      },
      config_.Server.DebugLogDir);
  if (abilityQuoteStore_) {
    webhook_->SetAbilityCallback([callbacks](const telia::TWFAbilityResponse& answer, std::string_view reference) {
      return callbacks->OnAbility(answer, reference);
    });
  }
  const std::string& token = config_.Backends.Telia.WebhookToken;
  if (token.empty()) {
    // Only development mode gets here through the configuration check.
    logging::Warn("Telia webhook accepts posts from any sender (TELIA_WEBHOOK_TOKEN not set)");
  }
  router.Handle("", kTeliaWebhookPath, WebhookRoute(*webhook_, token));
  logging::Info("Telia webhook endpoint registered at /api/v1/webhooks/telia");
}

core::Status Server::Start() {
  const std::string addr =
      options_.host + ":" + std::to_string(options_.port.value_or(static_cast<int>(config_.Server.Port)));
  logging::WithField("addr", addr).Info("Starting server");
  if (auto st = httpServer_->Listen(); !st) {
    return core::Fail(core::Wrap(st.error(), "server failed"));
  }
  if (auto st = httpServer_->Serve(); !st) {
    return core::Fail(core::Wrap(st.error(), "server failed"));
  }
  return {};
}

core::Status Server::Run() {
  // Either side may report after Run has returned, so the state is shared.
  struct Outcome {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<core::Status> served;
    bool signalled = false;
  };
  auto outcome = std::make_shared<Outcome>();
  serving_ = std::jthread([this, outcome] {
    core::Status st = Start();
    std::lock_guard lock(outcome->mu);
    outcome->served = std::move(st);
    outcome->cv.notify_all();
  });
  // Alive until Run returns: a second signal during the drain is taken and ignored.
  ShutdownSignals signals([outcome](int) {
    std::lock_guard lock(outcome->mu);
    outcome->signalled = true;
    outcome->cv.notify_all();
  });

  std::unique_lock lock(outcome->mu);
  outcome->cv.wait(lock, [&] { return outcome->served.has_value() || outcome->signalled; });
  if (outcome->served) {
    return *outcome->served;
  }
  lock.unlock();
  logging::Info("Received shutdown signal");
  const core::Context ctx = core::Context::Background().WithTimeout(options_.shutdown_timeout);
  return Shutdown(ctx);
}

core::Status Server::Shutdown(const core::Context& ctx) {
  logging::Info("Shutting down server");
  core::Status graph_stopped = stopServices(ctx);
  if (auto st = httpServer_->Shutdown(ctx); !st) {
    return core::Fail(core::Wrap(st.error(), "server shutdown failed"));
  }
  if (!graph_stopped) {
    return core::Fail(core::Wrap(graph_stopped.error(), "server shutdown failed"));
  }
  logging::Info("Server stopped");
  return {};
}

core::Status Server::stopServices(const core::Context& ctx) {
  // Refreshes first: they wait on the waiters and use the stores.
  if (availability_) availability_->StopRefreshes();
  // A portal search (and its browser login) would hold its request, and so the
  // drain, for up to a minute.
  if (bffSession_) bffSession_->Stop();
  // A reload in progress is cancelled; one that does not end by the deadline
  // (a database that never answers) fails the stop, which then goes on.
  core::Status graph_stopped = graph_.StopHourly(ctx);
  if (af34Waiter_) af34Waiter_->Stop();
  if (abilityWaiter_) abilityWaiter_->Stop();
  if (webhook_) webhook_->Close();
  if (dbLogger_) dbLogger_->Close();
  return graph_stopped;
}

}  // namespace korvane::server
