#pragma once
// The Telia webhook as a route of the server: the sender check, then the webhook
// handler with the request handed over in its own terms.
//
// The route is open to the network (no API key) and its documents change orders,
// quotes and the address cache, so with a token configured a post must present it,
// as "Authorization: Bearer <token>" (the scheme name in any case) or in
// X-Webhook-Token. It is compared in constant time on the header, before the body
// is read (the listener streams this route's body); a post without it gets a plain
// 401 and nothing else happens: no acknowledgement, no debug copy, no body read.
// With an empty token every sender is accepted (development mode only).

#include <string>

#include "internal/backend/telia/webhook/webhook_handler.hpp"
#include "internal/server/handler.hpp"

namespace korvane::server {

inline constexpr std::string_view kTeliaWebhookPath = "/api/v1/webhooks/telia";

// Borrows `webhook`, which must outlive the route.
Handler WebhookRoute(telia::OrderWebhookHandler& webhook, std::string token);

}  // namespace korvane::server
