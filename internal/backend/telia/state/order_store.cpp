// The order store over the entity layer.

#include "internal/backend/telia/state/order_store.hpp"

#include <string>

#include "internal/backend/telia/response_json.hpp"
#include "internal/ent/telia_entities.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::telia {

namespace o = ent::teliaorder;
namespace ev = ent::teliaorderevent;

namespace {

// GetOrder and ListOrders both build their result here, so an order reads the same whichever way
// it is fetched. The stored LastResponse document is not copied: readers get the extracted columns
// only.
models::TeliaOrderInfo entOrderToInfo(const ent::TeliaOrder& row) {
  models::TeliaOrderInfo info;
  info.SupplierOrderID = row.SupplierOrderID;
  info.BuyerOrderID = row.BuyerOrderID;
  info.SupplierQuoteID = row.SupplierQuoteID;
  info.InstanceID = row.InstanceID;
  info.Status = row.Status;
  info.StatusReason = row.StatusReason;
  info.StatusChangedAt = row.StatusChangedAt;
  info.BusinessAgreementRef = row.BusinessAgreementRef;
  info.ProductName = row.ProductName;
  info.AddressSummary = row.AddressSummary;
  info.TotalNRC = row.TotalNrc;
  info.TotalMRC = row.TotalMrc;
  info.ExpectedDeliveryDate = row.ExpectedDeliveryDate;
  info.ActualDeliveryDate = row.ActualDeliveryDate;
  info.CreatedAt = row.CreatedAt;
  info.UpdatedAt = row.UpdatedAt;
  return info;
}

// Used by GetEvents for each row. The message id is optional in the row because an event may be
// stored without one; such an event reads here as an empty string. The raw document stays in the
// table.
models::TeliaOrderEvent entEventToRecord(const ent::TeliaOrderEvent& row) {
  models::TeliaOrderEvent event;
  event.SupplierOrderID = row.SupplierOrderID;
  event.EventType = row.EventType;
  event.Status = row.Status;
  event.StatusReason = row.StatusReason;
  event.MessageID = row.MessageID.value_or(std::string());
  event.ReceivedAt = row.ReceivedAt;
  return event;
}

// The columns an order takes from a reply or message in both creates: its id,
// status as given, and the ids, reason, agreement and charges it carries.
void setOrderFromResponse(ent::CreateBuilder<ent::TeliaOrder>& create, const TWFOrderResponse& r,
                          const models::RawJSON& last_response) {
  // Id and status are set even when empty, unlike the fields below, so that an order without an id
  // reaches the entity layer and is refused there. The caller serialises the document, since
  // UpdateFromWebhook also needs it for its other two writes.
  create.Set(o::SupplierOrderID, r.SupplierOrderID).Set(o::Status, r.Status).Set(o::LastResponse, last_response);
  // An empty text means the document did not carry the value, so the column is left unset rather
  // than written as an empty string.
  if (!r.BuyerOrderID.empty()) {
    create.Set(o::BuyerOrderID, r.BuyerOrderID);
  }
  if (!r.InstanceID.empty()) {
    create.Set(o::InstanceID, r.InstanceID);
  }
  if (!r.StatusReason.empty()) {
    create.Set(o::StatusReason, r.StatusReason);
  }
  if (!r.BusinessAgreementRef.empty()) {
    create.Set(o::BusinessAgreementRef, r.BusinessAgreementRef);
  }
  // Zero counts as not given, as empty text does above: a reply with TotalNRC 0 and TotalMRC 300
  // sets only the second charge.
  if (r.TotalNRC != 0) {
    create.Set(o::TotalNrc, r.TotalNRC);
  }
  if (r.TotalMRC != 0) {
    create.Set(o::TotalMrc, r.TotalMRC);
  }
}

}  // namespace

core::Status OrderStore::CreateOrder(core::Context& ctx, const TWFOrderResponse& reply,
                                     std::string_view supplier_quote_id, std::string_view address_summary) {
  // One clock reading serves both times, so a new order has equal CreatedAt and UpdatedAt. This
  // path leaves StatusChangedAt unset; the first webhook message for the order fills it.
  const core::TimePoint now = clock_();
  auto create = client_.For<ent::TeliaOrder>().Create();
  setOrderFromResponse(create, reply, models::RawJSON{ToJSON(reply)});
  create.Set(o::CreatedAt, now).Set(o::UpdatedAt, now);
  // The quote id and the address summary are known only to the caller, not to the reply, and so
  // are set here and not in setOrderFromResponse.
  if (!supplier_quote_id.empty()) {
    create.Set(o::SupplierQuoteID, std::string(supplier_quote_id));
  }
  if (!address_summary.empty()) {
    create.Set(o::AddressSummary, std::string(address_summary));
  }
  if (!reply.ExpectedDeliveryDate.empty()) {
    create.Set(o::ExpectedDeliveryDate, reply.ExpectedDeliveryDate);
  }
  return create.Exec(ctx);
}

