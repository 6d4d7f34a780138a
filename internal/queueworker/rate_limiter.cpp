// Reading the throttle settings and computing the wait.

#include "internal/queueworker/rate_limiter.hpp"

#include <chrono>
#include <exception>
#include <string_view>

#include <date/tz.h>
#include <fmt/format.h>

#include "internal/core/text.hpp"

namespace korvane::queueworker {
namespace {

constexpr std::string_view kRateVar = "BFF_QUEUE_BUSINESS_RATE";
constexpr std::string_view kStartVar = "BFF_QUEUE_BUSINESS_HOURS_START";
constexpr std::string_view kEndVar = "BFF_QUEUE_BUSINESS_HOURS_END";
constexpr std::string_view kZoneVar = "BFF_QUEUE_BUSINESS_TZ";
constexpr std::string_view kDefaultZone = "Europe/Stockholm";

// A decimal integer within [lo, hi]; anything else (a word included) is out of
// range.
std::optional<int> hourIn(std::string_view text, int lo, int hi) {
  // The range is checked on the 64-bit value, before the cast, so a number too large for int
  // cannot wrap round into the accepted hours.
  auto v = core::ParseInt64(text);
  if (!v || *v < lo || *v > hi) {
    return std::nullopt;
  }
  return static_cast<int>(*v);
}

}  // namespace

std::string LocationName(const BFFRateLimiter& limiter) {
  return limiter.Location == nullptr ? std::string("UTC") : std::string(limiter.Location->name());
}

BFFRateLimiter LoadBFFRateLimiter(const config::Environment& env, const config::WarningOutput& warn) {
  const config::EnvReader reader(env, warn);
  // Starts from the struct's defaults; each setting is replaced only when its own value is
  // accepted, so a bad start hour leaves a good end hour in force.
  BFFRateLimiter out;
  if (auto text = reader.lookup(kRateVar)) {
    if (auto d = core::ParseDuration(*text)) {
      out.Interval = *d;  // zero or less is kept: it switches the throttle off
    } else {
      warn(fmt::format("rate-limiter: ignoring unparseable {}={}: {}\n", kRateVar, core::Quote(*text),
                       d.error().Message()));
    }
  }
  if (auto text = reader.lookup(kStartVar)) {
    if (auto h = hourIn(*text, 0, 23)) {
      out.StartHour = *h;
    } else {
      warn(fmt::format("rate-limiter: ignoring out-of-range {}={}\n", kStartVar, core::Quote(*text)));
    }
  }
  if (auto text = reader.lookup(kEndVar)) {
    if (auto h = hourIn(*text, 0, 24)) {
      out.EndHour = *h;
    } else {
      warn(fmt::format("rate-limiter: ignoring out-of-range {}={}\n", kEndVar, core::Quote(*text)));
    }
  }
  const std::string_view zone = reader.lookup(kZoneVar).value_or(kDefaultZone);
  // locate_zone throws for a name the database lacks, and when the database itself cannot be
  // loaded; catching both keeps a wrong setting from stopping the worker.
  try {
    out.Location = date::locate_zone(zone);
  } catch (const std::exception& e) {
    warn(fmt::format("rate-limiter: timezone {} unavailable ({}); falling back to UTC\n", core::Quote(zone), e.what()));
    out.Location = nullptr;
  }
  return out;
}

core::Duration BusinessHoursThrottle(core::TimePoint now, std::optional<core::TimePoint> last_claim,
                                     const BFFRateLimiter& limiter) {
  if (limiter.Interval <= core::Duration::zero() || !last_claim) {
    return core::Duration::zero();
  }
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  // Time of day is the instant minus the start of its day, taken in local time so that daylight
  // saving counts: 15:30 UTC in a Stockholm summer is 17:30, hour 17, outside the default window.
  const auto since_midnight =
      limiter.Location == nullptr ? seconds - std::chrono::floor<std::chrono::days>(seconds) : [&] {
        const auto local = limiter.Location->to_local(seconds);
        return local - std::chrono::floor<std::chrono::days>(local);
      }();
  const auto hour = static_cast<int>(std::chrono::floor<std::chrono::hours>(since_midnight).count());
  // The start hour is inside and the end hour outside: with 7 and 17, 16:59 is throttled and 17:00
  // is not. The window cannot span midnight; a start equal to or later than the end leaves it
  // empty.
  if (hour < limiter.StartHour || hour >= limiter.EndHour) {
    return core::Duration::zero();
  }
  const auto elapsed = now - *last_claim;
  // With a 10 s interval and a last start 4 s ago the wait is 6 s; from 10 s on it is zero.
  return elapsed < limiter.Interval ? limiter.Interval - elapsed : core::Duration::zero();
}

}  // namespace korvane::queueworker
