#pragma once
// NEBI message ids: "2025-03-01T13:05:09.120Z@actor", the UTC time in
// milliseconds and our actor name in lower case. Telia tells messages (and, through
// the process id, conversations) apart by them, so the ids are unique within the
// process: the generator never hands out a millisecond at or before the last one
// it gave. Ids made in a burst therefore step one millisecond each and may run a
// little ahead of the clock, and the three ids of one header may differ by a
// millisecond. Safe to call from any thread.

#include <chrono>
#include <string>
#include <string_view>

namespace korvane::telia {

std::string nebiMessageID(std::string_view actor_name);

// The id text for one instant (milliseconds since the epoch); what nebiMessageID
// writes for the millisecond it takes.
std::string formatMessageID(std::chrono::sys_time<std::chrono::milliseconds> at, std::string_view actor_name);

}  // namespace korvane::telia
