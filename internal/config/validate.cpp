// The production rules of the configuration, in the order operators meet them:
// ports, pool sizes, server time-outs, cache lifetimes, database credentials and
// TLS, API-key authentication, then each enabled backend and call-log retention.
// First failure wins. The sender credential of the Telia webhook is a rule of the
// server alone, checked after these.

#include <chrono>

#include "internal/config/config.hpp"
#include "internal/config/variables.hpp"

namespace korvane::config {
namespace {

using core::Errorf;
using core::FormatDuration;

// Upper bound shared by the read and the write time-out. Exactly ten minutes still passes, because
// the check is a plain greater-than.
constexpr core::Duration kMaxServerTimeout = std::chrono::minutes{10};
constexpr core::Duration kMaxBackendTimeout = std::chrono::minutes{10};
// Bulk calls have a ceiling of their own: two hours passes as BulkTimeout but fails as Timeout,
// which stops at ten minutes.
constexpr core::Duration kMaxBulkTimeout = std::chrono::hours{3};
// The error text in validatePool spells this limit out as 1000, so a new number needs a new
// message too.
constexpr std::int64_t kMaxPoolConnections = 1000;
// Highest index accepted, inclusive; the message in validatePorts repeats the range as 0-15.
constexpr std::int64_t kMaxRedisDB = 15;

// Both ends are included: 1 and 65535 pass, 0 and 65536 fail. Zero is refused although sockets
// read it as "any free port".
bool validPort(std::int64_t port) { return port >= 1 && port <= 65535; }

// Wraps an Error as the failed Status of a rule. A rule that finds nothing wrong returns an empty
// Status instead, which Validate takes as passed.
core::Status fail(core::Error err) { return core::Fail(std::move(err)); }

// The Redis rules have no switch: port and database index must be in range whatever else is
// configured.
core::Status validatePorts(const Config& c) {
  if (!validPort(c.Server.Port)) {
    return fail(Errorf("invalid server port: {} (must be 1-65535)", c.Server.Port));
  }
  if (!validPort(c.Database.Port)) {
    return fail(Errorf("invalid database port: {} (must be 1-65535)", c.Database.Port));
  }
  if (!validPort(c.Redis.Port)) {
    return fail(Errorf("invalid Redis port: {} (must be 1-65535)", c.Redis.Port));
  }
  if (c.Redis.DB < 0 || c.Redis.DB > kMaxRedisDB) {
    return fail(Errorf("invalid Redis database: {} (must be 0-15)", c.Redis.DB));
  }
  return {};
}

// The lower bound on MaxConnections comes first, so the later comparison with the idle count works
// on a sensible total.
core::Status validatePool(const DatabaseConfig& d) {
  if (d.MaxConnections < 1) {
    return fail(Errorf("DB_MAX_CONNECTIONS must be at least 1, got: {}", d.MaxConnections));
  }
  if (d.MaxConnections > kMaxPoolConnections) {
    return fail(Errorf("DB_MAX_CONNECTIONS exceeds reasonable limit: {} (max: 1000)", d.MaxConnections));
  }
  if (d.MaxIdleConnections < 0) {
    return fail(Errorf("DB_MAX_IDLE_CONNECTIONS must be non-negative, got: {}", d.MaxIdleConnections));
  }
  // Equal counts pass: 10 idle of 10 is accepted, 11 of 10 is not. Zero idle connections are
  // accepted as well.
  if (d.MaxIdleConnections > d.MaxConnections) {
    return fail(Errorf("DB_MAX_IDLE_CONNECTIONS ({}) cannot exceed DB_MAX_CONNECTIONS ({})", d.MaxIdleConnections,
                       d.MaxConnections));
  }
  return {};
}

// Both lower bounds are checked before either upper one, so a read time-out of 11 minutes with a
// write time-out of 0 reports the write time-out.
core::Status validateServerTimeouts(const ServerConfig& s) {
  if (s.ReadTimeout <= core::Duration::zero()) {
    return fail(Errorf("READ_TIMEOUT must be positive, got: {}", FormatDuration(s.ReadTimeout)));
  }
  if (s.WriteTimeout <= core::Duration::zero()) {
    return fail(Errorf("WRITE_TIMEOUT must be positive, got: {}", FormatDuration(s.WriteTimeout)));
  }
  if (s.ReadTimeout > kMaxServerTimeout) {
    return fail(Errorf("READ_TIMEOUT exceeds maximum ({}): {}", FormatDuration(kMaxServerTimeout),
                       FormatDuration(s.ReadTimeout)));
  }
  if (s.WriteTimeout > kMaxServerTimeout) {
    return fail(Errorf("WRITE_TIMEOUT exceeds maximum ({}): {}", FormatDuration(kMaxServerTimeout),
                       FormatDuration(s.WriteTimeout)));
  }
  return {};
}

// Walks a table of name and value pairs, so one message serves every entry and names the variable
// to correct. A new lifetime needs a row here to be checked, and row order decides which failure
// is reported first.
core::Status validateCacheTTLs(const CacheConfig& c) {
  const struct {
    std::string_view variable;
    core::Duration value;
  } ttls[] = {
      {env::kCacheOrganizationsTTL, c.OrganizationsTTL},
      {env::kCacheProductsTTL, c.ProductsTTL},
      {env::kCacheAreasTTL, c.AreasTTL},
      {env::kCacheCasesTTL, c.CasesTTL},
      {env::kCacheSearchTTL, c.SearchTTL},
  };
  for (const auto& ttl : ttls) {
    // Zero passes, and there is no upper limit.
    if (ttl.value < core::Duration::zero()) {
      return fail(Errorf("{} must be non-negative, got: {}", ttl.variable, FormatDuration(ttl.value)));
    }
  }
  return {};
}

// Host and database name are required in development mode too; only the password and TLS rules
// below are relaxed there.
core::Status validateDatabaseAccess(const DatabaseConfig& d, bool development) {
  if (d.Host.empty()) {
    return fail(core::Error("database host is required"));
  }
  if (d.Database.empty()) {
    return fail(core::Error("database name is required"));
  }
  // An empty user skips this rule, so a configuration with neither user nor password passes even
  // in production.
  if (!d.User.empty() && d.Password.empty() && !development) {
    return fail(core::Error("DB_PASSWORD is required when DB_USER is set (set DEVELOPMENT_MODE=true to override)"));
  }
  // Only the exact lower-case keyword is caught; other spellings go to libpq as given.
  if (d.SSLMode == "disable" && !development) {
    return fail(core::Error("DB_SSLMODE=disable requires DEVELOPMENT_MODE=true"));
  }
  return {};
}

// With authentication off, development mode passes without looking at the keys. With it on, an
// empty key list fails in both modes.
core::Status validateAPIAuth(const APIAuthConfig& a, bool development) {
  if (!a.Enabled && !development) {
    return fail(
        core::Error("API_AUTH_ENABLED must be true in production (set DEVELOPMENT_MODE=true to run without API auth)"));
  }
  if (a.Enabled && a.Keys.empty()) {
    return fail(core::Error("API_AUTH_ENABLED=true requires at least one key in API_KEYS"));
  }
  return {};
}

// Called only when the backend is enabled, so leftover or missing settings of a disabled one never
// stop validation.
core::Status validateCESAR2(const CESAR2Config& cz) {
  if (cz.BaseURL.empty()) {
    return fail(core::Error("CESAR2 base URL is required when enabled"));
  }
  // One message covers a missing username, a missing password or both, so it does not tell which
  // is absent.
  if (cz.Username.empty() || cz.Password.empty()) {
    return fail(core::Error("CESAR2 credentials are required when enabled"));
  }
  if (cz.Timeout <= core::Duration::zero()) {
    return fail(Errorf("CESAR2_TIMEOUT must be positive, got: {}", FormatDuration(cz.Timeout)));
  }
  if (cz.Timeout > kMaxBackendTimeout) {
    return fail(Errorf("CESAR2_TIMEOUT exceeds maximum ({}): {}", FormatDuration(kMaxBackendTimeout),
                       FormatDuration(cz.Timeout)));
  }
  // The two time-outs are checked independently; a BulkTimeout shorter than Timeout is accepted.
  if (cz.BulkTimeout <= core::Duration::zero()) {
    return fail(Errorf("CESAR2_BULK_TIMEOUT must be positive, got: {}", FormatDuration(cz.BulkTimeout)));
  }
  if (cz.BulkTimeout > kMaxBulkTimeout) {
    return fail(Errorf("CESAR2_BULK_TIMEOUT exceeds maximum ({}): {}", FormatDuration(kMaxBulkTimeout),
                       FormatDuration(cz.BulkTimeout)));
  }
  return {};
}

// Follows validateCESAR2 without a bulk time-out. An empty WebhookToken is not reported here but
// by ValidateWebhook.
core::Status validateTelia(const TeliaConfig& t) {
  if (t.BaseURL.empty()) {
    return fail(core::Error("Telia base URL is required when enabled"));
  }
  if (t.ClientID.empty() || t.ClientSecret.empty()) {
    return fail(core::Error("Telia OAuth2 credentials are required when enabled"));
  }
  if (t.Timeout <= core::Duration::zero()) {
    return fail(Errorf("TELIA_TIMEOUT must be positive, got: {}", FormatDuration(t.Timeout)));
  }
  if (t.Timeout > kMaxBackendTimeout) {
    return fail(Errorf("TELIA_TIMEOUT exceeds maximum ({}): {}", FormatDuration(kMaxBackendTimeout),
                       FormatDuration(t.Timeout)));
  }
  return {};
}

}  // namespace

// Each rule's Status is returned as soon as it is a failure, so later rules may count on the
// earlier ones having passed. Nothing in the configuration is changed.
core::Status Config::Validate() const {
  const bool development = Server.DevelopmentMode;
  if (auto s = validatePorts(*this); !s) return s;
  if (auto s = validatePool(Database); !s) return s;
  if (auto s = validateServerTimeouts(Server); !s) return s;
  if (auto s = validateCacheTTLs(Cache); !s) return s;
  if (auto s = validateDatabaseAccess(Database, development); !s) return s;
  if (auto s = validateAPIAuth(APIAuth, development); !s) return s;

  const auto& cz = Backends.CESAR2;
  const auto& t = Backends.Telia;
  // Development mode does not lift this rule: with both backends off, validation fails everywhere.
  if (!cz.Enabled && !t.Enabled) {
    return fail(core::Error("at least one backend must be enabled"));
  }
  if (cz.Enabled) {
    if (auto s = validateCESAR2(cz); !s) return s;
  }
  if (t.Enabled) {
    if (auto s = validateTelia(t); !s) return s;
  }
  // Call-log retention only matters while call logging is on.
  if (BackendLogging.Enabled && BackendLogging.RetentionDays < 0) {
    return fail(
        Errorf("{} must be non-negative, got: {}", env::kBackendLoggingRetentionDays, BackendLogging.RetentionDays));
  }
  return {};
}

// Validate does not call this, so a caller that needs the webhook rule has to run both.
core::Status Config::ValidateWebhook() const {
  // The webhook is open to the network and changes orders, quotes and the address
  // cache, so outside development mode it must know its sender.
  const auto& t = Backends.Telia;
  // The rule applies only when all three conditions hold; turning Telia off or development mode on
  // makes an empty token acceptable.
  if (t.Enabled && !Server.DevelopmentMode && t.WebhookToken.empty()) {
    return fail(core::Error(
        "TELIA_WEBHOOK_TOKEN is required when Telia is enabled (set TELIA_WEBHOOK_TOKEN to the token the webhook's "
        "sender presents, or TELIA_ENABLED=false)"));
  }
  return {};
}

}  // namespace korvane::config
