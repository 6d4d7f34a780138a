#pragma once
// The configuration of a process, read once from environment variables.
//
// LoadFromEnv reads every variable (falling back to its default, with a warning line
// on standard error for a malformed integer or flag), then Validate applies the
// production rules in order and the first failure wins. The finished record is
// never changed again and is shared freely by reference. The defaults below are the
// ones LoadFromEnv uses for unset or empty variables.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/config/environment.hpp"
#include "internal/config/feature_flags.hpp"
#include "internal/core/duration.hpp"
#include "internal/core/error.hpp"

namespace korvane::config {

struct ServerConfig {
  std::int64_t Port = 8080;
  // The address the server listens on; empty is every address.
  std::string ListenAddress;
  core::Duration ReadTimeout = std::chrono::seconds{30};
  core::Duration WriteTimeout = std::chrono::seconds{30};
  std::string LogLevel = "info";
  std::string DebugLogDir;
  bool DevelopmentMode = false;
  std::vector<std::string> CORSAllowedOrigins{"*"};
  // Signs outbound availability callbacks; empty means unsigned. A secret.
  std::string OutboundWebhookSecret;
  core::Duration AvailabilityRefreshTimeout = std::chrono::seconds{60};
  core::Duration AvailabilityRefreshCallbackRetry = std::chrono::seconds{30};
  // The shapefile import tool's Python environment; relative to the working folder
  // unless absolute.
  std::string ShapeimportVenv = "tools/shapeimport/.venv";
};

struct DatabaseConfig {
  std::string Host = "localhost";
  std::int64_t Port = 5432;
  std::string Database = "middleware";
  std::string User = "middleware";
  std::string Password;
  std::string SSLMode = "require";
  std::int64_t MaxConnections = 25;
  std::int64_t MaxIdleConnections = 5;

  // libpq key/value form "host=... port=... user=... password=... dbname=...
  // sslmode=...", every value quoted, so that no value can add or override a key.
  std::string ConnectionString() const;
  // The same with the password masked, for logs and error texts.
  std::string SanitizedConnectionString() const;
};

struct RedisConfig {
  std::string Host = "localhost";
  std::int64_t Port = 6379;
  std::string Password;
  std::int64_t DB = 0;

  // "host:port".
  std::string Address() const;
  // "host:port db=N password=xxxxx", the password masked (empty when unset).
  std::string SanitizedString() const;
};

struct CESAR2Config {
  bool Enabled = true;
  std::string BaseURL;
  std::string Username;
  std::string Password;
  core::Duration Timeout = std::chrono::seconds{30};
  core::Duration BulkTimeout = std::chrono::minutes{30};
};

struct TeliaConfig {
  bool Enabled = true;
  std::string BaseURL;
  std::string TokenURL;
  std::string ClientID;
  std::string ClientSecret;
  std::string AccountID;
  std::string ContactID;
  std::string BuyerName;
  core::Duration Timeout = std::chrono::seconds{30};
  std::string AF34Gateway;
  std::string ActorName;
  std::string ReplyGateway;
  std::string AgreementVilla;
  std::string AgreementLagenhet;
  std::string AgreementSmaforetag;
  std::string AgreementTWF1Y;
  std::string AgreementTWF3Y;
  std::string AgreementTWF5Y;
  std::string ProxyURL;
  std::string TWFBFFUser;
  std::string TWFBFFPass;
  std::string TWFBFFSessionFile = "/tmp/.twf_session.json";
  bool TWFBFFHeadless = true;
  bool AF34NativeSearch = true;
  // The credential the message forwarder presents to the inbound webhook
  // (Authorization: Bearer, or X-Webhook-Token). Empty: any sender is accepted,
  // which only development mode allows. A secret.
  std::string WebhookToken;
};

struct BackendsConfig {
  CESAR2Config CESAR2;
  TeliaConfig Telia;
};

// Cache lifetimes; validated and carried, acted on by nothing.
struct CacheConfig {
  core::Duration OrganizationsTTL = std::chrono::hours{24};
  core::Duration ProductsTTL = std::chrono::hours{168};
  core::Duration AreasTTL = std::chrono::hours{168};
  core::Duration CasesTTL = std::chrono::minutes{5};
  core::Duration SearchTTL = std::chrono::hours{1};
};

struct BackendLoggingConfig {
  bool Enabled = true;
  bool LogRequestBody = true;
  bool LogResponseBody = true;
  std::int64_t RetentionDays = 30;
  bool SoftFailureMode = true;
  bool AnomalyDetection = true;
  bool FileLogging = false;
};

struct APIAuthConfig {
  bool Enabled = false;
  // Accepted key to client name. The keys are secrets.
  std::map<std::string, std::string> Keys;
};

struct Config {
  ServerConfig Server;
  DatabaseConfig Database;
  RedisConfig Redis;
  BackendsConfig Backends;
  CacheConfig Cache;
  BackendLoggingConfig BackendLogging;
  APIAuthConfig APIAuth;
  std::shared_ptr<FeatureFlags> Features = std::make_shared<FeatureFlags>();
  // Connection address of the outside address database; may carry credentials.
  std::string OrbalinDBURL;

  // The first production rule the record breaks, or success.
  [[nodiscard]] core::Status Validate() const;
  // The rule of the program that receives the Telia webhook (middleware) alone:
  // outside development mode an enabled Telia backend needs TELIA_WEBHOOK_TOKEN.
  // The other programs have no webhook and never check it.
  [[nodiscard]] core::Status ValidateWebhook() const;

  // Every setting on one line, with every secret masked (passwords, client
  // secret, signing secret, webhook token, API keys, and credentials inside URLs).
  std::string String() const;
};

// Reads and validates the configuration from the process environment; warnings for
// malformed values go to standard error. A failed rule gives
// "invalid configuration: <rule's message>".
[[nodiscard]] core::Result<Config> LoadFromEnv();

// The same from the given environment, with warning lines handed to `warn`.
[[nodiscard]] core::Result<Config> LoadFromEnv(const Environment& env, const WarningOutput& warn = WriteToStderr);

// LoadFromEnv for the server: ValidateWebhook too, after every other rule, its
// failure given as "invalid configuration: <rule's message>" as well.
[[nodiscard]] core::Result<Config> LoadServerFromEnv();
[[nodiscard]] core::Result<Config> LoadServerFromEnv(const Environment& env, const WarningOutput& warn = WriteToStderr);

}  // namespace korvane::config
