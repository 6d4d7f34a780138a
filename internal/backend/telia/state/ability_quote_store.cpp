// The Ability quote store over the entity layer.

#include "internal/backend/telia/state/ability_quote_store.hpp"

#include <string>
#include <utility>

#include "internal/backend/telia/response_json.hpp"
#include "internal/ent/errors.hpp"
#include "internal/ent/telia_entities.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::telia {

namespace q = ent::teliaabilityquote;

namespace {

// The entity's name in validation errors.
constexpr std::string_view kQuoteEntity = "TeliaAbilityQuote";

// A pending answer is written over the row it read; this many readings before a
// row that keeps changing is given up (the webhook then asks for the answer again).
constexpr int kPendingWriteAttempts = 3;

// The stored answer text (FullResponse) and the row's ID are not carried over. A caller that needs
// the whole answer asks GetFullResponseByReference for it.
models::TeliaAbilityQuoteInfo entQuoteToInfo(const ent::TeliaAbilityQuote& row) {
  models::TeliaAbilityQuoteInfo info;
  info.Reference = row.Reference;
  info.BuyerReference = row.BuyerReference;
  info.Status = row.Status;
  info.Street = row.Street;
  info.Number = row.Number;
  info.City = row.City;
  info.PointID = row.PointID;
  info.BusinessAgreement = row.BusinessAgreement;
  info.SelectedOffer = row.SelectedOffer;
  info.ServicePackage = row.ServicePackage;
  info.BSideNode = row.BsideNode;
  info.SupplierQuoteID = row.SupplierQuoteID;
  info.InstanceID = row.InstanceID;
  info.IsAvailable = row.IsAvailable;
  info.TotalNRC = row.TotalNrc;
  info.TotalMRC = row.TotalMrc;
  info.DeliveryDays = row.DeliveryDays;
  info.RequestedAt = row.RequestedAt;
  info.RespondedAt = row.RespondedAt;
  info.CreatedAt = row.CreatedAt;
  info.UpdatedAt = row.UpdatedAt;
  return info;
}

// Keeps the order of the rows, so the ordering FindByAddress asks of the query reaches its caller.
std::vector<models::TeliaAbilityQuoteInfo> entQuotesToInfos(const std::vector<ent::TeliaAbilityQuote>& rows) {
  std::vector<models::TeliaAbilityQuoteInfo> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    out.push_back(entQuoteToInfo(row));
  }
  return out;
}

}  // namespace

// Both tests run before anything is written, street first, so a request lacking both is reported
// for its street. Only an empty text is refused: nothing is trimmed, and a single space passes.
core::Status AbilityQuoteStore::CreatePendingQuote(core::Context& ctx, std::string_view reference,
                                                   std::string_view buyer_reference, const TWFAbilityRequest& request) {
  // A quote asked for directly names its address; only the refresh records one
  // without (CreateRefreshQuote).
  if (request.ASideAddress.Street.empty()) {
    return core::Fail(ent::ValidationError(kQuoteEntity, "street", ent::kTooShort));
  }
  if (request.ASideAddress.City.empty()) {
    return core::Fail(ent::ValidationError(kQuoteEntity, "city", ent::kTooShort));
  }
  return create(ctx, reference, buyer_reference, request);
}

core::Status AbilityQuoteStore::CreateRefreshQuote(core::Context& ctx, std::string_view reference,
                                                   std::string_view buyer_reference, const TWFAbilityRequest& request) {
  return create(ctx, reference, buyer_reference, request);
}

core::Status AbilityQuoteStore::create(core::Context& ctx, std::string_view reference, std::string_view buyer_reference,
                                       const TWFAbilityRequest& request) {
  // One reading of the clock serves all three times, so a new row starts with RequestedAt,
  // CreatedAt and UpdatedAt equal. UpdatedAt is also what a pending answer later compares to see
  // whether the row has changed.
  const core::TimePoint now = clock_();
  // From here on the builder hides the member function of the same name.
  auto create = client_.For<ent::TeliaAbilityQuote>().Create();
  create.Set(q::Reference, std::string(reference))
      .Set(q::Status, std::string(kQuoteStatusPending))
      .Set(q::Street, request.ASideAddress.Street)
      .Set(q::City, request.ASideAddress.City)
      .Set(q::BusinessAgreement, request.BusinessAgreementRef)
      .Set(q::SelectedOffer, request.SelectedOffer)
      .Set(q::ServicePackage, request.ServicePackage)
      .Set(q::RequestedAt, now)
      .Set(q::CreatedAt, now)
      .Set(q::UpdatedAt, now);
  // The four optional values are set one by one, unlike street, city and the agreement texts,
  // which are written even when empty. A request with Number "12" and no PointID sets the number
  // and leaves the point id column to its default.
  if (!buyer_reference.empty()) {
    create.Set(q::BuyerReference, std::string(buyer_reference));
  }
  if (!request.ASideAddress.Number.empty()) {
    create.Set(q::Number, request.ASideAddress.Number);
  }
  if (!request.ASideAddress.PointID.empty()) {
    create.Set(q::PointID, request.ASideAddress.PointID);
  }
  if (!request.BSideNode.empty()) {
    create.Set(q::BsideNode, request.BSideNode);
  }
  return create.Exec(ctx);
}

