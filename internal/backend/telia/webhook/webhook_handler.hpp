#pragma once
// OrderWebhookHandler: receives the NEBI documents Telia sends asynchronously
// (order acknowledgements, status updates, execution reports, cancellations and
// priced Ability answers), which the operator's message forwarder POSTs one by one,
// still in their SOAP envelopes.
//
// For each post it drops a message id it has processed already, types the
// document, parses it, hands it to the callback the server installed and answers
// the forwarder with an AcceptanceAcknowledgement. A post whose id is still in
// flight in another delivery waits for that one (at most `in_flight_wait`) and is
// answered as it is; when it has not ended by then, 503. A callback failure is
// answered 503 with an empty body: the forwarder then delivers the document again. Everything
// else after the body was read is answered 200, documents that cannot be typed or
// parsed included (they are logged and copied, and a redelivery would fail the
// same way). The forwarder's notices about its own delivery failures are logged
// and answered "OK".
//
// The handler knows nothing of HTTP libraries: the server hands it a
// WebhookRequest and puts the WebhookAnswer on the wire. It is shared by every
// request task; callbacks run on the request's task and must be safe for
// concurrent calls. Construction and SetAbilityCallback belong to assembly.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "internal/backend/telia/ability_records.hpp"
#include "internal/backend/telia/order_records.hpp"
#include "internal/backend/telia/webhook/webhook_dedup.hpp"
#include "internal/backend/telia/webhook/webhook_inspect.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

class Client;

// What a callback failure is wrapped around; only errors that wrap it are answered
// 503.
inline constexpr core::ErrorCode kErrWebhookTransient{"webhook processing failed transiently; forwarder should retry"};
// The identity of a body over the cap, from a WebhookRequest's body reader.
inline constexpr core::ErrorCode kErrBodyTooLarge{"request body too large"};

// The largest body the webhook takes.
inline constexpr std::size_t kMaxWebhookBodyBytes = 10 * 1024 * 1024;

// Order documents: (the parsed document, the message type, the message id used
// for de-duplication, possibly empty).
using OrderStatusCallback = std::function<core::Status(const TWFOrderResponse& response, std::string_view message_type,
                                                       std::string_view message_id)>;
// Ability answers: (the parsed answer, its reference: the supplier quote id, or the
// received ProcessId when that is empty).
using AbilityCallback = std::function<core::Status(const TWFAbilityResponse& response, std::string_view reference)>;

// One post as the server hands it over.
struct WebhookRequest {
  std::string method;
  std::string remote_addr;
  // The request header values the handler reads (empty when absent).
  std::string forwarder_error;  // X-Forwarder-Error
  std::string request_id;       // X-Request-ID as the forwarder sent it
  std::string content_type;
  std::string user_agent;
  // Reads the whole body: at most `limit` bytes, else kErrBodyTooLarge; any
  // other error is a failed read.
  std::function<core::Result<std::string>(std::size_t limit)> read_body;
};

// The answer; no Content-Type is sent when `content_type` is empty.
struct WebhookAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

struct WebhookOptions {
  std::size_t max_body_bytes = kMaxWebhookBodyBytes;
  std::chrono::nanoseconds sweep_interval = std::chrono::hours(1);
  std::chrono::nanoseconds retention = std::chrono::hours(24);
  // How long a delivery waits for another delivery of the same message in flight
  // before it is answered 503; well below a forwarder's own time limit, so that
  // the forwarder hears the answer.
  std::chrono::nanoseconds in_flight_wait = std::chrono::seconds(5);
};

class OrderWebhookHandler {
 public:
  // `client` (may be null) signs the acknowledgements and is needed for Ability
  // answers; `callback` (may be empty) receives order documents; `debug_log_dir`
  // (may be empty: no copies) receives copies of posts and errors.
  OrderWebhookHandler(Client* client, OrderStatusCallback callback, std::string debug_log_dir,
                      WebhookOptions options = {});
  ~OrderWebhookHandler();
  OrderWebhookHandler(const OrderWebhookHandler&) = delete;
  OrderWebhookHandler& operator=(const OrderWebhookHandler&) = delete;

  // Without one, Ability answers are parsed, marked and acknowledged.
  void SetAbilityCallback(AbilityCallback callback);

  // The HTTP entry: POST only (else 405), the body read whole (413 over the cap,
  // 400 when it cannot be read), then as above.
  WebhookAnswer ServeHTTP(const WebhookRequest& request);

  // De-duplicates, types, parses and dispatches one document. A callback failure
  // wraps kErrWebhookTransient; an id processed already is success at once; an id
  // in flight gives that delivery's outcome (a transient failure when it asked for
  // another delivery or has not ended within `in_flight_wait`). Blocks for that
  // wait at most.
  [[nodiscard]] core::Status HandleWebhookWithRequestID(std::string_view body, std::string_view request_id);

  // Ends the hourly sweep of processed ids (started by the first document) and
  // keeps it from starting again; deliveries waiting for one in flight give up at
  // once. Repeated calls are harmless.
  void Close();

  // The message ids taken; for tests.
  const ProcessedMessages& processedMessages() const { return processed_; }

 private:
  [[nodiscard]] core::Status process(std::string_view body, std::string_view request_id, const WebhookHeader& header);
  [[nodiscard]] core::Status processClaimed(std::string_view body, const std::string& id, const WebhookHeader& header);
  [[nodiscard]] core::Status handleAbilityWebhook(std::string_view body, std::string_view message_id,
                                                  const WebhookHeader& header);
  void handleForwarderError(std::string_view body, const std::string& timestamp);
  void startCleanupIfNeeded();
  void cleanupLoop(std::stop_token stop);

  Client* const client_;
  const OrderStatusCallback callback_;
  AbilityCallback abilityCallback_;
  const std::string debugLogDir_;
  const WebhookOptions options_;
  ProcessedMessages processed_;

  // sweepMu_ guards sweep_ and closed_: the sweep starts once, never after Close.
  std::mutex sweepMu_;
  std::jthread sweep_;
  bool closed_ = false;
};

std::unique_ptr<OrderWebhookHandler> NewOrderWebhookHandler(Client* client, OrderStatusCallback callback,
                                                            std::string debug_log_dir);

// True when the body carries a forwarder notice marker ("<ForwarderError" or
// "urn:korvane:forwarder").
bool isForwarderError(std::string_view body);

}  // namespace korvane::telia
