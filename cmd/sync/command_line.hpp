#pragma once
// The command line of korvane-sync: a command word, first or behind the flags,
// and the flags every command shares. Without a word the daemon runs.

#include <cstdint>
#include <expected>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "internal/core/duration.hpp"

namespace korvane::synccmd {

inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct Options {
  std::string env;  // the environment file; empty for the default path
  std::string org;
  std::string name;
  std::int64_t interval = 0;  // hours, for the interval command
  core::Duration check_interval{};
  std::int64_t concurrency = 0;
  std::string log_level;
  std::string file;  // the import file of network-import and sites-import
};

struct CommandLine {
  std::string command;
  Options options;
};

// True for the seventeen command words.
bool isKnownCommand(std::string_view word);

// Resolves the command word and parses the flags. On failure the reason and the
// usage are written to `err` and the exit status comes back: 0 after -h or -help,
// 2 for a flag that is not defined or does not parse (or a check interval that is
// not positive), 1 for a word that is not a command.
[[nodiscard]] std::expected<CommandLine, int> ParseCommandLine(const std::string& program_name,
                                                               std::span<const std::string> arguments,
                                                               std::ostream& err);

// The usage text on `err`.
void PrintUsage(const std::string& program_name, std::ostream& err);

// A refused flag value: "invalid value ... for flag -name: <why>", then the usage;
// the exit status to use.
int RefuseFlagValue(const std::string& program_name, std::ostream& err, std::string_view flag, std::string_view value,
                    std::string_view why);

}  // namespace korvane::synccmd
