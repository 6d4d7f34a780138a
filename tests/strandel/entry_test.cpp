// strandel's command line end to end in-process: flags, fall-backs, the mode
// order, when the database is opened, and every fatal text with its exit status.
// The queue workers are recorders; the database is the test database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/config/conninfo.hpp"
#include "tests/strandel/harness.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::strandel {
namespace {

using testing::Harness;
using ::testing::HasSubstr;
using ::testing::Not;

std::string dbURL() { return testsupport::TestDatabase().URL(); }

// The test database in the configuration's own settings.
config::Environment dbSettings() {
  const auto& db = testsupport::TestDatabase();
  return {"DB_HOST=" + db.host, "DB_PORT=" + std::to_string(db.port), "DB_NAME=" + db.name, "DB_USER=" + db.user,
          "DB_SSLMODE=disable"};
}

// A configuration that passes validation, with the Telia SOAP client set up.
config::Environment teliaConfig() {
  config::Environment env{"DEVELOPMENT_MODE=true", "CESAR2_ENABLED=false",
                          "TELIA_ENABLED=true",    "TELIA_BASE_URL=http://127.0.0.1:9",
                          "TELIA_CLIENT_ID=id",    "TELIA_CLIENT_SECRET=secret"};
  for (auto& e : dbSettings()) env.push_back(e);
  return env;
}

config::Environment with(config::Environment env, const config::Environment& more) {
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

struct ModeCase {
  std::string name;
  std::vector<std::string> args;
  config::Environment env;
  int status;
  std::string log;        // the one log line expected, or empty for none
  std::string call = "";  // "portal", "native" or "" (no worker ran)
  bool daemon = false;
};

TEST(StrandelEntry, ModesFallBacksAndFatalTexts) {
  const std::string url = "DATABASE_URL=" + dbURL();
  const config::Environment creds{"TWF_BFF_USER=u", "TWF_BFF_PASS=p"};
  const config::Environment no_telia{"DEVELOPMENT_MODE=true", "TELIA_ENABLED=false",
                                     "CESAR2_BASE_URL=http://127.0.0.1:9", "CESAR2_USERNAME=u", "CESAR2_PASSWORD=p"};
  const std::vector<ModeCase> cases = {
      {"no flags", {}, {}, 1, "-file is required"},
      {"empty -file", {"-file="}, {url}, 1, "-file is required"},
      {"no database", {"-file", "x.csv"}, {}, 1, "DATABASE_URL required (use -db flag or $DATABASE_URL, or -dry-run)"},
      {"empty -db and no variable",
       {"-file", "x.csv", "-db="},
       {},
       1,
       "DATABASE_URL required (use -db flag or $DATABASE_URL, or -dry-run)"},
      {"portal import without password",
       {"-bff", "-file", "a.csv", "-dry-run"},
       {"TWF_BFF_USER=u"},
       1,
       "BFF mode requires credentials: use -bff-user/-bff-pass or $TWF_BFF_USER/$TWF_BFF_PASS"},
      {"portal import without -file", {"-bff"}, creds, 1, "-file is required"},
      {"native queue without Telia",
       {"-queue"},
       no_telia,
       1,
       "native queue mode requires TELIA_* SOAP config (or use -queue-via-bff)"},
      {"native queue with the search switched off",
       {"-queue"},
       with(teliaConfig(), config::Environment{"TELIA_AF34_NATIVE_SEARCH=false"}),
       1,
       "TELIA_AF34_NATIVE_SEARCH=false: native queue mode disabled; run with -queue-via-bff for the legacy fetcher "
       "or re-enable the flag"},
      {"native queue with a broken configuration",
       {"-daemon"},
       with(teliaConfig(), config::Environment{"PORT=0"}),
       1,
       "load config: invalid configuration: invalid server port: 0 (must be 1-65535)"},
      {"native queue drains", {"-queue"}, teliaConfig(), 0, "", "native", false},
      {"native queue daemon wins over drain", {"-queue", "-daemon"}, teliaConfig(), 0, "", "native", true},
      {"native queue ignores -bff and -dry-run", {"-queue", "-bff", "-dry-run"}, teliaConfig(), 0, "", "native"},
      {"portal queue without database",
       {"-queue", "-queue-via-bff"},
       with(teliaConfig(), creds),
       1,
       "DATABASE_URL required (use -db flag or $DATABASE_URL)"},
      {"portal queue without credentials",
       {"-daemon", "-queue-via-bff"},
       {url, "TWF_BFF_USER=u"},
       1,
       "-queue-via-bff requires BFF credentials ($TWF_BFF_USER/$TWF_BFF_PASS)"},
      {"portal queue with an unreadable -db",
       {"-queue", "-queue-via-bff", "-db", "nonsense"},
       creds,
       1,
       "open db: invalid connection string"},
      {"portal queue drains",
       {"-queue", "-queue-via-bff", "-bff", "-dry-run"},
       with(creds, config::Environment{url}),
       0,
       "",
       "portal",
       false},
      {"portal queue daemon",
       {"-daemon", "-queue-via-bff"},
       with(creds, config::Environment{url}),
       0,
       "",
       "portal",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.env = c.env;
    EXPECT_EQ(h.Run(c.args), c.status);
    if (c.log.empty()) {
      EXPECT_EQ(h.Log(), "");
    } else {
      EXPECT_EQ(h.LogLines(), std::vector<std::string>{c.log});
    }
    if (c.call.empty()) {
      EXPECT_TRUE(h.calls.empty());
    } else {
      ASSERT_EQ(h.calls.size(), 1u);
      EXPECT_EQ(h.calls[0].kind, c.call);
      EXPECT_EQ(h.calls[0].daemon, c.daemon);
    }
  }
}

TEST(StrandelEntry, QueueConnectionTexts) {
  {
    SCOPED_TRACE("native falls back to the configuration's database settings");
    Harness h;
    h.env = teliaConfig();
    ASSERT_EQ(h.Run({"-queue"}), 0) << h.Log();
    ASSERT_EQ(h.calls.size(), 1u);
    EXPECT_THAT(h.calls[0].dsn, HasSubstr("dbname=" + config::ConnInfoValue(testsupport::TestDatabase().name)));
  }
  {
    SCOPED_TRACE("native takes DATABASE_URL first");
    Harness h;
    h.env = with(teliaConfig(), config::Environment{"DATABASE_URL=" + dbURL()});
    ASSERT_EQ(h.Run({"-daemon"}), 0) << h.Log();
    EXPECT_EQ(h.calls.at(0).dsn, dbURL());
  }
  {
    SCOPED_TRACE("the portal daemon listens on the resolved text; the drain gets none");
    Harness h;
    h.env = {"TWF_BFF_USER=u", "TWF_BFF_PASS=p", "DATABASE_URL=ignored"};
    ASSERT_EQ(h.Run({"-daemon", "-queue-via-bff", "-db", dbURL()}), 0) << h.Log();
    ASSERT_EQ(h.Run({"-queue", "-queue-via-bff", "-db", dbURL()}), 0) << h.Log();
    ASSERT_EQ(h.calls.size(), 2u);
    EXPECT_EQ(h.calls[0].dsn, dbURL());
    EXPECT_EQ(h.calls[1].dsn, "");
  }
}

TEST(StrandelEntry, CredentialsAndSessionFile) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    config::Environment env;
    std::string user, password, session;
    bool headless;
  };
  const std::vector<Case> cases = {
      {"from the environment", {}, {"TWF_BFF_USER=eu", "TWF_BFF_PASS=ep"}, "eu", "ep", ".twf_session.json", true},
      {"flags win",
       {"-bff-user", "fu", "-bff-pass=fp", "-bff-session", "/tmp/s.json"},
       {"TWF_BFF_USER=eu", "TWF_BFF_PASS=ep", "TWF_BFF_SESSION_FILE=/tmp/e.json"},
       "fu",
       "fp",
       "/tmp/s.json",
       true},
      {"empty flags fall back",
       {"-bff-user=", "-bff-session="},
       {"TWF_BFF_USER=eu", "TWF_BFF_PASS=ep", "TWF_BFF_SESSION_FILE=/tmp/e.json"},
       "eu",
       "ep",
       "/tmp/e.json",
       true},
      {"visible browser",
       {"-headless=false"},
       {"TWF_BFF_USER=eu", "TWF_BFF_PASS=ep"},
       "eu",
       "ep",
       ".twf_session.json",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.env = with(c.env, config::Environment{"DATABASE_URL=" + dbURL()});
    std::vector<std::string> args{"-queue", "-queue-via-bff"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(h.Run(args), 0) << h.Log();
    const auto& got = h.calls.at(0).creds;
    EXPECT_EQ(got.Username, c.user);
    EXPECT_EQ(got.Password, c.password);
    EXPECT_EQ(got.SessionFile, c.session);
    EXPECT_EQ(got.Headless, c.headless);
  }
}

TEST(StrandelEntry, WorkerErrorsAreFatal) {
  struct Case {
    std::vector<std::string> args;
    config::Environment env;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"-daemon", "-queue-via-bff"}, {"TWF_BFF_USER=u", "TWF_BFF_PASS=p"}, "queue daemon: boom"},
      {{"-queue", "-queue-via-bff"}, {"TWF_BFF_USER=u", "TWF_BFF_PASS=p"}, "queue: boom"},
      {{"-queue"}, teliaConfig(), "queue (native): boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Harness h;
    h.env = with(c.env, config::Environment{"DATABASE_URL=" + dbURL()});
    h.worker_result = core::Fail(core::Error("boom"));
    EXPECT_EQ(h.Run(c.args), 1);
    EXPECT_EQ(h.LogLines(), std::vector<std::string>{c.want});
  }
}

TEST(StrandelEntry, CommandLineRefusals) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a boolean flag followed by a word",
       {"-headless", "false", "-dry-run", "-file", "x.csv"},
       2,
       "unexpected arguments after the flags: \"false\" \"-dry-run\" \"-file\" \"x.csv\""},
      {"a positional word", {"-file", "x.csv", "extra"}, 2, "unexpected arguments after the flags: \"extra\""},
      {"batch of zero",
       {"-file", "x.csv", "-dry-run", "-batch", "0"},
       2,
       "invalid value \"0\" for flag -batch: must be at least 1"},
      {"negative batch", {"-batch=-5"}, 2, "invalid value \"-5\" for flag -batch: must be at least 1"},
      {"batch that is no number", {"-batch", "ten"}, 2, "invalid value \"ten\" for flag -batch: parse error"},
      {"undefined flag", {"-nope"}, 2, "flag provided but not defined: -nope"},
      {"help", {"-h"}, 0, "Path to CSV file (required; address list in BFF mode)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.env = {"DATABASE_URL=" + dbURL()};
    EXPECT_EQ(h.Run(c.args), c.status);
    EXPECT_THAT(h.Err(), HasSubstr(c.err));
    // Every refusal shows the flag list.
    EXPECT_THAT(h.Err(), HasSubstr("Rows per transaction (default 500)"));
    EXPECT_EQ(h.Log(), "");
    EXPECT_EQ(h.Out(), "");
  }
}