core::Status AbilityQuoteStore::UpdateFromWebhook(core::Context& ctx, std::string_view reference,
                                                  const TWFAbilityResponse& answer) {
  // An answer that is not pending is written without reading the row first, so it may replace
  // whatever is stored, an earlier priced answer included. The row count is dropped, which is why
  // an unknown reference ends in success.
  if (!answer.IsPending) {
    auto changed = writeAnswer(ctx, reference, answer, std::nullopt);
    if (!changed) {
      return core::Fail(changed.error());
    }
    return {};
  }
  // A pending answer that comes after the priced one (a late or redelivered
  // acknowledgement) must not replace it. The answer is written only over the
  // stored row as it was read; a row changed in between is read again.
  for (int attempt = 0; attempt < kPendingWriteAttempts; ++attempt) {
    // Reads only what the decision needs: the stored answer, to see whether it may be replaced,
    // and UpdatedAt, to recognise the same row when writing.
    auto rows = client_.For<ent::TeliaAbilityQuote>()
                    .Query()
                    .Where(q::Reference.EQ(std::string(reference)))
                    .Select(q::FullResponse, q::UpdatedAt)
                    .All(ctx);
    if (!rows) {
      return core::Fail(rows.error());
    }
    // An unknown reference has to be settled here. Further down, zero changed rows is taken to
    // mean that the row changed in between, and the loop would run out and fail.
    if (rows->empty()) {
      return {};
    }
    const ent::TeliaAbilityQuote& stored = rows->front();
    // A row without an answer has nothing to protect and goes straight to the write.
    if (!stored.FullResponse.empty()) {
      // An answer that no longer decodes tells nothing, and is replaced.
      if (auto previous = FromJSON<TWFAbilityResponse>(stored.FullResponse.text); previous && !previous->IsPending) {
        logging::WithField("reference", std::string(reference))
            .WithField("supplier_quote_id", previous->SupplierQuoteID)
            .Warn("Telia Ability pending answer after a priced one: the priced answer is kept");
        // Success ends the matter: trying again would find the same priced answer and keep it
        // again.
        return {};
      }
    }
    // Example: the row is read with UpdatedAt 10:00:00 and a priced answer is written at 10:00:01.
    // This write then matches no row, and the next attempt reads the priced answer and keeps it.
    // It works only as long as whoever changes the row also moves UpdatedAt.
    auto changed = writeAnswer(ctx, reference, answer, stored.UpdatedAt);
    if (!changed) {
      return core::Fail(changed.error());
    }
    if (*changed > 0) {
      return {};
    }
  }
  // Reached when every attempt found the row changed; nothing of the pending answer has been
  // stored then. The attempts follow each other without a pause.
  return core::Fail(core::Error("quote changed while a pending answer was written"));
}

// The condition on UpdatedAt travels with the update itself instead of being tested beforehand, so
// no other writer can slip in between test and write.
core::Result<std::int64_t> AbilityQuoteStore::writeAnswer(core::Context& ctx, std::string_view reference,
                                                          const TWFAbilityResponse& answer,
                                                          std::optional<core::TimePoint> stored_updated_at) {
  const core::TimePoint now = clock_();
  auto update = client_.For<ent::TeliaAbilityQuote>().Update();
  // These fields are overwritten by each answer, so a repeated one also moves RespondedAt. The
  // stored JSON is what UpdateFromWebhook decodes to tell a priced answer from a pending one, so
  // it must keep IsPending.
  update.Where(q::Reference.EQ(std::string(reference)))
      .Set(q::Status, std::string(kQuoteStatusComplete))
      .Set(q::IsAvailable, answer.IsAvailable)
      .Set(q::RespondedAt, now)
      .Set(q::UpdatedAt, now)
      .Set(q::FullResponse, models::RawJSON{ToJSON(answer)});
  // Narrows the update further: reference and time must both match. Without a time, the reference
  // alone decides.
  if (stored_updated_at) {
    update.Where(q::UpdatedAt.EQ(*stored_updated_at));
  }
  // An answer without the id leaves the one stored by an earlier answer.
  if (!answer.SupplierQuoteID.empty()) {
    update.Set(q::SupplierQuoteID, answer.SupplierQuoteID);
  }
  if (!answer.InstanceID.empty()) {
    update.Set(q::InstanceID, answer.InstanceID);
  }
  // A zero charge is how the answer says "none given": the stored value stays.
  if (answer.TotalNRC != 0) {
    // With 5000 stored and 0 in the answer, the column stays 5000 while the stored JSON says 0, so
    // the two can differ. FindLatestPricedByAddressCI goes by the column.
    update.Set(q::TotalNrc, answer.TotalNRC);
  }
  if (answer.TotalMRC != 0) {
    update.Set(q::TotalMrc, answer.TotalMRC);
  }
  if (answer.DeliveryDays != 0) {
    update.Set(q::DeliveryDays, answer.DeliveryDays);
  }
  return update.Save(ctx);
}

