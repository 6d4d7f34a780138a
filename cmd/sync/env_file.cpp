/*
 * Merges a file of KEY=VALUE lines into an environment the caller owns, and prints the resolved
 * values when the configuration fails. loadEnvFile reads the whole file before it changes
 * anything, so a read error leaves the environment as it was. Each line is then parsed, checked
 * against the present value through lookupEnv, stored, and announced to the callback. The report
 * looks values up in the same way, so it shows what took effect and not what the file says.
 */
#include "cmd/sync/env_file.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "cmd/sync/unicode_space.hpp"
#include "internal/core/terminal_text.hpp"

namespace korvane::synccmd {
namespace {

// The length check matters for a value that is one lone quote, which is its own first and last
// character. Only the outer pair goes: `''a''` becomes `'a'`.
std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\''))) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// A "#" counts only after a blank, so `a#b` stays whole. The tab form is tried only when " #"
// occurs nowhere: in `a<tab>#b #c` the cut falls before `#c`.
std::string_view cutComment(std::string_view v) {
  auto at = v.find(" #");
  if (at == std::string_view::npos) {
    at = v.find("\t#");
  }
  // The find stops at the blank next to the "#"; the trim removes further ones, so `a   # note`
  // gives `a`.
  return at == std::string_view::npos ? v : trimSpaceRight(v.substr(0, at));
}

// The variables of the report, in its order; true for the passwords.
constexpr std::array<std::pair<std::string_view, bool>, 13> kReported = {{
    {"DB_HOST", false},
    {"DB_PORT", false},
    {"DB_NAME", false},
    {"DB_USER", false},
    {"DB_PASSWORD", true},
    {"DB_SSLMODE", false},
    {"REDIS_HOST", false},
    {"CESAR2_ENABLED", false},
    {"CESAR2_BASE_URL", false},
    {"CESAR2_USERNAME", false},
    {"CESAR2_PASSWORD", true},
    {"TELIA_ENABLED", false},
    {"DEVELOPMENT_MODE", false},
}};

constexpr std::string_view kPlaceholder = "CHANGEME";

// The file's bytes; errors name the path and the system's reason ("open x: No
// such file or directory", "read x: Is a directory").
core::Result<std::string> readWholeFile(const std::string& path) {
  // Closes the file on every return; a null pointer is never passed to fclose.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    return core::Fail(core::Errorf("open {}: {}", path, std::strerror(errno)));
  }
  std::string out;
  std::array<char, 8192> buf;
  while (true) {
    const std::size_t n = std::fread(buf.data(), 1, buf.size(), f.get());
    out.append(buf.data(), n);
    // A short count means the end or an error, which ferror tells apart below. A file of exactly
    // 8192 bytes takes a second pass that reads nothing.
    if (n < buf.size()) {
      break;
    }
  }
  if (std::ferror(f.get())) {
    return core::Fail(core::Errorf("read {}: {}", path, std::strerror(errno)));
  }
  return out;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parseEnvLine(std::string_view line) {
  line = trimSpace(line);
  if (line.empty() || line.front() == '#') {
    return std::nullopt;
  }
  // The first "=" splits, so `A=b=c` gives the value `b=c`.
  const auto eq = line.find('=');
  if (eq == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view key = trimSpace(line.substr(0, eq));
  // The quotes go first, so that a comment cut applies inside a quoted value too.
  const std::string_view value = cutComment(unquote(trimSpace(line.substr(eq + 1))));
  return std::make_pair(std::string(key), std::string(value));
}

// The view points into an entry of `env` and is void once that entry changes or the vector grows.
// Absent and empty are different results here.
std::optional<std::string_view> lookupEnv(const config::Environment& env, std::string_view key) {
  for (const std::string& entry : env) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos && std::string_view(entry).substr(0, eq) == key) {
      return std::string_view(entry).substr(eq + 1);
    }
  }
  return std::nullopt;
}

core::Status loadEnvFile(const std::string& path, config::Environment& env, const OnSet& on_set) {
  auto text = readWholeFile(path);
  if (!text) {
    return core::Fail(std::move(text.error()));
  }
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    auto kv = parseEnvLine(line);
    // A NUL would cut the text short wherever it is passed on as a C string, so such a line is
    // dropped whole.
    if (!kv || kv->first.empty() || kv->first.find('\0') != std::string::npos ||
        kv->second.find('\0') != std::string::npos) {
      continue;
    }
    const auto& [key, value] = *kv;
    const auto current = lookupEnv(env, key);
    // An empty value does not settle a key: after `A=`, a later `A=x` still sets it.
    if (current && !current->empty()) {
      continue;
    }
    const std::string entry = key + "=" + value;
    bool replaced = false;
    for (std::string& e : env) {
      // Matches exactly `KEY=`. The empty entry is replaced where it stands, because lookupEnv
      // takes the first entry for a key and would never reach one appended behind it.
      if (e.size() == key.size() + 1 && e.starts_with(key) && e.back() == '=') {
        e = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) {
      env.push_back(entry);
    }
    // Calling an empty std::function would throw.
    if (on_set) {
      on_set(key, value);
    }
  }
  return {};
}

std::string maskEmpty(std::string_view value) { return value.empty() ? "(not set)" : std::string(value); }

std::string maskSecret(std::string_view value) {
  if (value.empty()) {
    return "(not set)";
  }
  // Tested before the length, or the placeholder would show as "***(8 chars)" like a real
  // password. The length is in bytes, so a non-ASCII letter counts more than once.
  if (value == kPlaceholder) {
    return "CHANGEME  <-- needs real value!";
  }
  return fmt::format("***({} chars)", value.size());
}

void WriteConfigurationReport(std::ostream& err, const core::Error& error,
                              const std::optional<std::string>& loaded_path, const config::Environment& env) {
  err << fmt::format("\nConfiguration error: {}\n\n", core::SafeTerminalText(error.Message()));
  err << "Env file loaded: " << (loaded_path ? core::SafeTerminalText(*loaded_path) : "(none)") << "\n";
  err << "\nResolved values (from env file + environment):\n";
  for (const auto& [name, secret] : kReported) {
    const std::string_view value = lookupEnv(env, name).value_or("");
    // maskSecret yields fixed text and a number, no character of the password, so only the plain
    // values need cleaning for the terminal.
    const std::string shown = secret ? maskSecret(value) : core::SafeTerminalText(maskEmpty(value));
    // The width of 16 fits DEVELOPMENT_MODE, the longest name in the table.
    err << fmt::format("  {:<16} = {}\n", name, shown);
  }
  err << "\n";
}

}  // namespace korvane::synccmd
