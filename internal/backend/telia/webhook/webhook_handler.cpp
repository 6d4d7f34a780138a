// Serving one post, processing one document and the sweep of processed ids.
#include "internal/backend/telia/webhook/webhook_handler.hpp"

#include <condition_variable>

#include <fmt/format.h>

#include "internal/backend/telia/ability_response.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/backend/telia/order_response.hpp"
#include "internal/backend/telia/webhook/webhook_ack.hpp"
#include "internal/backend/telia/webhook/webhook_debug_copy.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::telia {
namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kXMLContentType = "text/xml; charset=utf-8";
// Log lines carry at most this much of a body.
constexpr std::size_t kSnippetBytes = 500;

WebhookAnswer plainError(int status, std::string_view message) {
  return {status, std::string(kPlainText), fmt::format("{}\n", message)};
}

// Gives the error the identity that ServeHTTP tests for with Is; of the cause just the message
// text is kept.
core::Error transient(const core::Error& cause) {
  return core::Error::Wrapping(core::Error(kErrWebhookTransient),
                               fmt::format("{}: {}", kErrWebhookTransient.Text(), cause.Message()));
}

using OrderParser = core::Result<TWFOrderResponse> (*)(std::string_view);

// The parser of each order message type, and whether the document is a
// cancellation (its status is then "Cancelled" whatever it says).
struct OrderParsing {
  OrderParser parse = nullptr;
  bool cancellation = false;
};

// Types not listed fall through to parseOrderStatus, so the returned parser is never null and a
// new message type needs a branch here only if it has its own parser.
OrderParsing orderParsing(std::string_view type) {
  if (type == kMsgOrderExecuted || type == kMsgOrderExecutedUpdate) {
    return {parseExecutionStatus, false};
  }
  if (type == kMsgOrderAcknowledgment || type == kMsgOrderAcknowledgmentUpdate) {
    return {parseOrderAcknowledge, false};
  }
  if (type == kMsgOrderCancellation || type == kMsgDialogCancellation) {
    return {parseOrderStatus, true};
  }
  return {parseOrderStatus, false};
}

}  // namespace

// A plain substring search over the raw bytes, so it also works on a body that is not well-formed
// XML.
bool isForwarderError(std::string_view body) {
  return body.find("<ForwarderError") != std::string_view::npos ||
         body.find("urn:korvane:forwarder") != std::string_view::npos;
}

OrderWebhookHandler::OrderWebhookHandler(Client* client, OrderStatusCallback callback, std::string debug_log_dir,
                                         WebhookOptions options)
    : client_(client),
      callback_(std::move(callback)),
      debugLogDir_(std::move(debug_log_dir)),
      options_(options),
      processed_(options.retention) {}

// The sweep thread uses processed_ and options_, so it must be joined before the members are
// destroyed.
OrderWebhookHandler::~OrderWebhookHandler() { Close(); }

std::unique_ptr<OrderWebhookHandler> NewOrderWebhookHandler(Client* client, OrderStatusCallback callback,
                                                            std::string debug_log_dir) {
  return std::make_unique<OrderWebhookHandler>(client, std::move(callback), std::move(debug_log_dir));
}

// Assigned without a lock while request tasks read it, so it has to be set before the first post
// is served.
void OrderWebhookHandler::SetAbilityCallback(AbilityCallback callback) { abilityCallback_ = std::move(callback); }

