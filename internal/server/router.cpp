/*
 * Keeps the routes in a flat list and picks one per request by comparing segments. Adding a route
 * cuts its pattern with the same splitter that serving uses on the request path, so both sides
 * agree on what a segment is. Serving scans the whole list once, tracking the best route for the
 * method and the best for the path alone, which tells a 405 from a 404.
 */
#include "internal/server/router.hpp"

#include <set>

#include "internal/server/handlers/response.hpp"
#include "internal/server/query_string.hpp"

namespace korvane::server {
namespace {

// The segments of a path: "/a/b/" gives "a", "b", "" (a trailing slash is a final
// empty segment, so "/a/" does not match "/a").
std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  // Without a leading slash there are no segments at all, while "/" gives one empty segment.
  if (path.empty() || path.front() != '/') {
    return parts;
  }
  path.remove_prefix(1);
  while (true) {
    const auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) {
      break;
    }
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string joinAllowed(const std::set<std::string>& methods) {
  std::string out;
  for (const auto& m : methods) {
    if (!out.empty()) {
      out += ", ";
    }
    out += m;
  }
  return out;
}

}  // namespace

void Router::Handle(std::string_view method, std::string_view pattern, Handler handler) {
  Route route{std::string(method), std::string(pattern), {}, std::move(handler)};
  for (std::string_view part : splitPath(pattern)) {
    // The size test also keeps front() and back() off an empty segment, such as the one a trailing
    // slash leaves.
    if (part.size() >= 2 && part.front() == '{' && part.back() == '}') {
      route.segments.push_back({std::string(part.substr(1, part.size() - 2)), true});
    } else {
      route.segments.push_back({std::string(part), false});
    }
  }
  routes_.push_back(std::move(route));
}

bool Router::matches(const Route& route, const std::vector<std::string_view>& parts) {
  if (route.segments.size() != parts.size()) {
    return false;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Segment& seg = route.segments[i];
    // A wildcard refuses an empty segment, so "/cache/" does not match "/cache/{point_id}".
    if (seg.wildcard ? parts[i].empty() : seg.text != parts[i]) {
      return false;
    }
  }
  return true;
}

// Both routes must have the same number of segments, which holds once both match one path. For
// "/a/b/c", "/a/b/{y}" beats "/a/{x}/c": they first differ at the second segment, literal in the
// former.
bool Router::moreSpecific(const Route& a, const Route& b) {
  for (std::size_t i = 0; i < a.segments.size(); ++i) {
    if (a.segments[i].wildcard != b.segments[i].wildcard) {
      return !a.segments[i].wildcard;
    }
  }
  // Same shape: a route for the method beats one for every method.
  return !a.method.empty() && b.method.empty();
}

bool Router::methodAccepts(const Route& route, std::string_view method) {
  return route.method.empty() || route.method == method || (method == "HEAD" && route.method == "GET");
}

Response Router::Serve(Request& r) const {
  // Split before decoding: "%2F" is a byte of its segment, not a separator.
  const std::string_view sent = r.raw_path.empty() ? std::string_view(r.path) : std::string_view(r.raw_path);
  auto parts = splitPath(sent);
  std::vector<std::string> decoded;
  if (!r.raw_path.empty() && sent.find('%') != std::string_view::npos) {
    // The views in `parts` will point into these strings; growth would move them and leave the
    // views of short ones dangling.
    decoded.reserve(parts.size());
    for (auto& part : parts) {
      part = decoded.emplace_back(DecodePath(part));
    }
  }
  const Route* best = nullptr;
  const Route* best_any_method = nullptr;
  std::set<std::string> allowed;
  for (const Route& route : routes_) {
    if (!matches(route, parts)) {
      continue;
    }
    if (best_any_method == nullptr || moreSpecific(route, *best_any_method)) {
      best_any_method = &route;
    }
    if (methodAccepts(route, r.method)) {
      // On a tie the route added first stays.
      if (best == nullptr || moreSpecific(route, *best)) {
        best = &route;
      }
    } else {
      // The method is never empty here, since a route without one accepts everything.
      allowed.insert(route.method);
      if (route.method == "GET") {
        allowed.insert("HEAD");
      }
    }
  }
  if (best == nullptr) {
    if (best_any_method == nullptr) {
      return handlers::PlainText(404, "404 page not found");
    }
    r.route_pattern = best_any_method->pattern;
    Response res = handlers::PlainText(405, "Method Not Allowed");
    res.headers.Set("Allow", joinAllowed(allowed));
    return res;
  }
  r.route_pattern = best->pattern;
  r.path_values.clear();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (best->segments[i].wildcard) {
      r.path_values.emplace_back(best->segments[i].text, std::string(parts[i]));
    }
  }
  return best->handler(r);
}

}  // namespace korvane::server
