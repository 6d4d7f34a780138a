#pragma once
// The environment the configuration is read from, as a value.
//
// LoadFromEnv reads the process environment; tests and tools hand in a table of
// entries instead, so that nothing has to change the process's own environment.
// The readers below are the module's own: they know the unset/empty rule, the
// accepted spellings of integers, flags and spans, and write one warning line per
// malformed integer or flag.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/duration.hpp"

namespace korvane::config {

// "NAME=value" entries in the order the process holds them. An entry without "="
// names nothing and is ignored by lookups.
using Environment = std::vector<std::string>;

// Receives each warning line, line feed included.
using WarningOutput = std::function<void(std::string_view line)>;

// A copy of the process environment.
Environment ProcessEnvironment();

// HTTPS_PROXY as the process holds it when called, surrounding white space
// trimmed; empty when unset. The portal's login and its HTTP calls take their
// proxy from it at the moment they start.
std::string HTTPSProxy();

// Whether BFF_DEBUG_CHROME holds any non-empty text ("0" included) as the process
// holds it when called. The portal's login then lets the browser write to standard
// error; it decides at the moment it starts.
bool BFFDebugChrome();

// Writes a warning line to standard error.
void WriteToStderr(std::string_view line);

// Typed reads of one environment. A variable counts as unset when it is absent or
// empty; when a name occurs more than once the first entry wins, as with getenv.
class EnvReader {
 public:
  EnvReader(const Environment& env, WarningOutput warn);

  // The value, or nullopt when unset.
  std::optional<std::string_view> lookup(std::string_view name) const;

  // The text as it stands (no trimming), or the default.
  std::string getEnv(std::string_view name, std::string_view def) const;
  // A strict decimal integer; a malformed one warns and gives the default.
  std::int64_t getEnvInt(std::string_view name, std::int64_t def) const;
  // 1/t/y/true/yes/on and 0/f/n/false/no/off after trimming, any case; anything
  // else warns and gives the default.
  bool getEnvBool(std::string_view name, bool def) const;
  // A span such as "1h30m" or "2.5s"; a malformed one gives the default silently.
  core::Duration getEnvDuration(std::string_view name, core::Duration def) const;

 private:
  const Environment& env_;
  WarningOutput warn_;
};

// "*" for an empty or "*" text; otherwise the trimmed non-empty comma-separated
// items in order, or "*" when none remain.
std::vector<std::string> parseCORSOrigins(std::string_view text);

// "key:client" items separated by commas, split at the first colon, both halves
// trimmed and non-empty; other items are dropped without a word. A later key
// replaces an earlier one.
std::map<std::string, std::string> parseAPIKeys(std::string_view text);

}  // namespace korvane::config
