#include "internal/server/handlers/availability/availability_callback.hpp"

namespace korvane::handlers {
namespace {

void optionalNumber(core::JSONWriter& w, std::string_view key, const std::optional<double>& v) {
  if (v) {
    w.Field(key, *v);
  }
}

template <typename T>
void callbackObjectIfSet(core::JSONWriter& w, std::string_view key, const std::optional<T>& v) {
  if (v) {
    w.Key(key);
    WriteJSON(w, *v);
  }
}

FiberAvailabilityCallback base(std::string_view ref, std::string_view confidence, const ProviderResult& result) {
  FiberAvailabilityCallback p;
  p.Ref = std::string(ref);
  p.Confidence = std::string(confidence);
  p.Zone = result.Zone;
  p.Transport = result.Transport;
  p.NTP = result.NTP;
  return p;
}

}  // namespace

void WriteJSON(core::JSONWriter& w, const Quote& v) {
  w.BeginObject().Field("bside_node", v.BSideNode);
  optionalNumber(w, "total_nrc", v.TotalNRC);
  optionalNumber(w, "total_mrc", v.TotalMRC);
  if (v.DeliveryDays != 0) {
    w.Field("delivery_days", v.DeliveryDays);
  }
  if (!v.InstanceID.empty()) {
    w.Field("instance_id", v.InstanceID);
  }
  if (v.IsSameAsLocal) {
    w.Field("is_same_as_local", true);
  }
  w.EndObject();
}

void WriteJSON(core::JSONWriter& w, const FiberAvailabilityCallback& v) {
  w.BeginObject()
      .Field("ref", v.Ref)
      .Field("provider", v.Provider)
      .Field("confidence", v.Confidence)
      .Field("fiber_available", v.FiberAvailable);
  if (!v.TeliaReference.empty()) {
    w.Field("telia_reference", v.TeliaReference);
  }
  if (!v.DataQualityNotes.empty()) {
    w.Key("data_quality_notes").BeginArray();
    for (const auto& note : v.DataQualityNotes) {
      w.String(note);
    }
    w.EndArray();
  }
  callbackObjectIfSet(w, "zone", v.Zone);
  callbackObjectIfSet(w, "transport", v.Transport);
  callbackObjectIfSet(w, "ntp", v.NTP);
  if (v.DeliveryDays != 0) {
    w.Field("delivery_days", v.DeliveryDays);
  }
  optionalNumber(w, "total_nrc", v.TotalNRC);
  optionalNumber(w, "total_mrc", v.TotalMRC);
  callbackObjectIfSet(w, "local_quote", v.LocalQuote);
  callbackObjectIfSet(w, "sellable_quote", v.SellableQuote);
  w.EndObject();
}

Quote QuoteFromInfo(std::string_view bside_node, const models::TeliaAbilityQuoteInfo& info) {
  Quote q;
  q.BSideNode = std::string(bside_node);
  q.TotalNRC = info.TotalNRC;
  q.TotalMRC = info.TotalMRC;
  q.DeliveryDays = info.DeliveryDays.value_or(0);
  q.InstanceID = info.InstanceID;
  return q;
}

FiberAvailabilityCallback buildConfirmedPayload(std::string_view ref, std::string_view reference,
                                                const std::optional<models::TeliaAbilityQuoteInfo>& quote,
                                                const std::optional<Quote>& local_quote,
                                                const std::optional<Quote>& sellable_quote,
                                                const ProviderResult& result) {
  if (quote && !quote->SupplierQuoteID.empty()) {
    FiberAvailabilityCallback p = base(ref, kConfidenceAPIConfirmed, result);
    p.FiberAvailable = quote->IsAvailable;
    p.TeliaReference = std::string(reference);
    p.DeliveryDays = quote->DeliveryDays.value_or(0);
    p.TotalNRC = quote->TotalNRC;
    p.TotalMRC = quote->TotalMRC;
    p.LocalQuote = local_quote;
    p.SellableQuote = sellable_quote;
    return p;
  }
  FiberAvailabilityCallback p = base(ref, kConfidenceAPINoData, result);
  p.TeliaReference = std::string(reference);
  p.DataQualityNotes.emplace_back(kNoDataNote);
  return p;
}

FiberAvailabilityCallback buildFailurePayload(std::string_view ref, std::string_view reason,
                                              const ProviderResult& result) {
  FiberAvailabilityCallback p = base(ref, kConfidenceAPIFailed, result);
  p.DataQualityNotes.push_back(std::string(kCallFailedNotePrefix) + std::string(reason));
  return p;
}

FiberAvailabilityCallback buildTimeoutPayload(std::string_view ref, std::string_view reference,
                                              const ProviderResult& result) {
  FiberAvailabilityCallback p = base(ref, kConfidenceAPITimeout, result);
  p.TeliaReference = std::string(reference);
  p.DataQualityNotes.emplace_back(kTimeoutNote);
  return p;
}

}  // namespace korvane::handlers
