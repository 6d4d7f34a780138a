#pragma once
// Helpers of the quote and order store tests: an entity client on this binary's
// database and a clock whose every reading is one second after the last.

#include <atomic>
#include <chrono>
#include <memory>

#include "internal/core/time_format.hpp"
#include "internal/ent/client.hpp"

namespace korvane::telia::testing {

// The entity client over the test pool, made once.
const ent::Client& TestEntClient();

// Readings from 2026-01-02T03:04:05Z on, one second apart. Copies share one
// sequence, so a store and its test see the same times.
class StepClock {
 public:
  static constexpr core::TimePoint kStart =
      core::TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 1 / 2).time_since_epoch() +
                      std::chrono::hours(3) + std::chrono::minutes(4) + std::chrono::seconds(5));

  core::TimePoint operator()() const { return kStart + std::chrono::seconds((*next_)++); }
  // The time the next reading gives.
  core::TimePoint Peek() const { return kStart + std::chrono::seconds(next_->load()); }

 private:
  std::shared_ptr<std::atomic<long long>> next_ = std::make_shared<std::atomic<long long>>(0);
};

}  // namespace korvane::telia::testing
