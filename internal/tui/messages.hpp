#pragma once
// The messages the manager's model receives, and the commands it hands back.
//
// Sync queue, progress and results name their organisation by backend and backend
// id, never by row position: a reload may reorder or shorten the list while a sync
// runs, and its result must land on the organisation that was synced.
//
// A command is a set of tasks, each run on a thread of its own and delivering at
// most one message back to the model, and/or the request to quit.

#include <compare>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "internal/core/error.hpp"
#include "internal/ent/tracked_organization.hpp"

namespace korvane::tui {

class ProgressChannel;

struct OrgKey {
  std::string Backend;
  std::string BackendID;

  auto operator<=>(const OrgKey&) const = default;
};

// One pending change: Field is "Enabled" or "Interval"; From and To are "Yes" or
// "No", or decimal hours.
struct ChangeAction {
  std::string Name;
  std::string BackendID;
  std::string Backend;
  std::string Field;
  std::string From;
  std::string To;

  bool operator==(const ChangeAction&) const = default;
};

struct loadOrgsMsg {
  std::vector<ent::TrackedOrganization> orgs;
  std::optional<core::Error> err;
};

struct syncProgressMsg {
  OrgKey org;
  int step = 0;
  int total = 0;
  std::string stage;
  // The channel it came from, listened to again for the next one.
  std::shared_ptr<ProgressChannel> channel;
};

struct syncDoneMsg {
  OrgKey org;
  std::optional<core::Error> err;
};

struct applyMsg {
  std::optional<core::Error> err;
  // The changes that were applied, so that only those are marked as saved.
  std::vector<ChangeAction> applied;
};

// A key by name: "j", "up", "enter", "esc", "ctrl+c", " " for the space bar.
struct KeyMsg {
  std::string key;
};

struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

using Msg = std::variant<loadOrgsMsg, syncProgressMsg, syncDoneMsg, applyMsg, KeyMsg, WindowSizeMsg>;

// Runs on a thread of its own; nothing when it has nothing to deliver.
using Task = std::function<std::optional<Msg>()>;

struct Command {
  std::vector<Task> tasks;
  bool quit = false;

  bool Empty() const { return tasks.empty() && !quit; }
  static Command Quit() { return Command{{}, true}; }
};

}  // namespace korvane::tui
