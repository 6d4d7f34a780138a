// The background Ability exchange of a queued refresh: the request for the
// address's own B side, a second request when Telia's answer names another node
// of the address ("homing"), the sellable-quote round towards the nearest presence
// station, and the callback that reports the outcome.
//
// Every wait counts from the moment the exchange runs, not from when it was
// queued, and every step ends with the executor's context: a refresh cancelled at
// shutdown posts nothing.
#include <utility>

#include "internal/backend/telia/state/ability_quote_store.hpp"
#include "internal/logging/logging.hpp"
#include "internal/server/handlers/availability/availability_handler.hpp"

namespace korvane::handlers {

namespace {

// The quote a final answer makes when the store could not keep it: what the stored
// row would have held, so that the callback reads the same either way.
models::TeliaAbilityQuoteInfo quoteInHand(std::string_view reference, std::string_view buyer_reference,
                                          const telia::TWFAbilityRequest& req, const telia::TWFAbilityResponse& answer,
                                          core::TimePoint now) {
  models::TeliaAbilityQuoteInfo q;
  q.Reference = std::string(reference);
  q.BuyerReference = std::string(buyer_reference);
  q.Status = std::string(telia::kQuoteStatusComplete);
  q.Street = req.ASideAddress.Street;
  q.Number = req.ASideAddress.Number;
  q.City = req.ASideAddress.City;
  q.PointID = req.ASideAddress.PointID;
  q.BusinessAgreement = req.BusinessAgreementRef;
  q.SelectedOffer = req.SelectedOffer;
  q.ServicePackage = req.ServicePackage;
  q.BSideNode = req.BSideNode;
  q.SupplierQuoteID = answer.SupplierQuoteID;
  q.InstanceID = answer.InstanceID;
  q.IsAvailable = answer.IsAvailable;
  // As the store keeps them: a zero is "not given".
  if (answer.TotalNRC != 0) {
    q.TotalNRC = answer.TotalNRC;
  }
  if (answer.TotalMRC != 0) {
    q.TotalMRC = answer.TotalMRC;
  }
  if (answer.DeliveryDays != 0) {
    q.DeliveryDays = answer.DeliveryDays;
  }
  q.RequestedAt = now;
  q.RespondedAt = now;
  q.CreatedAt = now;
  q.UpdatedAt = now;
  return q;
}

}  // namespace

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

  if (resp->IsPending) {
    if (!awaitPendingAnswer(ctx, req, ref, *resp)) {
      out.timed_out = true;
      return out;
    }
  } else if (abilityQuoteStore_ != nullptr && !out.reference.empty()) {
    keepFinalAnswer(ctx, req, ref, std::move(*resp), out);
    return out;
  }

  if (abilityQuoteStore_ == nullptr || out.reference.empty()) {
    return out;
  }
  core::Context store_ctx = ctx;
  auto quote = abilityQuoteStore_->GetByReference(store_ctx, out.reference);
  if (!quote) {
    out.error = std::move(quote.error());
    return out;
  }
  out.quote = std::move(*quote);
  return out;
}

bool AvailabilityHandler::awaitPendingAnswer(const core::Context& ctx, const telia::TWFAbilityRequest& req,
                                             std::string_view ref, const telia::TWFAbilityResponse& resp) {
  core::Context store_ctx = ctx;
  // Recorded with whatever address the query has (a point has none), so that the
  // webhook finds the quote by its reference and the answer wakes the wait.
  if (abilityQuoteStore_ != nullptr && !resp.Reference.empty()) {
    if (auto st = abilityQuoteStore_->CreateRefreshQuote(store_ctx, resp.Reference, ref, req); !st) {
      logging::WithField("error", st.error()).Warn("processAsyncRefresh: persist pending quote failed (continuing)");
    }
  }
  // Nothing could ever announce an answer without a reference to announce it
  // under; waiting the full time-out would only delay the callback.
  if (resp.Reference.empty() || quoteWaiter_ == nullptr) {
    return false;
  }
  // Registered before the stored quote is read once more, so an answer that
  // arrives in between is kept for the wait instead of being missed.
  auto wait = quoteWaiter_->RegisterReference(resp.Reference);
  if (abilityQuoteStore_ != nullptr) {
    auto stored = abilityQuoteStore_->GetByReference(store_ctx, resp.Reference);
    if (stored && stored->Status != telia::kQuoteStatusPending) {
      return true;
    }
  }
  const core::Context wait_ctx = ctx.WithTimeout(refreshTimeout_);
  return wait->Wait(wait_ctx).has_value();
}

void AvailabilityHandler::keepFinalAnswer(const core::Context& ctx, const telia::TWFAbilityRequest& req,
                                          std::string_view ref, telia::TWFAbilityResponse&& resp, AbilityAwait& out) {
  core::Context store_ctx = ctx;
  // A final answer is stored as a complete quote, as one completed by the webhook
  // would be: it is then read back below and reused by later requests. The answer
  // is in hand, so a store that cannot keep it costs the caller nothing.
  if (auto st = abilityQuoteStore_->CreateRefreshQuote(store_ctx, out.reference, ref, req); !st) {
    // A quote of this reference stored earlier is completed all the same.
    logging::WithField("error", st.error()).Warn("processAsyncRefresh: persist final quote failed (continuing)");
  }
  core::Result<models::TeliaAbilityQuoteInfo> quote = core::Fail(core::Error("not stored"));
  if (auto stored = abilityQuoteStore_->UpdateFromWebhook(store_ctx, out.reference, resp); stored) {
    quote = abilityQuoteStore_->GetByReference(store_ctx, out.reference);
  } else {
    quote = core::Fail(std::move(stored.error()));
  }
  if (!quote) {
    logging::WithFields({{"reference", out.reference}, {"error", quote.error().Message()}})
        .Error("processAsyncRefresh: final answer not stored; answering from the answer in hand");
    out.quote = quoteInHand(out.reference, ref, req, resp, now());
    out.unstored = std::move(resp);
    return;
  }
  out.quote = std::move(*quote);
}

