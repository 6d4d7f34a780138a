// ConnectionString against libpq itself and the local PostgreSQL: whatever the
// password holds, the connection goes to the configured server and database.

#include "internal/config/conninfo.hpp"

#include <libpq-fe.h>

#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "internal/config/config.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::config {
namespace {

using Options = std::map<std::string, std::string>;

// The options libpq reads out of a connection string (only those given), or the
// parse error.
std::variant<Options, std::string> parse(const std::string& conninfo) {
  char* err = nullptr;
  std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> opts(PQconninfoParse(conninfo.c_str(), &err),
                                                                    &PQconninfoFree);
  if (!opts) {
    std::string text = err != nullptr ? err : "parse failed";
    PQfreemem(err);
    return text;
  }
  Options out;
  for (auto* o = opts.get(); o->keyword != nullptr; ++o) {
    if (o->val != nullptr) {
      out[o->keyword] = o->val;
    }
  }
  return out;
}

TEST(ConnInfoValueTest, Quoting) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"a b", "'a b'"},
      {"it's", "'it\\'s'"},
      {"back\\slash", "'back\\\\slash'"},
      {"x' host='elsewhere", "'x\\' host=\\'elsewhere'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ConnInfoValue(c.in), c.want);
    // libpq reads back exactly the value.
    auto parsed = parse("password=" + ConnInfoValue(c.in));
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<Options>(parsed).at("password"), c.in);
  }
}

DatabaseConfig localDatabase(std::string password) {
  const auto admin = testsupport::ClusterAdmin();
  DatabaseConfig d;
  d.Host = admin.host;
  d.Port = admin.port;
  d.User = admin.user;
  d.Database = admin.name;
  d.SSLMode = "disable";
  d.Password = std::move(password);
  return d;
}

// Passwords that, written bare, would change the connection or break the string.
TEST(ConnectionStringTest, AnyPasswordReachesTheConfiguredDatabase) {
  const std::string passwords[] = {
      "ordinary", "", "pass word", "x host=elsewhere", "x dbname=template1", "it's\\", "'", " lead and trail ",
  };
  for (const auto& password : passwords) {
    SCOPED_TRACE("password [" + password + "]");
    const DatabaseConfig d = localDatabase(password);

    auto parsed = parse(d.ConnectionString());
    ASSERT_TRUE(std::holds_alternative<Options>(parsed)) << std::get<std::string>(parsed);
    const Options want{{"host", d.Host},       {"port", std::to_string(d.Port)}, {"user", d.User},
                       {"password", password}, {"dbname", d.Database},           {"sslmode", "disable"}};
    EXPECT_EQ(std::get<Options>(parsed), want);

    // The local cluster trusts loopback, so any password gets in: what matters is where.
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdb(d.ConnectionString().c_str()), &PQfinish);
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    EXPECT_STREQ(PQhost(conn.get()), d.Host.c_str());
    EXPECT_STREQ(PQport(conn.get()), std::to_string(d.Port).c_str());
    EXPECT_STREQ(PQdb(conn.get()), d.Database.c_str());
    EXPECT_STREQ(PQuser(conn.get()), d.User.c_str());
  }
}

// Ordinary values read exactly as the plain unquoted form always did.
TEST(ConnectionStringTest, OrdinaryValuesUnchanged) {
  DatabaseConfig d;
  d.Host = "db.internal";
  d.Port = 6543;
  d.User = "korvane";
  d.Password = "s3cret";
  d.Database = "middleware";
  d.SSLMode = "verify-full";
  auto quoted = parse(d.ConnectionString());
  auto plain = parse("host=db.internal port=6543 user=korvane password=s3cret dbname=middleware sslmode=verify-full");
  ASSERT_TRUE(std::holds_alternative<Options>(quoted));
  ASSERT_TRUE(std::holds_alternative<Options>(plain));
  EXPECT_EQ(std::get<Options>(quoted), std::get<Options>(plain));
}

}  // namespace
}  // namespace korvane::config
