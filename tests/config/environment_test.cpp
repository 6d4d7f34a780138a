// The readers of environment values: integers, flags, spans, origin and key lists,
// and the FEATURE_ switches.

#include "internal/config/environment.hpp"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "internal/config/feature_flags.hpp"

namespace korvane::config {
namespace {

using namespace std::chrono_literals;

// Checks how raw environment text turns into typed settings, mostly through tables of input and
// expected result. The EnvReader tests build an Environment in memory, pass the reader a sink that
// appends to Captured::text, and compare both the value and the warnings. List parsers and feature
// flags are called directly on their input. BFFDebugChrome reads the real process environment, so
// its test goes through ProcessVariable, which restores the old state after each row.
struct Captured {
  std::string text;
  WarningOutput sink() {
    // The sink holds a pointer to this object, so the object must stay in place and outlive the
    // reader that uses it.
    return [this](std::string_view line) { text.append(line); };
  }
};

TEST(EnvReaderTest, UnsetMeansAbsentOrEmpty) {
  // An entry with nothing after the equals sign, or without an equals sign, counts as unset and
  // yields the default, but blanks are a value and come back untrimmed. Of two entries with one
  // name the first wins.
  const Environment env{"EMPTY=", "SPACES=  ", "NOEQUALS", "DUP=first", "DUP=second"};
  Captured warnings;
  const EnvReader r(env, warnings.sink());
  EXPECT_EQ(r.getEnv("EMPTY", "def"), "def");
  EXPECT_EQ(r.getEnv("MISSING", "def"), "def");
  EXPECT_EQ(r.getEnv("SPACES", "def"), "  ");
  EXPECT_EQ(r.getEnv("NOEQUALS", "def"), "def");
  EXPECT_EQ(r.getEnv("DUP", "def"), "first");
  // A name that is a prefix of another does not match it.
  EXPECT_EQ(r.getEnv("DU", "def"), "def");
  EXPECT_EQ(warnings.text, "");
}

// The whole text must be a decimal number that fits: a sign is allowed, but a blank, fraction, hex
// prefix or overflow brings the default and a warning. An empty value brings the default silently.
TEST(EnvReaderTest, Integers) {
  struct Case {
    std::string value;
    std::int64_t want;
    std::string warning;
  } cases[] = {
      {"", 8080, ""},
      {"9090", 9090, ""},
      {"+7", 7, ""},
      {"-3", -3, ""},
      {"0", 0, ""},
      {"abc", 8080, "WARNING: invalid integer value for PORT: 'abc', using default 8080\n"},
      {" 80", 8080, "WARNING: invalid integer value for PORT: ' 80', using default 8080\n"},
      {"80 ", 8080, "WARNING: invalid integer value for PORT: '80 ', using default 8080\n"},
      {"80.0", 8080, "WARNING: invalid integer value for PORT: '80.0', using default 8080\n"},
      {"0x50", 8080, "WARNING: invalid integer value for PORT: '0x50', using default 8080\n"},
      {"99999999999999999999", 8080,
       "WARNING: invalid integer value for PORT: '99999999999999999999', using default 8080\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Environment env{"PORT=" + c.value};
    Captured warnings;
    EXPECT_EQ(EnvReader(env, warnings.sink()).getEnvInt("PORT", 8080), c.want);
    EXPECT_EQ(warnings.text, c.warning);
  }
}

// Unlike integers, flags are trimmed and compared without regard to case, so "Yes " is true.
// Blanks alone are not the same as empty: they warn. The "enabled" rows use both defaults to show
// that the result is the default and not a fixed false.
TEST(EnvReaderTest, Flags) {
  struct Case {
    std::string value;
    bool def;
    bool want;
    bool warns;
  } cases[] = {
      {"", true, true, false},       {"1", false, true, false},       {"t", false, true, false},
      {"Y", false, true, false},     {"TRUE", false, true, false},    {"Yes ", false, true, false},
      {" on\t", false, true, false}, {"0", true, false, false},       {"f", true, false, false},
      {"n", true, false, false},     {"False", true, false, false},   {"NO", true, false, false},
      {"off", true, false, false},   {"enabled", false, false, true}, {"enabled", true, true, true},
      {"   ", true, true, true},     {"2", false, false, true},       {"yes please", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.value + "'");
    const Environment env{"DEVELOPMENT_MODE=" + c.value};
    Captured warnings;
    EXPECT_EQ(EnvReader(env, warnings.sink()).getEnvBool("DEVELOPMENT_MODE", c.def), c.want);
    if (c.warns) {
      // The raw, untrimmed value and the default as true/false.
      EXPECT_EQ(warnings.text, "WARNING: invalid boolean value for DEVELOPMENT_MODE: '" + c.value +
                                   "', using default " + (c.def ? "true" : "false") + "\n");
    } else {
      EXPECT_EQ(warnings.text, "");
    }
  }
}

// Only "0" may go without a unit, and days are no unit, so "1d" gives the default. Negative spans
// such as -5s come through unchanged; rejecting them is left to validation.
TEST(EnvReaderTest, SpansFallBackSilently) {
  struct Case {
    std::string value;
    core::Duration want;
  } cases[] = {
      {"", 30s},    {"1h30m", 90min}, {"2.5s", 2500ms}, {"0", 0s},    {"-5s", -5s}, {"300ms", 300ms},
      {"1µs", 1us}, {"30", 30s},      {"abc", 30s},     {"5 s", 30s}, {"1d", 30s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Environment env{"READ_TIMEOUT=" + c.value};
    Captured warnings;
    EXPECT_EQ(EnvReader(env, warnings.sink()).getEnvDuration("READ_TIMEOUT", 30s), c.want);
    EXPECT_EQ(warnings.text, "");
  }
}

// Items are trimmed, empty ones dropped and the order kept. If nothing remains, the result is the
// single item "*"; a "*" beside other origins does not swallow them.
TEST(ParseCORSOriginsTest, Lists) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"", {"*"}},
      {"*", {"*"}},
      {" , ", {"*"}},
      {"   ", {"*"}},
      {"https://a.se, https://b.se", {"https://a.se", "https://b.se"}},
      {" b ,,a ", {"b", "a"}},
      {"*, https://a.se", {"*", "https://a.se"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(parseCORSOrigins(c.text), c.want);
  }
}

// Each item splits at its first colon, so "k:a:b" gives key k with the name "a:b". Items lacking a
// key or a name are dropped without failing the list, and a repeated key keeps its last name.
TEST(ParseAPIKeysTest, Items) {
  using Keys = std::map<std::string, std::string>;
  struct Case {
    std::string text;
    Keys want;
  } cases[] = {
      {"", {}},
      {"k1:alpha, k2:beta,broken,:x,k3:", {{"k1", "alpha"}, {"k2", "beta"}}},
      {"k:a:b", {{"k", "a:b"}}},
      {"k:first,k:second", {{"k", "second"}}},
      {"  key  :  client name  ", {{"key", "client name"}}},
      {",,,", {}},
      {" : ", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    EXPECT_EQ(parseAPIKeys(c.text), c.want);
  }
}

// The process reads these at the moment of use: each case sets the variable in the
// process's own environment and puts back what was there.
class ProcessVariable {
 public:
  ProcessVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old text is copied before set() runs, because changing the environment may invalidate
    // the pointer from getenv.
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    set(value);
  }
  ~ProcessVariable() { set(old_); }
  // A copy would restore the variable a second time, possibly over a newer value.
  ProcessVariable(const ProcessVariable&) = delete;
  ProcessVariable& operator=(const ProcessVariable&) = delete;

 private:
  // No value removes the variable, which differs from setting it to empty text; the destructor
  // relies on this to bring back an unset state.
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Held as a bare pointer and used again in the destructor, so the name must outlive this object;
  // a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(ProcessSettingsTest, BFFDebugChromeIsAnyNonEmptyText) {
  struct Case {
    std::optional<std::string> value;
    bool want;
  };
  const Case cases[] = {
      {std::nullopt, false}, {"", false}, {"1", true}, {"0", true}, {"false", true}, {" ", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "'" + *c.value + "'" : "unset");
    const ProcessVariable v("BFF_DEBUG_CHROME", c.value);
    EXPECT_EQ(BFFDebugChrome(), c.want);
  }
}

// Flags are read more strictly than getEnvBool: "on" and "yes " with a trailing blank are false.
// The prefix must match in case and stand at the start, and the rest is lowercased, so FEATURE_A
// and FEATURE_a share the entry "a", where the later "no" wins. An empty value is recorded as
// false, but an entry without an equals sign is not recorded.
TEST(FeatureFlagsTest, FromEnvironment) {
  const Environment env{
      "FEATURE_NEW_UI=Yes", "FEATURE_X=on", "FEATURE_ONE=1",  "FEATURE_TRAILING=yes ", "FEATURE_NOVALUE",
      "FEATURE_A=TRUE",     "FEATURE_a=no", "FEATURE_EMPTY=", "OTHER_FEATURE_Q=true",  "feature_lower=true",
  };
  const auto flags = NewFeatureFlags(env);
  const std::map<std::string, bool> want{
      {"new_ui", true}, {"x", false}, {"one", true}, {"trailing", false}, {"a", false}, {"empty", false},
  };
  EXPECT_EQ(flags->Snapshot(), want);
  EXPECT_TRUE(flags->IsEnabled("new_ui"));
  EXPECT_FALSE(flags->IsEnabled("x"));
  EXPECT_FALSE(flags->IsEnabled("unknown"));
}

TEST(FeatureFlagsTest, EnableAndDisable) {
  FeatureFlags flags;
  flags.Enable("beta");
  EXPECT_TRUE(flags.IsEnabled("beta"));
  flags.Disable("beta");
  EXPECT_FALSE(flags.IsEnabled("beta"));
  flags.Disable("never_seen");
  // Disabling an unknown name still records it as false, so the snapshot holds beta and
  // never_seen.
  EXPECT_EQ(flags.Snapshot().size(), 2u);
}

}  // namespace
}  // namespace korvane::config
