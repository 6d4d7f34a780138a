// Which connection string a run uses: the URL flag, DATABASE_URL, or the individual
// settings from flags and variables, every value quoted.
#include "internal/migrate/connection_string.hpp"

#include <libpq-fe.h>

#include <map>

#include <gtest/gtest.h>

namespace korvane::migrate {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

// The returned function refers to `env` without copying it, so the map has to outlive it. A name
// that is not in the map reads as an empty string, which makes unset and empty variables look the
// same.
Getenv fromMap(const Env& env) {
  return [&env](std::string_view name) {
    // std::less<> in Env lets find take the string_view as it is, without a temporary std::string.
    auto it = env.find(name);
    return it == env.end() ? std::string() : it->second;
  };
}

TEST(BuildConnectionStringTest, Table) {
  struct Case {
    const char* label;
    Settings settings;
    Env env;
    // No value when the host, user or database name is missing. A missing password still builds,
    // as password=''.
    std::optional<std::string> want;
  } cases[] = {
      {"url flag wins over everything",
       Settings{.database_url = "postgres://a@h/db", .db_host = "flaghost", .db_name = "n", .db_user = "u"},
       Env{{"DATABASE_URL", "postgres://env@h/db"}, {"DB_HOST", "envhost"}}, "postgres://a@h/db"},
      {"DATABASE_URL wins over the individual flags",
       Settings{.db_host = "flaghost", .db_port = 7, .db_name = "n", .db_user = "u", .db_password = "p"},
       Env{{"DATABASE_URL", "host=envurl dbname=x"}}, "host=envurl dbname=x"},
      {"individual flags, defaults for port and TLS",
       Settings{.db_host = "db.local", .db_name = "korvane", .db_user = "app", .db_password = "pw"}, Env{},
       "host='db.local' port=5432 user='app' password='pw' dbname='korvane' sslmode='require'"},
      {"variables when flags are empty", Settings{},
       Env{{"DB_HOST", "h"},
           {"DB_PORT", "6543"},
           {"DB_NAME", "n"},
           {"DB_USER", "u"},
           {"DB_PASSWORD", "p"},
           {"DB_SSLMODE", "disable"}},
       "host='h' port=6543 user='u' password='p' dbname='n' sslmode='disable'"},
      {"flags win over variables one by one",
       Settings{.db_host = "fh", .db_port = 1234, .db_user = "fu", .db_sslmode = "verify-full"},
       Env{{"DB_HOST", "eh"}, {"DB_PORT", "6543"}, {"DB_NAME", "en"}, {"DB_USER", "eu"}, {"DB_SSLMODE", "disable"}},
       "host='fh' port=1234 user='fu' password='' dbname='en' sslmode='verify-full'"},
      {"DB_PORT read up to the first non-digit", Settings{.db_host = "h", .db_name = "n", .db_user = "u"},
       Env{{"DB_PORT", "  5433/tcp"}}, "host='h' port=5433 user='u' password='' dbname='n' sslmode='require'"},
      {"unreadable DB_PORT gives 5432", Settings{.db_host = "h", .db_name = "n", .db_user = "u"},
       Env{{"DB_PORT", "port"}}, "host='h' port=5432 user='u' password='' dbname='n' sslmode='require'"},
      {"quotes and backslashes are escaped",
       Settings{.db_host = "h", .db_name = "n", .db_user = "u", .db_password = R"(it's a \ pass)"}, Env{},
       R"(host='h' port=5432 user='u' password='it\'s a \\ pass' dbname='n' sslmode='require')"},
      {"no host", Settings{.db_name = "n", .db_user = "u", .db_password = "p"}, Env{}, std::nullopt},
      {"no user", Settings{.db_host = "h", .db_name = "n", .db_password = "p"}, Env{}, std::nullopt},
      {"no database", Settings{.db_host = "h", .db_user = "u", .db_password = "p"}, Env{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(buildConnectionString(c.settings, fromMap(c.env)), c.want);
  }
}

// What libpq makes of the built string: a password that looks like more settings
// stays the password, and host and database stay the configured ones.
TEST(BuildConnectionStringTest, PasswordCannotRedirectTheConnection) {
  // Each password holds something the key/value syntax gives a meaning: blanks, quotes,
  // backslashes or further settings. Written bare, the first would end after `secret` and add a
  // second host.
  for (const std::string password :
       {"secret host=elsewhere.invalid", "x' host='evil", R"(a\' dbname=other)", " ", "\" host=elsewhere"}) {
    SCOPED_TRACE(password);
    const Env env{{"DB_HOST", "127.0.0.1"}, {"DB_NAME", "korvane"}, {"DB_USER", "app"}, {"DB_PASSWORD", password}};
    // Empty Settings leave every part to the variables.
    const auto built = buildConnectionString(Settings{}, fromMap(env));
    ASSERT_TRUE(built);
    char* message = nullptr;
    // PQconninfoParse only parses and opens no connection. It returns null for a string it rejects
    // and may put the reason in `message`.
    PQconninfoOption* options = PQconninfoParse(built->c_str(), &message);
    ASSERT_NE(options, nullptr) << (message ? message : "");
    std::map<std::string, std::string> got;
    // The array lists the options libpq knows and ends with a null keyword; an option the string
    // did not set has a null value, which a std::string must not be built from.
    for (auto* o = options; o->keyword != nullptr; ++o) {
      if (o->val != nullptr) got[o->keyword] = o->val;
    }
    // `got` has its own copies, so the array can go before the comparisons.
    PQconninfoFree(options);
    // operator[] adds an empty string for a keyword that was not set, so a lost setting shows up
    // as a mismatch.
    EXPECT_EQ(got["host"], "127.0.0.1");
    EXPECT_EQ(got["dbname"], "korvane");
    EXPECT_EQ(got["password"], password);
  }
}

}  // namespace
}  // namespace korvane::migrate
