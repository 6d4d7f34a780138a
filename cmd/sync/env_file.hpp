#pragma once
// The environment file of korvane-sync (KEY=VALUE lines), read into the program's
// environment before the configuration, and the report printed when the
// configuration then fails to load, with the passwords masked.

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "internal/config/environment.hpp"
#include "internal/core/error.hpp"

namespace korvane::synccmd {

inline constexpr std::string_view kDefaultEnvFile = "/etc/korvane/korvane.env";

// One line of the file as a key and a value, or nothing for a line that sets
// nothing (empty, a comment, no "="). White space around the line, the key and
// the value is dropped; one pair of matching quotes around the value is removed;
// then a trailing comment (" #" or, failing that, "\t#") is cut, also inside what
// was quoted. No escapes, no expansion, no "export".
std::optional<std::pair<std::string, std::string>> parseEnvLine(std::string_view line);

// The value of `key` in `env` as a getenv would see it (first entry), or nothing.
std::optional<std::string_view> lookupEnv(const config::Environment& env, std::string_view key);

// Called for each variable the file sets, after `env` has it.
using OnSet = std::function<void(const std::string& key, const std::string& value)>;

// Reads the file at `path` and sets each variable that `env` lacks or holds
// empty; a non-empty value is never overridden, so the first line for a key
// wins. A key that cannot be set (empty, holding a NUL) is skipped. The only error
// is reading the file.
[[nodiscard]] core::Status loadEnvFile(const std::string& path, config::Environment& env, const OnSet& on_set);

// How the report shows values: "(not set)" for empty; a password as
// "***(<n> chars)", or a warning when it is still the placeholder.
std::string maskEmpty(std::string_view value);
std::string maskSecret(std::string_view value);

// The report of a configuration that failed to load: the error, the file loaded
// (nothing: "(none)") and the resolved values of the main variables.
void WriteConfigurationReport(std::ostream& err, const core::Error& error,
                              const std::optional<std::string>& loaded_path, const config::Environment& env);

}  // namespace korvane::synccmd