// Runs one post from method check to answer: read the body, copy it, divert forwarder notices,
// process the document, acknowledge. Just a refused or unreadable post and a transient failure
// leave without a 200.
WebhookAnswer OrderWebhookHandler::ServeHTTP(const WebhookRequest& request) {
  if (request.method != "POST") {
    return plainError(405, "Method not allowed");
  }
  // A request without a reader is treated as a failed read and ends in 400.
  auto read = request.read_body ? request.read_body(options_.max_body_bytes)
                                : core::Result<std::string>(core::Fail(core::Error("no body reader")));
  if (!read) {
    // Nothing of a refused body is kept or logged.
    if (read.error().Is(kErrBodyTooLarge)) {
      return plainError(413, "Request body too large");
    }
    return plainError(400, "Failed to read request body");
  }
  const std::string body = std::move(*read);
  // Taken once, so that the request copy and a later error or notice copy carry the same stamp and
  // can be matched.
  const std::string timestamp = debugTimestamp();
  writeDebugFile(debugLogDir_, fmt::format("telia_webhook_{}-request.xml", timestamp), body);

  // Notices leave before any id is claimed, so repeated ones are each logged and answered.
  if (request.forwarder_error == "true" || isForwarderError(body)) {
    handleForwarderError(body, timestamp);
    return {200, "", "OK"};
  }

  // Read once and used twice: for processing, and for the acknowledgement, which is also sent when
  // the document itself could not be parsed.
  const WebhookHeader header = extractMsgHeader(body);
  if (auto st = process(body, request.request_id, header); !st) {
    const core::Error& err = st.error();
    logging::WithField("error", err)
        .WithField("request_id", request.request_id)
        .WithField("remote_ip", request.remote_addr)
        .WithField("content_type", request.content_type)
        .WithField("user_agent", request.user_agent)
        .WithField("body_len", body.size())
        .WithField("body_snip", truncateForLog(body, kSnippetBytes))
        .Error("Telia webhook processing failed");
    writeDebugFile(debugLogDir_, fmt::format("telia_webhook_{}-error.txt", timestamp), err.Message());
    // Other errors fall through to the normal acknowledgement, which keeps the forwarder from
    // sending a document that would fail the same way.
    if (err.Is(kErrWebhookTransient)) {
      return {503, "", ""};
    }
  }

  // Without a client the acknowledgement still goes out, with an empty actor name and the default
  // reply gateway.
  const std::string_view actor = client_ != nullptr ? std::string_view(client_->headerSettings().ActorName) : "";
  const std::string_view gateway =
      client_ != nullptr ? std::string_view(client_->headerSettings().ReplyGateway) : kDefaultReplyGateway;
  return {200, std::string(kXMLContentType), buildAcknowledgement(header, actor, gateway)};
}

core::Status OrderWebhookHandler::HandleWebhookWithRequestID(std::string_view body, std::string_view request_id) {
  return process(body, request_id, extractMsgHeader(body));
}

core::Status OrderWebhookHandler::process(std::string_view body, std::string_view request_id,
                                          const WebhookHeader& header) {
  startCleanupIfNeeded();
  // The document's own id comes first and the forwarder's request id is the fallback. When both
  // are empty, Claim answers Taken each time and nothing is de-duplicated.
  const std::string id = header.MessageID.empty() ? std::string(request_id) : header.MessageID;
  // Only an id already processed is acknowledged at once. A delivery of an id in
  // flight takes over the answer of that delivery, which may still fail and then
  // needs the forwarder to deliver again.
  switch (processed_.Claim(id, options_.in_flight_wait)) {
    case ClaimResult::Taken: break;
    case ClaimResult::Processed: return {};
    // Not transient, so this delivery is acknowledged with 200 just as the one it waited for was.
    case ClaimResult::Failed: return core::Fail(core::Error("the delivery this one duplicates failed"));
    case ClaimResult::Retry: return core::Fail(transient(core::Error("the delivery this one duplicates failed")));
    case ClaimResult::Busy:
      return core::Fail(transient(core::Error("a delivery of the same message is still in flight")));
  }
  // Released on every failure, so that a redelivery is processed.
  MessageClaim claim(processed_, id);
  // Should this throw, the claim's destructor releases the id and tells waiting deliveries to ask
  // for another.
  auto st = processClaimed(body, id, header);
  if (st) {
    claim.MarkProcessed();
  } else {
    // Either way the id becomes claimable again; the flag just decides whether deliveries already
    // waiting get Retry or Failed.
    claim.Fail(st.error().Is(kErrWebhookTransient));
  }
  return st;
}

