/*
 * Makes message ids by reserving a millisecond from a process-wide atomic and formatting it as UTC
 * text with the actor name behind it.
 */
#include "internal/backend/telia/message_id.hpp"

#include <atomic>
#include <cstdint>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "internal/core/text.hpp"

namespace korvane::telia {
namespace {

using Millis = std::chrono::sys_time<std::chrono::milliseconds>;

// The last millisecond handed out, process-wide: uniqueness must hold across every
// client and task of the process.
std::atomic<std::int64_t> last_millis{0};

// Takes the clock's millisecond if it is past the last one, else the last plus one: with 1000
// handed out, a clock at 1000 or set back to 990 gives 1001. A failed exchange reloads `last`, so
// `next` is recomputed against the other thread's value. Relaxed order is enough because no other
// data is published through this atomic.
Millis nextMillis() {
  const std::int64_t now = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now())
                               .time_since_epoch()
                               .count();
  std::int64_t last = last_millis.load(std::memory_order_relaxed);
  std::int64_t next = 0;
  do {
    next = now > last ? now : last + 1;
  } while (!last_millis.compare_exchange_weak(last, next, std::memory_order_relaxed));
  return Millis(std::chrono::milliseconds(next));
}

}  // namespace

// Fields are zero-padded, so 7 ms is written ".007".
std::string formatMessageID(Millis at, std::string_view actor_name) {
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day ymd(day);
  const std::chrono::hh_mm_ss hms(at - day);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:03d}Z@{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), hms.subseconds().count(),
                     core::ToLowerASCII(actor_name));
}

std::string nebiMessageID(std::string_view actor_name) { return formatMessageID(nextMillis(), actor_name); }

}  // namespace korvane::telia
