// The callback body's JSON form as key lists walked by the shared record codec,
// and how each outcome's body is built.
#include "internal/server/handlers/availability/availability_callback.hpp"

#include "internal/core/record_codec.hpp"

namespace korvane::handlers {
namespace {

using core::record_codec::kOmit;

// Declared but not defined, so asking for the keys of a type that has no specialisation below
// fails to compile.
template <typename T>
struct CallbackKeys;

template <>
struct CallbackKeys<Quote> {
  // The order of the calls is the order of the keys in the body. R is deduced, so the same list
  // also binds to a const record when writing.
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("bside_node", r.BSideNode);
    v("total_nrc", r.TotalNRC, kOmit);
    v("total_mrc", r.TotalMRC, kOmit);
    v("delivery_days", r.DeliveryDays, kOmit);
    v("instance_id", r.InstanceID, kOmit);
    v("is_same_as_local", r.IsSameAsLocal, kOmit);
  }
};

template <>
struct CallbackKeys<FiberAvailabilityCallback> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("ref", r.Ref);
    v("provider", r.Provider);
    v("confidence", r.Confidence);
    // Has no kOmit, unlike the fields after it: the key stays in the body with null while nothing
    // is confirmed, so a receiver can tell "not known" from a confirmed false.
    v("fiber_available", r.FiberAvailable);
    v("telia_reference", r.TeliaReference, kOmit);
    v("data_quality_notes", r.DataQualityNotes, kOmit);
    v("zone", r.Zone, kOmit);
    v("transport", r.Transport, kOmit);
    v("ntp", r.NTP, kOmit);
    v("delivery_days", r.DeliveryDays, kOmit);
    v("total_nrc", r.TotalNRC, kOmit);
    v("total_mrc", r.TotalMRC, kOmit);
    v("local_quote", r.LocalQuote, kOmit);
    v("sellable_quote", r.SellableQuote, kOmit);
  }
};

// The zone, the transport and the NTP status are written as the answer writes them.
struct CallbackPolicy {
  template <typename T>
  using Keys = CallbackKeys<T>;
  using Writer = core::record_codec::Writer<CallbackPolicy>;

  // These three types have no key list here. The overloads hand them to their own WriteJSON on the
  // same underlying writer, so their JSON lands in place inside the callback body.
  static void Write(Writer& w, const AvailZoneInfo& v) { WriteJSON(w.Out(), v); }
  static void Write(Writer& w, const TransportInfo& v) { WriteJSON(w.Out(), v); }
  static void Write(Writer& w, const telia::NTPInfo& v) { telia::WriteJSON(w.Out(), v); }
};

// Sets what every outcome shares. Provider keeps its default, while FiberAvailable, the totals and
// the quotes stay unset and DeliveryDays stays 0, so a builder only adds what its outcome knows.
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

void WriteJSON(core::JSONWriter& w, const Quote& v) { CallbackPolicy::Writer(w).Value(v); }

void WriteJSON(core::JSONWriter& w, const FiberAvailabilityCallback& v) { CallbackPolicy::Writer(w).Value(v); }

Quote QuoteFromInfo(std::string_view bside_node, const models::TeliaAbilityQuoteInfo& info) {
  Quote q;
  q.BSideNode = std::string(bside_node);
  q.TotalNRC = info.TotalNRC;
  q.TotalMRC = info.TotalMRC;
  // An unknown delivery time becomes 0, which the key list then omits. IsSameAsLocal is not set
  // here and stays false unless the caller changes it.
  q.DeliveryDays = info.DeliveryDays.value_or(0);
  q.InstanceID = info.InstanceID;
  return q;
}

FiberAvailabilityCallback buildConfirmedPayload(std::string_view ref, std::string_view reference,
                                                const std::optional<models::TeliaAbilityQuoteInfo>& quote,
                                                const std::optional<Quote>& local_quote,
                                                const std::optional<Quote>& sellable_quote,
                                                const ProviderResult& result) {
  // A quote without a supplier quote id counts as no data even when its other fields are filled:
  // with IsAvailable true, a TotalNRC of 500 and an empty id, the body says "api_no_data",
  // fiber_available is null and the 500 is not passed on.
  if (quote && !quote->SupplierQuoteID.empty()) {
    FiberAvailabilityCallback p = base(ref, kConfidenceAPIConfirmed, result);
    // Confirmed means that a quote exists, not that there is fibre: IsAvailable false still gives
    // "api_confirmed", with fiber_available false.
    p.FiberAvailable = quote->IsAvailable;
    p.TeliaReference = std::string(reference);
    p.DeliveryDays = quote->DeliveryDays.value_or(0);
    p.TotalNRC = quote->TotalNRC;
    p.TotalMRC = quote->TotalMRC;
    p.LocalQuote = local_quote;
    p.SellableQuote = sellable_quote;
    return p;
  }
  // The reference is kept so that the exchange can still be traced, but local_quote and
  // sellable_quote are ignored on this path even when they hold values.
  FiberAvailabilityCallback p = base(ref, kConfidenceAPINoData, result);
  p.TeliaReference = std::string(reference);
  p.DataQualityNotes.emplace_back(kNoDataNote);
  return p;
}

FiberAvailabilityCallback buildFailurePayload(std::string_view ref, std::string_view reason,
                                              const ProviderResult& result) {
  FiberAvailabilityCallback p = base(ref, kConfidenceAPIFailed, result);
  // A reason of "no route" gives the note "Telia Ability call failed: no route". No reference is
  // taken, so telia_reference is left out of a failure body.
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
