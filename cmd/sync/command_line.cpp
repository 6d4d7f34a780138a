/*
 * Turns the argument list into a command word and a filled Options, or into an exit status once
 * the reason has been written to the error stream. One flag table serves parsing and the usage
 * text alike, so names, defaults and help cannot drift apart. ParseCommandLine takes a leading
 * command word off, parses the flags, looks for a word among what is left, and checks the interval
 * last. Nothing is kept between calls: each one builds its own flag set around a stream the caller
 * owns.
 */
#include "cmd/sync/command_line.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/core/terminal_text.hpp"
#include "internal/core/text.hpp"
#include "internal/flags/flag_set.hpp"

namespace korvane::synccmd {
namespace {

// The size has to match the list. With fewer words than 17 the remaining entries would be empty
// views, and an empty argument would then pass as a known command.
constexpr std::array<std::string_view, 17> kKnownCommands = {
    "daemon",     "sync-all", "sync-one",       "discover",     "list",      "register",
    "unregister", "activate", "deactivate",     "enable",       "disable",   "enable-all",
    "interval",   "manage",   "network-import", "sites-import", "postnummer"};

constexpr std::string_view kDefaultCommand = "daemon";

// postnummer is accepted but not listed.
constexpr std::string_view kUsageCommands =
    "Commands:\n"
    "  daemon      Run as background sync service (default)\n"
    "  discover    Discover and register CESAR2 organizations\n"
    "  list        List all tracked organizations\n"
    "  sync-all    Sync all enabled organizations\n"
    "  sync-one    Sync a specific organization (-org required)\n"
    "  register    Register an organization (-org required, -name optional)\n"
    "  unregister  Unregister an organization (-org required)\n"
    "  manage      Interactive TUI for managing organizations\n"
    "  enable      Enable sync for an org (-org required)\n"
    "  disable     Disable sync for an org (-org required)\n"
    "  enable-all  Enable sync for all tracked organizations\n"
    "  activate    Enable + set daily sync (-org required)\n"
    "  deactivate  Set monthly sync, keep enabled (-org required)\n"
    "  interval    Set sync interval (-org and -interval required)\n"
    "  network-import  Import network graph from JSON (-file required)\n"
    "  sites-import    Import colocation costs from CSV (-file required)\n"
    "\nFlags:\n";

// The flag set is handed the fields of `o` themselves, so `o` must stay in place until the parse
// is done.
void defineFlags(flags::FlagSet& fs, Options& o) {
  fs.StringVar(o.env, "env", "", "Path to env file (default: /etc/korvane/korvane.env)");
  fs.StringVar(o.org, "org", "", "Organization backend ID");
  fs.StringVar(o.name, "name", "", "Organization name (for register)");
  fs.IntVar(o.interval, "interval", 0, "Sync interval in hours (for interval command)");
  fs.DurationVar(o.check_interval, "check-interval", std::chrono::minutes(5), "Check interval for daemon mode");
  fs.IntVar(o.concurrency, "concurrency", 2, "Number of concurrent sync operations");
  fs.StringVar(o.log_level, "log-level", "info", "Log level (debug, info, warn, error)");
  fs.StringVar(o.file, "file", "", "Path to network graph JSON file (for network-import)");
}

// The command list ends with the "Flags:" heading, so PrintDefaults has to come directly after it.
// The name may be argv[0], which the caller of the process chooses, and is therefore made fit for
// a terminal first.
void writeUsage(const flags::FlagSet& fs, const std::string& program_name) {
  fs.Write(fmt::format("Usage: {} <command> [flags]\n\n", core::SafeTerminalText(program_name)));
  fs.Write(kUsageCommands);
  fs.PrintDefaults();
}

}  // namespace

// The match is exact and case-sensitive: "List" is not a command.
bool isKnownCommand(std::string_view word) {
  return std::find(kKnownCommands.begin(), kKnownCommands.end(), word) != kKnownCommands.end();
}

std::expected<CommandLine, int> ParseCommandLine(const std::string& program_name,
                                                 std::span<const std::string> arguments, std::ostream& err) {
  CommandLine cl;
  // A known word in front is taken off first, so that flags may follow it.
  if (!arguments.empty() && !arguments.front().starts_with("-") && isKnownCommand(arguments.front())) {
    cl.command = arguments.front();
    // Only the local view moves on. For `list -org 46` the command is "list" and the parser sees
    // `-org 46`.
    arguments = arguments.subspan(1);
  }
  flags::FlagSet fs(program_name, [&err](std::string_view text) { err << text; });
  defineFlags(fs, cl.options);
  // The callback refers to `fs` from inside `fs`, so the set must not be moved or copied after
  // this.
  fs.SetUsage([&fs, &program_name] { writeUsage(fs, program_name); });
  if (auto st = fs.Parse(arguments); !st) {
    // Asking for help is no failure and gives 0; any other parse error gives 2.
    return std::unexpected(st.error().Is(flags::kErrHelp) ? 0 : kExitUsage);
  }
  // A word behind the flags names the command; anything after it is ignored,
  // flags included. What is ignored is named, so that "-org 46" behind the word
  // does not seem to have been read.
  std::span<const std::string> ignored = fs.Args();
  // Reached with a word only when none stood in front. `-org 46 list -name x` leaves `list -name
  // x`: "list" becomes the command and `-name x` is reported as ignored. A mistyped word in front,
  // as in `lst -org 46`, also ends up here and gives 1, not 2.
  if (cl.command.empty() && !ignored.empty()) {
    const std::string& word = ignored.front();
    if (!isKnownCommand(word)) {
      err << "Unknown command: " << core::SafeTerminalText(word) << "\n\n";
      writeUsage(fs, program_name);
      return std::unexpected(kExitFailure);
    }
    cl.command = word;
    // `word` refers to the argument itself, not to the view, so it stays valid when the view
    // shrinks.
    ignored = ignored.subspan(1);
  }
  if (!ignored.empty()) {
    std::vector<std::string> shown;
    for (const auto& a : ignored) {
      shown.push_back(core::SafeTerminalText(a));
    }
    err << fmt::format("ignored after '{}': {}\n", cl.command, fmt::join(shown, " "));
  }
  if (cl.command.empty()) {
    cl.command = kDefaultCommand;
  }
  // A daemon that checks at no interval would spin; refused for every command,
  // like any other flag value that cannot be right.
  if (cl.options.check_interval <= core::Duration::zero()) {
    // `-check-interval 0s` ends here even for a command such as list, which has no use for the
    // interval.
    return std::unexpected(RefuseFlagValue(program_name, err, "check-interval",
                                           core::FormatDuration(cl.options.check_interval), "must be positive"));
  }
  return cl;
}

void PrintUsage(const std::string& program_name, std::ostream& err) {
  // The flags need fields to bind to; no arguments are parsed into them.
  Options unused;
  flags::FlagSet fs(program_name, [&err](std::string_view text) { err << text; });
  defineFlags(fs, unused);
  writeUsage(fs, program_name);
}

// `flag` is given without its dash, which the message adds. The status is returned so that a
// caller can refuse and leave in one statement.
int RefuseFlagValue(const std::string& program_name, std::ostream& err, std::string_view flag, std::string_view value,
                    std::string_view why) {
  err << fmt::format("invalid value {} for flag -{}: {}\n", core::Quote(value), flag, why);
  PrintUsage(program_name, err);
  return kExitUsage;
}

}  // namespace korvane::synccmd