// Runs with the id claimed and leaves the claim to its caller. Failures to type or parse come back
// as plain errors, callback failures as transient ones, and process relies on that difference.
core::Status OrderWebhookHandler::processClaimed(std::string_view body, const std::string& id,
                                                 const WebhookHeader& header) {
  auto type = detectMessageType(body, header.Transaction);
  if (!type) {
    return core::Fail(std::move(type.error()));
  }
  if (*type == kMsgAbility) {
    return handleAbilityWebhook(body, id, header);
  }

  const OrderParsing parsing = orderParsing(*type);
  auto parsed = parsing.parse(body);
  if (!parsed) {
    return core::Fail(core::Wrapf(std::move(parsed.error()), "failed to parse {}", *type));
  }
  // Set before the callback runs, so the callback sees the cancelled status whatever the parser
  // read.
  if (parsing.cancellation) {
    parsed->Status = std::string(kOrderStatusCancelled);
  }
  if (callback_) {
    // Every callback error becomes transient, whatever its own kind. The id is then released and
    // the document delivered again, so a callback can see the same document more than once.
    if (auto st = callback_(*parsed, *type, id); !st) {
      return core::Fail(transient(st.error()));
    }
  }
  return {};
}

core::Status OrderWebhookHandler::handleAbilityWebhook(std::string_view body, std::string_view message_id,
                                                       const WebhookHeader& header) {
  // A permanent failure: the post is still acknowledged, as a redelivery would meet the same null
  // client.
  if (client_ == nullptr) {
    return core::Fail(core::Error("no client configured for Ability parsing"));
  }
  auto answer = parseAbilityResponse(body);
  if (!answer) {
    return core::Fail(core::Wrap(std::move(answer.error()), "failed to parse Ability response"));
  }
  // With an empty quote id and a ProcessID of "P-7", the callback gets "P-7" as its reference.
  const std::string reference = answer->SupplierQuoteID.empty() ? header.ProcessID : answer->SupplierQuoteID;
  logging::WithField("reference", reference)
      .WithField("supplier_quote_id", answer->SupplierQuoteID)
      .WithField("is_available", answer->IsAvailable)
      .WithField("is_pending", answer->IsPending)
      .WithField("message_id", std::string(message_id))
      .Info("Telia Ability webhook received");
  if (abilityCallback_) {
    if (auto st = abilityCallback_(*answer, reference); !st) {
      return core::Fail(transient(st.error()));
    }
  }
  return {};
}

// The notice is saved under its own name in addition to the request copy ServeHTTP has already
// made, so notices can be found by file name.
void OrderWebhookHandler::handleForwarderError(std::string_view body, const std::string& timestamp) {
  logging::WithField("body_len", body.size())
      .WithField("body_snip", truncateForLog(body, kSnippetBytes))
      .Warn("Received ForwarderError notification from webhook forwarder");
  writeDebugFile(debugLogDir_, fmt::format("forwarder_error_{}.xml", timestamp), body);
}

void OrderWebhookHandler::startCleanupIfNeeded() {
  std::lock_guard lock(sweepMu_);
  // Both tests are needed: joinable tells that the sweep is running, but Close moves the thread
  // out and leaves sweep_ unjoinable, so without closed_ a late document would start a new one.
  if (closed_ || sweep_.joinable()) {
    return;
  }
  sweep_ = std::jthread([this](std::stop_token stop) { cleanupLoop(std::move(stop)); });
}

void OrderWebhookHandler::cleanupLoop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  while (!stop.stop_requested()) {
    // The mutex guards no data; the wait just requires one. The predicate is always false, so the
    // wait ends when the interval has passed or a stop is requested, and spurious wakeups do not
    // cause an early sweep.
    cv.wait_for(lock, stop, options_.sweep_interval, [] { return false; });
    if (stop.stop_requested()) {
      return;
    }
    processed_.Sweep();
  }
}

void OrderWebhookHandler::Close() {
  // Deliveries waiting for a duplicate in flight answer 503 rather than hold up
  // the server's drain.
  processed_.Close();
  // Declared outside the locked block so that the join happens after sweepMu_ is free; a request
  // in startCleanupIfNeeded is then not held up by it. On a repeated call the moved thread is
  // empty and there is nothing to join.
  std::jthread sweep;
  {
    std::lock_guard lock(sweepMu_);
    closed_ = true;
    sweep = std::move(sweep_);
  }
  // The jthread stops and joins as it goes out of scope, outside the lock.
}

}  // namespace korvane::telia
