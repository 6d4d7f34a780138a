// The export routes of the assembled server: the four CESAR2 exports and the two
// fibre-area lookups, all behind the API key.
#include "internal/server/server.hpp"

namespace korvane::server {

// Needs the key check in place already, because guarding happens at registration.
void Server::setupExportRoutes(Router& router) {
  // Captures `this` only for use during setup; the handlers it returns hold the key check itself.
  const auto guarded = [this](Handler h) { return apiKeys_->Middleware(std::move(h)); };

  cesar2_ = std::make_unique<handlers::CESAR2Handler>(storage_.DB(), storage_);
  handlers::CESAR2Handler* cesar2 = cesar2_.get();
  // The helper captures by reference, but the request lambda copies `cesar2` and `op`, which would
  // dangle once setup returns.
  const auto mountCESAR2 = [&](std::string_view pattern, Response (handlers::CESAR2Handler::*op)(Request&)) {
    router.Handle("GET", pattern, guarded([cesar2, op](Request& r) { return (cesar2->*op)(r); }));
  };
  mountCESAR2("/api/v1/cesar2/nodes", &handlers::CESAR2Handler::ListNodes);
  mountCESAR2("/api/v1/cesar2/areas", &handlers::CESAR2Handler::ListAreas);
  mountCESAR2("/api/v1/cesar2/areas/stream", &handlers::CESAR2Handler::StreamAreas);
  mountCESAR2("/api/v1/cesar2/connectivity", &handlers::CESAR2Handler::ListConnectivity);

  // Built over the server's existing database handle and kept in a member, before the handler that
  // takes it by reference.
  fiberAreaStorage_.emplace(storage::Storage::NewFromDB(storage_.DB()));
  fiberAreas_ = std::make_unique<handlers::FiberAreaHandler>(*fiberAreaStorage_);
  // Both fibre routes share this one handler, so it can be called for several requests at once.
  handlers::FiberAreaHandler* fiber = fiberAreas_.get();
  router.Handle("GET", "/api/v1/fiber-areas", guarded([fiber](Request& r) { return fiber->LookupAreas(r); }));
  router.Handle("GET", "/api/v1/fiber-areas/stream", guarded([fiber](Request& r) { return fiber->StreamAreas(r); }));
}

}  // namespace korvane::server
