// The environment file and the configuration report: line syntax, what a file
// may not override, and how the report shows what it resolved, passwords masked.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cmd/sync/env_file.hpp"
#include "tests/synccmd/command_fixture.hpp"

namespace korvane::synccmd::testing {
namespace {

TEST(EnvLineTest, LinesReadAsTheirKeyAndValue) {
  struct Case {
    std::string line;
    std::optional<std::pair<std::string, std::string>> want;
  };
  using KV = std::pair<std::string, std::string>;
  const Case cases[] = {
      {"KEY=value", KV{"KEY", "value"}},
      {"  KEY = value \r", KV{"KEY", "value"}},
      {"KEY=\"a b\"", KV{"KEY", "a b"}},
      {"KEY='x'", KV{"KEY", "x"}},
      {"KEY=\"", KV{"KEY", "\""}},          // too short to strip
      {"KEY=\"abc'", KV{"KEY", "\"abc'"}},  // quotes that do not match
      {"KEY=abc #note", KV{"KEY", "abc"}},
      {"KEY=abc#note", KV{"KEY", "abc#note"}},
      {"KEY=abc\t#note", KV{"KEY", "abc"}},
      {"KEY=\"abc #note\"", KV{"KEY", "abc"}},      // cut after the quotes are gone
      {"KEY=\"abc\" #note", KV{"KEY", "\"abc\""}},  // ends without a quote when tested
      {"KEY=a=b", KV{"KEY", "a=b"}},
      {"export KEY=x", KV{"export KEY", "x"}},
      {"KEY=\u00a0v\u00a0", KV{"KEY", "v"}},  // Unicode white space
      {"KEY=", KV{"KEY", ""}},
      {"=value", KV{"", "value"}},  // sets nothing when loaded
      {"   # comment", std::nullopt},
      {"", std::nullopt},
      {"no equals sign", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parseEnvLine(c.line), c.want);
  }
}

TEST(EnvLineTest, PasswordsAreNeverShown) {
  EXPECT_EQ(maskSecret(""), "(not set)");
  EXPECT_EQ(maskSecret("CHANGEME"), "CHANGEME  <-- needs real value!");
  EXPECT_EQ(maskSecret("changeme"), "***(8 chars)");
  EXPECT_EQ(maskSecret("p\u00e4ss"), "***(5 chars)");  // bytes, not characters
  EXPECT_EQ(maskEmpty(""), "(not set)");
  EXPECT_EQ(maskEmpty("x"), "x");
}

using EnvFileTest = CommandTest;

TEST_F(EnvFileTest, TheFileFillsTheEnvironmentAndTheReportShowsItMasked) {
  const std::string path = TempFile("table.env",
                                    "   # a comment\n"
                                    "DB_HOST=filehost\n"
                                    "DB_NAME = \"a b\"\n"
                                    "DB_USER='x'\n"
                                    "DB_SSLMODE=\"\n"
                                    "export REDIS_HOST=wrong\n"
                                    "CESAR2_ENABLED=\"abc #note\"\n"
                                    "CESAR2_BASE_URL=\"abc\" #note\n"
                                    "CESAR2_USERNAME=abc #note\n"
                                    "CESAR2_USERNAME=second\n"
                                    "TELIA_ENABLED=abc#note\n"
                                    "DEVELOPMENT_MODE=a=b\n"
                                    "DB_PORT=5432\t#note\n"
                                    "=nothing\n"
                                    "no equals sign\n"
                                    "DB_PASSWORD=CHANGEME\n"
                                    "CESAR2_PASSWORD = changeme \n"
                                    "DB_MAX_CONNECTIONS=0\r\n");
  // A non-empty variable keeps its value; an empty one takes the file's.
  const Env env{{"PATH", "/usr/bin:/bin"}, {"DB_HOST", "envhost"}, {"DB_NAME", ""}};
  const Outcome r = RunSync({"list", "-env", path}, env);
  EXPECT_EQ(r.status, 1);
  const auto at = r.err.find("\nConfiguration error: ");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(at),
            "\nConfiguration error: invalid configuration: DB_MAX_CONNECTIONS must be at least 1, got: 0\n\n"
            "Env file loaded: " +
                path +
                "\n"
                "\nResolved values (from env file + environment):\n"
                "  DB_HOST          = envhost\n"
                "  DB_PORT          = 5432\n"
                "  DB_NAME          = a b\n"
                "  DB_USER          = x\n"
                "  DB_PASSWORD      = CHANGEME  <-- needs real value!\n"
                "  DB_SSLMODE       = \"\n"
                "  REDIS_HOST       = (not set)\n"
                "  CESAR2_ENABLED   = abc\n"
                "  CESAR2_BASE_URL  = \"abc\"\n"
                "  CESAR2_USERNAME  = abc\n"
                "  CESAR2_PASSWORD  = ***(8 chars)\n"
                "  TELIA_ENABLED    = abc#note\n"
                "  DEVELOPMENT_MODE = a=b\n"
                "\n");
  EXPECT_EQ(r.err.find("changeme"), std::string::npos);
  EXPECT_TRUE(LogLines(r.out).empty()) << r.out;
}

TEST_F(EnvFileTest, ANamedFileMustBeReadableTheDefaultOneOnlyWarns) {
  Outcome r = RunSync({"list", "-env", "/nonexistent/korvane.env"}, env_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: cannot read env file: /nonexistent/korvane.env\n"
            "  open /nonexistent/korvane.env: No such file or directory\n");

  struct stat st {};
  if (::stat(std::string(kDefaultEnvFile).c_str(), &st) == 0) {
    GTEST_SKIP() << "this machine has a default env file";
  }
  env_["DB_MAX_CONNECTIONS"] = "0";
  r = RunSync({"list"}, env_);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(
      r.err.starts_with("Warning: env file not found: /etc/korvane/korvane.env\n"
                        "  Config will come from environment variables only.\n"
                        "  Use --env /path/to/file to specify an env file.\n\n"))
      << r.err;
  EXPECT_NE(r.err.find("Env file loaded: (none)\n"), std::string::npos);
}

TEST_F(EnvFileTest, TheLoadedFileIsLoggedAtDebugLevel) {
  const std::string path = TempFile("debug.env", "CESAR2_USERNAME=korvane\n");
  Outcome r = RunSync({"list", "-env", path, "-log-level", "debug"}, env_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FindLog(r.out, "Loaded env file").value("env_file", ""), path);
  r = RunSync({"list", "-env", path}, env_);
  EXPECT_TRUE(FindLog(r.out, "Loaded env file").is_null());
}

}  // namespace
}  // namespace korvane::synccmd::testing