core::Result<models::TeliaAbilityQuoteInfo> AbilityQuoteStore::GetByReference(core::Context& ctx,
                                                                              std::string_view reference) {
  // A missing row is an error here, whereas the other lookups in this store answer it with an
  // empty result.
  auto row = client_.For<ent::TeliaAbilityQuote>().Query().Where(q::Reference.EQ(std::string(reference))).Only(ctx);
  if (!row) {
    return core::Fail(row.error());
  }
  return entQuoteToInfo(*row);
}

core::Result<std::optional<TWFAbilityResponse>> AbilityQuoteStore::GetFullResponseByReference(
    core::Context& ctx, std::string_view reference) {
  // Asks for a list, so that an unknown reference comes back as no rows and not as an error.
  auto row = client_.For<ent::TeliaAbilityQuote>()
                 .Query()
                 .Where(q::Reference.EQ(std::string(reference)))
                 .Select(q::FullResponse)
                 .All(ctx);
  if (!row) {
    return core::Fail(row.error());
  }
  // The test for no rows must come first, since front() on an empty list is undefined.
  if (row->empty() || row->front().FullResponse.empty()) {
    return std::optional<TWFAbilityResponse>();
  }
  // Text that does not decode is an error for the reader, although UpdateFromWebhook passes over
  // it and writes a new answer.
  auto answer = FromJSON<TWFAbilityResponse>(row->front().FullResponse.text);
  if (!answer) {
    return core::Fail(answer.error());
  }
  return std::optional<TWFAbilityResponse>(std::move(*answer));
}

core::Result<std::optional<models::TeliaAbilityQuoteInfo>> AbilityQuoteStore::FindLatestPricedByAddressCI(
    core::Context& ctx, std::string_view street, std::string_view number, std::string_view city) {
  // A quote recorded without a street or city (a refresh of a point, or of an
  // address known by its postal code) belongs to no address.
  if (street.empty() || city.empty()) {
    return std::optional<models::TeliaAbilityQuoteInfo>();
  }
  auto query = client_.For<ent::TeliaAbilityQuote>().Query();
  // All four conditions must hold. "storgatan" finds "Storgatan", but a stray space on either side
  // prevents the match, as nothing is trimmed.
  query.Where(q::Street.EqualFold(std::string(street)), q::City.EqualFold(std::string(city)),
              q::Status.EQ(std::string(kQuoteStatusComplete)), q::TotalNrc.NotNull());
  // Without a number the whole street counts: quotes for Storgatan 1 and Storgatan 5 in the same
  // city compete, and the one updated last wins.
  if (!number.empty()) {
    query.Where(q::Number.EqualFold(std::string(number)));
  }
  // The ID settles equal times, so the same rows give the same choice. Since each written answer
  // moves UpdatedAt, a redelivered one can bring an older quote to the front.
  auto row = query.Order(q::UpdatedAt.Desc(), q::ID.Desc()).First(ctx);
  if (!row) {
    // Only "not found" becomes an empty result; any other error reaches the caller.
    if (ent::IsNotFound(row.error())) {
      return std::optional<models::TeliaAbilityQuoteInfo>();
    }
    return core::Fail(row.error());
  }
  return std::optional<models::TeliaAbilityQuoteInfo>(entQuoteToInfo(*row));
}

core::Result<std::vector<models::TeliaAbilityQuoteInfo>> AbilityQuoteStore::FindByAddress(core::Context& ctx,
                                                                                          std::string_view street,
                                                                                          std::string_view number,
                                                                                          std::string_view city) {
  // Without this, two empty texts would match the refresh quotes, which are stored with an empty
  // street and city.
  if (street.empty() || city.empty()) {
    return std::vector<models::TeliaAbilityQuoteInfo>();
  }
  auto query = client_.For<ent::TeliaAbilityQuote>().Query();
  // There is no condition on TotalNrc here, so complete quotes without a charge are returned too.
  query.Where(q::Street.EQ(std::string(street)), q::City.EQ(std::string(city)),
              q::Status.EQ(std::string(kQuoteStatusComplete)));
  if (!number.empty()) {
    query.Where(q::Number.EQ(std::string(number)));
  }
  // Sorted by the time of the request, so a late answer does not move a quote up. The limit
  // applies after the sorting and keeps the newest.
  auto rows = query.Order(q::RequestedAt.Desc(), q::ID.Desc()).Limit(kFindByAddressLimit).All(ctx);
  if (!rows) {
    return core::Fail(rows.error());
  }
  return entQuotesToInfos(*rows);
}

}  // namespace korvane::telia
