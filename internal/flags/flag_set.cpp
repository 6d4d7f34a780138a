/*
 * Implements command-line flags that write straight into variables owned by the caller. The *Var
 * methods store the default in the variable and register its address through define; Parse then
 * walks the arguments, looks each name up and lets set convert the text by the type of the target.
 * Definitions must therefore come before Parse, and the variables must outlive the flag set's use.
 * Errors go through fail, which prints the message and the usage before returning it, and whatever
 * Parse did not consume stays in args_.
 */
#include "internal/flags/flag_set.hpp"

#include <cstdio>
#include <cstdlib>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "internal/core/text.hpp"
#include "internal/flags/values.hpp"

namespace korvane::flags {
namespace {

// The value's name in the listing: a back-quoted word of the help text (which then
// loses its quotes), else the flag's type; booleans show none.
std::pair<std::string, std::string> unquoteUsage(const std::string& usage, std::string_view type_name) {
  // A lone back quote has no partner, so the text is returned unchanged with the type name. With
  // path back-quoted in "read path first", the result is the name "path" and the text without
  // quotes.
  const auto open = usage.find('`');
  if (open != std::string::npos) {
    const auto close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      std::string text = usage.substr(0, open) + name + usage.substr(close + 1);
      return {std::move(name), std::move(text)};
    }
  }
  return {std::string(type_name), usage};
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text. PrintDefaults replaces a newline with text that
  // itself starts with one, so searching from pos again would never end.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

}  // namespace

FlagSet::FlagSet(std::string name)
    : FlagSet(std::move(name), [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }) {}

FlagSet::FlagSet(std::string name, Output output) : name_(std::move(name)), output_(std::move(output)) {}

// Common end of the *Var methods. It keeps the default only as text for the listing; the real
// default is already in the target. The target is stored as a pointer and is not owned.
void FlagSet::define(std::string_view name, std::string_view usage, std::string default_text, bool default_is_zero,
                     Target target) {
  if (flags_.contains(name)) {
    // Two definitions of one name are a wiring mistake of the program itself.
    std::fprintf(stderr, "%s flag redefined: %.*s\n", name_.c_str(), static_cast<int>(name.size()), name.data());
    std::abort();
  }
  flags_.emplace(std::string(name),
                 Flag{std::string(name), std::string(usage), std::move(default_text), default_is_zero, target});
}

void FlagSet::StringVar(std::string& target, std::string_view name, std::string value, std::string_view usage) {
  // Taken before value is moved into define, as is the copy into target; afterwards value may no
  // longer hold the default.
  const bool zero = value.empty();
  target = value;
  define(name, usage, std::move(value), zero, &target);
}

void FlagSet::IntVar(std::int64_t& target, std::string_view name, std::int64_t value, std::string_view usage) {
  target = value;
  define(name, usage, std::to_string(value), value == 0, &target);
}

void FlagSet::BoolVar(bool& target, std::string_view name, bool value, std::string_view usage) {
  target = value;
  define(name, usage, value ? "true" : "false", !value, &target);
}

void FlagSet::DurationVar(core::Duration& target, std::string_view name, core::Duration value, std::string_view usage) {
  target = value;
  define(name, usage, core::FormatDuration(value), value == core::Duration::zero(), &target);
}

void FlagSet::SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

void FlagSet::Write(std::string_view text) const { output_(text); }

// A usage function set by the caller replaces the whole text, including the list of flags, unless
// it calls PrintDefaults itself.
void FlagSet::Usage() const {
  if (usage_) {
    usage_();
    return;
  }
  Write(name_.empty() ? "Usage:\n" : fmt::format("Usage of {}:\n", name_));
  PrintDefaults();
}

void FlagSet::PrintDefaults() const {
  for (const auto& [name, flag] : flags_) {
    // Stays empty for a boolean, which then shows a value word only if its help text back-quotes
    // one.
    std::string_view type_name;
    if (std::holds_alternative<std::string*>(flag.target)) type_name = "string";
    if (std::holds_alternative<std::int64_t*>(flag.target)) type_name = "int";
    if (std::holds_alternative<core::Duration*>(flag.target)) type_name = "duration";
    auto [value_name, usage] = unquoteUsage(flag.usage, type_name);

    // The length decides the layout: "  -v" has 4 characters and its help follows after a tab,
    // while "  -n int" has 8 and its help starts on the next line.
    std::string line = "  -" + name;
    if (!value_name.empty()) {
      line += " " + value_name;
    }
    // A one-letter flag without value keeps its help on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    replaceAll(usage, "\n", "\n    \t");
    line += usage;
    if (!flag.default_is_zero) {
      if (std::holds_alternative<std::string*>(flag.target)) {
        line += " (default " + core::Quote(flag.default_text) + ")";
      } else {
        line += " (default " + flag.default_text + ")";
      }
    }
    line += "\n";
    Write(line);
  }
}

core::Status FlagSet::fail(std::string message) {
  Write(message + "\n");
  Usage();
  return core::Fail(core::Error(std::move(message)));
}

// Converts before assigning, so a value that fails to parse leaves the target as it was.
core::Status FlagSet::set(const Flag& flag, std::string_view value) {
  return std::visit(
      [&](auto* target) -> core::Status {
        using T = std::remove_pointer_t<decltype(target)>;
        if constexpr (std::is_same_v<T, std::string>) {
          *target = std::string(value);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          auto v = parseInt(value);
          if (!v) return core::Fail(v.error());
          *target = *v;
        } else if constexpr (std::is_same_v<T, bool>) {
          auto v = parseBool(value);
          if (!v) return core::Fail(v.error());
          *target = *v;
        } else {
          // The remaining target type is a duration. Its own parse error is replaced by the
          // general kParseError text.
          auto v = core::ParseDuration(value);
          if (!v) return core::Fail(core::Error(kParseError));
          *target = *v;
        }
        return {};
      },
      flag.target);
}

// Flags take effect one by one, so those before a failing argument keep their new values. For an
// integer flag n, the arguments "-n 5 x" set it to 5 and leave "x" in Args().
core::Status FlagSet::Parse(std::span<const std::string> arguments) {
  args_.assign(arguments.begin(), arguments.end());
  std::size_t next = 0;  // the first argument not yet consumed
  // Leaves in Args() what follows the last consumed argument, on every way out.
  struct KeepRest {
    // Held by reference so that the destructor sees the final value of next. Erasing only at the
    // end also keeps the references to elements of args_ valid during the loop.
    std::vector<std::string>& args;
    std::size_t& next;
    ~KeepRest() { args.erase(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(next)); }
  } keep_rest{args_, next};
  while (next < args_.size()) {
    const std::string& arg = args_[next];
    // The first argument that is no flag ends parsing, and so does a single "-"; both stay in the
    // rest, together with any flags behind them.
    if (arg.size() < 2 || arg[0] != '-') {
      break;
    }
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags and is dropped
        ++next;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      ++next;
      return fail("bad flag syntax: " + arg);
    }
    ++next;

    bool has_value = false;
    std::string value;
    // Splits at the first "=", so "-name=a=b" gives the value "a=b" and "-name=" gives an empty
    // value that still counts as present. The value is copied out before name is cut short.
    if (const auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }

    const auto found = flags_.find(name);
    if (found == flags_.end()) {
      // Checked only after the lookup, so a program can define its own help or h flag. Otherwise
      // the usage is printed and kErrHelp lets the caller tell a help request from a mistake.
      if (name == "help" || name == "h") {
        Usage();
        return core::Fail(core::Error(kErrHelp));
      }
      return fail("flag provided but not defined: -" + name);
    }
    const Flag& flag = found->second;

    // A boolean takes a value only through "=". In "-v false" the flag becomes true and "false"
    // ends the parsing as an ordinary argument.
    if (std::holds_alternative<bool*>(flag.target)) {
      if (has_value) {
        if (auto st = set(flag, value); !st) {
          return fail(
              fmt::format("invalid boolean value {} for -{}: {}", core::Quote(value), name, st.error().Message()));
        }
      } else {
        *std::get<bool*>(flag.target) = true;
      }
      continue;
    }
    // Any other flag takes the next argument as its value, even one that starts with "-".
    if (!has_value && next < args_.size()) {
      value = args_[next];
      has_value = true;
      ++next;
    }
    // True only when the flag was the last argument and had no "=".
    if (!has_value) {
      return fail("flag needs an argument: -" + name);
    }
    if (auto st = set(flag, value); !st) {
      return fail(fmt::format("invalid value {} for flag -{}: {}", core::Quote(value), name, st.error().Message()));
    }
  }
  return {};
}

}  // namespace korvane::flags
