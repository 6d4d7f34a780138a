// Model: the three screens. Every screen is rebuilt whole after each message; only
// the visible rows are formatted. Outside text (names, ids, error texts) is made
// safe for the terminal and measured, cut and padded by characters.
#include <algorithm>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/core/terminal_text.hpp"
#include "internal/core/text.hpp"
#include "internal/tui/interval.hpp"
#include "internal/tui/model.hpp"

namespace korvane::tui {
namespace {

constexpr std::size_t kBackendWidth = 8;
constexpr std::size_t kIDWidth = 8;
constexpr std::size_t kNameWidth = 32;
constexpr std::size_t kEnabledWidth = 10;
constexpr std::size_t kIntervalWidth = 10;
constexpr std::size_t kLastSyncedWidth = 18;
constexpr std::size_t kStatusWidth = 12;
// The seven columns add up to 98, and the blank or mark before each makes 105; the rule is one
// wider.
constexpr std::size_t kRuleWidth = 106;
// Names longer than kNameLimit characters show their first kNameKeep and "...".
constexpr std::size_t kNameLimit = 30;
constexpr std::size_t kNameKeep = 27;
constexpr std::size_t kConfirmNameLimit = 28;
// 25 kept characters and the three dots fill the limit of 28 exactly.
constexpr std::size_t kConfirmNameKeep = 25;

constexpr std::string_view kHelp =
    "  j/k:move  Tab:column  Space:toggle  0-9:interval  s:sync  S:sync-all  c:commit  r:reload  q:quit";

std::string safe(std::string_view text) { return core::SafeTerminalText(text); }

std::string pad(std::string_view text, std::size_t width) { return core::PadRightChars(text, width); }

// A cell: its spans (a styled value, then plain padding).
using Cell = std::vector<Span>;

Cell paddedCell(std::string text, std::size_t width, Style style = plainStyle) {
  // Counted before the text is moved into the cell. "[x] Yes" has 7 characters, so a width of 10
  // adds 3 blanks; text longer than the width stays whole and gets none. The blanks are a span of
  // their own, so a changed value's colour stops at its text.
  const std::size_t n = core::CharCount(text);
  Cell cell{Span{std::move(text), style}};
  if (n < width) {
    cell.push_back(Span{std::string(width - n, ' '), plainStyle});
  }
  return cell;
}

// Joins neighbouring spans of the same style and drops empty ones.
Line compact(Line line) {
  Line out;
  for (auto& span : line) {
    if (span.text.empty()) continue;
    // Compares with the last span kept, so two pieces of one style still merge when an empty span
    // stood between them.
    if (!out.empty() && out.back().style == span.style) {
      out.back().text += span.text;
    } else {
      out.push_back(std::move(span));
    }
  }
  return out;
}

Line plainLine(std::string text) { return Line{Span{std::move(text), plainStyle}}; }
Line styledLine(std::string text, Style style) { return Line{Span{std::move(text), style}}; }

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  // `piece` may take several bytes, as the rule's "─" does, so the space needed is its byte length
  // times n.
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

}  // namespace

std::string abbreviateStage(std::string_view stage) {
  static constexpr std::pair<std::string_view, std::string_view> kShort[] = {
      {"Fetching areas", "areas"},         {"Syncing area links", "arealinks"}, {"Fetching nodes", "nodes"},
      {"Syncing node links", "nodelinks"}, {"Fetching products", "products"},   {"Syncing products", "products"},
      {"Finalizing", "finalize"},
  };
  // Matches whole names only; a stage not in the table is shown under its full name. The two
  // product stages share a short form, and the step number beside it tells them apart.
  for (const auto& [full, shown] : kShort) {
    if (stage == full) return std::string(shown);
  }
  return std::string(stage);
}

Span renderSyncStatus(const OrgRow& row) {
  switch (row.SyncSt) {
    // An empty span, which compact drops from the finished row.
    case SyncStatus::Idle: return Span{};
    case SyncStatus::Queued: return Span{fmt::format("[Q{}]", row.SyncQueuePos), queuedStyle};
    case SyncStatus::Syncing:
      // Without a positive step number there is nothing to count yet.
      if (row.SyncStep <= 0) return Span{"[syncing]", syncingStyle};
      // Step 3 of 7 in "Fetching nodes" reads "[3/7 nodes]". The stage is made safe here because
      // an unknown name comes through abbreviateStage unchanged.
      return Span{fmt::format("[{}/{} {}]", row.SyncStep, row.SyncTotal, safe(abbreviateStage(row.SyncStage))),
                  syncingStyle};
    case SyncStatus::Done: return Span{"[done]", doneStyle};
    case SyncStatus::Failed: return Span{"[err!]", failedStyle};
  }
  return Span{};
}

Screen Model::View() const {
  switch (state_) {
    case UIState::ConfirmChanges: return viewConfirm();
    case UIState::ConfirmQuit: return viewQuitConfirm();
    case UIState::Browse:
    // Editing happens on the browse screen, which adds a line for the typed text.
    case UIState::EditInterval: break;
  }
  return viewBrowse();
}

Screen Model::viewBrowse() const {
  Screen out;
  std::string title = fmt::format("Sync Organizations ({} total", rows_.size());
  // With 12 rows, 2 of them edited, the title reads "Sync Organizations (12 total, 2 modified)".
  if (const int dirty = dirtyCount(); dirty > 0) {
    title += fmt::format(", {} modified", dirty);
  }
  title += ")";
  out.push_back(styledLine(std::move(title), titleStyle));

  if (state_ == UIState::EditInterval) {
    // The underscore stands in for a text cursor right after the typed characters, as the real one
    // is hidden. When the buffer has been erased, compact drops its empty span and joins the two
    // help pieces.
    out.push_back(compact({Span{"  Editing interval: ", helpStyle}, Span{intervalBuf_, plainStyle},
                           Span{"_ (hours, or 7d/2w/1m; Enter=save, Esc=cancel)", helpStyle}}));
  }
  out.push_back(Line{});

  if (rows_.empty()) {
    out.push_back(plainLine("  No tracked organizations found."));
    out.push_back(plainLine("  Run 'korvane-sync discover' to find organizations."));
  } else {
    out.push_back(styledLine(" " + pad("Backend", kBackendWidth) + " " + pad("ID", kIDWidth) + " " +
                                 pad("Name", kNameWidth) + " " + pad("Enabled", kEnabledWidth) + " " +
                                 pad("Interval", kIntervalWidth) + " " + pad("Last Synced", kLastSyncedWidth) + " " +
                                 pad("Status", kStatusWidth),
                             helpStyle));
    out.push_back(styledLine(repeat("─", kRuleWidth), separatorStyle));

    // Eight lines are set aside for what surrounds the table: a height of 24 leaves 16 rows. At 13
    // the formula gives 5, the same as the fixed number used for lower heights, so there is no
    // jump.
    const int visible = height_ >= 13 ? height_ - 8 : 5;
    const int count = static_cast<int>(rows_.size());
    // The window is worked out from the cursor each time, with no scroll position stored. With 16
    // visible rows and the cursor at 20, `first` is 5 and `end` is 21, so the cursor sits on the
    // last row shown.
    const int first = cursor_ < visible ? 0 : cursor_ - visible + 1;
    const int end = std::min(first + visible, count);
    for (int i = first; i < end; ++i) {
      out.push_back(rowLine(rows_[i], i == cursor_));
    }
    if (count > visible) {
      // `end` is one past the last index and so already its number counted from 1: indexes 5 to 20
      // of 30 show as "6-21 of 30".
      out.push_back(styledLine(fmt::format("  showing {}-{} of {}", first + 1, end, count), helpStyle));
    }
  }

  out.push_back(Line{});
  if (const Span status = statusLine(); !status.text.empty()) {
    out.push_back(compact({Span{"  ", plainStyle}, Span{safe(status.text), status.style}}));
  }
  out.push_back(styledLine(std::string(kHelp), helpStyle));
  return out;
}

// The logger is muted while the screen is shown, so the row's own status line is
// the only place a sync failure's reason can be read.
Span Model::statusLine() const {
  // A set message wins over the row's error, which is why moving onto a failed row clears it. The
  // test for no rows also guards the index below.
  if (!statusMsg_.text.empty() || rows_.empty()) {
    return statusMsg_;
  }
  const OrgRow& row = rows_[static_cast<std::size_t>(cursor_)];
  if (row.SyncSt == SyncStatus::Failed && !row.SyncErrMsg.empty()) {
    return Span{"Sync failed: " + row.SyncErrMsg, errorStyle};
  }
  return statusMsg_;
}

Line Model::rowLine(const OrgRow& row, bool is_cursor) const {
  const bool enabled_changed = row.Enabled != row.OrigEnabled;
  const bool interval_changed = row.Interval != row.OrigInterval;
  // In order: mark, backend, id, name, Enabled, Interval, last synced, status.
  std::vector<Cell> cells;
  cells.push_back(row.dirty() ? Cell{Span{"*", dirtyMarkStyle}} : Cell{Span{" ", plainStyle}});
  cells.push_back(paddedCell(safe(row.Backend), kBackendWidth));
  cells.push_back(paddedCell(safe(row.BackendID), kIDWidth));
  // Made safe before it is measured, so the limit applies to what is really shown. A name of 31
  // characters becomes 27 and three dots, and the cell adds 2 blanks.
  cells.push_back(paddedCell(core::AbbreviateChars(safe(row.Name), kNameLimit, kNameKeep), kNameWidth));
  cells.push_back(
      paddedCell(row.Enabled ? "[x] Yes" : "[ ] No", kEnabledWidth, enabled_changed ? changedValueStyle : plainStyle));
  cells.push_back(
      paddedCell(formatInterval(row.Interval), kIntervalWidth, interval_changed ? changedValueStyle : plainStyle));
  cells.push_back(paddedCell(safe(row.LastSynced), kLastSyncedWidth));
  // The last cell is not padded, so the cursor row's background ends with the status text.
  cells.push_back(Cell{renderSyncStatus(row)});

  // These are positions in `cells` and must follow the order of the calls above; a cell put in
  // before them shifts both.
  constexpr std::size_t kEnabledCell = 4;
  constexpr std::size_t kIntervalCell = 5;
  const std::size_t selected = col_ == Column::Enabled ? kEnabledCell : kIntervalCell;

  Line line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // The mark runs straight into the backend; every later cell has one blank
    // before it, which belongs to that cell's piece of the cursor row.
    Cell cell;
    if (i >= 2) cell.push_back(Span{" ", plainStyle});
    cell.insert(cell.end(), cells[i].begin(), cells[i].end());
    if (is_cursor) {
      const Style piece = i == selected ? cellHighlightStyle : rowHighlightStyle;
      // The span's own colours win: a changed interval in the selected cell keeps foreground 214,
      // takes background 238 and turns bold.
      for (auto& span : cell) span.style = Over(span.style, piece);
    }
    line.insert(line.end(), cell.begin(), cell.end());
  }
  return compact(std::move(line));
}

