// The asynchronous Ability refresh of a TWF result: reuse of a stored quote that
// is young enough, or a background Ability exchange (availability_ability.cpp)
// whose outcome is posted to the caller's callback URL; and the executor and
// poster the exchanges run on, made on the first refresh.
#include <algorithm>
#include <utility>

#include "internal/logging/logging.hpp"
#include "internal/server/handlers/availability/availability_handler.hpp"
#include "internal/server/handlers/street_address.hpp"

namespace korvane::handlers {
namespace {

// Past this many hours every stored quote counts as young enough; the limit keeps
// the comparison inside the range of the clock's durations.
constexpr std::int64_t kMaxAgeHoursCap = 1'000'000;

bool staleNTPStatus(const std::optional<telia::NTPInfo>& ntp) {
  if (!ntp) {
    return false;
  }
  const std::string& s = ntp->Status;
  return s == "red" || s == "green" || s == "yellow" || s == "exhausted";
}

}  // namespace

AvailabilityHandler::~AvailabilityHandler() { StopRefreshes(); }

RefreshExecutor* AvailabilityHandler::refreshExecutor() {
  std::lock_guard lock(refreshMu_);
  if (refreshesStopped_) {
    return nullptr;
  }
  if (!executor_) {
    CallbackPosterSettings settings;
    settings.secret = outboundWebhookSecret_;
    settings.retry_delay = callbackRetryDelay_;
    settings.allow_loopback = developmentMode_;
    poster_ = std::make_unique<CallbackPoster>(std::move(settings), resolveHost_);
    executor_ = std::make_unique<RefreshExecutor>(refreshLimits_);
  }
  return executor_.get();
}

void AvailabilityHandler::StopRefreshes() {
  RefreshExecutor* executor = nullptr;
  {
    std::lock_guard lock(refreshMu_);
    refreshesStopped_ = true;
    executor = executor_.get();
  }
  // Outside the lock: the tasks being joined never take it.
  if (executor != nullptr) {
    executor->Stop();
  }
}

std::size_t AvailabilityHandler::RefreshThreads() const {
  std::lock_guard lock(refreshMu_);
  return executor_ ? executor_->Threads() : 0;
}

std::string AvailabilityHandler::preferredBSideForAddress(core::Context& ctx, const std::optional<AvailZoneInfo>& zone,
                                                          const AvailabilityQuery& q) {
  if (q.Type == kQueryAddress && af34Store_ != nullptr) {
    const StreetNumber addr = splitStreetNumber(q.Value);
    const std::string& city = q.City.empty() ? q.PostalCode : q.City;
    if (!addr.street.empty()) {
      // A failed lookup only means the zone's station is used.
      auto row = af34Store_->LookupByAddress(ctx, city, addr.street, addr.number, addr.entrance);
      if (row && *row && !(*row)->TWFONode.empty()) {
        return (*row)->TWFONode;
      }
    }
  }
  return zone ? zone->AccessPointStation : std::string();
}

telia::TWFAbilityRequest AvailabilityHandler::buildAbilityRequest(core::Context& ctx,
                                                                  const std::optional<AvailZoneInfo>& zone,
                                                                  const AvailabilityQuery& q) {
  telia::TWFAbilityRequest req;
  req.BuyerPartyID = identity_.BuyerPartyID;
  req.BuyerPartyName = identity_.BuyerName;
  req.ContactID = identity_.ContactID;
  req.BusinessAgreementRef = defaultAgreement_;
  req.CustomerRef = q.Ref;
  req.ProductName = std::string(kRefreshProductName);
  req.SelectedOffer = std::string(kRefreshSelectedOffer);
  req.ServicePackage = std::string(kRefreshServicePackage);
  if (q.Type == kQueryAddress) {
    StreetNumber addr = splitStreetNumber(q.Value);
    req.ASideAddress.Street = std::move(addr.street);
    req.ASideAddress.Number = std::move(addr.number);
    req.ASideAddress.Entrance = std::move(addr.entrance);
  } else {
    req.ASideAddress.Street = q.Value;
  }
  req.ASideAddress.City = q.City;
  req.ASideAddress.PostalCode = q.PostalCode;
  req.BSideNode = preferredBSideForAddress(ctx, zone, q);
  return req;
}

void AvailabilityHandler::maybeQueueTWFRefresh(core::Context& ctx, ProviderResult& twf, std::string_view callback_url,
                                               std::int64_t max_age_hours, const AvailabilityQuery& q) {
  if (teliaClient_ == nullptr) {
    return;
  }
  if (max_age_hours > 0 && abilityQuoteStore_ != nullptr && q.Type == kQueryAddress) {
    const StreetNumber addr = splitStreetNumber(q.Value);
    auto quotes = abilityQuoteStore_->FindByAddress(ctx, addr.street, addr.number, q.City);
    if (!quotes) {
      logging::WithField("error", quotes.error()).Warn("stored Ability quote lookup failed");
    } else if (!quotes->empty()) {
      // Only the newest request counts, and only while strictly younger than the
      // caller's maximum age.
      const models::TeliaAbilityQuoteInfo& first = quotes->front();
      const auto max_age = std::chrono::hours(std::min(max_age_hours, kMaxAgeHoursCap));
      if (now() - first.UpdatedAt < max_age) {
        twf.Confidence = std::string(kConfidenceAPIConfirmedCached);
        twf.TeliaReference = first.Reference;
        if (first.DeliveryDays) {
          twf.DeliveryDays = *first.DeliveryDays;
        }
        twf.Live = LiveConfirmation{std::string(kLiveConfirmed), first.UpdatedAt};
        return;
      }
    }
  }

  const std::optional<LiveConfirmation> live_before = twf.Live;
  const std::string confidence_before = twf.Confidence;
  twf.Live = LiveConfirmation{std::string(kLiveQueued), now()};
  if (staleNTPStatus(twf.NTP)) {
    twf.Confidence = std::string(kConfidenceNTPStaleRefreshing);
  }

  RefreshExecutor* executor = refreshExecutor();
  RefreshExecutor::Admission admitted = RefreshExecutor::Admission::kStopped;
  if (executor != nullptr) {
    admitted = executor->Submit([this, url = std::string(callback_url), q, copy = twf](const core::Context& task_ctx) {
      processAsyncRefresh(task_ctx, url, q, copy);
    });
    if (admitted == RefreshExecutor::Admission::kFull) {
      // The queue is full: the caller still gets the one callback it was promised,
      // at once and without an Ability exchange.
      logging::WithField("ref", q.Ref).Warn("refresh queue full; answering the refresh as failed");
      admitted = executor->SubmitNotice(
          [this, url = std::string(callback_url), ref = q.Ref,
           payload = buildFailurePayload(q.Ref, kRefreshQueueFullReason, twf)](const core::Context& task_ctx) {
            poster_->postCallback(task_ctx, url, ref, payload);
          });
    }
  }
  if (admitted != RefreshExecutor::Admission::kAccepted) {
    // Shutting down, or even the notices are full: no callback will come, so the
    // result must not say that one is queued.
    logging::WithField("ref", q.Ref).Error("refresh not queued: refresh executor stopped or full");
    twf.Live = live_before;
    twf.Confidence = confidence_before;
  }
}

}  // namespace korvane::handlers
