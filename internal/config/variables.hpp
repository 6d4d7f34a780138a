/*
 * Gives each environment variable name one compile-time constant, so that code reading a setting
 * and code reporting on it can share the spelling. The validation rules print some names through
 * these constants, as for the cache lifetimes, but write others straight into their message texts.
 * Renaming a variable therefore means searching for the literal name as well. Being inline
 * constexpr, each constant is a single object across all source files that include the header.
 */
#pragma once
// The names of the environment variables the configuration reads, in the order
// LoadFromEnv reads them (which is the order of any warning lines).

#include <string_view>

namespace korvane::config::env {

// Each view covers a whole string literal, so data() is null-terminated and can go to C functions
// such as getenv.
inline constexpr std::string_view kPort = "PORT";
inline constexpr std::string_view kListenAddress = "LISTEN_ADDRESS";
// validateServerTimeouts writes this name and the next one into its messages by hand; a rename has
// to reach those texts too.
inline constexpr std::string_view kReadTimeout = "READ_TIMEOUT";
inline constexpr std::string_view kWriteTimeout = "WRITE_TIMEOUT";
inline constexpr std::string_view kLogLevel = "LOG_LEVEL";
inline constexpr std::string_view kDebugLogDir = "DEBUG_LOG_DIR";
// When on, it lifts four production rules: the database password, the ban on DB_SSLMODE=disable,
// mandatory API authentication and the webhook token. Several messages name it as the override.
inline constexpr std::string_view kDevelopmentMode = "DEVELOPMENT_MODE";
inline constexpr std::string_view kCORSAllowedOrigins = "CORS_ALLOWED_ORIGINS";
// Not to be confused with kTeliaWebhookToken below, which is the one that ValidateWebhook names in
// its error.
inline constexpr std::string_view kWebhookSecret = "KORVANE_WEBHOOK_SECRET";
inline constexpr std::string_view kAvailabilityRefreshTimeout = "AVAILABILITY_REFRESH_TIMEOUT";
inline constexpr std::string_view kAvailabilityRefreshCallbackRetry = "AVAILABILITY_REFRESH_CALLBACK_RETRY";
inline constexpr std::string_view kShapeimportVenv = "SHAPEIMPORT_VENV";

inline constexpr std::string_view kDBHost = "DB_HOST";
inline constexpr std::string_view kDBPort = "DB_PORT";
inline constexpr std::string_view kDBName = "DB_NAME";
inline constexpr std::string_view kDBUser = "DB_USER";
// May stay empty in production only when DB_USER is empty as well.
inline constexpr std::string_view kDBPassword = "DB_PASSWORD";
inline constexpr std::string_view kDBSSLMode = "DB_SSLMODE";
// Accepted from 1 to 1000, and it also caps the idle count that follows.
inline constexpr std::string_view kDBMaxConnections = "DB_MAX_CONNECTIONS";
inline constexpr std::string_view kDBMaxIdleConnections = "DB_MAX_IDLE_CONNECTIONS";

inline constexpr std::string_view kRedisHost = "REDIS_HOST";
inline constexpr std::string_view kRedisPort = "REDIS_PORT";
inline constexpr std::string_view kRedisPassword = "REDIS_PASSWORD";
inline constexpr std::string_view kRedisDB = "REDIS_DB";

// At least one of this switch and kTeliaEnabled has to be on, or Validate fails.
inline constexpr std::string_view kCESAR2Enabled = "CESAR2_ENABLED";
inline constexpr std::string_view kCESAR2BaseURL = "CESAR2_BASE_URL";
inline constexpr std::string_view kCESAR2Username = "CESAR2_USERNAME";
inline constexpr std::string_view kCESAR2Password = "CESAR2_PASSWORD";
// Must be above zero and at most ten minutes; the bulk variant below may go up to three hours.
inline constexpr std::string_view kCESAR2Timeout = "CESAR2_TIMEOUT";
inline constexpr std::string_view kCESAR2BulkTimeout = "CESAR2_BULK_TIMEOUT";

inline constexpr std::string_view kTeliaEnabled = "TELIA_ENABLED";
inline constexpr std::string_view kTeliaBaseURL = "TELIA_BASE_URL";
inline constexpr std::string_view kTeliaTokenURL = "TELIA_TOKEN_URL";
inline constexpr std::string_view kTeliaClientID = "TELIA_CLIENT_ID";
inline constexpr std::string_view kTeliaClientSecret = "TELIA_CLIENT_SECRET";
inline constexpr std::string_view kTeliaAccountID = "TELIA_ACCOUNT_ID";
inline constexpr std::string_view kTeliaContactID = "TELIA_CONTACT_ID";
inline constexpr std::string_view kTeliaBuyerName = "TELIA_BUYER_NAME";
// Same range as CESAR2_TIMEOUT: above zero, at most ten minutes.
inline constexpr std::string_view kTeliaTimeout = "TELIA_TIMEOUT";
inline constexpr std::string_view kTeliaAF34Gateway = "TELIA_AF34_GATEWAY";
inline constexpr std::string_view kTeliaActorName = "TELIA_ACTOR_NAME";
inline constexpr std::string_view kTeliaReplyGateway = "TELIA_REPLY_GATEWAY";
inline constexpr std::string_view kTeliaAgreementVilla = "TELIA_AGREEMENT_VILLA";
inline constexpr std::string_view kTeliaAgreementLagenhet = "TELIA_AGREEMENT_LAGENHET";
inline constexpr std::string_view kTeliaAgreementSmaforetag = "TELIA_AGREEMENT_SMAFORETAG";
inline constexpr std::string_view kTeliaAgreementTWF1Y = "TELIA_AGREEMENT_TWF_1Y";
inline constexpr std::string_view kTeliaAgreementTWF3Y = "TELIA_AGREEMENT_TWF_3Y";
inline constexpr std::string_view kTeliaAgreementTWF5Y = "TELIA_AGREEMENT_TWF_5Y";
inline constexpr std::string_view kTeliaProxyURL = "TELIA_PROXY_URL";
// This and the next three names sit in the Telia group without its TELIA_ prefix, so a search by
// prefix misses them.
inline constexpr std::string_view kTWFBFFUser = "TWF_BFF_USER";
inline constexpr std::string_view kTWFBFFPass = "TWF_BFF_PASS";
inline constexpr std::string_view kTWFBFFSessionFile = "TWF_BFF_SESSION_FILE";
inline constexpr std::string_view kTWFBFFHeadless = "TWF_BFF_HEADLESS";
inline constexpr std::string_view kTeliaAF34NativeSearch = "TELIA_AF34_NATIVE_SEARCH";
inline constexpr std::string_view kTeliaWebhookToken = "TELIA_WEBHOOK_TOKEN";

// validateCacheTTLs takes the five lifetime names from these constants, so a rename here reaches
// its error text by itself. Negative values are refused and zero is allowed.
inline constexpr std::string_view kCacheOrganizationsTTL = "CACHE_ORGANIZATIONS_TTL";
inline constexpr std::string_view kCacheProductsTTL = "CACHE_PRODUCTS_TTL";
inline constexpr std::string_view kCacheAreasTTL = "CACHE_AREAS_TTL";
inline constexpr std::string_view kCacheCasesTTL = "CACHE_CASES_TTL";
inline constexpr std::string_view kCacheSearchTTL = "CACHE_SEARCH_TTL";

inline constexpr std::string_view kBackendLoggingEnabled = "BACKEND_LOGGING_ENABLED";
inline constexpr std::string_view kBackendLoggingRequestBody = "BACKEND_LOGGING_REQUEST_BODY";
inline constexpr std::string_view kBackendLoggingResponseBody = "BACKEND_LOGGING_RESPONSE_BODY";
// Checked only while call logging is on. Zero passes, and a negative number fails with this
// constant in the message.
inline constexpr std::string_view kBackendLoggingRetentionDays = "BACKEND_LOGGING_RETENTION_DAYS";
inline constexpr std::string_view kBackendLoggingSoftFailure = "BACKEND_LOGGING_SOFT_FAILURE";
inline constexpr std::string_view kBackendLoggingAnomalyDetection = "BACKEND_LOGGING_ANOMALY_DETECTION";
inline constexpr std::string_view kBackendLoggingFile = "BACKEND_LOGGING_FILE";

// Turning this on with no key in API_KEYS fails validation, in development mode too.
inline constexpr std::string_view kAPIAuthEnabled = "API_AUTH_ENABLED";
inline constexpr std::string_view kAPIKeys = "API_KEYS";

inline constexpr std::string_view kOrbalinDBURL = "ORBALIN_DB_URL";

}  // namespace korvane::config::env
