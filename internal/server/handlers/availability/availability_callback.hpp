#pragma once
// The body posted to a caller's callback URL when an asynchronous Ability refresh
// ends, the quotes it carries, and how each outcome's body is built.
//
// Outcomes (`confidence`): "api_confirmed" (a quote with a supplier quote id),
// "api_no_data" (Telia accepted but gave no such quote), "api_failed" (a call or
// read-back failed) and "api_timeout" (a pending quote was not answered in time).
// Zone, transport and NTP status are copied from the TWF result as it was answered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/telia/state/ntp_status.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/models/telia.hpp"
#include "internal/server/handlers/availability/availability_records.hpp"

namespace korvane::handlers {

inline constexpr std::string_view kConfidenceAPIConfirmed = "api_confirmed";
inline constexpr std::string_view kConfidenceAPINoData = "api_no_data";
inline constexpr std::string_view kConfidenceAPIFailed = "api_failed";
inline constexpr std::string_view kConfidenceAPITimeout = "api_timeout";

inline constexpr std::string_view kNoDataNote = "Telia accepted the request but returned no fiber availability";
inline constexpr std::string_view kCallFailedNotePrefix = "Telia Ability call failed: ";
inline constexpr std::string_view kTimeoutNote = "Telia webhook timed out";

// A priced Ability quote for one B side.
struct Quote {
  std::string BSideNode;           // bside_node
  std::optional<double> TotalNRC;  // total_nrc, omitted when absent
  std::optional<double> TotalMRC;  // total_mrc, omitted when absent
  std::int64_t DeliveryDays = 0;   // delivery_days, omitted when 0
  std::string InstanceID;          // instance_id, omitted when empty
  bool IsSameAsLocal = false;      // is_same_as_local, omitted when false

  bool operator==(const Quote&) const = default;
};

// The posted body; members are written in the order declared.
struct FiberAvailabilityCallback {
  std::string Ref;
  std::string Provider{kProviderTWF};
  std::string Confidence;
  std::optional<bool> FiberAvailable;         // null unless confirmed
  std::string TeliaReference;                 // omitted when empty
  std::vector<std::string> DataQualityNotes;  // omitted when empty
  std::optional<AvailZoneInfo> Zone;
  std::optional<TransportInfo> Transport;
  std::optional<telia::NTPInfo> NTP;
  std::int64_t DeliveryDays = 0;       // omitted when 0
  std::optional<double> TotalNRC;      // omitted when absent
  std::optional<double> TotalMRC;      // omitted when absent
  std::optional<Quote> LocalQuote;     // confirmed outcomes only
  std::optional<Quote> SellableQuote;  // confirmed outcomes only

  bool operator==(const FiberAvailabilityCallback&) const = default;
};

void WriteJSON(core::JSONWriter& w, const Quote& v);
void WriteJSON(core::JSONWriter& w, const FiberAvailabilityCallback& v);

// The quote as the callback shows it, for the given B side.
Quote QuoteFromInfo(std::string_view bside_node, const models::TeliaAbilityQuoteInfo& info);

// "api_confirmed" when `quote` is present with a supplier quote id (with its
// availability, totals and delivery days and both quotes), else "api_no_data"
// with its note and no quotes. Zone, transport and NTP come from `result`.
FiberAvailabilityCallback buildConfirmedPayload(std::string_view ref, std::string_view reference,
                                                const std::optional<models::TeliaAbilityQuoteInfo>& quote,
                                                const std::optional<Quote>& local_quote,
                                                const std::optional<Quote>& sellable_quote,
                                                const ProviderResult& result);

// "api_failed" with the one note kCallFailedNotePrefix + reason.
FiberAvailabilityCallback buildFailurePayload(std::string_view ref, std::string_view reason,
                                              const ProviderResult& result);

// "api_timeout" with the reference and kTimeoutNote.
FiberAvailabilityCallback buildTimeoutPayload(std::string_view ref, std::string_view reference,
                                              const ProviderResult& result);

}  // namespace korvane::handlers