TEST(StrandelEntry, HelpListsDefaults) {
  Harness h;
  ASSERT_EQ(h.Run({"-help"}), 0);
  const std::string usage = h.Err();
  for (const char* want :
       {"Source label stored in the source column (default \"csv\")", "Run Chrome headless (default true)",
        "Session cache file (default: $TWF_BFF_SESSION_FILE, or .twf_session.json if unset)",
        "Use the legacy Chrome/BFF fetcher for queue processing (dormant path; native AF34 SOAP "
        "is the default)"}) {
    EXPECT_THAT(usage, HasSubstr(want));
  }
}

TEST(StrandelEntry, PasswordsOnTheCommandLineAreWarnedAboutNeverShown) {
  const auto& db = testsupport::TestDatabase();
  const std::string db_with_password =
      "postgres://" + db.user + ":dbsecret@" + db.host + ":" + std::to_string(db.port) + "/" + db.name;
  {
    SCOPED_TRACE("both on the command line: one warning");
    Harness h;
    ASSERT_EQ(h.Run({"-queue", "-queue-via-bff", "-bff-user", "u", "-bff-pass", "pwsecret", "-db", db_with_password}),
              0)
        << h.Log();
    EXPECT_EQ(h.LogLines(), std::vector<std::string>{
                                "warning: the password given with -bff-pass and -db is visible in the process list; "
                                "use $TWF_BFF_PASS and $DATABASE_URL instead"});
  }
  {
    SCOPED_TRACE("-db in key/value form");
    Harness h;
    h.env = {"TWF_BFF_USER=u", "TWF_BFF_PASS=p"};
    ASSERT_EQ(h.Run({"-queue", "-queue-via-bff", "-db", db.ConnectionString() + " password=dbsecret"}), 0) << h.Log();
    EXPECT_EQ(h.LogLines(), std::vector<std::string>{"warning: the password given with -db is visible in the "
                                                     "process list; use $DATABASE_URL instead"});
  }
  {
    SCOPED_TRACE("the environment is the quiet way");
    Harness h;
    h.env = {"TWF_BFF_USER=u", "TWF_BFF_PASS=pwsecret", "DATABASE_URL=" + db_with_password};
    ASSERT_EQ(h.Run({"-queue", "-queue-via-bff"}), 0) << h.Log();
    EXPECT_EQ(h.Log(), "");
  }
  {
    SCOPED_TRACE("a failure never echoes the value");
    Harness h;
    h.env = {"TWF_BFF_USER=u"};
    EXPECT_EQ(
        h.Run({"-queue", "-queue-via-bff", "-bff-pass", "pwsecret", "-db", "postgres://u:dbsecret@127.0.0.1:1/none"}),
        1);
    EXPECT_THAT(h.Log(), HasSubstr("ping db: "));
    EXPECT_THAT(h.Log() + h.Out() + h.Err(), Not(HasSubstr("secret")));
  }
}

}  // namespace
}  // namespace korvane::strandel
