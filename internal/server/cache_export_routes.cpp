// The lookup-queue admin and AF34 cache export routes of the route table: built
// over the storage's pool and mounted behind the API key.
#include "internal/server/server.hpp"

namespace korvane::server {

// The key check must exist before this call, since each route is wrapped as it is registered.
void Server::setupCacheExportRoutes(Router& router) {
  const APIKeyAuth* keys = apiKeys_.get();

  bffAdmin_ = handlers::NewBFFAdminHandler(storage_.DB());
  // The routes capture this plain pointer while the member owns the handler, so the member must
  // outlive them.
  handlers::BFFAdminHandler* admin = bffAdmin_.get();
  router.Handle("POST", "/api/v1/admin/bff/enqueue",
                keys->Middleware([admin](Request& r) { return admin->Enqueue(r); }));
  router.Handle("GET", "/api/v1/admin/bff/queue/status",
                keys->Middleware([admin](Request& r) { return admin->QueueStatus(r); }));

  af34Cache_ = handlers::NewAF34CacheHandler(storage_.DB());
  handlers::AF34CacheHandler* cache = af34Cache_.get();
  // `cache` and `op` are copied into the request lambda because it outlives both this helper and
  // the setup call.
  const auto mount = [&router, cache, keys](std::string_view pattern,
                                            Response (handlers::AF34CacheHandler::*op)(Request&)) {
    router.Handle("GET", pattern, keys->Middleware([cache, op](Request& r) { return (cache->*op)(r); }));
  };
  mount("/api/v1/af34/cache", &handlers::AF34CacheHandler::ListCache);
  mount("/api/v1/af34/cache/stream", &handlers::AF34CacheHandler::StreamCache);
  mount("/api/v1/af34/cache/stats", &handlers::AF34CacheHandler::Stats);
  // By shape, {point_id} could also take "stream" and "stats", so which route answers those paths
  // rests on the router's matching rule.
  mount("/api/v1/af34/cache/{point_id}", &handlers::AF34CacheHandler::GetByPointID);
}

}  // namespace korvane::server
