// How korvane-sync reads its command line: the command word first or behind the
// flags, unknown words, help, flags that do not parse, and the values it refuses.

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "tests/synccmd/command_fixture.hpp"

namespace korvane::synccmd::testing {
namespace {

using CommandLineTest = CommandTest;

TEST_F(CommandLineTest, TheCommandWordMayComeFirstOrBehindTheFlags) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"enable", "-org", "46"}, ""},
      {{"-org", "46", "enable"}, ""},
      {{"--org=46", "enable"}, ""},
      // Anything behind a word found after the flags is ignored, and named.
      {{"-org", "46", "enable", "-name", "X"}, "ignored after 'enable': -name X\n"},
      {{"-org", "46", "enable", "-org", "47"}, "ignored after 'enable': -org 47\n"},
      {{"enable", "-org", "46", "stray", "-org", "47"}, "ignored after 'enable': stray -org 47\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    testsupport::TruncateTables({"tracked_organizations"});
    Track(46, "Alfa Nät");
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(FindLog(r.out, "Sync enabled").value("org_id", ""), "46") << r.out;
    EXPECT_EQ(Query("SELECT name FROM tracked_organizations").at(0).at(0), "Alfa Nät");
  }
}

// The flags behind the word are not read: the command runs without them, and the
// line names them.
TEST_F(CommandLineTest, FlagsBehindTheCommandWordAreIgnoredAndNamed) {
  const Outcome r = RunSync({"-env", "/dev/null", "enable", "-org", "46"}, env_);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.starts_with("ignored after 'enable': -org 46\n"
                        "Error: -org flag required for enable command\n"))
      << r.err;
}

TEST_F(CommandLineTest, UsageErrorsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err_begins;
  };
  const Case cases[] = {
      {{"foo"}, 1, "Unknown command: foo\n\nUsage: "},
      {{"-org", "46", "foo"}, 1, "Unknown command: foo\n\nUsage: "},
      {{"-h"}, 0, "Usage: "},
      {{"list", "-help"}, 0, "Usage: "},
      {{"-bogus", "list"}, 2, "flag provided but not defined: -bogus\nUsage: "},
      {{"list", "-interval", "x"}, 2, "invalid value \"x\" for flag -interval: parse error\nUsage: "},
      {{"-check-interval", "0s", "list"}, 2, "invalid value \"0s\" for flag -check-interval: must be positive\n"},
      {{"-check-interval", "-5m", "list"}, 2, "invalid value \"-5m0s\" for flag -check-interval: must be positive\n"},
      {{"-concurrency", "0", "list"}, 2, "invalid value \"0\" for flag -concurrency: must be at least 1\nUsage: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.err.starts_with(c.err_begins)) << r.err;
    EXPECT_TRUE(LogLines(r.out).empty()) << r.out;
  }
}

TEST_F(CommandLineTest, UsageNamesTheProgramAndListsCommandsAndFlags) {
  const Outcome r = RunSync({"-h"}, env_);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("korvane-sync <command> [flags]\n\nCommands:\n  daemon      Run as background sync service"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("  sites-import    Import colocation costs from CSV (-file required)\n\nFlags:\n"),
            std::string::npos);
  EXPECT_NE(r.err.find("  -check-interval duration\n    \tCheck interval for daemon mode (default 5m0s)\n"),
            std::string::npos);
  // Accepted but not listed.
  EXPECT_EQ(r.err.find("postnummer"), std::string::npos);
}

TEST_F(CommandLineTest, SyncConcurrencyOverridesTheFlagOnlyWhenAboveZero) {
  struct Case {
    std::string variable;
    std::string flag;
    int status;
  };
  const Case cases[] = {
      {"4", "0", 0},            // the variable wins over a refused flag value
      {"0", "2", 0},            // ignored: the flag stands
      {"-3", "2", 0},           //
      {"abc", "2", 0},          //
      {"abc", "0", 2},          // ignored, and the flag's 0 is refused
      {"99999999999", "2", 2},  // more tasks than can be counted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable + " " + c.flag);
    env_["SYNC_CONCURRENCY"] = c.variable;
    const Outcome r = Run({"list", "-concurrency", c.flag});
    EXPECT_EQ(r.status, c.status) << r.err;
  }
}

TEST_F(CommandLineTest, PostnummerRunsAlthoughUnlistedAndNeedsTheOrbalinAddress) {
  const Outcome r = Run({"postnummer"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: ORBALIN_DB_URL environment variable is required\n"
            "Example: ORBALIN_DB_URL='postgres://user:password@host:5432/orbalin?sslmode=disable'\n");
}

// Only the server receives the Telia webhook: production settings with Telia on
// and no TELIA_WEBHOOK_TOKEN still run korvane-sync.
TEST_F(CommandLineTest, ProductionSettingsNeedNoWebhookToken) {
  env_["DEVELOPMENT_MODE"] = "false";
  env_["DB_PASSWORD"] = "unused";  // the test server trusts local connections
  env_["DB_SSLMODE"] = "prefer";
  env_["API_AUTH_ENABLED"] = "true";
  env_["API_KEYS"] = "k1:alpha";
  env_["TELIA_ENABLED"] = "true";
  env_["TELIA_BASE_URL"] = "http://127.0.0.1:9";
  env_["TELIA_CLIENT_ID"] = "client";
  env_["TELIA_CLIENT_SECRET"] = "secret";
  Track(46, "Alfa Nät");
  const Outcome r = Run({"list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Alfa Nät"), std::string::npos) << r.out;
}

TEST_F(CommandLineTest, AnUnreachableDatabaseFailsTheStartUp) {
  env_["DB_PORT"] = "1";
  const Outcome r = Run({"list"});
  EXPECT_EQ(r.status, 1);
  const auto line = FindLog(r.out, "Failed to ping database");
  ASSERT_FALSE(line.is_null()) << r.out;
  EXPECT_EQ(line.value("level", ""), "error");
}

}  // namespace
}  // namespace korvane::synccmd::testing
