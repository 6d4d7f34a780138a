/*
 * Plays back prepared answers in place of the real client. A test adds steps with Then or
 * ThenAnswer before the first request; GetTWFAvailability then records the request and picks its
 * step under one lock, and runs the step after letting go of it. BSides and Requests copy the
 * records under the same lock, so they can be read while other threads make requests. The
 * remaining client methods fail at once.
 */
#pragma once
// A Telia client for the refresh tests and benchmark, scripted call by call.

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/server/handlers/seams.hpp"

namespace korvane::handlers::testing {

// A Telia client answering each Ability request with the next step of its script
// (the last step repeats); it records the B side of every request.
class ScriptedTelia final : public TeliaClient {
 public:
  using Step = std::function<core::Result<telia::TWFAbilityResponse>(core::Context&, const telia::TWFAbilityRequest&)>;

  // Takes no lock, so the script must be complete before another thread makes a request.
  void Then(Step step) { steps_.push_back(std::move(step)); }
  void ThenAnswer(telia::TWFAbilityResponse r) {
    Then([r](core::Context&, const telia::TWFAbilityRequest&) { return r; });
  }

  std::vector<std::string> BSides() const {
    std::lock_guard lock(mu_);
    return bsides_;
  }
  std::vector<telia::TWFAbilityRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  core::Result<telia::TWFAbilityResponse> GetTWFAvailability(core::Context& ctx,
                                                             const telia::TWFAbilityRequest& req) override {
    // Copied under the lock and run outside it, so a step that blocks does not hold up other
    // requests or the readers of the records.
    Step step;
    {
      std::lock_guard lock(mu_);
      bsides_.push_back(req.BSideNode);
      requests_.push_back(req);
      // With two steps, requests 1, 2, 3 and 4 get steps 0, 1, 1 and 1. With no steps at() throws.
      step = steps_.at(std::min(calls_++, steps_.size() - 1));
    }
    return step(ctx, req);
  }
  core::Status CancelTWFOrder(core::Context&, std::string_view, std::string_view, std::string_view) override {
    return core::Fail(core::Error("not used"));
  }
  core::Result<telia::TWFOrderResponse> GetOrderStatus(core::Context&, std::string_view) override {
    return core::Fail(core::Error("not used"));
  }
  core::Result<telia::TWFOrderResponse> PlaceOrder(core::Context&, const telia::TWFOrderRequest&) override {
    return core::Fail(core::Error("not used"));
  }
  core::Result<telia::TeliaAF34Result> SearchByAddressAF34(core::Context&, std::string_view, std::string_view,
                                                           std::string_view, std::string_view) override {
    return core::Fail(core::Error("not used"));
  }
  core::Result<telia::TeliaAF34Result> SearchByPropertyAF34(core::Context&, std::string_view, std::string_view,
                                                            std::string_view, std::string_view) override {
    return core::Fail(core::Error("not used"));
  }

 private:
  mutable std::mutex mu_;
  std::vector<Step> steps_;
  std::size_t calls_ = 0;
  std::vector<std::string> bsides_;
  std::vector<telia::TWFAbilityRequest> requests_;
};

}  // namespace korvane::handlers::testing
