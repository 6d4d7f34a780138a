// The background Ability exchange of a queued refresh: the request for the
// address's own B side, a second request when Telia's answer names another node
// of the address ("homing"), the sellable-quote round towards the nearest presence
// station, and the callback that reports the outcome.
//
// Every wait counts from the moment the exchange runs, not from when it was
// queued, and every step ends with the executor's context: a refresh cancelled at
// shutdown posts nothing.
#include <utility>

#include "internal/backend/telia/ability_quote_store.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/handlers/availability_handler.hpp"

namespace korvane::handlers {

AbilityAwait AvailabilityHandler::callAndAwait(const core::Context& ctx, const telia::TWFAbilityRequest& req,
                                               std::string_view ref) {
  AbilityAwait out;
  core::Context call_ctx = ctx.WithTimeout(kAbilityCallTimeout);
  auto resp = teliaClient_->GetTWFAvailability(call_ctx, req);
  if (!resp) {
    out.error = std::move(resp.error());
    return out;
  }
  out.reference = !resp->Reference.empty() ? resp->Reference : resp->SupplierQuoteID;
  core::Context store_ctx = ctx;

  if (resp->IsPending) {
    if (abilityQuoteStore_ != nullptr && !resp->Reference.empty()) {
      if (auto st = abilityQuoteStore_->CreatePendingQuote(store_ctx, resp->Reference, ref, req); !st) {
        logging::WithField("error", st.error()).Warn("processAsyncRefresh: persist pending quote failed (continuing)");
      }
    }
    // Nothing could ever announce an answer without a reference to announce it
    // under; waiting the full time-out would only delay the callback.
    if (resp->Reference.empty() || quoteWaiter_ == nullptr) {
      out.timed_out = true;
      return out;
    }
    // Registered before the stored quote is read once more, so an answer that
    // arrives in between is kept for the wait instead of being missed.
    auto wait = quoteWaiter_->RegisterReference(resp->Reference);
    bool answered = false;
    if (abilityQuoteStore_ != nullptr) {
      auto stored = abilityQuoteStore_->GetByReference(store_ctx, resp->Reference);
      answered = stored && stored->Status != telia::kQuoteStatusPending;
    }
    if (!answered) {
      const core::Context wait_ctx = ctx.WithTimeout(refreshTimeout_);
      if (!wait->Wait(wait_ctx)) {
        out.timed_out = true;
        return out;
      }
    }
  } else if (abilityQuoteStore_ != nullptr && !out.reference.empty()) {
    // A final answer is stored as a complete quote, as one completed by the webhook
    // would be: it is then read back below and reused by later requests.
    if (auto st = abilityQuoteStore_->CreatePendingQuote(store_ctx, out.reference, ref, req); !st) {
      logging::WithField("error", st.error()).Warn("processAsyncRefresh: persist final quote failed (continuing)");
    }
    if (auto st = abilityQuoteStore_->UpdateFromWebhook(store_ctx, out.reference, *resp); !st) {
      out.error = core::Wrap(std::move(st.error()), "store final answer");
      return out;
    }
  }

  if (abilityQuoteStore_ == nullptr || out.reference.empty()) {
    return out;
  }
  auto quote = abilityQuoteStore_->GetByReference(store_ctx, out.reference);
  if (!quote) {
    out.error = std::move(quote.error());
    return out;
  }
  out.quote = std::move(*quote);
  return out;
}

std::string AvailabilityHandler::homingBSideToTry(const core::Context& ctx, std::string_view reference,
                                                  std::string_view used) {
  if (abilityQuoteStore_ == nullptr || reference.empty()) {
    return {};
  }
  core::Context c = ctx;
  auto full = abilityQuoteStore_->GetFullResponseByReference(c, reference);
  if (!full || !*full || !(*full)->BSideDetails) {
    return {};
  }
  for (const telia::TWFAcceptedNode& node : (*full)->BSideDetails->AcceptedNodes) {
    if (node.Belonging == "Y" && !node.Node.empty()) {
      return node.Node == used ? std::string() : node.Node;
    }
  }
  return {};
}

std::optional<FiberAvailabilityCallback> AvailabilityHandler::runAsyncRefresh(const core::Context& ctx,
                                                                              const AvailabilityQuery& q,
                                                                              const ProviderResult& copy) {
  core::Context c = ctx;
  telia::TWFAbilityRequest req = buildAbilityRequest(c, copy.Zone, q);
  const std::string home = req.BSideNode;

  AbilityAwait first = callAndAwait(ctx, req, q.Ref);
  if (ctx.Done()) {
    return std::nullopt;
  }
  if (first.error) {
    return buildFailurePayload(q.Ref, std::string(kTeliaCallFailedPrefix) + first.error->Message(), copy);
  }
  if (first.timed_out) {
    return buildTimeoutPayload(q.Ref, first.reference, copy);
  }
  std::optional<models::TeliaAbilityQuoteInfo> quote = std::move(first.quote);
  std::string reference = std::move(first.reference);

  // Homing: an available but unpriced answer that names another node of the
  // address is asked again for that node. Its failure keeps the first answer.
  if (quote && quote->IsAvailable && !quote->TotalNRC && !quote->TotalMRC) {
    if (std::string homing = homingBSideToTry(ctx, reference, home); !homing.empty()) {
      req.BSideNode = std::move(homing);
      AbilityAwait again = callAndAwait(ctx, req, q.Ref);
      if (ctx.Done()) {
        return std::nullopt;
      }
      if (!again.error && !again.timed_out && again.quote) {
        quote = std::move(again.quote);
        reference = std::move(again.reference);
      }
    }
  }

  if (abilityQuoteStore_ == nullptr || reference.empty()) {
    return buildConfirmedPayload(q.Ref, reference, std::nullopt, std::nullopt, std::nullopt, copy);
  }
  if (!quote) {
    return buildFailurePayload(q.Ref, kQuoteNotRetrievable, copy);
  }

  const Quote local = QuoteFromInfo(req.BSideNode, *quote);
  Quote same_as_local = local;
  same_as_local.IsSameAsLocal = true;
  std::optional<Quote> sellable;
  std::string extra_note;
  const std::string nearest = nearestColocatedFromHome(req.BSideNode);
  if (nearest.empty() || nearest == req.BSideNode) {
    sellable = same_as_local;
  } else {
    const std::string before = req.BSideNode;
    req.BSideNode = nearest;
    AbilityAwait round = callAndAwait(ctx, req, q.Ref);
    if (ctx.Done()) {
      return std::nullopt;
    }
    if (round.error) {
      logging::WithFields({{"nearest", nearest}, {"home", before}, {"error", round.error->Message()}})
          .Warn("sellable-quote round failed; degrading to local");
      sellable = same_as_local;
      extra_note = std::string(kSellableFailedPrefix) + round.error->Message();
    } else if (round.timed_out || !round.quote) {
      logging::WithFields({{"nearest", nearest}, {"home", before}})
          .Warn("sellable-quote round produced no priced final; degrading to local");
      sellable = same_as_local;
      extra_note = std::string(kSellableNoDataNote);
    } else {
      sellable = QuoteFromInfo(nearest, *round.quote);
      quote = std::move(round.quote);
      reference = std::move(round.reference);
    }
  }
  FiberAvailabilityCallback payload = buildConfirmedPayload(q.Ref, reference, quote, local, sellable, copy);
  if (!extra_note.empty()) {
    payload.DataQualityNotes.push_back(std::move(extra_note));
  }
  return payload;
}

void AvailabilityHandler::processAsyncRefresh(const core::Context& ctx, const std::string& callback_url,
                                              const AvailabilityQuery& q, const ProviderResult& copy) {
  std::optional<FiberAvailabilityCallback> payload = runAsyncRefresh(ctx, q, copy);
  if (!payload || ctx.Done()) {
    return;
  }
  poster_->postCallback(ctx, callback_url, q.Ref, *payload);
}

}  // namespace korvane::handlers
