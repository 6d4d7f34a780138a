#include "cmd/sync/org_table.hpp"

#include <fmt/format.h>

#include "internal/core/terminal_text.hpp"
#include "internal/tui/model.hpp"

namespace korvane::synccmd {
namespace {

// A name longer than this many characters is cut to kNameKeep and "...".
constexpr std::size_t kNameLimit = 28;
constexpr std::size_t kNameKeep = 25;

std::string rule(std::size_t width) {
  std::string out;
  for (std::size_t i = 0; i < width; ++i) {
    out += "\u2500";
  }
  return out;
}

std::string cell(const std::string& text, std::size_t width) {
  return core::PadRightChars(core::SafeTerminalText(text), width);
}

// One line of the list: "%-10s %-8s %-30s %-8s %-8s %-10s %-20s" by characters.
std::string listLine(const std::string& backend, const std::string& id, const std::string& name,
                     const std::string& active, const std::string& enabled, const std::string& interval,
                     const std::string& last_synced) {
  return fmt::format("{} {} {} {} {} {} {}\n", cell(backend, 10), cell(id, 8), cell(name, 30), cell(active, 8),
                     cell(enabled, 8), cell(interval, 10), cell(last_synced, 20));
}

}  // namespace

std::string listIntervalText(std::int64_t hours) {
  if (hours < 24) {
    return fmt::format("{}h", hours);
  }
  const std::int64_t days = hours / 24;
  return days == 1 ? "daily" : fmt::format("{}d", days);
}

std::string FormatOrganizationList(const std::vector<ent::TrackedOrganization>& orgs) {
  std::size_t active = 0;
  for (const auto& o : orgs) {
    active += o.IsActive ? 1 : 0;
  }
  std::string out = fmt::format("\nTracked Organizations ({} total, {} active):\n", orgs.size(), active);
  out += rule(88) + "\n";
  out += listLine("Backend", "ID", "Name", "Active", "Enabled", "Interval", "Last Synced");
  out += rule(88) + "\n";
  for (const auto& o : orgs) {
    // Made safe before it is cut, so that the cut counts what is shown.
    const std::string name = core::AbbreviateChars(core::SafeTerminalText(o.Name), kNameLimit, kNameKeep);
    out += listLine(o.Backend, o.BackendID, name, o.IsActive ? "\u2605" : "", o.SyncEnabled ? "Yes" : "No",
                    listIntervalText(o.SyncIntervalHours),
                    o.LastSyncedAt ? tui::formatLastSynced(*o.LastSyncedAt) : "Never");
  }
  out += "\n";
  return out;
}

std::string FormatMatches(const std::string& fragment, const std::vector<ent::TrackedOrganization>& matches) {
  std::string out = fmt::format("Multiple organizations match '{}':\n\n", core::SafeTerminalText(fragment));
  out += fmt::format("{}  {}\n", cell("ID", 8), cell("Name", 40));
  out += rule(50) + "\n";
  for (const auto& m : matches) {
    out += fmt::format("{}  {}\n", cell(m.BackendID, 8), cell(m.Name, 40));
  }
  out += "\n";
  return out;
}

}  // namespace korvane::synccmd
