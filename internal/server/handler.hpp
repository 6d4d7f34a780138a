#pragma once
// The shape of everything on a request's way: a handler answers a request; a
// middleware wraps a handler into another. The chain of wrappers is built once, at
// assembly, and shared by every request task.

#include <functional>
#include <vector>

#include "internal/server/handlers/request.hpp"
#include "internal/server/handlers/response.hpp"

namespace korvane::server {

using handlers::Request;
using handlers::Response;

using Handler = std::function<Response(Request&)>;
using Middleware = std::function<Handler(Handler next)>;

// `terminal` wrapped by `wrappers`, the first of them outermost.
Handler Chain(const std::vector<Middleware>& wrappers, Handler terminal);

}  // namespace korvane::server
