// Secrets never show in masked URLs, connection strings or the printed configuration.

#include "internal/config/masking.hpp"

#include <gtest/gtest.h>

#include "internal/config/config.hpp"

namespace korvane::config {
namespace {

TEST(MaskURLCredentialsTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"postgres://user:secret@db.example:5432/orbalin?sslmode=require",
       "postgres://user:xxxxx@db.example:5432/orbalin?sslmode=require"},
      {"http://proxyuser:p%40ss@proxy:3128", "http://proxyuser:xxxxx@proxy:3128"},
      {"http://u:p@ss@proxy:3128/x", "http://u:xxxxx@proxy:3128/x"},
      {"postgres://u:pa?ss#w@h/db", "postgres://u:xxxxx@h/db"},
      {"http://u:@proxy", "http://u:xxxxx@proxy"},
      {"http://:only-password@proxy", "http://:xxxxx@proxy"},
      {"u:p@proxy:3128", "u:xxxxx@proxy:3128"},
      {"http://user@proxy:3128", "http://user@proxy:3128"},
      {"https://api.example.com/path?q=1", "https://api.example.com/path?q=1"},
      {"proxy:3128", "proxy:3128"},
      {"https://host/users?email=a@b.se", "https://host/users?email=a@b.se"},
      {"postgres://db/x?user=u&password=secret&sslmode=disable",
       "postgres://db/x?user=u&password=xxxxx&sslmode=disable"},
      {"postgres://u:p@db/x?sslpassword=k#frag", "postgres://u:xxxxx@db/x?sslpassword=xxxxx#frag"},
      {"postgres://db?password=s", "postgres://db?password=xxxxx"},
      // A raw "/" in the password ends the authority early, with or without a scheme.
      {"http://user:pa/ss@proxy:3128", "http://user:xxxxx@proxy:3128"},
      {"user:pa/ss@proxy:3128", "user:xxxxx@proxy:3128"},
      {"http://user:1234/5@proxy:3128/x", "http://user:xxxxx@proxy:3128/x"},
      {"http://u:p?w#d@proxy", "http://u:xxxxx@proxy"},
      // A port followed by a path or query with an "@" is no password.
      {"https://host:8443/users?email=a@b.se", "https://host:8443/users?email=a@b.se"},
      {"https://host/a:b", "https://host/a:b"},
      // Parameters named as secrets, in any case.
      {"https://api.example/x?api_key=k1&access_token=t1&Client_Secret=s1&page=2&tokens=t2",
       "https://api.example/x?api_key=xxxxx&access_token=xxxxx&Client_Secret=xxxxx&page=2&tokens=xxxxx"},
      {"https://api.example/x?APIKEY=k&PassWord=p#key=frag",
       "https://api.example/x?APIKEY=xxxxx&PassWord=xxxxx#key=frag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(MaskURLCredentials(c.in), c.want);
  }
}

TEST(MaskDSNTest, Table) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"host=h password=secret dbname=d", "host=h password='xxxxx' dbname=d"},
      {"host=h password = 'se cr\\'et' dbname=d", "host=h password = 'xxxxx' dbname=d"},
      {"host='a b' user=u", "host='a b' user=u"},
      {"password=a\\ b host=h", "password='xxxxx' host=h"},
      // libpq reads "dbname=d" as the password here; it is masked as such.
      {"password= dbname=d", "password= 'xxxxx'"},
      {"host=h sslpassword=k", "host=h sslpassword='xxxxx'"},
      {"password='unterminated", "password='xxxxx'"},
      {"postgresql://u:p@h/d", "postgresql://u:xxxxx@h/d"},
      {"  postgres://u:p@h/d", "  postgres://u:xxxxx@h/d"},
      {"", ""},
      // Not key/value: masked as a URL, scheme or not.
      {"orb:pa/ss@orbalin/addr", "orb:xxxxx@orbalin/addr"},
      {"postgres://orb:pa/ss@orbalin/addr", "postgres://orb:xxxxx@orbalin/addr"},
      {" host = h password=p", " host = h password='xxxxx'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(MaskDSN(c.in), c.want);
  }
}

