// Model: messages, the sync queue and the commands. Keys are in model_keys.cpp,
// screens in view.cpp.
#include "internal/tui/model.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "internal/core/text.hpp"
#include "internal/tui/progress_channel.hpp"

namespace korvane::tui {
namespace {

// The cast fixes the tick at nanoseconds, because the system clock's own tick differs between
// standard libraries.
core::TimePoint systemNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

const char* yesNo(bool v) { return v ? "Yes" : "No"; }

}  // namespace

std::string formatLastSynced(core::TimePoint t) {
  using namespace std::chrono;
  // The offset is looked up for t itself, so a time from the other side of a clock change shows
  // the local time of its own day.
  const auto local = t + core::LocalOffset(t);
  // floor rounds down before 1970 too, which keeps local - day within one day; seconds are cut, so
  // 14:05:59 shows as 14:05.
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const hh_mm_ss hms{floor<minutes>(local - day)};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count());
}

// An empty `now` falls back to the system clock; a test can pass a fixed one.
Model::Model(SyncService& svc, core::Context ctx, core::Context sync_ctx, Clock now)
    : svc_(svc), ctx_(std::move(ctx)), syncCtx_(std::move(sync_ctx)), now_(now ? std::move(now) : Clock(systemNow)) {}

Command Model::Init() { return loadOrgs(); }

Command Model::Update(const Msg& msg) {
  return std::visit(
      [this](const auto& m) -> Command {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, loadOrgsMsg>) {
          return onLoad(m);
        } else if constexpr (std::is_same_v<T, syncProgressMsg>) {
          return onProgress(m);
        } else if constexpr (std::is_same_v<T, syncDoneMsg>) {
          return onSyncDone(m);
        } else if constexpr (std::is_same_v<T, applyMsg>) {
          return onApply(m);
        } else if constexpr (std::is_same_v<T, KeyMsg>) {
          // The final branch serves WindowSizeMsg alone; a new message type needs its own branch
          // before it.
          return handleKey(m.key);
        } else {
          width_ = m.width;
          height_ = m.height;
          return Command{};
        }
      },
      msg);
}

// A failed load leaves the old rows and the cursor as they were and sets only the status line.
Command Model::onLoad(const loadOrgsMsg& msg) {
  if (msg.err) {
    setStatus("Error loading organizations: " + msg.err->Message(), errorStyle);
    return {};
  }
  rows_.clear();
  rows_.reserve(msg.orgs.size());
  for (const auto& org : msg.orgs) {
    OrgRow row;
    row.Backend = org.Backend;
    row.BackendID = org.BackendID;
    row.Name = org.Name;
    row.LastSynced = org.LastSyncedAt ? formatLastSynced(*org.LastSyncedAt) : "Never";
    // Current and original values start equal, so a freshly loaded row counts as unedited.
    row.Enabled = row.OrigEnabled = org.SyncEnabled;
    row.Interval = row.OrigInterval = org.SyncIntervalHours;
    rows_.push_back(std::move(row));
  }
  // Keeps the cursor on a row after the list shrinks: 4 with three rows left becomes 2, and an
  // empty list gives 0.
  if (cursor_ >= static_cast<int>(rows_.size())) {
    cursor_ = rows_.empty() ? 0 : static_cast<int>(rows_.size()) - 1;
  }
  clearStatus();
  return {};
}

Command Model::onProgress(const syncProgressMsg& msg) {
  if (OrgRow* row = findRow(msg.org)) {
    row->SyncStep = msg.step;
    row->SyncTotal = msg.total;
    row->SyncStage = msg.stage;
  }
  // Listen on the channel this report came from: once that sync has ended its
  // channel is closed and the listening ends with it.
  return listenProgress(msg.channel);
}

Command Model::onSyncDone(const syncDoneMsg& msg) {
  syncing_ = false;
  syncProgressCh_.reset();
  if (OrgRow* row = findRow(msg.org)) {
    if (!msg.err) {
      row->SyncSt = SyncStatus::Done;
      row->LastSynced = formatLastSynced(now_());
    } else if (!quitting_) {
      // Skipped while quitting, when the sync was stopped on purpose and its error is no failure
      // to show.
      row->SyncSt = SyncStatus::Failed;
      row->SyncErrMsg = msg.err->Message();
    }
    row->SyncStep = 0;
    row->SyncTotal = 0;
    row->SyncStage.clear();
  }
  // Quitting waited for this sync, so its result ends the loop instead of starting the next one.
  if (quitting_) {
    return Command::Quit();
  }
  return startNextSync();
}

