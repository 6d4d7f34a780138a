// LoadFromEnv and Validate: every variable reaches its field, the defaults, the
// production rules in order with their exact texts, and what development mode relaxes.

#include "internal/config/config.hpp"

#include <gtest/gtest.h>

namespace korvane::config {
namespace {

using namespace std::chrono_literals;

// The least a production deployment must set.
const Environment kProduction{
    "DB_PASSWORD=db-secret",
    "API_AUTH_ENABLED=true",
    "API_KEYS=k1:alpha",
    "CESAR2_BASE_URL=https://cesar2.example",
    "CESAR2_USERNAME=c2user",
    "CESAR2_PASSWORD=c2pass",
    "TELIA_BASE_URL=https://telia.example",
    "TELIA_CLIENT_ID=client",
    "TELIA_CLIENT_SECRET=client-secret",
    "TELIA_WEBHOOK_TOKEN=hook-token",
};

// The production environment with `overrides` in front; a lookup takes the first
// entry of a name, and "NAME=" makes it unset.
Environment with(std::initializer_list<std::string> overrides, const Environment& base = kProduction) {
  // For example, with({"DB_PASSWORD="}) holds that name twice: the empty entry comes first and
  // hides db-secret, which stays in the list unread. Appending the overrides after the base would
  // leave them without effect for names the base already has.
  Environment env(overrides);
  env.insert(env.end(), base.begin(), base.end());
  return env;
}

// The tests unpack this as [cfg, warnings], so the order of the two members matters.
struct Loaded {
  core::Result<Config> config;
  std::string warnings;
};

Loaded load(const Environment& env) {
  std::string warnings;
  // The sink appends to the local string by reference, so loading has to be finished before the
  // string is moved into the result below.
  auto config = LoadFromEnv(env, [&](std::string_view line) { warnings.append(line); });
  return {std::move(config), std::move(warnings)};
}

// Loads just the production minimum, so a field that kProduction does not name shows its default.
// The exceptions checked here are the webhook token and the API auth settings, whose values come
// from kProduction itself.
TEST(LoadFromEnvTest, Defaults) {
  auto [cfg, warnings] = load(kProduction);
  // Stops the test before *cfg is read from a failed result. The streamed message is evaluated
  // only when the assertion fails, so error() is not called on a result that holds a value.
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(warnings, "");
  const Config& c = *cfg;

  EXPECT_EQ(c.Server.Port, 8080);
  // Empty text is the default itself here; an empty variable and a missing one cannot be told
  // apart.
  EXPECT_EQ(c.Server.ListenAddress, "");
  EXPECT_EQ(c.Server.ReadTimeout, 30s);
  EXPECT_EQ(c.Server.WriteTimeout, 30s);
  EXPECT_EQ(c.Server.LogLevel, "info");
  EXPECT_EQ(c.Server.DebugLogDir, "");
  EXPECT_FALSE(c.Server.DevelopmentMode);
  EXPECT_EQ(c.Server.CORSAllowedOrigins, std::vector<std::string>{"*"});
  EXPECT_EQ(c.Server.OutboundWebhookSecret, "");
  EXPECT_EQ(c.Server.AvailabilityRefreshTimeout, 60s);
  EXPECT_EQ(c.Server.AvailabilityRefreshCallbackRetry, 30s);
  EXPECT_EQ(c.Server.ShapeimportVenv, "tools/shapeimport/.venv");

  EXPECT_EQ(c.Database.Host, "localhost");
  EXPECT_EQ(c.Database.Port, 5432);
  EXPECT_EQ(c.Database.Database, "middleware");
  // Because of this default a database user is present even when DB_USER is not, which is why
  // production needs DB_PASSWORD in any case.
  EXPECT_EQ(c.Database.User, "middleware");
  // The default asks for TLS; "disable" is accepted in development mode only.
  EXPECT_EQ(c.Database.SSLMode, "require");
  EXPECT_EQ(c.Database.MaxConnections, 25);
  // The defaults must also satisfy the rule that the idle count does not exceed the maximum, here
  // 5 against 25. A test row that sets one of the two is measured against the default of the
  // other.
  EXPECT_EQ(c.Database.MaxIdleConnections, 5);

  EXPECT_EQ(c.Redis.Host, "localhost");
  EXPECT_EQ(c.Redis.Port, 6379);
  EXPECT_EQ(c.Redis.Password, "");
  EXPECT_EQ(c.Redis.DB, 0);

  // kProduction has no CESAR2_ENABLED or TELIA_ENABLED, so both backends are on by default and
  // their addresses and credentials are required unless they are switched off.
  EXPECT_TRUE(c.Backends.CESAR2.Enabled);
  EXPECT_EQ(c.Backends.CESAR2.Timeout, 30s);
  // Longer than the 10 minutes allowed for the ordinary timeouts; the bulk timeout has a limit of
  // its own, 3 hours.
  EXPECT_EQ(c.Backends.CESAR2.BulkTimeout, 30min);

  const auto& t = c.Backends.Telia;
  EXPECT_TRUE(t.Enabled);
  EXPECT_EQ(t.TokenURL, "");
  EXPECT_EQ(t.Timeout, 30s);
  EXPECT_EQ(t.ProxyURL, "");
  EXPECT_EQ(t.TWFBFFSessionFile, "/tmp/.twf_session.json");
  EXPECT_TRUE(t.TWFBFFHeadless);
  EXPECT_TRUE(t.AF34NativeSearch);
  EXPECT_EQ(t.WebhookToken, "hook-token");

  EXPECT_EQ(c.Cache.OrganizationsTTL, 24h);
  EXPECT_EQ(c.Cache.ProductsTTL, 168h);
  EXPECT_EQ(c.Cache.AreasTTL, 168h);
  EXPECT_EQ(c.Cache.CasesTTL, 5min);
  EXPECT_EQ(c.Cache.SearchTTL, 1h);

  // FileLogging is the one switch in this group that is off by default. The next test flips each
  // of them, so a switch that ignored its variable would show up in one of the two tests.
  const auto& bl = c.BackendLogging;
  EXPECT_TRUE(bl.Enabled);
  EXPECT_TRUE(bl.LogRequestBody);
  EXPECT_TRUE(bl.LogResponseBody);
  EXPECT_EQ(bl.RetentionDays, 30);
  EXPECT_TRUE(bl.SoftFailureMode);
  EXPECT_TRUE(bl.AnomalyDetection);
  EXPECT_FALSE(bl.FileLogging);

  EXPECT_TRUE(c.APIAuth.Enabled);
  // The extra parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments.
  EXPECT_EQ(c.APIAuth.Keys, (std::map<std::string, std::string>{{"k1", "alpha"}}));
  // A record without any FEATURE_ variable still carries a flag object, an empty one. The null
  // check ends the test before the next line would dereference the pointer.
  ASSERT_NE(c.Features, nullptr);
  EXPECT_TRUE(c.Features->Snapshot().empty());
  EXPECT_EQ(c.OrbalinDBURL, "");
}

// Each variable set to a value unlike its default lands in its own field.
TEST(LoadFromEnvTest, EveryVariableReachesItsField) {
  // The values have to pass validation together, as LoadFromEnv checks the record before returning
  // it: ports stay within 1-65535, the 7 idle connections stay below 40, and the timeouts within
  // their limits. Neighbouring values of one type differ, such as 11s to 17s for the timeouts, so
  // two fields filled from each other's variable would fail. A variable added here needs a value
  // of its own and an assertion below.
  const Environment env{
      "PORT=9001",
      "LISTEN_ADDRESS=127.0.0.1",
      "READ_TIMEOUT=11s",
      "WRITE_TIMEOUT=12s",
      "LOG_LEVEL=debug",
      "DEBUG_LOG_DIR=/var/log/korvane",
      "DEVELOPMENT_MODE=true",
      "CORS_ALLOWED_ORIGINS=https://a.se, https://b.se",
      "KORVANE_WEBHOOK_SECRET=hook",
      "AVAILABILITY_REFRESH_TIMEOUT=13s",
      "AVAILABILITY_REFRESH_CALLBACK_RETRY=14s",
      "SHAPEIMPORT_VENV=/usr/share/korvane/tools/shapeimport/.venv",
      "DB_HOST=db.internal",
      "DB_PORT=6543",
      "DB_NAME=korvane",
      "DB_USER=kv",
      "DB_PASSWORD=dbpw",
      "DB_SSLMODE=verify-full",
      "DB_MAX_CONNECTIONS=40",
      "DB_MAX_IDLE_CONNECTIONS=7",
      "REDIS_HOST=redis.internal",
      "REDIS_PORT=6380",
      "REDIS_PASSWORD=redispw",
      "REDIS_DB=3",
      "CESAR2_ENABLED=true",
      "CESAR2_BASE_URL=https://c2",
      "CESAR2_USERNAME=c2u",
      "CESAR2_PASSWORD=c2p",
      "CESAR2_TIMEOUT=15s",
      "CESAR2_BULK_TIMEOUT=16m",
      "TELIA_ENABLED=true",
      "TELIA_BASE_URL=https://telia",
      "TELIA_TOKEN_URL=https://telia/token",
      "TELIA_CLIENT_ID=tid",
      "TELIA_CLIENT_SECRET=tsecret",
      "TELIA_ACCOUNT_ID=acc",
      "TELIA_CONTACT_ID=con",
      "TELIA_BUYER_NAME=buyer",
      "TELIA_TIMEOUT=17s",
      "TELIA_AF34_GATEWAY=gw",
      "TELIA_ACTOR_NAME=actor",
      "TELIA_REPLY_GATEWAY=reply",
      "TELIA_AGREEMENT_VILLA=av",
      "TELIA_AGREEMENT_LAGENHET=al",
      "TELIA_AGREEMENT_SMAFORETAG=as",
      "TELIA_AGREEMENT_TWF_1Y=a1",
      "TELIA_AGREEMENT_TWF_3Y=a3",
      "TELIA_AGREEMENT_TWF_5Y=a5",
      "TELIA_PROXY_URL=http://proxy:3128",
      "TWF_BFF_USER=bffu",
      "TWF_BFF_PASS=bffp",
      "TWF_BFF_SESSION_FILE=/tmp/s.json",
      "TWF_BFF_HEADLESS=false",
      "TELIA_AF34_NATIVE_SEARCH=false",
      "TELIA_WEBHOOK_TOKEN=forwarder-token",
      "CACHE_ORGANIZATIONS_TTL=1m",
      "CACHE_PRODUCTS_TTL=2m",
      "CACHE_AREAS_TTL=3m",
      "CACHE_CASES_TTL=4m",
      "CACHE_SEARCH_TTL=0",
      "BACKEND_LOGGING_ENABLED=false",
      "BACKEND_LOGGING_REQUEST_BODY=false",
      "BACKEND_LOGGING_RESPONSE_BODY=false",
      "BACKEND_LOGGING_RETENTION_DAYS=9",
      "BACKEND_LOGGING_SOFT_FAILURE=false",
      "BACKEND_LOGGING_ANOMALY_DETECTION=false",
      "BACKEND_LOGGING_FILE=true",
      "API_AUTH_ENABLED=true",
      "API_KEYS=key1:one,key2:two",
      "FEATURE_NEW_UI=yes",
      "ORBALIN_DB_URL=postgres://o@orbalin/addr",
  };
  // No warning is expected, so the integers and flags in the list must be well formed. A malformed
  // span would leave no warning and show up only as a default in its field.
  auto [cfg, warnings] = load(env);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(warnings, "");
  const Config& c = *cfg;

  EXPECT_EQ(c.Server.Port, 9001);
  EXPECT_EQ(c.Server.ListenAddress, "127.0.0.1");
  EXPECT_EQ(c.Server.ReadTimeout, 11s);
  EXPECT_EQ(c.Server.WriteTimeout, 12s);
  EXPECT_EQ(c.Server.LogLevel, "debug");
  EXPECT_EQ(c.Server.DebugLogDir, "/var/log/korvane");
  // Development mode is on here to prove that the flag is read. The record does not depend on it:
  // password, TLS mode and API keys would pass the production rules too.
  EXPECT_TRUE(c.Server.DevelopmentMode);
  EXPECT_EQ(c.Server.CORSAllowedOrigins, (std::vector<std::string>{"https://a.se", "https://b.se"}));
  EXPECT_EQ(c.Server.OutboundWebhookSecret, "hook");
  EXPECT_EQ(c.Server.AvailabilityRefreshTimeout, 13s);
  EXPECT_EQ(c.Server.AvailabilityRefreshCallbackRetry, 14s);
  EXPECT_EQ(c.Server.ShapeimportVenv, "/usr/share/korvane/tools/shapeimport/.venv");

  EXPECT_EQ(c.Database.Host, "db.internal");
  // Differs from the default 5432, as 6380 does from 6379 below, so a port left at its default
  // cannot pass for one that was read.
  EXPECT_EQ(c.Database.Port, 6543);
  EXPECT_EQ(c.Database.Database, "korvane");
  EXPECT_EQ(c.Database.User, "kv");
  EXPECT_EQ(c.Database.Password, "dbpw");
  EXPECT_EQ(c.Database.SSLMode, "verify-full");
  EXPECT_EQ(c.Database.MaxConnections, 40);
  EXPECT_EQ(c.Database.MaxIdleConnections, 7);

  EXPECT_EQ(c.Redis.Host, "redis.internal");
  EXPECT_EQ(c.Redis.Port, 6380);
  EXPECT_EQ(c.Redis.Password, "redispw");
  EXPECT_EQ(c.Redis.DB, 3);

  const auto& cz = c.Backends.CESAR2;
  EXPECT_EQ(cz.BaseURL, "https://c2");
  EXPECT_EQ(cz.Username, "c2u");
  EXPECT_EQ(cz.Password, "c2p");
  EXPECT_EQ(cz.Timeout, 15s);
  // The m suffix means minutes, so 16m is 16 minutes; compare the ms of milliseconds.
  EXPECT_EQ(cz.BulkTimeout, 16min);

  const auto& t = c.Backends.Telia;
  EXPECT_EQ(t.BaseURL, "https://telia");
  EXPECT_EQ(t.TokenURL, "https://telia/token");
  EXPECT_EQ(t.ClientID, "tid");
  EXPECT_EQ(t.ClientSecret, "tsecret");
  EXPECT_EQ(t.AccountID, "acc");
  EXPECT_EQ(t.ContactID, "con");
  EXPECT_EQ(t.BuyerName, "buyer");
  EXPECT_EQ(t.Timeout, 17s);
  EXPECT_EQ(t.AF34Gateway, "gw");
  EXPECT_EQ(t.ActorName, "actor");
  EXPECT_EQ(t.ReplyGateway, "reply");
  EXPECT_EQ(t.AgreementVilla, "av");
  EXPECT_EQ(t.AgreementLagenhet, "al");
  EXPECT_EQ(t.AgreementSmaforetag, "as");
  EXPECT_EQ(t.AgreementTWF1Y, "a1");
  EXPECT_EQ(t.AgreementTWF3Y, "a3");
  EXPECT_EQ(t.AgreementTWF5Y, "a5");
  EXPECT_EQ(t.ProxyURL, "http://proxy:3128");
  EXPECT_EQ(t.TWFBFFUser, "bffu");
  EXPECT_EQ(t.TWFBFFPass, "bffp");
  EXPECT_EQ(t.TWFBFFSessionFile, "/tmp/s.json");
  // This flag and the next are on by default, so false proves that the variable was read.
  EXPECT_FALSE(t.TWFBFFHeadless);
  EXPECT_FALSE(t.AF34NativeSearch);
  EXPECT_EQ(t.WebhookToken, "forwarder-token");

  EXPECT_EQ(c.Cache.OrganizationsTTL, 1min);
  EXPECT_EQ(c.Cache.ProductsTTL, 2min);
  EXPECT_EQ(c.Cache.AreasTTL, 3min);
  EXPECT_EQ(c.Cache.CasesTTL, 4min);
  // The variable is a plain 0, the one span accepted without a unit. Zero is valid for a cache
  // lifetime, whereas READ_TIMEOUT=0 is rejected.
  EXPECT_EQ(c.Cache.SearchTTL, 0s);

  const auto& bl = c.BackendLogging;
  // Logging as a whole is off, yet the settings under it are still read from their variables;
  // being off only skips the check of the retention days.
  EXPECT_FALSE(bl.Enabled);
  EXPECT_FALSE(bl.LogRequestBody);
  EXPECT_FALSE(bl.LogResponseBody);
  EXPECT_EQ(bl.RetentionDays, 9);
  EXPECT_FALSE(bl.SoftFailureMode);
  EXPECT_FALSE(bl.AnomalyDetection);
  EXPECT_TRUE(bl.FileLogging);

  EXPECT_TRUE(c.APIAuth.Enabled);
  EXPECT_EQ(c.APIAuth.Keys, (std::map<std::string, std::string>{{"key1", "one"}, {"key2", "two"}}));
  // The part after FEATURE_ is lowercased, so FEATURE_NEW_UI is asked for as new_ui.
  EXPECT_TRUE(c.Features->IsEnabled("new_ui"));
  EXPECT_EQ(c.OrbalinDBURL, "postgres://o@orbalin/addr");
}

// Each row breaks one rule (or none); the first broken rule decides the error.
TEST(LoadFromEnvTest, FirstBrokenRule) {
  // Rows come in pairs around a limit: port 65535 passes and 65536 fails, a read timeout of 10m
  // passes and a write timeout of 10m0.001s fails. Some rows lean on defaults: 30 idle connections
  // fail because the maximum is 25 when unset. Comparison of the TLS mode is exact, so "DISABLE"
  // is not "disable", and a blank DB_HOST counts as given. In the order rows the variable of the
  // later rule stands first in several environments, showing that the order of the rules decides
  // and not that of the entries.
  struct Case {
    const char* name;
    Environment env;
    const char* want;  // nullptr: valid
  } cases[] = {
      {"production minimum", kProduction, nullptr},
      {"server port 0", with({"PORT=0"}), "invalid server port: 0 (must be 1-65535)"},
      {"server port too high", with({"PORT=65536"}), "invalid server port: 65536 (must be 1-65535)"},
      {"server port highest", with({"PORT=65535"}), nullptr},
      {"database port", with({"DB_PORT=-1"}), "invalid database port: -1 (must be 1-65535)"},
      {"redis port", with({"REDIS_PORT=70000"}), "invalid Redis port: 70000 (must be 1-65535)"},
      {"redis db high", with({"REDIS_DB=16"}), "invalid Redis database: 16 (must be 0-15)"},
      {"redis db negative", with({"REDIS_DB=-1"}), "invalid Redis database: -1 (must be 0-15)"},
      {"redis db 15", with({"REDIS_DB=15"}), nullptr},
      {"pool zero", with({"DB_MAX_CONNECTIONS=0"}), "DB_MAX_CONNECTIONS must be at least 1, got: 0"},
      {"pool huge", with({"DB_MAX_CONNECTIONS=1001"}), "DB_MAX_CONNECTIONS exceeds reasonable limit: 1001 (max: 1000)"},
      {"pool 1000", with({"DB_MAX_CONNECTIONS=1000"}), nullptr},
      {"idle negative", with({"DB_MAX_IDLE_CONNECTIONS=-1"}), "DB_MAX_IDLE_CONNECTIONS must be non-negative, got: -1"},
      {"idle above max", with({"DB_MAX_IDLE_CONNECTIONS=30"}),
       "DB_MAX_IDLE_CONNECTIONS (30) cannot exceed DB_MAX_CONNECTIONS (25)"},
      {"idle equals max", with({"DB_MAX_IDLE_CONNECTIONS=25"}), nullptr},
      {"idle zero", with({"DB_MAX_IDLE_CONNECTIONS=0"}), nullptr},
      {"read timeout zero", with({"READ_TIMEOUT=0"}), "READ_TIMEOUT must be positive, got: 0s"},
      {"write timeout negative", with({"WRITE_TIMEOUT=-5s"}), "WRITE_TIMEOUT must be positive, got: -5s"},
      {"read timeout unitless", with({"READ_TIMEOUT=30"}), nullptr},
      {"read timeout 11m", with({"READ_TIMEOUT=11m"}), "READ_TIMEOUT exceeds maximum (10m0s): 11m0s"},
      {"read timeout 10m", with({"READ_TIMEOUT=10m"}), nullptr},
      {"write timeout just over", with({"WRITE_TIMEOUT=10m0.001s"}),
       "WRITE_TIMEOUT exceeds maximum (10m0s): 10m0.001s"},
      {"organizations ttl", with({"CACHE_ORGANIZATIONS_TTL=-1s"}),
       "CACHE_ORGANIZATIONS_TTL must be non-negative, got: -1s"},
      {"products ttl", with({"CACHE_PRODUCTS_TTL=-1h"}), "CACHE_PRODUCTS_TTL must be non-negative, got: -1h0m0s"},
      {"areas ttl", with({"CACHE_AREAS_TTL=-1ms"}), "CACHE_AREAS_TTL must be non-negative, got: -1ms"},
      {"cases ttl", with({"CACHE_CASES_TTL=-1m"}), "CACHE_CASES_TTL must be non-negative, got: -1m0s"},
      {"search ttl", with({"CACHE_SEARCH_TTL=-1ns"}), "CACHE_SEARCH_TTL must be non-negative, got: -1ns"},
      {"ttls zero", with({"CACHE_ORGANIZATIONS_TTL=0", "CACHE_SEARCH_TTL=0s"}), nullptr},
      {"no db password", with({"DB_PASSWORD="}),
       "DB_PASSWORD is required when DB_USER is set (set DEVELOPMENT_MODE=true to override)"},
      {"blank db host is a host", with({"DB_HOST= "}), nullptr},
      {"sslmode disable", with({"DB_SSLMODE=disable"}), "DB_SSLMODE=disable requires DEVELOPMENT_MODE=true"},
      {"sslmode DISABLE passes", with({"DB_SSLMODE=DISABLE"}), nullptr},
      {"api auth off", with({"API_AUTH_ENABLED=false"}),
       "API_AUTH_ENABLED must be true in production (set DEVELOPMENT_MODE=true to run without API auth)"},
      {"api auth unset", with({"API_AUTH_ENABLED="}),
       "API_AUTH_ENABLED must be true in production (set DEVELOPMENT_MODE=true to run without API auth)"},
      {"no usable key", with({"API_KEYS=broken,:x,k3:"}),
       "API_AUTH_ENABLED=true requires at least one key in API_KEYS"},
      {"no backend", with({"CESAR2_ENABLED=false", "TELIA_ENABLED=false"}), "at least one backend must be enabled"},
      {"cesar2 url", with({"CESAR2_BASE_URL="}), "CESAR2 base URL is required when enabled"},
      {"cesar2 user", with({"CESAR2_USERNAME="}), "CESAR2 credentials are required when enabled"},
      {"cesar2 password", with({"CESAR2_PASSWORD="}), "CESAR2 credentials are required when enabled"},
      {"cesar2 timeout", with({"CESAR2_TIMEOUT=-1s"}), "CESAR2_TIMEOUT must be positive, got: -1s"},
      {"cesar2 timeout high", with({"CESAR2_TIMEOUT=10m1s"}), "CESAR2_TIMEOUT exceeds maximum (10m0s): 10m1s"},
      {"cesar2 bulk zero", with({"CESAR2_BULK_TIMEOUT=0s"}), "CESAR2_BULK_TIMEOUT must be positive, got: 0s"},
      {"cesar2 bulk 3h", with({"CESAR2_BULK_TIMEOUT=3h"}), nullptr},
      {"cesar2 bulk over", with({"CESAR2_BULK_TIMEOUT=3h0m1s"}),
       "CESAR2_BULK_TIMEOUT exceeds maximum (3h0m0s): 3h0m1s"},
      {"cesar2 off skips its rules",
       with({"CESAR2_ENABLED=false", "CESAR2_BASE_URL=", "CESAR2_PASSWORD=", "CESAR2_TIMEOUT=-1s",
             "CESAR2_BULK_TIMEOUT=5h"}),
       nullptr},
      {"telia url", with({"TELIA_BASE_URL="}), "Telia base URL is required when enabled"},
      {"telia client id", with({"TELIA_CLIENT_ID="}), "Telia OAuth2 credentials are required when enabled"},
      {"telia secret", with({"TELIA_CLIENT_SECRET="}), "Telia OAuth2 credentials are required when enabled"},
      {"telia timeout", with({"TELIA_TIMEOUT=0s"}), "TELIA_TIMEOUT must be positive, got: 0s"},
      {"telia timeout high", with({"TELIA_TIMEOUT=11m"}), "TELIA_TIMEOUT exceeds maximum (10m0s): 11m0s"},
      {"telia off skips its rules", with({"TELIA_ENABLED=false", "TELIA_BASE_URL=", "TELIA_TIMEOUT=0s"}), nullptr},
      {"retention negative", with({"BACKEND_LOGGING_RETENTION_DAYS=-1"}),
       "BACKEND_LOGGING_RETENTION_DAYS must be non-negative, got: -1"},
      {"retention ignored while logging off",
       with({"BACKEND_LOGGING_ENABLED=false", "BACKEND_LOGGING_RETENTION_DAYS=-1"}), nullptr},
      // Order: an earlier rule wins over a later one.
      {"server port before database port", with({"DB_PORT=0", "PORT=0"}), "invalid server port: 0 (must be 1-65535)"},
      {"password before api auth", with({"DB_PASSWORD=", "API_AUTH_ENABLED=false"}),
       "DB_PASSWORD is required when DB_USER is set (set DEVELOPMENT_MODE=true to override)"},
      {"pool before timeouts", with({"READ_TIMEOUT=0", "DB_MAX_CONNECTIONS=0"}),
       "DB_MAX_CONNECTIONS must be at least 1, got: 0"},
      {"cesar2 before telia", with({"TELIA_BASE_URL=", "CESAR2_BASE_URL="}),
       "CESAR2 base URL is required when enabled"},
      {"backends before retention", with({"BACKEND_LOGGING_RETENTION_DAYS=-1", "TELIA_TIMEOUT=0s"}),
       "TELIA_TIMEOUT must be positive, got: 0s"},
      // The webhook's sender credential is the server's rule alone (below).
      {"no webhook token", with({"TELIA_WEBHOOK_TOKEN="}), nullptr},
  };
  // Each row loads from its own full environment, so no row depends on an earlier one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [cfg, warnings] = load(c.env);
    if (c.want == nullptr) {
      EXPECT_TRUE(cfg.has_value()) << cfg.error().Message();
      // A valid row ends here, since the checks below read the error of a failed load.
      continue;
    }
    // A fatal failure here leaves the whole test and not just the row, so the rows after it do not
    // run; the trace names the row that stopped it.
    ASSERT_FALSE(cfg.has_value());
    // LoadFromEnv puts "invalid configuration: " in front of the rule's text and keeps the bare
    // text in the cause. For PORT=0 the message is "invalid configuration: invalid server port: 0
    // (must be 1-65535)" and the cause is the part after the prefix.
    EXPECT_EQ(cfg.error().Message(), std::string("invalid configuration: ") + c.want);
    // Must come before the next line, which dereferences the cause.
    ASSERT_NE(cfg.error().Cause(), nullptr);
    EXPECT_EQ(cfg.error().Cause()->Message(), c.want);
  }
}

// Only the server receives the Telia webhook: LoadServerFromEnv asks for its sender
// credential after every other rule; the other programs load without it.
TEST(LoadFromEnvTest, WebhookTokenIsTheServersRule) {
  const char* const kNoToken =
      "TELIA_WEBHOOK_TOKEN is required when Telia is enabled (set TELIA_WEBHOOK_TOKEN to the token the webhook's "
      "sender presents, or TELIA_ENABLED=false)";
  // Each environment is loaded twice, once as the server and once as another program, hence two
  // expectations. They differ in the first row alone: without a token the server refuses and the
  // others load. Development mode or a disabled Telia backend lifts the token rule. The last two
  // rows break an earlier rule as well, and there both loaders report that rule, which shows that
  // the token is checked last.
  struct Case {
    const char* name;
    Environment env;
    const char* want_server;  // nullptr: loads
    const char* want_others;
  } cases[] = {
      {"no token", with({"TELIA_WEBHOOK_TOKEN="}), kNoToken, nullptr},
      {"token set", kProduction, nullptr, nullptr},
      {"no token in development mode", with({"TELIA_WEBHOOK_TOKEN=", "DEVELOPMENT_MODE=true"}), nullptr, nullptr},
      {"no token with telia off", with({"TELIA_WEBHOOK_TOKEN=", "TELIA_ENABLED=false"}), nullptr, nullptr},
      {"retention before the token", with({"TELIA_WEBHOOK_TOKEN=", "BACKEND_LOGGING_RETENTION_DAYS=-1"}),
       "BACKEND_LOGGING_RETENTION_DAYS must be non-negative, got: -1",
       "BACKEND_LOGGING_RETENTION_DAYS must be non-negative, got: -1"},
      {"api auth before the token", with({"TELIA_WEBHOOK_TOKEN=", "API_AUTH_ENABLED=false"}),
       "API_AUTH_ENABLED must be true in production (set DEVELOPMENT_MODE=true to run without API auth)",
       "API_AUTH_ENABLED must be true in production (set DEVELOPMENT_MODE=true to run without API auth)"},
  };
  // The fatal assertion inside returns from this lambda only, so the second loader and the
  // remaining rows are still checked after a mismatch.
  const auto check = [](const core::Result<Config>& cfg, const char* want) {
    if (want == nullptr) {
      EXPECT_TRUE(cfg.has_value()) << cfg.error().Message();
      // Without this return a load that rightly succeeded would run into the assertion below,
      // which expects a failure.
      return;
    }
    ASSERT_FALSE(cfg.has_value());
    EXPECT_EQ(cfg.error().Message(), std::string("invalid configuration: ") + want);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the warnings, which would otherwise go to standard error; this test looks at errors
    // alone.
    const auto quiet = [](std::string_view) {};
    check(LoadServerFromEnv(c.env, quiet), c.want_server);
    check(LoadFromEnv(c.env, quiet), c.want_others);
  }
}

// Development mode relaxes the database password, TLS and API-key rules, nothing else.
TEST(LoadFromEnvTest, DevelopmentMode) {
  // The relaxed rule on API auth is the one that demands it to be on. Once it is on, at least one
  // key is needed in this mode too, so the row with an empty API_KEYS fails. The last two rows
  // show how the flag itself is read: "Yes " is trimmed and counts as true, while "enabled" is
  // malformed and falls back to false, so the production rule on the password applies again.
  struct Case {
    const char* name;
    Environment env;
    const char* want;
  } cases[] = {
      {"no password", with({"DEVELOPMENT_MODE=true", "DB_PASSWORD="}), nullptr},
      {"sslmode disable", with({"DEVELOPMENT_MODE=true", "DB_SSLMODE=disable"}), nullptr},
      {"api auth unset", with({"DEVELOPMENT_MODE=true", "API_AUTH_ENABLED=", "API_KEYS="}), nullptr},
      {"api auth on without keys", with({"DEVELOPMENT_MODE=true", "API_KEYS="}),
       "API_AUTH_ENABLED=true requires at least one key in API_KEYS"},
      {"ports still checked", with({"DEVELOPMENT_MODE=true", "PORT=0"}), "invalid server port: 0 (must be 1-65535)"},
      {"backends still checked", with({"DEVELOPMENT_MODE=true", "CESAR2_USERNAME="}),
       "CESAR2 credentials are required when enabled"},
      {"Yes with a blank is on", with({"DEVELOPMENT_MODE=Yes ", "DB_PASSWORD="}), nullptr},
      {"enabled is not a flag", with({"DEVELOPMENT_MODE=enabled", "DB_PASSWORD="}),
       "DB_PASSWORD is required when DB_USER is set (set DEVELOPMENT_MODE=true to override)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row with "enabled" also produces a warning, which is not checked here; the next test
    // covers the warning texts.
    auto [cfg, warnings] = load(c.env);
    if (c.want == nullptr) {
      EXPECT_TRUE(cfg.has_value()) << cfg.error().Message();
    } else {
      ASSERT_FALSE(cfg.has_value());
      EXPECT_EQ(cfg.error().Message(), std::string("invalid configuration: ") + c.want);
    }
  }
}

// A malformed value is no error: its default takes over and loading goes on, so the result is
// valid as long as the defaults are. Integers and flags leave one warning each, while the two odd
// spans, READ_TIMEOUT and CESAR2_TIMEOUT, leave none.
TEST(LoadFromEnvTest, MalformedValuesWarnInReadingOrder) {
  // The environment holds them in another order than the one they are read in.
  auto [cfg, warnings] = load(with({"BACKEND_LOGGING_FILE=sometimes", "DEVELOPMENT_MODE=enabled", "REDIS_DB=two",
                                    "DB_PORT=5432.0", "PORT=abc", "READ_TIMEOUT=thirty", "CESAR2_TIMEOUT=30"}));
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  // The comparison covers the whole text, so it also fails on an extra warning, a missing line
  // break or a changed reading order. Moving a read in the loader from one group of settings to
  // another changes this text.
  EXPECT_EQ(warnings,
            "WARNING: invalid integer value for PORT: 'abc', using default 8080\n"
            "WARNING: invalid boolean value for DEVELOPMENT_MODE: 'enabled', using default false\n"
            "WARNING: invalid integer value for DB_PORT: '5432.0', using default 5432\n"
            "WARNING: invalid integer value for REDIS_DB: 'two', using default 0\n"
            "WARNING: invalid boolean value for BACKEND_LOGGING_FILE: 'sometimes', using default false\n");
  EXPECT_EQ(cfg->Server.Port, 8080);
  // With the flag back at false the production rules apply; the load still succeeds because the
  // entries from kProduction meet them.
  EXPECT_FALSE(cfg->Server.DevelopmentMode);
  EXPECT_EQ(cfg->Database.Port, 5432);
  EXPECT_EQ(cfg->Redis.DB, 0);
  EXPECT_FALSE(cfg->BackendLogging.FileLogging);
  // For the two spans this field check is the only trace of the fallback, as they add nothing to
  // the warnings.
  EXPECT_EQ(cfg->Server.ReadTimeout, 30s);
  EXPECT_EQ(cfg->Backends.CESAR2.Timeout, 30s);
}

TEST(LoadFromEnvTest, WarningsGoToStandardErrorByDefault) {
  // Capturing has to start before the load, which is called without a sink here so that its
  // default one is used.
  testing::internal::CaptureStderr();
  auto cfg = LoadFromEnv(with({"PORT=abc"}));
  // Fetching the text also ends the capture. It stands before the fatal assertion, so standard
  // error is restored even if the test stops there.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(cfg.has_value()) << cfg.error().Message();
  EXPECT_EQ(err, "WARNING: invalid integer value for PORT: 'abc', using default 8080\n");
}

// Rules 18 and 19 can only fail for a record built by hand.
TEST(ValidateTest, RecordBuiltByHand) {
  // Starts from a record known to be valid, so each copy below breaks the one thing it changes. A
  // variable cannot produce these cases: an empty DB_HOST or DB_NAME counts as unset and gets its
  // default, localhost or middleware. Clearing the field by hand is the way to reach the two
  // rules.
  auto base = load(kProduction).config;
  ASSERT_TRUE(base.has_value());

  Config no_host = *base;
  no_host.Database.Host.clear();
  ASSERT_FALSE(no_host.Validate().has_value());
  // Validate returns the bare text of the rule; the prefix "invalid configuration: " seen in the
  // load tests is added by the loader.
  EXPECT_EQ(no_host.Validate().error().Message(), "database host is required");

  Config no_name = *base;
  // Works on a fresh copy of the base, because a host still missing from the first case would hide
  // this rule if it is checked earlier.
  no_name.Database.Database.clear();
  ASSERT_FALSE(no_name.Validate().has_value());
  EXPECT_EQ(no_name.Validate().error().Message(), "database name is required");

  // A user-less connection needs no password.
  Config no_user = *base;
  // Both fields are cleared while the record is still in production mode. With the user left in
  // place the empty password would be refused, so the pass comes from the missing user and not
  // from a relaxed rule.
  no_user.Database.User.clear();
  no_user.Database.Password.clear();
  EXPECT_TRUE(no_user.Validate().has_value());
}

}  // namespace
}  // namespace korvane::config
