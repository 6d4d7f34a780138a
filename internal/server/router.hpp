#pragma once
// The route table: method and path pattern to handler.
//
// A pattern is a path of segments, each literal or a wildcard `{name}` that matches
// one non-empty segment and is handed to the handler as a path value by that name.
// Where several patterns match a path, the one whose first differing segment is
// literal wins (`/cache/stats` beats `/cache/{point_id}`). A route with a method also
// takes HEAD when its method is GET; a route without a method takes every method.
// A path no pattern matches gets a plain 404; a path matched only under other
// methods gets a plain 405 with an Allow header.
//
// Routes are added at assembly; serving only reads, from any number of threads.

#include <string>
#include <string_view>
#include <vector>

#include "internal/server/handler.hpp"

namespace korvane::server {

class Router {
 public:
  // `method` empty: every method.
  void Handle(std::string_view method, std::string_view pattern, Handler handler);

  // Finds the route, records its pattern and path values on the request and runs it.
  Response Serve(Request& r) const;

 private:
  struct Segment {
    std::string text;  // the literal, or the wildcard's name
    bool wildcard = false;
  };
  struct Route {
    std::string method;
    std::string pattern;
    std::vector<Segment> segments;
    Handler handler;
  };

  static bool matches(const Route& route, const std::vector<std::string_view>& parts);
  // True when `a` is more specific than `b` for the same path.
  static bool moreSpecific(const Route& a, const Route& b);
  static bool methodAccepts(const Route& route, std::string_view method);

  std::vector<Route> routes_;
};

}  // namespace korvane::server