Command Model::onApply(const applyMsg& msg) {
  state_ = UIState::Browse;
  if (msg.err) {
    applyErr_ = msg.err;
    setStatus("Apply failed: " + msg.err->Message(), errorStyle);
    return {};
  }
  // Only what was applied counts as saved: an edit made while the apply ran
  // stays pending.
  for (const auto& change : msg.applied) {
    // If 48 was applied while the operator typed 72, OrigInterval becomes 48 and Interval stays
    // 72, so the row is still dirty.
    OrgRow* row = findRow(OrgKey{change.Backend, change.BackendID});
    if (row == nullptr) {
      continue;
    }
    if (change.Field == "Enabled") {
      row->OrigEnabled = change.To == "Yes";
    } else if (change.Field == "Interval") {
      if (auto hours = core::ParseInt64(change.To)) {
        row->OrigInterval = *hours;
      }
    }
  }
  changes_.clear();
  setStatus("Changes applied successfully", successStyle);
  return {};
}

Command Model::loadOrgs() {
  Command cmd;
  // The task runs on another thread, so it takes its own copy of the context and touches no model
  // state.
  cmd.tasks.push_back([&svc = svc_, ctx = ctx_]() mutable -> std::optional<Msg> {
    auto orgs = svc.ListTrackedOrganizations(ctx);
    if (!orgs) {
      return loadOrgsMsg{{}, orgs.error()};
    }
    return loadOrgsMsg{std::move(*orgs), std::nullopt};
  });
  return cmd;
}

// `pos` must be a valid row index; it is not checked. A row already queued or syncing is left
// alone, while a done or failed one may be queued again.
Command Model::enqueueRow(std::size_t pos) {
  OrgRow& row = rows_[pos];
  if (row.SyncSt == SyncStatus::Queued || row.SyncSt == SyncStatus::Syncing) {
    return {};
  }
  syncQueue_.push_back(row.key());
  row.SyncSt = SyncStatus::Queued;
  row.SyncErrMsg.clear();
  reassignQueuePositions();
  if (!syncing_) {
    return startNextSync();
  }
  return {};
}

Command Model::startNextSync() {
  OrgRow* row = nullptr;
  OrgKey key;
  // An organisation a reload took off the list is dropped from the queue.
  while (row == nullptr && !syncQueue_.empty()) {
    key = std::move(syncQueue_.front());
    syncQueue_.pop_front();
    row = findRow(key);
  }
  if (row == nullptr) {
    syncing_ = false;
    return {};
  }
  // Set before the task is handed out, so an organisation queued meanwhile waits for onSyncDone
  // instead of starting a second sync.
  syncing_ = true;
  row->SyncSt = SyncStatus::Syncing;
  row->SyncStep = 0;
  row->SyncTotal = 0;
  row->SyncStage.clear();
  // This key has left the queue, so the renumbering below no longer reaches its row and the place
  // must be cleared here. With A and B queued, A goes to 0 and B from 2 to 1.
  row->SyncQueuePos = 0;
  reassignQueuePositions();

  auto ch = std::make_shared<ProgressChannel>(kProgressCapacity);
  syncProgressCh_ = ch;

  Command cmd;
  cmd.tasks.push_back([&svc = svc_, ctx = syncCtx_, key, ch]() mutable -> std::optional<Msg> {
    // Captures by reference because it is called only while the sync call below runs; `key` is
    // moved away after that. The channel field stays null, since a waiting report that owned its
    // channel would keep it alive; listenProgress fills it in.
    auto progress = [&key, &ch](int step, int total, std::string_view stage) {
      ch->TryPush(syncProgressMsg{key, step, total, std::string(stage), nullptr});
    };
    std::optional<core::Error> err;
    // Whatever happens, the channel is closed, so that its listener ends.
    try {
      auto st = svc.SyncOrganizationWithProgress(ctx, key.Backend, key.BackendID, progress);
      if (!st) {
        err = st.error();
      }
    } catch (const std::exception& e) {
      err = core::Errorf("sync failed: {}", e.what());
    } catch (...) {
      err = core::Error("sync failed");
    }
    ch->Close();
    return syncDoneMsg{std::move(key), std::move(err)};
  });
  // The listener must run beside the sync to show progress live. `ch` is not null here, so there
  // is exactly one task to take.
  Command listen = listenProgress(ch);
  cmd.tasks.push_back(std::move(listen.tasks.front()));
  return cmd;
}