core::Status OrderStore::UpdateFromWebhook(core::Context& ctx, const TWFOrderResponse& message,
                                           std::string_view event_type, std::string_view message_id) {
  // Serialised once, so that the event row and the order's last response hold the same document.
  const models::RawJSON as_json{ToJSON(message)};

  // The event comes first and may be lost: a failure here must not keep the order
  // from moving on. A redelivered message fails here on its stored message id.
  auto event = client_.For<ent::TeliaOrderEvent>().Create();
  event.Set(ev::SupplierOrderID, message.SupplierOrderID)
      .Set(ev::EventType, std::string(event_type))
      .Set(ev::RawResponse, as_json)
      .Set(ev::ReceivedAt, clock_());
  if (!message.Status.empty()) {
    event.Set(ev::Status, message.Status);
  }
  if (!message.StatusReason.empty()) {
    event.Set(ev::StatusReason, message.StatusReason);
  }
  // Left unset when the message has no id. Stored ids must differ, so an empty string written here
  // would make the second message without an id clash with the first.
  if (!message_id.empty()) {
    event.Set(ev::MessageID, std::string(message_id));
  }
  if (auto saved = event.Exec(ctx); !saved) {
    logging::WithField("error", saved.error()).Warn("Failed to save webhook event");
  }

  // Read again after the event insert, so the order's times can be slightly later than the event's
  // ReceivedAt. The create further down reuses this value.
  const core::TimePoint now = clock_();
  auto update = client_.For<ent::TeliaOrder>().Update();
  update.Where(o::SupplierOrderID.EQ(message.SupplierOrderID))
      .Set(o::Status, message.Status)
      .Set(o::StatusChangedAt, now)
      .Set(o::UpdatedAt, now)
      .Set(o::LastResponse, as_json);
  // From here on a field missing from the message leaves the stored column alone: a message that
  // carries only a new status does not wipe the reason, instance id or delivery dates an earlier
  // one brought.
  if (!message.StatusReason.empty()) {
    update.Set(o::StatusReason, message.StatusReason);
  }
  if (!message.InstanceID.empty()) {
    update.Set(o::InstanceID, message.InstanceID);
  }
  if (!message.ExpectedDeliveryDate.empty()) {
    update.Set(o::ExpectedDeliveryDate, message.ExpectedDeliveryDate);
  }
  if (!message.ActualDeliveryDate.empty()) {
    update.Set(o::ActualDeliveryDate, message.ActualDeliveryDate);
  }
  // Save gives the number of rows changed, which tells a known order from an unknown one without
  // reading it first: 1 ends the call below, 0 goes on to the create.
  auto changed = update.Save(ctx);
  if (!changed) {
    return core::Fail(changed.error());
  }
  if (*changed > 0) {
    return {};
  }

  // An order placed elsewhere: its first message creates it. Two first messages at
  // once both get here, and the later create fails on the unique order id; the
  // sender delivers that message again, and then the update above takes it.
  auto create = client_.For<ent::TeliaOrder>().Create();
  setOrderFromResponse(create, message, as_json);
  // The create uses the time of the attempted update, so all three times of the new order are
  // equal.
  create.Set(o::StatusChangedAt, now).Set(o::CreatedAt, now).Set(o::UpdatedAt, now);
  return create.Exec(ctx);
}

// Only asks for exactly one row, which the unique supplier order id allows; the error for no row
// passes through unchanged, so callers can test for it.
core::Result<models::TeliaOrderInfo> OrderStore::GetOrder(core::Context& ctx, std::string_view supplier_order_id) {
  auto row =
      client_.For<ent::TeliaOrder>().Query().Where(o::SupplierOrderID.EQ(std::string(supplier_order_id))).Only(ctx);
  if (!row) {
    return core::Fail(row.error());
  }
  return entOrderToInfo(*row);
}

core::Result<std::vector<models::TeliaOrderEvent>> OrderStore::GetEvents(core::Context& ctx,
                                                                         std::string_view supplier_order_id) {
  // The id breaks ties between events received at the same instant, which keeps their order the
  // same from call to call. The orders table is not consulted, so an unknown order id gives an
  // empty list and not an error.
  auto rows = client_.For<ent::TeliaOrderEvent>()
                  .Query()
                  .Where(ev::SupplierOrderID.EQ(std::string(supplier_order_id)))
                  .Order(ev::ReceivedAt.Asc(), ev::ID.Asc())
                  .All(ctx);
  if (!rows) {
    return core::Fail(rows.error());
  }
  std::vector<models::TeliaOrderEvent> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    out.push_back(entEventToRecord(row));
  }
  return out;
}

core::Result<std::vector<models::TeliaOrderInfo>> OrderStore::ListOrders(core::Context& ctx, std::int64_t limit) {
  // Sorting comes before the limit, so it is the oldest orders that are cut off. The id decides
  // between orders created at the same instant.
  auto rows = client_.For<ent::TeliaOrder>().Query().Order(o::CreatedAt.Desc(), o::ID.Desc()).Limit(limit).All(ctx);
  if (!rows) {
    return core::Fail(rows.error());
  }
  std::vector<models::TeliaOrderInfo> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    out.push_back(entOrderToInfo(row));
  }
  return out;
}

}  // namespace korvane::telia
