// The Ability and order endpoints of TeliaHandler.
#include "internal/server/handlers/telia/telia_handler.hpp"

#include "internal/backend/telia/response_json.hpp"
#include "internal/core/text.hpp"
#include "internal/ent/errors.hpp"
#include "internal/logging/logging.hpp"
#include "internal/models/json.hpp"
#include "internal/server/handlers/answer_budget.hpp"
#include "internal/server/handlers/telia/telia_respond.hpp"

namespace korvane::handlers {
namespace {

constexpr std::int64_t kDefaultOrderListLimit = 50;
constexpr std::int64_t kMaxOrderListLimit = 200;

struct CancelResult {
  std::string SupplierOrderID;
};

void WriteJSON(core::JSONWriter& w, const CancelResult& v) {
  w.BeginObject().Field("status", "cancelled").Field("supplier_order_id", v.SupplierOrderID).EndObject();
}

}  // namespace

std::int64_t parseOrderListLimit(std::string_view text) {
  const auto limit = core::ParseInt64(text);
  if (limit && *limit >= 1 && *limit <= kMaxOrderListLimit) {
    return *limit;
  }
  return kDefaultOrderListLimit;
}

Response TeliaHandler::AbilityCheck(Request& r) {
  Response w;
  auto body = DecodeAbilityRequestBody(r.body);
  if (!body) {
    respondError(w, 400, "invalid JSON body: " + body.error().Message());
    return w;
  }
  if (body->BusinessAgreement.empty()) {
    respondError(w, 400, "business_agreement is required");
    return w;
  }
  if (body->Address.Street.empty() || body->Address.City.empty()) {
    respondError(w, 400, "address.street and address.city are required");
    return w;
  }

  // A stored complete quote answers unless the caller asks for a fresh one; a
  // failed lookup only means asking Telia.
  if (r.Query("refresh") != "true" && abilityQuoteStore_ != nullptr) {
    auto stored =
        abilityQuoteStore_->FindByAddress(r.ctx, body->Address.Street, body->Address.Number, body->Address.City);
    if (stored && !stored->empty()) {
      respondSuccess(w, 200, stored->front());
      return w;
    }
  }

  const telia::TWFAbilityRequest req = ToAbilityRequest(*body, identity_);
  // Telia's answer may take as long as the write deadline: the call ends in time
  // for its failure to be answered.
  core::Context call = WithAnswerBudget(r.ctx);
  auto answer = client_.GetTWFAvailability(call, req);
  if (!answer) {
    respondMapped(w, answer.error());
    return w;
  }
  // The webhook completes the quote later; it needs the pending row to exist.
  if (answer->IsPending && abilityQuoteStore_ != nullptr && !answer->Reference.empty()) {
    if (auto st = abilityQuoteStore_->CreatePendingQuote(r.ctx, answer->Reference, body->CustomerRef, req); !st) {
      logging::WithField("error", st.error()).Warn("Failed to persist pending ability quote");
    }
  }
  respondSuccess(w, 200, *answer);
  return w;
}

Response TeliaHandler::GetAbilityQuote(Request& r) {
  Response w;
  if (abilityQuoteStore_ == nullptr) {
    respondError(w, 503, "ability quote persistence not configured");
    return w;
  }
  const std::string reference(r.PathValue("reference"));
  if (reference.empty()) {
    respondError(w, 400, "reference is required");
    return w;
  }
  auto quote = abilityQuoteStore_->GetByReference(r.ctx, reference);
  if (!quote) {
    // Only a quote that does not exist is "not found"; a store that cannot answer
    // is our failure, not the caller's.
    if (quote.error().Is(ent::kNotFound)) {
      respondError(w, 404, "quote not found: " + reference);
    } else {
      respondError(w, 500, "failed to get quote: " + quote.error().Message());
    }
    return w;
  }
  respondSuccess(w, 200, *quote);
  return w;
}

Response TeliaHandler::PlaceOrder(Request& r) {
  Response w;
  auto body = DecodeOrderRequestBody(r.body);
  if (!body) {
    respondError(w, 400, "invalid JSON body: " + body.error().Message());
    return w;
  }
  if (body->QuoteID.empty()) {
    respondError(w, 400, "quote_id is required");
    return w;
  }
  if (body->BusinessAgreement.empty()) {
    respondError(w, 400, "business_agreement is required");
    return w;
  }
  telia::ZonedInstant delivery;
  if (!body->RequestedDeliveryDate.empty()) {
    auto parsed = ParseDeliveryDate(body->RequestedDeliveryDate);
    if (!parsed) {
      respondError(w, 400, "requested_delivery_date must be YYYY-MM-DD");
      return w;
    }
    delivery = *parsed;
  }

  // The client checks the request (lead time included) before sending anything.
  core::Context call = WithAnswerBudget(r.ctx);
  auto placed = client_.PlaceOrder(call, ToOrderRequest(*body, identity_, delivery));
  if (!placed) {
    respondMapped(w, placed.error());
    return w;
  }
  // The order exists at Telia now: a failed write must not hide that from the caller.
  if (orderStore_ != nullptr) {
    if (auto st = orderStore_->CreateOrder(r.ctx, *placed, body->QuoteID, ""); !st) {
      logging::WithField("error", st.error()).Warn("Failed to persist order");
    }
  }
  respondSuccess(w, 201, *placed);
  return w;
}

Response TeliaHandler::GetOrderStatus(Request& r) {
  Response w;
  const std::string_view id = r.PathValue("id");
  if (id.empty()) {
    respondError(w, 400, "order id is required");
    return w;
  }
  core::Context call = WithAnswerBudget(r.ctx);
  auto status = client_.GetOrderStatus(call, id);
  if (!status) {
    respondMapped(w, status.error());
    return w;
  }
  respondSuccess(w, 200, *status);
  return w;
}

Response TeliaHandler::CancelOrder(Request& r) {
  Response w;
  const std::string_view id = r.PathValue("id");
  if (id.empty()) {
    respondError(w, 400, "order id is required");
    return w;
  }
  // The body is optional: without a readable one both members stay empty.
  const cancelRequestBody body = DecodeCancelRequestBody(r.body).value_or(cancelRequestBody{});
  core::Context call = WithAnswerBudget(r.ctx);
  if (auto st = client_.CancelTWFOrder(call, id, body.BuyerOrderID, body.Reason); !st) {
    respondMapped(w, st.error());
    return w;
  }
  respondSuccess(w, 200, CancelResult{std::string(id)});
  return w;
}

Response TeliaHandler::ListOrders(Request& r) {
  Response w;
  if (orderStore_ == nullptr) {
    respondError(w, 503, "order persistence not configured");
    return w;
  }
  auto orders = orderStore_->ListOrders(r.ctx, parseOrderListLimit(r.Query("limit")));
  if (!orders) {
    respondError(w, 500, "failed to list orders: " + orders.error().Message());
    return w;
  }
  respondSuccess(w, 200, *orders);
  return w;
}

Response TeliaHandler::GetOrderEvents(Request& r) {
  Response w;
  if (orderStore_ == nullptr) {
    respondError(w, 503, "order persistence not configured");
    return w;
  }
  const std::string_view id = r.PathValue("id");
  if (id.empty()) {
    respondError(w, 400, "order id is required");
    return w;
  }
  auto events = orderStore_->GetEvents(r.ctx, id);
  if (!events) {
    respondError(w, 500, "failed to get events: " + events.error().Message());
    return w;
  }
  respondSuccess(w, 200, *events);
  return w;
}

}  // namespace korvane::handlers