TEST(ConfigStringTest, MasksEverySecret) {
  Config c;
  c.Server.OutboundWebhookSecret = "SECRET-webhook";
  c.Database.Password = "SECRET-db";
  c.Redis.Password = "SECRET-redis";
  c.Backends.CESAR2.BaseURL = "https://c2user:SECRET-c2url@cesar2.example/api";
  c.Backends.CESAR2.Username = "c2user";
  c.Backends.CESAR2.Password = "SECRET-c2";
  c.Backends.Telia.BaseURL = "https://telia.example";
  c.Backends.Telia.TokenURL = "https://id:SECRET-tokenurl@telia.example/token";
  c.Backends.Telia.ClientID = "client-id";
  c.Backends.Telia.ClientSecret = "SECRET-client";
  c.Backends.Telia.ProxyURL = "http://proxyuser:SECRET-proxy@proxy:3128";
  c.Backends.Telia.TWFBFFUser = "portal-user";
  c.Backends.Telia.TWFBFFPass = "SECRET-portal";
  c.Backends.Telia.WebhookToken = "SECRET-forwarder";
  c.APIAuth.Enabled = true;
  c.APIAuth.Keys = {{"SECRET-key1", "alpha"}, {"SECRET-key2", "beta"}};
  c.Features->Enable("new_ui");
  c.OrbalinDBURL = "postgres://orb:SECRET-orbalin@orbalin.example/addresses";

  const std::string text = c.String();
  EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;

  // The other forms the same settings may take.
  struct Case {
    const char* label;
    std::string orbalin;
    std::string proxy;
    std::string shown;
  } cases[] = {
      {"key/value database address", "host=orbalin.example password=SECRET-kv dbname=addresses",
       "http://proxyuser:SECRET/proxy@proxy:3128", "\"host=orbalin.example password='xxxxx' dbname=addresses\""},
      {"URL password with a raw slash", "postgres://orb:SECRET/orb@orbalin.example/addresses",
       "proxyuser:SECRET/proxy@proxy:3128", "\"postgres://orb:xxxxx@orbalin.example/addresses\""},
      {"secret query parameter", "postgres://orbalin.example/addresses?user=orb&password=SECRET-q",
       "http://proxy:3128/?token=SECRET-t", "\"postgres://orbalin.example/addresses?user=orb&password=xxxxx\""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.label);
    Config other = c;
    other.OrbalinDBURL = k.orbalin;
    other.Backends.Telia.ProxyURL = k.proxy;
    const std::string shown = other.String();
    EXPECT_EQ(shown.find("SECRET"), std::string::npos) << shown;
    EXPECT_NE(shown.find("OrbalinDBURL:" + k.shown), std::string::npos) << shown;
  }
  // What an operator needs to see is still there.
  for (const char* part : {"Port:8080", "ReadTimeout:30s", "Host:\"localhost\"", "User:\"middleware\"",
                           "Password:\"xxxxx\"", "Username:\"c2user\"", "ClientID:\"client-id\"",
                           "TWFBFFUser:\"portal-user\"", "\"postgres://orb:xxxxx@orbalin.example/addresses\"",
                           "\"http://proxyuser:xxxxx@proxy:3128\"", "\"xxxxx\":\"alpha\"", "\"new_ui\":true",
                           "BulkTimeout:30m0s", "ProductsTTL:168h0m0s", "CORSAllowedOrigins:[\"*\"]"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
  }
}

TEST(ConfigStringTest, EmptySecretsStayVisiblyEmpty) {
  const Config c;
  const std::string text = c.String();
  EXPECT_NE(text.find("Database:{Host:\"localhost\" Port:5432 Database:\"middleware\" User:\"middleware\" "
                      "Password:\"\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("OrbalinDBURL:\"\"}"), std::string::npos) << text;
}

TEST(SanitizedFormsTest, HidePasswords) {
  DatabaseConfig d;
  d.Password = "s3cret pw";
  EXPECT_EQ(d.SanitizedConnectionString(),
            "host='localhost' port='5432' user='middleware' password='xxxxx' dbname='middleware' sslmode='require'");
  d.Password.clear();
  EXPECT_EQ(d.SanitizedConnectionString(),
            "host='localhost' port='5432' user='middleware' password='' dbname='middleware' sslmode='require'");

  RedisConfig r;
  r.Host = "redis.internal";
  r.Port = 6380;
  r.DB = 2;
  r.Password = "s3cret";
  EXPECT_EQ(r.Address(), "redis.internal:6380");
  EXPECT_EQ(r.SanitizedString(), "redis.internal:6380 db=2 password=xxxxx");
  r.Password.clear();
  EXPECT_EQ(r.SanitizedString(), "redis.internal:6380 db=2 password=");
}

}  // namespace
}  // namespace korvane::config
