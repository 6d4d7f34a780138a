#pragma once
// The tables korvane-sync prints about tracked organisations: the list command's
// table and the matches of an ambiguous sync-one name. Columns are padded and
// names cut by characters, never inside a UTF-8 character, and outside text has
// its control characters replaced before it reaches the terminal.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/ent/tracked_organization.hpp"

namespace korvane::synccmd {

// "<h>h" below a day (0 and negative included), "daily" for 24 to 47 hours, else
// the whole days followed by "d"; remaining hours are not shown.
std::string listIntervalText(std::int64_t hours);

// The list command's output: title with counts, rules, header, one row per
// organisation in the given order, and an empty line.
std::string FormatOrganizationList(const std::vector<ent::TrackedOrganization>& orgs);

// The matches of an ambiguous name: a title, the ID and Name columns and a rule,
// one line per match with the whole name, and an empty line.
std::string FormatMatches(const std::string& fragment, const std::vector<ent::TrackedOrganization>& matches);

}  // namespace korvane::synccmd
