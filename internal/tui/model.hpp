#pragma once
// The terminal manager's state and its transitions: one Model that receives
// messages (keys, window sizes, command results) in Update, hands back the next
// command to run, and renders itself in View.
//
// The operator moves through the tracked organisations, switches sync on or off and
// edits intervals; edits stay pending until confirmed and applied together (Enabled
// before Interval, stopping at the first failure). Independently, organisations can
// be queued for an immediate sync; one sync runs at a time and reports its progress
// through a ProgressChannel of 8.
//
// Update and View run on the event loop's thread only; the model is never touched
// from the command threads, which see only copies of what they need. The service
// must outlive every command the model hands out.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/core/context.hpp"
#include "internal/core/error.hpp"
#include "internal/core/time_format.hpp"
#include "internal/tui/messages.hpp"
#include "internal/tui/style.hpp"
#include "internal/tui/sync_service.hpp"

namespace korvane::tui {

enum class SyncStatus { Idle = 0, Queued = 1, Syncing = 2, Done = 3, Failed = 4 };
enum class UIState { Browse = 0, EditInterval = 1, ConfirmChanges = 2, ConfirmQuit = 3 };
enum class Column { Enabled = 0, Interval = 1 };

// One organisation on the screen.
struct OrgRow {
  std::string Backend;
  std::string BackendID;
  std::string Name;
  // "2025-03-01 14:05" in local time, or "Never".
  std::string LastSynced;
  bool Enabled = false;
  std::int64_t Interval = 0;
  bool OrigEnabled = false;
  std::int64_t OrigInterval = 0;
  SyncStatus SyncSt = SyncStatus::Idle;
  // Place in the sync queue counted from 1; 0 when not queued.
  int SyncQueuePos = 0;
  std::string SyncErrMsg;
  int SyncStep = 0;
  int SyncTotal = 0;
  std::string SyncStage;

  bool dirty() const { return Enabled != OrigEnabled || Interval != OrigInterval; }
  OrgKey key() const { return OrgKey{Backend, BackendID}; }
};

// How many progress reports may wait for the screen.
inline constexpr std::size_t kProgressCapacity = 8;

// "2025-03-01 14:05": local date and time to the minute.
std::string formatLastSynced(core::TimePoint t);

class Model {
 public:
  using Clock = std::function<core::TimePoint()>;

  // `ctx` serves loading and applying; `sync_ctx` (a child of it) the syncs, and is
  // cancelled to stop the running sync and every later one. `now` stamps a row
  // synced here.
  Model(SyncService& svc, core::Context ctx, core::Context sync_ctx, Clock now = nullptr);

  // The first command: load the organisations.
  Command Init();
  // Takes one message; returns the command to run next (possibly empty).
  Command Update(const Msg& msg);
  // The screen for the current state.
  Screen View() const;

  // Read access for the screens and for tests.
  const std::vector<OrgRow>& rows() const { return rows_; }
  int cursor() const { return cursor_; }
  Column col() const { return col_; }
  UIState state() const { return state_; }
  const std::string& intervalBuf() const { return intervalBuf_; }
  const std::vector<ChangeAction>& changes() const { return changes_; }
  const std::optional<core::Error>& applyErr() const { return applyErr_; }
  const Span& statusMsg() const { return statusMsg_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const std::deque<OrgKey>& syncQueue() const { return syncQueue_; }
  bool syncing() const { return syncing_; }
  bool quitting() const { return quitting_; }
  const std::shared_ptr<ProgressChannel>& syncProgressCh() const { return syncProgressCh_; }

 private:
  // Messages.
  Command onLoad(const loadOrgsMsg& msg);
  Command onProgress(const syncProgressMsg& msg);
  Command onSyncDone(const syncDoneMsg& msg);
  Command onApply(const applyMsg& msg);

  // Keys, by state.
  Command handleKey(const std::string& key);
  Command handleBrowseKey(const std::string& key);
  Command handleEditIntervalKey(const std::string& key);
  Command handleConfirmKey(const std::string& key);
  Command handleQuitConfirmKey(const std::string& key);
  Command safeQuit();
  // Empties the queue and stops the syncs; quits now or once the running sync ends.
  Command quitNow();

  // Commands.
  Command loadOrgs();
  Command enqueueRow(std::size_t pos);
  Command startNextSync();
  Command listenProgress(std::shared_ptr<ProgressChannel> ch) const;
  Command applyChanges(std::vector<ChangeAction> changes);

  void buildChangeset();
  void reassignQueuePositions();
  OrgRow* findRow(const OrgKey& key);
  bool hasDirtyRows() const;
  int dirtyCount() const;
  void clearStatus() { statusMsg_ = Span{}; }
  void setStatus(std::string text, Style style = plainStyle) { statusMsg_ = Span{std::move(text), style}; }

  // Screens.
  Screen viewBrowse() const;
  Screen viewConfirm() const;
  Screen viewQuitConfirm() const;
  Line rowLine(const OrgRow& row, bool is_cursor) const;
  // The status line: the message set last, else, when the cursor is on a row whose
  // sync failed, "Sync failed: " and its stored error.
  Span statusLine() const;

  std::vector<OrgRow> rows_;
  int cursor_ = 0;
  Column col_ = Column::Enabled;
  UIState state_ = UIState::Browse;
  std::string intervalBuf_;
  std::vector<ChangeAction> changes_;
  std::optional<core::Error> applyErr_;
  Span statusMsg_;
  SyncService& svc_;
  core::Context ctx_;
  int width_ = 0;
  int height_ = 0;
  std::deque<OrgKey> syncQueue_;
  bool syncing_ = false;
  core::Context syncCtx_;
  std::shared_ptr<ProgressChannel> syncProgressCh_;
  bool quitting_ = false;
  Clock now_;
};

// The status cell of a row: "" idle, "[Q%d]" queued, "[syncing]" or "[%d/%d %s]"
// while syncing, "[done]", "[err!]".
Span renderSyncStatus(const OrgRow& row);
// The short name of a sync stage; other names unchanged.
std::string abbreviateStage(std::string_view stage);

}  // namespace korvane::tui
