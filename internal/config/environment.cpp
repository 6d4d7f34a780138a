// Reading typed values out of an environment table, with the warnings the
// operators see on standard error when a value is malformed.

#include "internal/config/environment.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "internal/core/text.hpp"

namespace korvane::config {

// Copies the process environment into a table and reads typed values from it by linear search.
// Each typed read starts at lookup, which treats an absent and an empty variable alike, and falls
// back to the caller's default when conversion fails. The two list parsers work on text that has
// already been fetched. HTTPSProxy and BFFDebugChrome bypass the table and ask the process at call
// time, so they can see a change made after the configuration was read.
Environment ProcessEnvironment() {
  Environment env;
  // The array ends with a null entry, and environ itself can be null, for instance after clearenv,
  // so both are tested.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    env.emplace_back(*entry);
  }
  return env;
}

std::string HTTPSProxy() {
  const char* v = std::getenv("HTTPS_PROXY");
  return std::string(core::TrimSpace(v != nullptr ? v : ""));
}

bool BFFDebugChrome() {
  const char* v = std::getenv("BFF_DEBUG_CHROME");
  return v != nullptr && *v != '\0';
}

void WriteToStderr(std::string_view line) {
  // The length is passed explicitly because a string_view need not end in a zero byte.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The table is kept by reference, so it must outlive the reader and stay unchanged while views
// returned by lookup are in use.
EnvReader::EnvReader(const Environment& env, WarningOutput warn) : env_(env), warn_(std::move(warn)) {}

std::optional<std::string_view> EnvReader::lookup(std::string_view name) const {
  for (const auto& entry : env_) {
    const std::string_view e(entry);
    // The "=" must follow the name directly, so a search for "DB" does not match "DB_HOST=x". The
    // size test comes first to keep the index in range.
    if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=') {
      const auto value = e.substr(name.size() + 1);
      // The first match decides even when it is empty; a later entry of the same name is not
      // consulted.
      if (value.empty()) {
        return std::nullopt;
      }
      return value;
    }
  }
  return std::nullopt;
}

std::string EnvReader::getEnv(std::string_view name, std::string_view def) const {
  return std::string(lookup(name).value_or(def));
}

std::int64_t EnvReader::getEnvInt(std::string_view name, std::int64_t def) const {
  const auto raw = lookup(name);
  if (!raw) {
    return def;
  }
  if (auto parsed = core::ParseInt64(*raw)) {
    return *parsed;
  }
  if (warn_) {
    warn_(fmt::format("WARNING: invalid integer value for {}: '{}', using default {}\n", name, *raw, def));
  }
  return def;
}

bool EnvReader::getEnvBool(std::string_view name, bool def) const {
  const auto raw = lookup(name);
  if (!raw) {
    return def;
  }
  // Only this copy is trimmed and lowered; the warning below shows the value as it was set.
  const std::string v = core::ToLowerASCII(core::TrimSpace(*raw));
  if (v == "1" || v == "t" || v == "y" || v == "true" || v == "yes" || v == "on") {
    return true;
  }
  if (v == "0" || v == "f" || v == "n" || v == "false" || v == "no" || v == "off") {
    return false;
  }
  if (warn_) {
    warn_(fmt::format("WARNING: invalid boolean value for {}: '{}', using default {}\n", name, *raw, def));
  }
  return def;
}

core::Duration EnvReader::getEnvDuration(std::string_view name, core::Duration def) const {
  const auto raw = lookup(name);
  if (!raw) {
    return def;
  }
  // A bare number such as "30" has no unit and falls back too; operators have
  // relied on that, so it stays silent.
  return core::ParseDuration(*raw).value_or(def);
}

std::vector<std::string> parseCORSOrigins(std::string_view text) {
  std::vector<std::string> origins;
  if (text.empty() || text == "*") {
    origins.emplace_back("*");
    return origins;
  }
  // Runs once per comma and once for the rest, so "a, ,b" gives "a" and "b". Without a comma, npos
  // makes substr take all the remaining text.
  while (true) {
    const auto comma = text.find(',');
    const auto item = core::TrimSpace(text.substr(0, comma));
    if (!item.empty()) {
      origins.emplace_back(item);
    }
    if (comma == std::string_view::npos) {
      break;
    }
    text.remove_prefix(comma + 1);
  }
  if (origins.empty()) {
    origins.emplace_back("*");
  }
  return origins;
}

std::map<std::string, std::string> parseAPIKeys(std::string_view text) {
  std::map<std::string, std::string> keys;
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto item = core::TrimSpace(text.substr(0, comma));
    // Later colons stay in the client name: "k:a:b" gives key "k" and client "a:b".
    const auto colon = item.find(':');
    if (colon != std::string_view::npos) {
      const auto key = core::TrimSpace(item.substr(0, colon));
      const auto client = core::TrimSpace(item.substr(colon + 1));
      if (!key.empty() && !client.empty()) {
        keys.insert_or_assign(std::string(key), std::string(client));
      }
    }
    if (comma == std::string_view::npos) {
      break;
    }
    text.remove_prefix(comma + 1);
  }
  return keys;
}

}  // namespace korvane::config