// One task delivers one report; onProgress asks for the next, which makes the loop. A closed
// channel with nothing left delivers no message and ends it.
Command Model::listenProgress(std::shared_ptr<ProgressChannel> ch) const {
  Command cmd;
  if (!ch) {
    return cmd;
  }
  cmd.tasks.push_back([ch = std::move(ch)]() -> std::optional<Msg> {
    auto msg = ch->Receive();
    if (!msg) {
      return std::nullopt;
    }
    msg->channel = ch;
    return std::move(*msg);
  });
  return cmd;
}

// All changes run in one task, so their order holds and the first failure stops the rest. The list
// travels back in the result, because onApply needs to know what was saved.
Command Model::applyChanges(std::vector<ChangeAction> changes) {
  Command cmd;
  cmd.tasks.push_back([&svc = svc_, ctx = ctx_, changes = std::move(changes)]() mutable -> std::optional<Msg> {
    for (const auto& change : changes) {
      core::Status st;
      if (change.Field == "Interval") {
        auto hours = core::ParseInt64(change.To);
        st = svc.SetSyncInterval(ctx, change.Backend, change.BackendID, hours ? *hours : 0);
      } else if (change.Field == "Enabled") {
        st = change.To == "Yes" ? svc.EnableOrganization(ctx, change.Backend, change.BackendID)
                                : svc.DisableOrganization(ctx, change.Backend, change.BackendID);
      }
      if (!st) {
        const std::string text = fmt::format("{} {}: {}", change.Name, change.Field, st.error().Message());
        return applyMsg{core::Error::Wrapping(st.error(), text), {}};
      }
    }
    return applyMsg{std::nullopt, std::move(changes)};
  });
  return cmd;
}

// Compares current with original values, so an edit that was undone yields nothing. A row switched
// on and moved from 24 to 12 hours yields "No" to "Yes", then "24" to "12".
void Model::buildChangeset() {
  changes_.clear();
  for (const auto& row : rows_) {
    if (row.Enabled != row.OrigEnabled) {
      changes_.push_back({row.Name, row.BackendID, row.Backend, "Enabled", yesNo(row.OrigEnabled), yesNo(row.Enabled)});
    }
    if (row.Interval != row.OrigInterval) {
      changes_.push_back({row.Name, row.BackendID, row.Backend, "Interval", std::to_string(row.OrigInterval),
                          std::to_string(row.Interval)});
    }
  }
}

void Model::reassignQueuePositions() {
  int place = 0;
  for (const auto& key : syncQueue_) {
    // Counted before the lookup, so a key without a row still takes a place: in A, missing, C, row
    // C gets 3.
    ++place;
    if (OrgRow* row = findRow(key)) {
      row->SyncQueuePos = place;
    }
  }
}

// The pointer refers into rows_ and dies when onLoad rebuilds it; look the row up again for each
// message.
OrgRow* Model::findRow(const OrgKey& key) {
  for (auto& row : rows_) {
    if (row.Backend == key.Backend && row.BackendID == key.BackendID) {
      return &row;
    }
  }
  return nullptr;
}

bool Model::hasDirtyRows() const { return dirtyCount() > 0; }

// Counts rows, not changes: a row with both values edited adds 1 here but two entries in
// buildChangeset.
int Model::dirtyCount() const {
  int n = 0;
  for (const auto& row : rows_) {
    n += row.dirty() ? 1 : 0;
  }
  return n;
}

}  // namespace korvane::tui
