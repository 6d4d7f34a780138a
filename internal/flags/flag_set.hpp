#pragma once
// The command-line flags of all four programs, in one form: a flag is "-name" or
// "--name", its value the next argument or the text after "=" ("-dir x", "--dir=x");
// a boolean flag alone means true ("-status"), and takes a value only after "="
// ("-headless=false"). Parsing stops at the first argument that is not a flag (or
// after "--"); the rest is left in Args(). "-h" and "-help" print the usage unless the
// program defines flags of those names.
//
// Texts, value syntax and usage layout are those operators know from Go programs
// (package flag): "flag provided but not defined: -x", "invalid value \"q\" for flag
// -n: parse error", and the usage listing with its "(default ...)" notes.
//
// A FlagSet writes the bound variables while parsing; they must outlive it. Not
// thread-safe: it belongs to the start-up of one program.

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/core/duration.hpp"
#include "internal/core/error.hpp"

namespace korvane::flags {

// Parse's error after -h or -help: the usage has been printed; exit with status 0.
// Every other parse error has printed its message and the usage: exit with status 2.
inline constexpr core::ErrorCode kErrHelp{"flag: help requested"};

class FlagSet {
 public:
  using Output = std::function<void(std::string_view text)>;

  // `name` is shown in the default usage line "Usage of <name>:". Output goes to
  // standard error unless given.
  explicit FlagSet(std::string name);
  FlagSet(std::string name, Output output);
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Define a flag bound to `target`, which is set to `value` at once. A back-quoted
  // word in `usage` names the value in the listing ("-file `path`"). Defining a name
  // twice is a programming error and aborts.
  void StringVar(std::string& target, std::string_view name, std::string value, std::string_view usage);
  // Integers accept a sign and the prefixes 0x, 0o, 0b and a leading 0 (octal).
  void IntVar(std::int64_t& target, std::string_view name, std::int64_t value, std::string_view usage);
  // Booleans accept 1, 0, t, f, T, F, true, false, TRUE, FALSE, True, False.
  void BoolVar(bool& target, std::string_view name, bool value, std::string_view usage);
  // Durations in the form "1h30m", "90s", "250ms".
  void DurationVar(core::Duration& target, std::string_view name, core::Duration value, std::string_view usage);

  // Replaces the default usage ("Usage of <name>:" and PrintDefaults()).
  void SetUsage(std::function<void()> usage);

  // Parses `arguments` (without the program name). On failure the error text (such as
  // "flag provided but not defined: -x") and the usage have been written to the output.
  [[nodiscard]] core::Status Parse(std::span<const std::string> arguments);

  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }
  // One entry per flag in name order: "  -name type\n    \thelp (default ...)\n".
  void PrintDefaults() const;
  // The current usage: the one set with SetUsage, or the default.
  void Usage() const;
  // Writes to the flag set's output (for usage functions).
  void Write(std::string_view text) const;
  const std::string& Name() const { return name_; }

 private:
  using Target = std::variant<std::string*, std::int64_t*, bool*, core::Duration*>;
  struct Flag {
    std::string name;
    std::string usage;
    std::string default_text;  // the default as the listing prints it
    bool default_is_zero = false;
    Target target;
  };

  void define(std::string_view name, std::string_view usage, std::string default_text, bool default_is_zero,
              Target target);
  [[nodiscard]] core::Status fail(std::string message);
  // Sets the flag from text; an error holds the reason ("parse error", "value out of range").
  [[nodiscard]] core::Status set(const Flag& flag, std::string_view value);

  std::string name_;
  Output output_;
  std::function<void()> usage_;
  std::map<std::string, Flag, std::less<>> flags_;  // name order, as the listing needs
  std::vector<std::string> args_;
};

}  // namespace korvane::flags