std::string AvailabilityHandler::homingBSideToTry(const core::Context& ctx, const AbilityAwait& exchange,
                                                  std::string_view used) {
  if (abilityQuoteStore_ == nullptr || exchange.reference.empty()) {
    return {};
  }
  std::optional<telia::TWFAbilityResponse> answer = exchange.unstored;
  if (!answer) {
    core::Context c = ctx;
    auto full = abilityQuoteStore_->GetFullResponseByReference(c, exchange.reference);
    if (!full || !*full) {
      return {};
    }
    answer = std::move(**full);
  }
  if (!answer->BSideDetails) {
    return {};
  }
  for (const telia::TWFAcceptedNode& node : answer->BSideDetails->AcceptedNodes) {
    if (node.Belonging == "Y" && !node.Node.empty()) {
      return node.Node == used ? std::string() : node.Node;
    }
  }
  return {};
}

bool AvailabilityHandler::askAgainAtHoming(const core::Context& ctx, telia::TWFAbilityRequest& req,
                                           std::string_view ref, AbilityAwait& kept) {
  std::string homing;
  if (kept.quote && kept.quote->IsAvailable && !kept.quote->TotalNRC && !kept.quote->TotalMRC) {
    homing = homingBSideToTry(ctx, kept, req.BSideNode);
  }
  if (homing.empty()) {
    return true;
  }
  req.BSideNode = std::move(homing);
  AbilityAwait again = callAndAwait(ctx, req, ref);
  if (ctx.Done()) {
    return false;
  }
  if (!again.error && !again.timed_out && again.quote) {
    kept.quote = std::move(again.quote);
    kept.reference = std::move(again.reference);
  }
  return true;
}

std::optional<SellableRound> AvailabilityHandler::sellableRound(const core::Context& ctx, telia::TWFAbilityRequest& req,
                                                                std::string_view ref, const Quote& local,
                                                                AbilityAwait& kept) {
  Quote same_as_local = local;
  same_as_local.IsSameAsLocal = true;
  const std::string nearest = nearestColocatedFromHome(req.BSideNode);
  if (nearest.empty() || nearest == req.BSideNode) {
    return SellableRound{.quote = same_as_local};
  }
  const std::string before = req.BSideNode;
  req.BSideNode = nearest;
  AbilityAwait round = callAndAwait(ctx, req, ref);
  if (ctx.Done()) {
    return std::nullopt;
  }
  if (round.error) {
    logging::WithFields({{"nearest", nearest}, {"home", before}, {"error", round.error->Message()}})
        .Warn("sellable-quote round failed; degrading to local");
    return SellableRound{.quote = same_as_local, .note = std::string(kSellableFailedPrefix) + round.error->Message()};
  }
  if (round.timed_out || !round.quote) {
    logging::WithFields({{"nearest", nearest}, {"home", before}})
        .Warn("sellable-quote round produced no priced final; degrading to local");
    return SellableRound{.quote = same_as_local, .note = std::string(kSellableNoDataNote)};
  }
  SellableRound out{.quote = QuoteFromInfo(nearest, *round.quote)};
  kept.quote = std::move(round.quote);
  kept.reference = std::move(round.reference);
  return out;
}

std::optional<FiberAvailabilityCallback> AvailabilityHandler::runAsyncRefresh(const core::Context& ctx,
                                                                              const AvailabilityQuery& q,
                                                                              const ProviderResult& copy) {
  core::Context c = ctx;
  telia::TWFAbilityRequest req = buildAbilityRequest(c, copy.Zone, q);

  AbilityAwait kept = callAndAwait(ctx, req, q.Ref);
  if (ctx.Done()) {
    return std::nullopt;
  }
  if (kept.error) {
    return buildFailurePayload(q.Ref, std::string(kTeliaCallFailedPrefix) + kept.error->Message(), copy);
  }
  if (kept.timed_out) {
    return buildTimeoutPayload(q.Ref, kept.reference, copy);
  }
  // Homing: an available but unpriced answer that names another node of the
  // address is asked again for that node. Its failure keeps the first answer.
  if (!askAgainAtHoming(ctx, req, q.Ref, kept)) {
    return std::nullopt;
  }

  if (abilityQuoteStore_ == nullptr || kept.reference.empty()) {
    return buildConfirmedPayload(q.Ref, kept.reference, std::nullopt, std::nullopt, std::nullopt, copy);
  }
  if (!kept.quote) {
    return buildFailurePayload(q.Ref, kQuoteNotRetrievable, copy);
  }

  const Quote local = QuoteFromInfo(req.BSideNode, *kept.quote);
  std::optional<SellableRound> sellable = sellableRound(ctx, req, q.Ref, local, kept);
  if (!sellable) {
    return std::nullopt;
  }
  FiberAvailabilityCallback payload =
      buildConfirmedPayload(q.Ref, kept.reference, kept.quote, local, sellable->quote, copy);
  if (!sellable->note.empty()) {
    payload.DataQualityNotes.push_back(std::move(sellable->note));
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
