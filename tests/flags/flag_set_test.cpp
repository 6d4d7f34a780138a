// The shared command-line form: dashes, values after "=" or as the next argument, bare
// booleans, where parsing stops, the error texts and the usage listing.
#include "internal/flags/flag_set.hpp"

#include <gtest/gtest.h>

namespace korvane::flags {
namespace {

using namespace std::chrono_literals;

// The variables the flags write to. Some start out different from their flag's default, such as
// headless, false here and true as a flag, so the "defaults" case proves that the defaults really
// get stored.
struct Values {
  std::string dir;
  std::int64_t port = 0;
  bool dry_run = false;
  bool headless = false;
  core::Duration interval{};
  std::string name;
};

// A flag set like the programs': the output is captured instead of going to stderr.
struct Fixture {
  Values v;
  std::string out;
  // The callback captures this, so a Fixture must stay where it was built; a copy would go on
  // writing into the first one's out. It also stands after v and out so that both exist before it
  // does.
  FlagSet fs{"migrate", [this](std::string_view text) { out += text; }};

  // The flags are defined out of alphabetical order, which lets the error test see that the usage
  // listing is sorted: it begins with check-interval, defined fifth.
  Fixture() {
    fs.StringVar(v.dir, "dir", "/usr/share/korvane/migrations", "Path to migrations directory");
    fs.IntVar(v.port, "db-port", 0, "Database port (or DB_PORT env)");
    fs.BoolVar(v.dry_run, "dry-run", false, "Show pending migrations without applying");
    fs.BoolVar(v.headless, "headless", true, "Run Chrome headless");
    fs.DurationVar(v.interval, "check-interval", 5min, "Check interval for daemon mode");
    fs.StringVar(v.name, "name", "", "Organization name (for register)");
  }
};

// Runs each argument list through a new flag set and compares all variables, not only the one the
// case is about, so a flag that spills into another is noticed.
TEST(FlagSetTest, ParsesValues) {
  // The members default to the flags' own defaults, so a case names only what it changes. A flag
  // with a value takes the next argument even if that looks like a flag, whereas a boolean never
  // does: in "-dry-run false" the word false is left over and ends the parsing. Integers follow
  // their prefix, so 0x10 is 16 and 010 is 8.
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string dir = "/usr/share/korvane/migrations";
    std::int64_t port = 0;
    bool dry_run = false;
    bool headless = true;
    core::Duration interval = 5min;
    // What Args() must return after parsing. A double dash is removed from it, a single dash
    // stays.
    std::vector<std::string> rest = {};
  } cases[] = {
      {.label = "defaults", .args = {}},
      {.label = "value as next argument", .args = {"-dir", "/tmp/m"}, .dir = "/tmp/m"},
      {.label = "two dashes and equals", .args = {"--dir=/tmp/m"}, .dir = "/tmp/m"},
      {.label = "only the first equals splits", .args = {"-dir=/a=b"}, .dir = "/a=b"},
      {.label = "empty value after equals", .args = {"-dir="}, .dir = ""},
      {.label = "value that looks like a flag", .args = {"-dir", "-dry-run"}, .dir = "-dry-run"},
      {.label = "bare boolean", .args = {"-dry-run"}, .dry_run = true},
      {.label = "boolean with two dashes", .args = {"--dry-run"}, .dry_run = true},
      {.label = "boolean false after equals", .args = {"-headless=false"}, .headless = false},
      {.label = "boolean 0 after equals", .args = {"--headless=0"}, .headless = false},
      {.label = "boolean takes no next argument", .args = {"-dry-run", "false"}, .dry_run = true, .rest = {"false"}},
      {.label = "integer", .args = {"-db-port", "5433"}, .port = 5433},
      {.label = "integer hex", .args = {"-db-port=0x10"}, .port = 16},
      {.label = "integer leading zero is octal", .args = {"-db-port=010"}, .port = 8},
      {.label = "negative integer", .args = {"-db-port", "-5"}, .port = -5},
      {.label = "duration", .args = {"-check-interval", "1h30m"}, .interval = 90min},
      {.label = "later value wins", .args = {"-dir", "a", "--dir", "b"}, .dir = "b"},
      {.label = "stops at first non-flag",
       .args = {"-db-port", "1", "list", "-dir", "x"},
       .port = 1,
       .rest = {"list", "-dir", "x"}},
      {.label = "double dash ends flags and is dropped", .args = {"--", "-dry-run"}, .rest = {"-dry-run"}},
      {.label = "single dash is an argument", .args = {"-", "-dry-run"}, .rest = {"-", "-dry-run"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Built anew for each case, because parsed values and captured output would otherwise carry
    // over into the next one.
    Fixture f;
    auto st = f.fs.Parse(c.args);
    ASSERT_TRUE(st) << st.error().Message();
    EXPECT_EQ(f.v.dir, c.dir);
    EXPECT_EQ(f.v.port, c.port);
    EXPECT_EQ(f.v.dry_run, c.dry_run);
    EXPECT_EQ(f.v.headless, c.headless);
    EXPECT_EQ(f.v.interval, c.interval);
    EXPECT_EQ(f.fs.Args(), c.rest);
    // A successful parse prints nothing.
    EXPECT_EQ(f.out, "");
  }
}

// Each failure must appear twice with the same text: in the returned error and as the first line
// of the output, followed by the usage.
TEST(FlagSetTest, ErrorsPrintMessageAndUsage) {
  // Unknown flags are reported with one dash however they were typed, so --nope=1 gives -nope,
  // while syntax errors repeat the argument unchanged. Twenty nines are a valid number too large
  // for 64 bits, hence "value out of range" and not "parse error". A duration of 5 fails because
  // it has no unit.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-dir", "a", "-bogus", "b"}, "flag provided but not defined: -bogus"},
      {{"-db-port", "abc"}, "invalid value \"abc\" for flag -db-port: parse error"},
      {{"-db-port=99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -db-port: value out of range"},
      {{"-check-interval", "5"}, "invalid value \"5\" for flag -check-interval: parse error"},
      {{"-dry-run=maybe"}, "invalid boolean value \"maybe\" for -dry-run: parse error"},
      {{"-dir"}, "flag needs an argument: -dir"},
      {{"---dir"}, "bad flag syntax: ---dir"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Fixture f;
    auto st = f.fs.Parse(c.args);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), c.want);
    // Callers tell a request for help from a mistake by this check.
    EXPECT_FALSE(st.error().Is(kErrHelp));
    // Compares only up to the first flag; the full listing has its own test below.
    EXPECT_TRUE(f.out.starts_with(c.want + "\nUsage of migrate:\n  -check-interval duration\n")) << f.out;
  }
}

// Help also ends in an error, kErrHelp, but without a message line before the usage. It is
// recognised with one or two dashes and even with a value, as in -help=1.
TEST(FlagSetTest, HelpPrintsUsageOnly) {
  for (const char* arg : {"-h", "--h", "-help", "--help", "-help=1"}) {
    SCOPED_TRACE(arg);
    Fixture f;
    auto st = f.fs.Parse(std::vector<std::string>{arg, "-dir", "x"});
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(kErrHelp));
    EXPECT_TRUE(f.out.starts_with("Usage of migrate:\n")) << f.out;
    // Parsing stops at the help flag: the -dir x behind it is not applied and the default remains.
    EXPECT_EQ(f.v.dir, "/usr/share/korvane/migrations");
  }
}

// -h means help only as long as no flag has that name; once defined, it is set like any other
// boolean and prints nothing.
TEST(FlagSetTest, DefinedHIsAnOrdinaryFlag) {
  std::string out;
  FlagSet fs("prog", [&](std::string_view t) { out += t; });
  bool h = false;
  fs.BoolVar(h, "h", false, "host mode");
  ASSERT_TRUE(fs.Parse(std::vector<std::string>{"-h"}));
  EXPECT_TRUE(h);
  EXPECT_EQ(out, "");
}

// Each flag here exercises one rule of the listing. Defaults that are empty, zero or false are
// left out, a line break in the description is indented like the first line, and booleans show no
// type name.
TEST(FlagSetTest, UsageListing) {
  std::string out;
  FlagSet fs("korvane-tool", [&](std::string_view t) { out += t; });
  std::string s1, s2, s3;
  std::int64_t i1 = 0, i2 = 0;
  bool b1 = false, b2 = false, b3 = false;
  core::Duration d1{}, d2{};
  fs.StringVar(s1, "dir", "/usr/share/korvane/migrations", "Path to migrations directory");
  fs.StringVar(s2, "db-name", "", "Database name (or DB_NAME env)");
  // The word in backquotes replaces the type name in the heading and loses its quotes in the
  // description, giving "-file csv".
  fs.StringVar(s3, "file", "", "Path to the `csv` file");
  fs.IntVar(i1, "batch", 500, "Rows per transaction");
  fs.IntVar(i2, "db-port", 0, "Database port (or DB_PORT env)");
  fs.BoolVar(b1, "headless", true, "Run Chrome headless");
  fs.BoolVar(b2, "dry-run", false, "Show pending migrations\nwithout applying");
  // A one-letter boolean is short enough for its description to follow on the same line after a
  // tab.
  fs.BoolVar(b3, "v", false, "verbose");
  // Five minutes must be printed as 5m0s, with the zero seconds kept.
  fs.DurationVar(d1, "check-interval", 5 * std::chrono::minutes(1), "Check interval for daemon mode");
  fs.DurationVar(d2, "wait", core::Duration::zero(), "Wait");
  std::string quoted;
  // String defaults are shown in quotes, so quotes inside them have to be escaped.
  fs.StringVar(quoted, "label", "say \"hi\"", "Label");
  fs.Usage();
  EXPECT_EQ(out,
            "Usage of korvane-tool:\n"
            "  -batch int\n"
            "    \tRows per transaction (default 500)\n"
            "  -check-interval duration\n"
            "    \tCheck interval for daemon mode (default 5m0s)\n"
            "  -db-name string\n"
            "    \tDatabase name (or DB_NAME env)\n"
            "  -db-port int\n"
            "    \tDatabase port (or DB_PORT env)\n"
            "  -dir string\n"
            "    \tPath to migrations directory (default \"/usr/share/korvane/migrations\")\n"
            "  -dry-run\n"
            "    \tShow pending migrations\n"
            "    \twithout applying\n"
            "  -file csv\n"
            "    \tPath to the csv file\n"
            "  -headless\n"
            "    \tRun Chrome headless (default true)\n"
            "  -label string\n"
            "    \tLabel (default \"say \\\"hi\\\"\")\n"
            "  -v\tverbose\n"
            "  -wait duration\n"
            "    \tWait\n");
}

// A custom usage replaces the standard heading for help as well as for errors; the error message
// itself still comes first and from the flag set.
TEST(FlagSetTest, CustomUsageIsUsedForHelpAndErrors) {
  std::string out;
  FlagSet fs("sync", [&](std::string_view t) { out += t; });
  std::string org;
  fs.StringVar(org, "org", "", "Organization backend ID");
  // The function captures fs by reference and writes through it, so its text lands in the same
  // output as the messages. PrintDefaults adds only the flag list, without a heading.
  fs.SetUsage([&] {
    fs.Write("Usage: sync <command> [flags]\n\nFlags:\n");
    fs.PrintDefaults();
  });
  ASSERT_FALSE(fs.Parse(std::vector<std::string>{"-help"}));
  EXPECT_EQ(out, "Usage: sync <command> [flags]\n\nFlags:\n  -org string\n    \tOrganization backend ID\n");
  // The output accumulates across calls, so the help text has to go before the next exact
  // comparison.
  out.clear();
  ASSERT_FALSE(fs.Parse(std::vector<std::string>{"-nope"}));
  EXPECT_EQ(out,
            "flag provided but not defined: -nope\n"
            "Usage: sync <command> [flags]\n\nFlags:\n  -org string\n    \tOrganization backend ID\n");
}

}  // namespace
}  // namespace korvane::flags
