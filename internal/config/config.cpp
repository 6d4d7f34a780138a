// LoadFromEnv: every variable read in a fixed order, then the whole record validated.

#include "internal/config/config.hpp"

#include "internal/config/variables.hpp"

namespace korvane::config {

namespace {

// Each section's variables in reading order, which is the order of any warning
// lines; each field keeps its default when its variable is unset.

void readServer(const EnvReader& r, ServerConfig& s) {
  // Builds one Config by handing it section by section to readers that overwrite each field with
  // its variable's value, passing the field's current value as the fallback. The readers therefore
  // rely on a freshly constructed record, whose fields still hold the struct defaults. LoadFromEnv
  // reads everything before it validates, so the warnings for malformed values come out even when
  // a rule then fails. LoadServerFromEnv runs that whole path first and adds the webhook rule on
  // top.
  s.Port = r.getEnvInt(env::kPort, s.Port);
  s.ListenAddress = r.getEnv(env::kListenAddress, s.ListenAddress);
  s.ReadTimeout = r.getEnvDuration(env::kReadTimeout, s.ReadTimeout);
  s.WriteTimeout = r.getEnvDuration(env::kWriteTimeout, s.WriteTimeout);
  s.LogLevel = r.getEnv(env::kLogLevel, s.LogLevel);
  s.DebugLogDir = r.getEnv(env::kDebugLogDir, s.DebugLogDir);
  s.DevelopmentMode = r.getEnvBool(env::kDevelopmentMode, s.DevelopmentMode);
  // The fallback is the text "*" and not the field, because the list is parsed from text. An unset
  // variable thus ends as the single entry "*", equal to the struct's default.
  s.CORSAllowedOrigins = parseCORSOrigins(r.getEnv(env::kCORSAllowedOrigins, "*"));
  s.OutboundWebhookSecret = r.getEnv(env::kWebhookSecret, s.OutboundWebhookSecret);
  s.AvailabilityRefreshTimeout = r.getEnvDuration(env::kAvailabilityRefreshTimeout, s.AvailabilityRefreshTimeout);
  s.AvailabilityRefreshCallbackRetry =
      r.getEnvDuration(env::kAvailabilityRefreshCallbackRetry, s.AvailabilityRefreshCallbackRetry);
  s.ShapeimportVenv = r.getEnv(env::kShapeimportVenv, s.ShapeimportVenv);
}

void readDatabase(const EnvReader& r, DatabaseConfig& d) {
  d.Host = r.getEnv(env::kDBHost, d.Host);
  // A value of "abc" gives a warning and leaves 5432; a number that parses is taken as it is, with
  // no range check at this step.
  d.Port = r.getEnvInt(env::kDBPort, d.Port);
  d.Database = r.getEnv(env::kDBName, d.Database);
  d.User = r.getEnv(env::kDBUser, d.User);
  // Texts are taken untrimmed, so a blank at the end of the variable becomes part of the password.
  d.Password = r.getEnv(env::kDBPassword, d.Password);
  d.SSLMode = r.getEnv(env::kDBSSLMode, d.SSLMode);
  d.MaxConnections = r.getEnvInt(env::kDBMaxConnections, d.MaxConnections);
  d.MaxIdleConnections = r.getEnvInt(env::kDBMaxIdleConnections, d.MaxIdleConnections);
}

void readRedis(const EnvReader& r, RedisConfig& rd) {
  rd.Host = r.getEnv(env::kRedisHost, rd.Host);
  rd.Port = r.getEnvInt(env::kRedisPort, rd.Port);
  rd.Password = r.getEnv(env::kRedisPassword, rd.Password);
  rd.DB = r.getEnvInt(env::kRedisDB, rd.DB);
}

void readCESAR2(const EnvReader& r, CESAR2Config& cz) {
  // The default is true, so an unset or empty variable leaves the backend on; turning it off takes
  // an explicit value such as "false", "0" or "off".
  cz.Enabled = r.getEnvBool(env::kCESAR2Enabled, cz.Enabled);
  cz.BaseURL = r.getEnv(env::kCESAR2BaseURL, cz.BaseURL);
  cz.Username = r.getEnv(env::kCESAR2Username, cz.Username);
  cz.Password = r.getEnv(env::kCESAR2Password, cz.Password);
  cz.Timeout = r.getEnvDuration(env::kCESAR2Timeout, cz.Timeout);
  // Independent of Timeout, with a default of 30 minutes against 30 seconds. A bare "1800" has no
  // unit and leaves the default in place without a warning.
  cz.BulkTimeout = r.getEnvDuration(env::kCESAR2BulkTimeout, cz.BulkTimeout);
}

void readTelia(const EnvReader& r, TeliaConfig& t) {
  t.Enabled = r.getEnvBool(env::kTeliaEnabled, t.Enabled);
  t.BaseURL = r.getEnv(env::kTeliaBaseURL, t.BaseURL);
  t.TokenURL = r.getEnv(env::kTeliaTokenURL, t.TokenURL);
  t.ClientID = r.getEnv(env::kTeliaClientID, t.ClientID);
  t.ClientSecret = r.getEnv(env::kTeliaClientSecret, t.ClientSecret);
  t.AccountID = r.getEnv(env::kTeliaAccountID, t.AccountID);
  t.ContactID = r.getEnv(env::kTeliaContactID, t.ContactID);
  t.BuyerName = r.getEnv(env::kTeliaBuyerName, t.BuyerName);
  t.Timeout = r.getEnvDuration(env::kTeliaTimeout, t.Timeout);
  t.AF34Gateway = r.getEnv(env::kTeliaAF34Gateway, t.AF34Gateway);
  t.ActorName = r.getEnv(env::kTeliaActorName, t.ActorName);
  t.ReplyGateway = r.getEnv(env::kTeliaReplyGateway, t.ReplyGateway);
  t.AgreementVilla = r.getEnv(env::kTeliaAgreementVilla, t.AgreementVilla);
  t.AgreementLagenhet = r.getEnv(env::kTeliaAgreementLagenhet, t.AgreementLagenhet);
  t.AgreementSmaforetag = r.getEnv(env::kTeliaAgreementSmaforetag, t.AgreementSmaforetag);
  t.AgreementTWF1Y = r.getEnv(env::kTeliaAgreementTWF1Y, t.AgreementTWF1Y);
  t.AgreementTWF3Y = r.getEnv(env::kTeliaAgreementTWF3Y, t.AgreementTWF3Y);
  t.AgreementTWF5Y = r.getEnv(env::kTeliaAgreementTWF5Y, t.AgreementTWF5Y);
  t.ProxyURL = r.getEnv(env::kTeliaProxyURL, t.ProxyURL);
  t.TWFBFFUser = r.getEnv(env::kTWFBFFUser, t.TWFBFFUser);
  t.TWFBFFPass = r.getEnv(env::kTWFBFFPass, t.TWFBFFPass);
  // An empty variable counts as unset, so setting it to nothing brings back the default path and
  // does not clear the field.
  t.TWFBFFSessionFile = r.getEnv(env::kTWFBFFSessionFile, t.TWFBFFSessionFile);
  t.TWFBFFHeadless = r.getEnvBool(env::kTWFBFFHeadless, t.TWFBFFHeadless);
  t.AF34NativeSearch = r.getEnvBool(env::kTeliaAF34NativeSearch, t.AF34NativeSearch);
  // May stay empty at this point; LoadServerFromEnv later calls ValidateWebhook, which refuses an
  // enabled backend without it outside development mode.
  t.WebhookToken = r.getEnv(env::kTeliaWebhookToken, t.WebhookToken);
}

void readCache(const EnvReader& r, CacheConfig& ca) {
  // A unit is required: "36h" replaces the 24-hour default, whereas "36" silently keeps it.
  ca.OrganizationsTTL = r.getEnvDuration(env::kCacheOrganizationsTTL, ca.OrganizationsTTL);
  ca.ProductsTTL = r.getEnvDuration(env::kCacheProductsTTL, ca.ProductsTTL);
  ca.AreasTTL = r.getEnvDuration(env::kCacheAreasTTL, ca.AreasTTL);
  ca.CasesTTL = r.getEnvDuration(env::kCacheCasesTTL, ca.CasesTTL);
  ca.SearchTTL = r.getEnvDuration(env::kCacheSearchTTL, ca.SearchTTL);
}

void readBackendLogging(const EnvReader& r, BackendLoggingConfig& bl) {
  bl.Enabled = r.getEnvBool(env::kBackendLoggingEnabled, bl.Enabled);
  bl.LogRequestBody = r.getEnvBool(env::kBackendLoggingRequestBody, bl.LogRequestBody);
  bl.LogResponseBody = r.getEnvBool(env::kBackendLoggingResponseBody, bl.LogResponseBody);
  bl.RetentionDays = r.getEnvInt(env::kBackendLoggingRetentionDays, bl.RetentionDays);
  bl.SoftFailureMode = r.getEnvBool(env::kBackendLoggingSoftFailure, bl.SoftFailureMode);
  bl.AnomalyDetection = r.getEnvBool(env::kBackendLoggingAnomalyDetection, bl.AnomalyDetection);
  bl.FileLogging = r.getEnvBool(env::kBackendLoggingFile, bl.FileLogging);
}

}  // namespace

// The temporary table lives until the whole call has finished, which the reader inside needs
// because it keeps only a reference to it.
core::Result<Config> LoadFromEnv() { return LoadFromEnv(ProcessEnvironment(), WriteToStderr); }

core::Result<Config> LoadFromEnv(const Environment& environment, const WarningOutput& warn) {
  const EnvReader r(environment, warn);
  Config c;  // holds the defaults until each variable is read
  readServer(r, c.Server);
  readDatabase(r, c.Database);
  readRedis(r, c.Redis);
  readCESAR2(r, c.Backends.CESAR2);
  readTelia(r, c.Backends.Telia);
  readCache(r, c.Cache);
  readBackendLogging(r, c.BackendLogging);
  c.APIAuth.Enabled = r.getEnvBool(env::kAPIAuthEnabled, c.APIAuth.Enabled);
  // Parsed whether or not authentication is enabled. An unset variable gives an empty map;
  // "k1:web, k2:app" gives two keys.
  c.APIAuth.Keys = parseAPIKeys(r.getEnv(env::kAPIKeys, ""));

  // Replaces the empty flag set the record starts with. Flag names are not known in advance, so
  // this scans the raw table by prefix instead of asking the reader for single variables, and it
  // writes no warnings.
  c.Features = NewFeatureFlags(environment);
  c.OrbalinDBURL = r.getEnv(env::kOrbalinDBURL, c.OrbalinDBURL);

  // Runs only once the last field is set, so the rules see the final record. On failure the caller
  // gets the prefixed message and no record.
  if (auto valid = c.Validate(); !valid) {
    return core::Fail(core::Wrap(valid.error(), "invalid configuration"));
  }
  return c;
}

core::Result<Config> LoadServerFromEnv() { return LoadServerFromEnv(ProcessEnvironment(), WriteToStderr); }

core::Result<Config> LoadServerFromEnv(const Environment& environment, const WarningOutput& warn) {
  // The general rules go first: if one of them and the webhook rule are both broken, the general
  // one is reported.
  auto c = LoadFromEnv(environment, warn);
  if (!c) {
    // This error already carries the "invalid configuration" prefix, so it is passed on unchanged;
    // wrapping it again would repeat the prefix.
    return c;
  }
  if (auto valid = c->ValidateWebhook(); !valid) {
    return core::Fail(core::Wrap(valid.error(), "invalid configuration"));
  }
  return c;
}

}  // namespace korvane::config
