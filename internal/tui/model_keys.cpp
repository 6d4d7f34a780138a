// Model: the keys of each screen state.
#include <utility>

#include "internal/tui/interval.hpp"
#include "internal/tui/model.hpp"

namespace korvane::tui {
namespace {

// Named keys such as "up" or "tab" have more than one character, so the size test keeps them out.
bool isDigit(const std::string& key) { return key.size() == 1 && key[0] >= '0' && key[0] <= '9'; }

bool isUnit(char c) { return c == 'd' || c == 'h' || c == 'm' || c == 'w'; }

// The interval being typed already ends with its unit letter.
bool hasSuffix(const std::string& buf) { return !buf.empty() && isUnit(buf.back()); }

// The editor holds at most this many characters before a unit letter.
constexpr std::size_t kMaxIntervalDigits = 5;

}  // namespace

// The state alone picks the handler, so one key can mean different things: "y" confirms in the two
// question states and does nothing in Browse.
Command Model::handleKey(const std::string& key) {
  switch (state_) {
    case UIState::Browse: return handleBrowseKey(key);
    case UIState::EditInterval: return handleEditIntervalKey(key);
    case UIState::ConfirmChanges: return handleConfirmKey(key);
    case UIState::ConfirmQuit: return handleQuitConfirmKey(key);
  }
  return {};
}

Command Model::handleBrowseKey(const std::string& key) {
  const bool have_rows = !rows_.empty();
  if (key == "k" || key == "j" || key == "up" || key == "down") {
    const int before = cursor_;
    if ((key == "k" || key == "up") && cursor_ > 0) --cursor_;
    // The size is made an int before 1 is taken off: with no rows the bound is -1 and the cursor
    // stays at 0, where unsigned arithmetic would wrap.
    if ((key == "j" || key == "down") && cursor_ < static_cast<int>(rows_.size()) - 1) ++cursor_;
    // Moving onto a failed row shows its error in place of an earlier message;
    // the wait for the running sync while quitting stays.
    if (cursor_ != before && !quitting_ && rows_[static_cast<std::size_t>(cursor_)].SyncSt == SyncStatus::Failed) {
      clearStatus();
    }
  } else if (key == "h" || key == "l" || key == "left" || key == "right" || key == "tab" || key == "shift+tab") {
    // With two columns, left and right come to the same switch.
    col_ = col_ == Column::Enabled ? Column::Interval : Column::Enabled;
  } else if (key == " ") {
    if (have_rows) {
      // Changes the row in memory only; "c" gathers such edits and "y" in the confirmation applies
      // them.
      rows_[cursor_].Enabled = !rows_[cursor_].Enabled;
      clearStatus();
    }
  } else if (isDigit(key)) {
    if (have_rows) {
      col_ = Column::Interval;
      state_ = UIState::EditInterval;
      // The typed digit replaces the old interval, while Enter below starts from the current value
      // in hours.
      intervalBuf_ = key;
      clearStatus();
    }
  } else if (key == "enter") {
    if (have_rows && col_ == Column::Interval) {
      state_ = UIState::EditInterval;
      intervalBuf_ = std::to_string(rows_[cursor_].Interval);
      clearStatus();
    }
  } else if (key == "s") {
    if (have_rows) {
      clearStatus();
      return enqueueRow(static_cast<std::size_t>(cursor_));
    }
  } else if (key == "S") {
    Command first;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      // Reads the edited flag, so a row just switched off is skipped even before that change is
      // applied.
      if (!rows_[i].Enabled) continue;
      Command cmd = enqueueRow(i);
      // One command is returned for the whole pass, the first that is not empty.
      if (first.Empty()) first = std::move(cmd);
    }
    clearStatus();
    return first;
  } else if (key == "c") {
    buildChangeset();
    if (!changes_.empty()) {
      state_ = UIState::ConfirmChanges;
    } else {
      setStatus("No changes to apply");
    }
  } else if (key == "r") {
    for (auto& row : rows_) {
      row.SyncSt = SyncStatus::Idle;
      row.SyncQueuePos = 0;
      row.SyncErrMsg.clear();
    }
    setStatus("Reloading...");
    return loadOrgs();
  } else if (key == "q" || key == "esc") {
    return safeQuit();
  } else if (key == "ctrl+c") {
    // Leaves without asking; pending edits are dropped.
    return quitNow();
  }
  return {};
}

Command Model::handleEditIntervalKey(const std::string& key) {
  if (key == "esc") {
    state_ = UIState::Browse;
    intervalBuf_.clear();
  } else if (key == "enter") {
    auto hours = parseInterval(intervalBuf_);
    // Text that does not parse, or a zero, leaves the row's interval as it was; the editor closes
    // either way.
    if (hours && *hours > 0 && !rows_.empty()) {
      rows_[cursor_].Interval = *hours;
    }
    state_ = UIState::Browse;
    intervalBuf_.clear();
  } else if (key == "backspace") {
    if (!intervalBuf_.empty()) intervalBuf_.pop_back();
  } else if (isDigit(key)) {
    // After "12345" a sixth digit is ignored but a unit is still taken; after "7d" no digit is.
    if (!hasSuffix(intervalBuf_) && intervalBuf_.size() < kMaxIntervalDigits) intervalBuf_ += key;
  } else if (key.size() == 1 && isUnit(key[0])) {
    // Backspace can empty the buffer, and a unit letter needs a number before it.
    if (!intervalBuf_.empty() && !hasSuffix(intervalBuf_)) intervalBuf_ += key;
  }
  return {};
}

Command Model::handleConfirmKey(const std::string& key) {
  if (key == "y") {
    state_ = UIState::Browse;
    setStatus("Applying changes...");
    return applyChanges(changes_);
  }
  if (key == "n" || key == "esc") {
    state_ = UIState::Browse;
    changes_.clear();
    setStatus("Cancelled");
  }
  return {};
}

Command Model::handleQuitConfirmKey(const std::string& key) {
  if (key == "y") {
    // quitNow may have to wait for a running sync, and only the browse screen draws the status
    // line that says so.
    state_ = UIState::Browse;
    return quitNow();
  }
  if (key == "n" || key == "esc") {
    state_ = UIState::Browse;
  }
  return {};
}

Command Model::safeQuit() {
  if (hasDirtyRows() || syncing_ || !syncQueue_.empty()) {
    state_ = UIState::ConfirmQuit;
    return {};
  }
  return Command::Quit();
}

Command Model::quitNow() {
  // With the queue emptied, the running sync is all that is left to wait for.
  syncQueue_.clear();
  syncCtx_.Cancel();
  if (!syncing_) {
    return Command::Quit();
  }
  // No quit command goes out yet; the flag also keeps cursor moves from clearing the waiting
  // message.
  quitting_ = true;
  setStatus("Waiting for sync to finish...");
  return {};
}

}  // namespace korvane::tui