Screen Model::viewConfirm() const {
  Screen out;
  out.push_back(styledLine("Pending Changes", titleStyle));
  out.push_back(Line{});
  for (const auto& c : changes_) {
    const std::string name = core::AbbreviateChars(safe(c.Name), kConfirmNameLimit, kConfirmNameKeep);
    if (c.Field == "Interval") {
      // Interval changes carry their hours as text. They are parsed back so that both values read
      // as in the table; text that does not parse is shown as 0 hours.
      const auto from = core::ParseInt64(c.From);
      const auto to = core::ParseInt64(c.To);
      out.push_back(plainLine(fmt::format("  {} ({}): Interval {} -> {}", name, safe(c.BackendID),
                                          formatInterval(from ? *from : 0), formatInterval(to ? *to : 0))));
    } else {
      out.push_back(plainLine(fmt::format("  {} ({}): Enabled {} -> {}", name, safe(c.BackendID), c.From, c.To)));
    }
  }
  out.push_back(Line{});
  out.push_back(plainLine(fmt::format("{} change(s). Apply? (y/n)", changes_.size())));
  return out;
}

Screen Model::viewQuitConfirm() const {
  std::vector<std::string_view> reasons;
  // These are the conditions under which safeQuit asks, so a new reason belongs in both places.
  // When both hold, the line reads "You have unsaved changes and sync in progress."
  if (hasDirtyRows()) reasons.push_back("unsaved changes");
  if (syncing_ || !syncQueue_.empty()) reasons.push_back("sync in progress");
  Screen out;
  out.push_back(styledLine(fmt::format("You have {}.", fmt::join(reasons, " and ")), errorStyle));
  out.push_back(Line{});
  out.push_back(plainLine("Really quit? (y/n)"));
  return out;
}

}  // namespace korvane::tui
