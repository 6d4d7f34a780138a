/*
 * Runs requests through a router whose handlers answer with their own name and the path values
 * they were given, so that the body shows which route was chosen and how its wildcards were
 * filled. One shared table of routes serves the matching and escaping tests, and a small router of
 * its own settles precedence. The tests fill in the request by hand: with only the decoded path
 * field set, segments are used as they stand, and with the raw path set, routing follows the raw
 * form.
 */
#include "internal/server/router.hpp"

#include <gtest/gtest.h>

#include "internal/server/query_string.hpp"

namespace korvane::server {
namespace {

Handler named(std::string name) {
  // The name is captured by value, since the handler outlives this call. A match on "/orders/{id}"
  // with 42 answers "order id=42".
  return [name](Request& r) {
    Response res;
    res.body = name;
    for (const auto& [k, v] : r.path_values) {
      res.body += " " + k + "=" + v;
    }
    return res;
  };
}

Router table() {
  Router r;
  // An empty method accepts every method, which is why the table below expects 200 for POST and
  // PATCH too.
  r.Handle("", "/health", named("health"));
  // Registered before "stats" and "stream" on purpose for the tests: those literals must win
  // although this wildcard also matches them and came first.
  r.Handle("GET", "/api/v1/af34/cache/{point_id}", named("point"));
  r.Handle("GET", "/api/v1/af34/cache/stats", named("stats"));
  r.Handle("GET", "/api/v1/af34/cache/stream", named("stream"));
  r.Handle("GET", "/api/v1/telia/orders/{id}", named("order"));
  r.Handle("DELETE", "/api/v1/telia/orders/{id}", named("cancel"));
  r.Handle("GET", "/api/v1/telia/orders/{id}/events", named("events"));
  r.Handle("POST", "/api/v1/pricing/availability", named("availability"));
  r.Handle("GET", "/api/v1/network/nodes/{station_id}/catchment", named("catchment"));
  return r;
}

TEST(RouterTest, MatchesByMethodAndPattern) {
  struct Case {
    std::string method, path;
    int status;
    std::string body;   // for 200
    std::string allow;  // for 405
    std::string pattern;
  };
  const Case cases[] = {
      {"GET", "/health", 200, "health", "", "/health"},
      {"POST", "/health", 200, "health", "", "/health"},
      {"PATCH", "/health", 200, "health", "", "/health"},
      {"GET", "/api/v1/af34/cache/stats", 200, "stats", "", "/api/v1/af34/cache/stats"},
      {"GET", "/api/v1/af34/cache/stream", 200, "stream", "", "/api/v1/af34/cache/stream"},
      {"GET", "/api/v1/af34/cache/P123", 200, "point point_id=P123", "", "/api/v1/af34/cache/{point_id}"},
      {"HEAD", "/api/v1/af34/cache/P123", 200, "point point_id=P123", "", "/api/v1/af34/cache/{point_id}"},
      {"DELETE", "/api/v1/telia/orders/42", 200, "cancel id=42", "", "/api/v1/telia/orders/{id}"},
      {"GET", "/api/v1/telia/orders/42/events", 200, "events id=42", "", "/api/v1/telia/orders/{id}/events"},
      {"GET", "/api/v1/network/nodes/ST%201/catchment", 200, "catchment station_id=ST%201", "",
       "/api/v1/network/nodes/{station_id}/catchment"},
      {"GET", "/api/v1/pricing/availability", 405, "", "POST", "/api/v1/pricing/availability"},
      {"PUT", "/api/v1/telia/orders/42", 405, "", "DELETE, GET, HEAD", "/api/v1/telia/orders/{id}"},
      {"GET", "/api/v1/telia/orders/", 404, "", "", ""},
      {"GET", "/api/v1/af34/cache", 404, "", "", ""},
      {"GET", "/health/", 404, "", "", ""},
      {"GET", "/nowhere", 404, "", "", ""},
  };
  const Router router = table();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Request r;
    r.method = c.method;
    // The raw path stays empty here, so "ST%201" comes back undecoded; the test further down sets
    // both and gets "ST 1".
    r.path = c.path;
    Response res = router.Serve(r);
    EXPECT_EQ(res.status, c.status);
    // Serve writes the matched pattern into the request. It is also set for a 405, where the path
    // matched but the method did not, and stays empty for a 404.
    EXPECT_EQ(r.route_pattern, c.pattern);
    if (c.status == 200) {
      EXPECT_EQ(res.body, c.body);
    } else {
      EXPECT_EQ(res.headers.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(res.headers.Get("X-Content-Type-Options"), "nosniff");
      // A 405 lists the methods in sorted order, with HEAD added wherever GET is registered. A 404
      // has no such header, and the lookup then gives an empty string.
      EXPECT_EQ(res.headers.Get("Allow"), c.allow);
      EXPECT_EQ(res.body, c.status == 404 ? "404 page not found\n" : "Method Not Allowed\n");
    }
  }
}

TEST(RouterTest, LiteralBeatsWildcardWhateverTheOrderOfRegistration) {
  Router r;
  // Both patterns match "/a/b/c". They first differ in the second segment, where the other one has
  // the literal "b", so that one wins although it is registered later.
  r.Handle("GET", "/a/{x}/c", named("wild-first"));
  r.Handle("GET", "/a/b/{y}", named("literal-first"));
  Request req;
  req.method = "GET";
  req.path = "/a/b/c";
  EXPECT_EQ(r.Serve(req).body, "literal-first y=c");
}

// Requests from the listener carry the path as sent: it is split into segments
// before they are decoded, so an escaped "/" is part of its segment's value.
TEST(RouterTest, EscapedSlashStaysInsideItsSegment) {
  struct Case {
    std::string raw_path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/api/v1/af34/cache/P1%2F", 200, "point point_id=P1/"},
      {"/api/v1/af34/cache/a%2fb", 200, "point point_id=a/b"},
      {"/api/v1/af34/cache/%73tats", 200, "stats"},
      {"/api/v1/telia/orders/42%2Fevents", 200, "order id=42/events"},
      {"/api/v1/network/nodes/ST%201/catchment", 200, "catchment station_id=ST 1"},
      {"/api%2Fv1/af34/cache/stats", 404, ""},
  };
  const Router router = table();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw_path);
    Request r;
    r.method = "GET";
    r.raw_path = c.raw_path;
    // Both forms are filled in, and the last row shows which one decides:
    // "/api%2Fv1/af34/cache/stats" decodes to a registered path, yet it must give 404 because its
    // first raw segment is "api%2Fv1".
    r.path = DecodePath(c.raw_path);
    Response res = router.Serve(r);
    EXPECT_EQ(res.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(res.body, c.body);
    }
  }
}

}  // namespace
}  // namespace korvane::server
