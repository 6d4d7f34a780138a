// The client's order operations: place an order for a priced quote, ask for an
// order's status, cancel an order. Arguments are checked before anything is built
// or any token is fetched; the synchronous replies go through the general order
// reply parser.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/delivery_date.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/backend/telia/order_documents.hpp"
#include "internal/backend/telia/order_response.hpp"
#include "internal/backend/telia/request_checks.hpp"
#include "internal/backend/telia/xml_text.hpp"

namespace korvane::telia {

core::Result<TWFOrderResponse> Client::PlaceOrder(core::Context& ctx, const TWFOrderRequest& req) {
  // One instant serves both the check and the document, so a default delivery date is worked out
  // from the same moment the request was checked against.
  const ZonedInstant now = nowLocal();
  if (auto st = checkOrderRequest(req, now); !st) {
    return std::unexpected(std::move(st).error());
  }
  // The body is built first, then wrapped with a header that names the transaction. Building
  // cannot fail, so the check above is the last point where a bad request is turned away.
  const std::string document = buildOrderEnvelope(buildOrderRequestBody(req, buyerDefaults(), now), kOrderTransaction,
                                                  headerSettings(), newBusinessStamp(headerSettings().ActorName));
  auto body = doSOAPRequestWithBase(ctx, baseURL(), kServicePath, kServiceSOAPAction, document);
  if (!body) {
    return std::unexpected(std::move(body).error());
  }
  // The reply may be any of the three order documents, so the general parser picks the kind.
  // Errors in the reply come back as a failed result, although the order may already have reached
  // Telia.
  return parseOrderResponse(*body);
}

core::Result<TWFOrderResponse> Client::GetOrderStatus(core::Context& ctx, std::string_view supplier_order_id) {
  // The empty case has its own test because the id is the only thing that tells Telia which order
  // is meant.
  if (supplier_order_id.empty()) {
    return core::Fail(validationError("supplierOrderID is required"));
  }
  if (auto st = checkXMLText("supplierOrderID", supplier_order_id); !st) {
    return std::unexpected(std::move(st).error());
  }
  const std::string document =
      buildOrderEnvelope(buildStatusRequestBody(supplier_order_id, buyerDefaults()), kStatusRequestTransaction,
                         headerSettings(), newBusinessStamp(headerSettings().ActorName));
  auto body = doSOAPRequestWithBase(ctx, baseURL(), kServicePath, kServiceSOAPAction, document);
  if (!body) {
    return std::unexpected(std::move(body).error());
  }
  return parseOrderResponse(*body);
}

core::Status Client::CancelTWFOrder(core::Context& ctx, std::string_view supplier_order_id,
                                    std::string_view buyer_order_id, std::string_view reason) {
  if (supplier_order_id.empty()) {
    return core::Fail(validationError("supplierOrderID is required"));
  }
  // Only the supplier id is required; the other two may be empty, and the document builder deals
  // with that. The explicit std::pair on the first entry gives the list its element type, which
  // the bare braces after it rely on.
  for (const auto& [field, value] :
       {std::pair{"supplierOrderID", supplier_order_id}, {"buyerOrderID", buyer_order_id}, {"reason", reason}}) {
    if (auto st = checkXMLText(field, value); !st) {
      return st;
    }
  }
  const std::string document =
      buildOrderEnvelope(buildCancellationBody(supplier_order_id, buyer_order_id, reason, buyerDefaults()),
                         kCancellationTransaction, headerSettings(), newBusinessStamp(headerSettings().ActorName));
  // Telia's answer to a cancellation is not examined: reaching it is success.
  auto body = doSOAPRequestWithBase(ctx, baseURL(), kServicePath, kServiceSOAPAction, document);
  // Only a failed exchange is reported. The returned body is dropped, so a caller who needs the
  // resulting state has to ask with GetOrderStatus.
  if (!body) {
    return std::unexpected(std::move(body).error());
  }
  return {};
}

core::Result<TWFOrderResponse> Client::PlaceOrderFromQuote(core::Context& ctx, const TWFAbilityResponse* quote,
                                                           std::string_view buyer_order_id,
                                                           std::string_view invoice_group,
                                                           std::string_view customer_reference) {
  if (quote == nullptr) {
    return core::Fail(validationError("quote is required"));
  }
  if (quote->SupplierQuoteID.empty()) {
    return core::Fail(validationError("quote must have SupplierQuoteID"));
  }
  // Fields not set here keep their empty defaults: the party name and contact then come from the
  // client's settings, and the delivery date is worked out by the document builder. An empty
  // buyer_order_id likewise leads to a generated one.
  TWFOrderRequest req;
  req.QuoteID = quote->SupplierQuoteID;
  req.BuyerPartyID = quote->BuyerPartyID;
  req.BusinessAgreementRef = quote->BusinessAgreementRef;
  req.BuyerOrderID = std::string(buyer_order_id);
  req.InvoiceGroup = std::string(invoice_group);
  req.CustomerReference = std::string(customer_reference);
  // Contacts are copied only when the quote has that side. With no trunk id set here, B-side
  // contacts alone decide whether the order carries a B side.
  if (quote->ASideDetails) {
    req.ASideContacts = quote->ASideDetails->Contacts;
  }
  if (quote->BSideDetails) {
    req.BSideContacts = quote->BSideDetails->Contacts;
  }
  // The assembled request takes the same path as a caller's own, so PlaceOrder's checks also cover
  // the values copied from the quote.
  return PlaceOrder(ctx, req);
}

}  // namespace korvane::telia
