// Config::String: every setting on one line for an operator to read, secrets masked.
//
// Texts are double-quoted so that blanks and empty values stay visible; every URL
// goes through MaskURLCredentials because base, token and proxy addresses may carry
// a user and password of their own, and the Orbalin database's through MaskDSN, as it
// may as well be a key/value connection string.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/config/config.hpp"
#include "internal/config/masking.hpp"
#include "internal/core/text.hpp"

namespace korvane::config {
namespace {

using core::FormatDuration;
using core::Quote;

// Turns a whole Config into one line: each section has its own overload of describe, and
// Config::String joins their results. Secrets go through quotedSecret and the base, token and
// proxy URLs through quotedURL; both mask first and quote afterwards. The fields are written out
// by hand, so a new struct field appears in the text only after it is added to both the format and
// the arguments, at the same position.
std::string quotedSecret(std::string_view secret) { return Quote(MaskSecret(secret)); }
std::string quotedURL(std::string_view url) { return Quote(MaskURLCredentials(url)); }

std::string describe(const ServerConfig& s) {
  std::vector<std::string> origins;
  // Each origin is quoted on its own, so one that contains a blank still reads as a single item;
  // origins a and b come out as ["a" "b"].
  for (const auto& o : s.CORSAllowedOrigins) origins.push_back(Quote(o));
  // In fmt a doubled brace stands for one literal brace, so the "{}}}" at the end is a placeholder
  // followed by the brace that closes the section.
  return fmt::format(
      "Server:{{Port:{} ReadTimeout:{} WriteTimeout:{} LogLevel:{} DebugLogDir:{} DevelopmentMode:{} "
      "CORSAllowedOrigins:[{}] OutboundWebhookSecret:{} AvailabilityRefreshTimeout:{} "
      "AvailabilityRefreshCallbackRetry:{}}}",
      s.Port, FormatDuration(s.ReadTimeout), FormatDuration(s.WriteTimeout), Quote(s.LogLevel), Quote(s.DebugLogDir),
      s.DevelopmentMode, fmt::join(origins, " "), quotedSecret(s.OutboundWebhookSecret),
      FormatDuration(s.AvailabilityRefreshTimeout), FormatDuration(s.AvailabilityRefreshCallbackRetry));
}

std::string describe(const DatabaseConfig& d) {
  return fmt::format(
      "Database:{{Host:{} Port:{} Database:{} User:{} Password:{} SSLMode:{} MaxConnections:{} "
      "MaxIdleConnections:{}}}",
      Quote(d.Host), d.Port, Quote(d.Database), Quote(d.User), quotedSecret(d.Password), Quote(d.SSLMode),
      d.MaxConnections, d.MaxIdleConnections);
}

std::string describe(const RedisConfig& r) {
  return fmt::format("Redis:{{Host:{} Port:{} Password:{} DB:{}}}", Quote(r.Host), r.Port, quotedSecret(r.Password),
                     r.DB);
}

std::string describe(const CESAR2Config& c) {
  // The user name is shown in clear; the password is masked, as are credentials inside the base
  // URL.
  return fmt::format("CESAR2:{{Enabled:{} BaseURL:{} Username:{} Password:{} Timeout:{} BulkTimeout:{}}}", c.Enabled,
                     quotedURL(c.BaseURL), Quote(c.Username), quotedSecret(c.Password), FormatDuration(c.Timeout),
                     FormatDuration(c.BulkTimeout));
}

std::string describe(const TeliaConfig& t) {
  // Nearly all arguments here are texts, so two that change places would still compile and print
  // under each other's label, and a secret given to Quote instead of quotedSecret would print in
  // clear. Keep the labels and the arguments in step.
  return fmt::format(
      "Telia:{{Enabled:{} BaseURL:{} TokenURL:{} ClientID:{} ClientSecret:{} AccountID:{} ContactID:{} "
      "BuyerName:{} Timeout:{} AF34Gateway:{} ActorName:{} ReplyGateway:{} AgreementVilla:{} "
      "AgreementLagenhet:{} AgreementSmaforetag:{} AgreementTWF1Y:{} AgreementTWF3Y:{} AgreementTWF5Y:{} "
      "ProxyURL:{} TWFBFFUser:{} TWFBFFPass:{} TWFBFFSessionFile:{} TWFBFFHeadless:{} AF34NativeSearch:{} "
      "WebhookToken:{}}}",
      t.Enabled, quotedURL(t.BaseURL), quotedURL(t.TokenURL), Quote(t.ClientID), quotedSecret(t.ClientSecret),
      Quote(t.AccountID), Quote(t.ContactID), Quote(t.BuyerName), FormatDuration(t.Timeout), Quote(t.AF34Gateway),
      Quote(t.ActorName), Quote(t.ReplyGateway), Quote(t.AgreementVilla), Quote(t.AgreementLagenhet),
      Quote(t.AgreementSmaforetag), Quote(t.AgreementTWF1Y), Quote(t.AgreementTWF3Y), Quote(t.AgreementTWF5Y),
      quotedURL(t.ProxyURL), Quote(t.TWFBFFUser), quotedSecret(t.TWFBFFPass), Quote(t.TWFBFFSessionFile),
      t.TWFBFFHeadless, t.AF34NativeSearch, quotedSecret(t.WebhookToken));
}

std::string describe(const CacheConfig& c) {
  return fmt::format("Cache:{{OrganizationsTTL:{} ProductsTTL:{} AreasTTL:{} CasesTTL:{} SearchTTL:{}}}",
                     FormatDuration(c.OrganizationsTTL), FormatDuration(c.ProductsTTL), FormatDuration(c.AreasTTL),
                     FormatDuration(c.CasesTTL), FormatDuration(c.SearchTTL));
}

std::string describe(const BackendLoggingConfig& b) {
  return fmt::format(
      "BackendLogging:{{Enabled:{} LogRequestBody:{} LogResponseBody:{} RetentionDays:{} SoftFailureMode:{} "
      "AnomalyDetection:{} FileLogging:{}}}",
      b.Enabled, b.LogRequestBody, b.LogResponseBody, b.RetentionDays, b.SoftFailureMode, b.AnomalyDetection,
      b.FileLogging);
}

// The keys themselves are the credentials: only the client names are shown.
std::string describe(const APIAuthConfig& a) {
  std::vector<std::string> clients;
  // Each entry is the masked key, a colon and the quoted client, so a client with two keys is
  // listed twice. The map is ordered by the real key, which means the entries do not follow the
  // client names alphabetically.
  for (const auto& [key, client] : a.Keys) clients.push_back(quotedSecret(key) + ":" + Quote(client));
  return fmt::format("APIAuth:{{Enabled:{} Keys:[{}]}}", a.Enabled, fmt::join(clients, " "));
}

std::string describe(const std::shared_ptr<FeatureFlags>& features) {
  std::vector<std::string> flags;
  // A null pointer is accepted and prints as "Features:[]", the same as a set without flags.
  if (features) {
    // Snapshot copies the flags under their lock, so the formatting works on one consistent state
    // without holding the lock. The copy is ordered by name, which keeps the output stable between
    // calls.
    for (const auto& [name, on] : features->Snapshot()) flags.push_back(fmt::format("{}:{}", Quote(name), on));
  }
  return fmt::format("Features:[{}]", fmt::join(flags, " "));
}

}  // namespace

std::string Config::String() const {
  // The outer braces and the pair around the two backends are literal, giving "{Server:{...} ...
  // Backends:{CESAR2:{...} Telia:{...}} ...}". The sections bring their own labels, while the
  // Orbalin address is labelled here because it is a single field of Config.
  return fmt::format("{{{} {} {} Backends:{{{} {}}} {} {} {} {} OrbalinDBURL:{}}}", describe(Server),
                     describe(Database), describe(Redis), describe(Backends.CESAR2), describe(Backends.Telia),
                     describe(Cache), describe(BackendLogging), describe(APIAuth), describe(Features),
                     Quote(MaskDSN(OrbalinDBURL)));
}

}  // namespace korvane::config
