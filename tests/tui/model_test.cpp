/*
 * Drives the model with key presses and hand-made messages, then checks its rows, state, status
 * text and the calls that reached the fake service. Type runs what a key starts right to its end,
 * while Press hands the command back unrun, so a test can look at the model, or press more keys,
 * between the start of some work and its result. A command kept this way is later passed to
 * Settle, which also runs the work its messages lead to. Call lists begin with the "list" of the
 * first load.
 */
#include "internal/tui/model.hpp"

#include <atomic>
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "internal/tui/progress_channel.hpp"
#include "tests/tui/model_harness.hpp"

namespace korvane::tui::testing {
namespace {

using ModelTest = ModelHarness;

// Rows 0, 1 and 2 are 46, 47 and 48. Only 47 starts disabled, so syncing all takes 46 and 48, and
// a space on row 1 turns it on rather than off. The interval is left at 24 hours, the value that
// the expectations about unchanged rows rest on.
std::vector<ent::TrackedOrganization> threeOrgs() {
  return {Org("46", "Alfa Nät"), Org("47", "Beta Fiber", false), Org("48", "Gamma Stadsnät")};
}

TEST_F(ModelTest, StartsEmptyAndLoadsTheOrganisations) {
  EXPECT_TRUE(model.rows().empty());
  ent::TrackedOrganization synced = Org("47", "Beta Fiber", false, 720);
  // Only the second row gets a sync time, so both forms of the column are checked: a formatted
  // time for 47 and "Never" for 46.
  synced.LastSyncedAt = FixedNow();
  Load({Org("46", "Alfa Nät"), synced});
  ASSERT_EQ(model.rows().size(), 2u);
  const OrgRow& row = model.rows()[1];
  EXPECT_EQ(row.BackendID, "47");
  EXPECT_EQ(row.Name, "Beta Fiber");
  EXPECT_FALSE(row.Enabled);
  EXPECT_FALSE(row.OrigEnabled);
  EXPECT_EQ(row.Interval, 720);
  EXPECT_EQ(row.LastSynced, formatLastSynced(FixedNow()));
  EXPECT_EQ(model.rows()[0].LastSynced, "Never");
  EXPECT_FALSE(row.dirty());
}

TEST_F(ModelTest, LoadFailureKeepsTheRowsAndShowsTheError) {
  Load(threeOrgs());
  // The failure is set after the first load, so there are three rows that the failing reload could
  // lose.
  svc.Fail("list", "connection refused");
  EXPECT_FALSE(Type({"r"}));
  EXPECT_EQ(model.rows().size(), 3u);
  EXPECT_EQ(model.statusMsg().text, "Error loading organizations: connection refused");
  EXPECT_EQ(model.statusMsg().style, errorStyle);
}

// The cursor stands on index 2 when the list shrinks to one row. It must come down to 0, the last
// valid index, or the next key that acts on the cursor row would reach past the end.
TEST_F(ModelTest, ReloadMovesACursorPastTheEndToTheLastRow) {
  Load(threeOrgs());
  Type({"j", "j"});
  EXPECT_EQ(model.cursor(), 2);
  svc.SetOrgs({Org("46", "Alfa Nät")});
  Type({"r"});
  EXPECT_EQ(model.cursor(), 0);
  EXPECT_TRUE(model.statusMsg().text.empty());
}

TEST_F(ModelTest, CursorStaysWithinTheRows) {
  Load(threeOrgs());
  Type({"k", "up"});
  EXPECT_EQ(model.cursor(), 0);
  // From row 0 the four presses go to 1, 2, 2 and 2: the cursor stops at the last row and doesn't
  // wrap to the top.
  Type({"j", "down", "j", "j"});
  EXPECT_EQ(model.cursor(), 2);
  for (const char* key : {"h", "l", "left", "right", "tab", "shift+tab"}) {
    SCOPED_TRACE(key);
    const Column before = model.col();
    // Each key starts from the column that the key before it selected and must leave that column,
    // so a key that stopped at an edge would fail here.
    Type({key});
    EXPECT_NE(model.col(), before);
  }
}

// The typed text becomes hours: 7d is 7 * 24 = 168, 2w is 2 * 168 = 336 and 1m counts as 30 days,
// 720. A bare number and one with "h" are hours already. Zero and an empty buffer leave the old 24
// in place, and typing 24 itself leaves the row clean, because dirty depends on the value and not
// on the editing.
TEST_F(ModelTest, IntervalEditing) {
  struct Case {
    std::vector<std::string> keys;
    std::int64_t want_interval;
    bool want_dirty;
  } cases[] = {
      {{"7", "d", "enter"}, 168, true},
      {{"2", "w", "enter"}, 336, true},
      {{"1", "m", "enter"}, 720, true},
      {{"3", "6", "h", "enter"}, 36, true},
      {{"4", "8", "enter"}, 48, true},
      {{"0", "enter"}, 24, false},
      {{"7", "d", "esc"}, 24, false},
      // A unit ends the number: later digits and units are refused.
      {{"2", "d", "5", "w", "enter"}, 48, true},
      {{"9", "backspace", "backspace", "enter"}, 24, false},
      {{"2", "4", "enter"}, 24, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.keys, " ")));
    // The model is shared by all cases. Loading again replaces the row, so the interval saved by
    // one case is back at 24 for the next.
    Load({Org("46", "Alfa Nät")});
    // In the case "2 d 5 w enter" the buffer is "2d" after two keys, the 5 and the w change
    // nothing, and enter saves 2 * 24 = 48.
    for (const auto& k : c.keys) Settle(Press(k));
    EXPECT_EQ(model.state(), UIState::Browse);
    EXPECT_EQ(model.intervalBuf(), "");
    EXPECT_EQ(model.rows()[0].Interval, c.want_interval);
    EXPECT_EQ(model.rows()[0].dirty(), c.want_dirty);
  }
}

// The limit of five counts digits only: the 6 is dropped, yet a unit is still accepted after
// "12345". The first digit both opens the editor and moves the selection to the interval column,
// and esc throws the buffer away.
TEST_F(ModelTest, IntervalEditorRefusesASixthDigitAndSelectsTheIntervalColumn) {
  Load(threeOrgs());
  Type({"1", "2", "3", "4", "5", "6"});
  EXPECT_EQ(model.state(), UIState::EditInterval);
  EXPECT_EQ(model.col(), Column::Interval);
  EXPECT_EQ(model.intervalBuf(), "12345");
  Type({"d"});
  EXPECT_EQ(model.intervalBuf(), "12345d");
  Type({"esc"});
  EXPECT_EQ(model.rows()[0].Interval, 24);
}

TEST_F(ModelTest, EnterOnTheIntervalColumnEditsTheCurrentValue) {
  Load(threeOrgs());
  Type({"enter"});
  EXPECT_EQ(model.state(), UIState::Browse);
  // On the column selected at the start enter does nothing. After tab it opens the editor, filled
  // with the present value in plain hours, "24", and not with a form such as "1d".
  Type({"tab", "enter"});
  EXPECT_EQ(model.state(), UIState::EditInterval);
  EXPECT_EQ(model.intervalBuf(), "24");
}

TEST_F(ModelTest, KeysThatNeedRowsDoNothingWithout) {
  Load({});
  EXPECT_TRUE(Run(Press("s")).empty());
  for (const char* key : {" ", "5", "enter", "s", "S", "j", "k"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(Press(key).Empty());
    EXPECT_EQ(model.state(), UIState::Browse);
  }
  // Unlike the keys above, "c" answers even with no rows, so it is checked by its message.
  Type({"c"});
  EXPECT_EQ(model.statusMsg().text, "No changes to apply");
}

// A row is dirty when its values differ from the loaded ones. The second toggle brings Enabled
// back to its first value, so nothing is left for "c" to offer.
TEST_F(ModelTest, TogglingTwiceLeavesTheRowClean) {
  Load(threeOrgs());
  Type({" "});
  EXPECT_TRUE(model.rows()[0].dirty());
  EXPECT_FALSE(model.rows()[0].Enabled);
  Type({"tab", " "});  // space toggles Enabled on either column
  EXPECT_FALSE(model.rows()[0].dirty());
  Type({"c"});
  EXPECT_EQ(model.state(), UIState::Browse);
  EXPECT_EQ(model.statusMsg().text, "No changes to apply");
}

// Changes are listed in row order and, within a row, Enabled comes before Interval. The service
// calls must keep that order: the new value "No" becomes a disable, "Yes" an enable, and the
// interval is sent in hours.
TEST_F(ModelTest, ApplyGivesEnabledBeforeIntervalAndMarksTheRowsSaved) {
  Load(threeOrgs());
  Type({" ", "7", "d", "enter", "j", " "});
  Type({"c"});
  ASSERT_EQ(model.state(), UIState::ConfirmChanges);
  const std::vector<ChangeAction> want = {
      {"Alfa Nät", "46", "cesar2", "Enabled", "Yes", "No"},
      {"Alfa Nät", "46", "cesar2", "Interval", "24", "168"},
      {"Beta Fiber", "47", "cesar2", "Enabled", "No", "Yes"},
  };
  EXPECT_EQ(model.changes(), want);
  // The command is held back so that the "Applying changes..." text can be seen; settling it at
  // once would already have replaced that text with the result.
  Command apply = Press("y");
  EXPECT_EQ(model.statusMsg().text, "Applying changes...");
  EXPECT_FALSE(Settle(std::move(apply)));
  EXPECT_EQ(svc.Calls(), (std::vector<std::string>{"list", "disable 46", "interval 46 168", "enable 47"}));
  EXPECT_EQ(model.statusMsg().text, "Changes applied successfully");
  EXPECT_EQ(model.statusMsg().style, successStyle);
  EXPECT_TRUE(model.changes().empty());
  for (const auto& row : model.rows()) EXPECT_FALSE(row.dirty()) << row.BackendID;
  // Success moves the original value up to the applied one, and this makes the row clean. Later
  // edits are measured against 168.
  EXPECT_EQ(model.rows()[0].OrigInterval, 168);
}

// The first of three changes fails, so neither the interval of 46 nor the enable of 47 is sent. No
// row may be marked saved, or those unsent changes would no longer be offered.
TEST_F(ModelTest, ApplyStopsAtTheFirstFailureAndKeepsTheMarks) {
  Load(threeOrgs());
  Type({" ", "7", "d", "enter", "j", " "});
  svc.Fail("disable 46", "boom");
  Type({"c", "y"});
  EXPECT_EQ(svc.Calls(), (std::vector<std::string>{"list", "disable 46"}));
  EXPECT_EQ(model.statusMsg().text, "Apply failed: Alfa Nät Enabled: boom");
  EXPECT_EQ(model.statusMsg().style, errorStyle);
  // The status text joins the organisation, the field and the reason, while the bare reason stays
  // available as the cause of the error.
  ASSERT_TRUE(model.applyErr());
  ASSERT_NE(model.applyErr()->Cause(), nullptr);
  EXPECT_EQ(model.applyErr()->Cause()->Message(), "boom");
  EXPECT_TRUE(model.rows()[0].dirty());
  EXPECT_TRUE(model.rows()[1].dirty());
  // "c" offers them again.
  Type({"c"});
  EXPECT_EQ(model.changes().size(), 3u);
}

// The apply covers only the change confirmed before "y", the one on 46. Its success must clear
// that row alone: clearing every dirty row would lose the toggle of 47, which was never sent to
// the service.
TEST_F(ModelTest, AnEditMadeWhileTheApplyRunsStaysPending) {
  Load(threeOrgs());
  Type({" ", "c"});
  Command apply = Press("y");
  Type({"j", " "});  // edited before the apply's result arrives
  EXPECT_FALSE(Settle(std::move(apply)));
  EXPECT_FALSE(model.rows()[0].dirty());
  EXPECT_TRUE(model.rows()[1].dirty());
  Type({"c"});
  ASSERT_EQ(model.changes().size(), 1u);
  EXPECT_EQ(model.changes()[0].BackendID, "47");
}

TEST_F(ModelTest, ConfirmationCanBeCancelled) {
  Load(threeOrgs());
  // "x" is no answer to the question, so the confirmation stays open.
  Type({" ", "c", "x"});
  EXPECT_EQ(model.state(), UIState::ConfirmChanges);
  Type({"n"});
  EXPECT_EQ(model.state(), UIState::Browse);
  EXPECT_EQ(model.statusMsg().text, "Cancelled");
  // Cancelling empties the list of changes but not the edits: the row is still dirty and a new "c"
  // can build the list again.
  EXPECT_TRUE(model.changes().empty());
  EXPECT_TRUE(model.rows()[0].dirty());
  EXPECT_EQ(svc.Calls(), std::vector<std::string>{"list"});
}

// One sync runs at a time. The first enabled row starts at once and the others wait, with
// positions counted from 1 among those waiting: 48 gets 1 and 49 gets 2. The disabled 47 is passed
// over and takes no position.
TEST_F(ModelTest, SyncAllQueuesTheRowsShownEnabled) {
  Load({Org("46", "A"), Org("47", "B", false), Org("48", "C"), Org("49", "D", false)});
  Type({"j", "j", "j", " "});  // D enabled on screen, not yet applied
  Command cmd = Press("S");
  ASSERT_EQ(cmd.tasks.size(), 2u);  // the sync and its progress listener
  EXPECT_TRUE(model.syncing());
  const auto& rows = model.rows();
  EXPECT_EQ(rows[0].SyncSt, SyncStatus::Syncing);
  EXPECT_EQ(rows[1].SyncSt, SyncStatus::Idle);
  EXPECT_EQ(rows[2].SyncSt, SyncStatus::Queued);
  EXPECT_EQ(rows[2].SyncQueuePos, 1);
  EXPECT_EQ(rows[3].SyncSt, SyncStatus::Queued);
  EXPECT_EQ(rows[3].SyncQueuePos, 2);

  // "s" on a queued or syncing row does nothing.
  EXPECT_TRUE(Press("s").Empty());
  // The cursor goes from row 3, which is queued, to row 0, which is syncing, so both refusals are
  // covered.
  Type({"k", "k", "k"});
  EXPECT_TRUE(Press("s").Empty());

  // The held command contains only the sync of 46. The other two run because each finished sync
  // makes the model return a command for the next in the queue, which Settle runs too.
  EXPECT_FALSE(Settle(std::move(cmd)));
  EXPECT_EQ(svc.Calls(), (std::vector<std::string>{"list", "sync 46", "sync 48", "sync 49"}));
  for (const auto& row : {model.rows()[0], model.rows()[2], model.rows()[3]}) {
    EXPECT_EQ(row.SyncSt, SyncStatus::Done) << row.BackendID;
    EXPECT_EQ(row.LastSynced, formatLastSynced(FixedNow()));
  }
  EXPECT_FALSE(model.syncing());
  // A done row can be queued again.
  EXPECT_FALSE(Press("s").Empty());
}

// With 47 disabled the queue holds 46 and 48. The failure of the first is kept on its row and must
// not keep 48 from running.
TEST_F(ModelTest, AFailedSyncKeepsItsTextAndTheQueueGoesOn) {
  Load(threeOrgs());
  svc.Fail("sync 46", "fetch areas: timeout");
  Type({"S"});
  EXPECT_EQ(model.rows()[0].SyncSt, SyncStatus::Failed);
  EXPECT_EQ(model.rows()[0].SyncErrMsg, "fetch areas: timeout");
  EXPECT_EQ(model.rows()[2].SyncSt, SyncStatus::Done);
  // Queued again, the failure text goes.
  Command again = Press("s");
  EXPECT_EQ(model.rows()[0].SyncSt, SyncStatus::Syncing);
  EXPECT_TRUE(model.rows()[0].SyncErrMsg.empty());
  Settle(std::move(again));
}

TEST_F(ModelTest, ProgressLandsOnTheSyncingRow) {
  Load(threeOrgs());
  Command cmd = Press("s");
  ASSERT_EQ(cmd.tasks.size(), 2u);
  // The message names its row by backend and ID, not by position. It is fed in while the real sync
  // has not run yet, so row 0 is still syncing and accepts it.
  Command listen = model.Update(syncProgressMsg{{"cesar2", "46"}, 3, 7, "Fetching nodes", nullptr});
  EXPECT_TRUE(listen.Empty());  // no channel given, nothing to listen to
  EXPECT_EQ(model.rows()[0].SyncStep, 3);
  EXPECT_EQ(model.rows()[0].SyncTotal, 7);
  EXPECT_EQ(model.rows()[0].SyncStage, "Fetching nodes");
  Settle(std::move(cmd));
  EXPECT_EQ(model.rows()[0].SyncSt, SyncStatus::Done);
  // The end of a sync clears the step and the stage, so nothing of this run is left on the row
  // when it is queued again.
  EXPECT_EQ(model.rows()[0].SyncStep, 0);
  EXPECT_EQ(model.rows()[0].SyncStage, "");
}

// Twenty stages are reported but the channel keeps eight. Later ones are dropped instead of making
// the sync wait for a reader, so a slow screen can't hold up the work.
TEST_F(ModelTest, AFloodOfProgressDeliversAtMostEightAndNeverBlocks) {
  std::vector<std::string> stages;
  for (int i = 1; i <= 20; ++i) stages.push_back(fmt::format("stage {}", i));
  svc.SetStages(stages);
  Load(threeOrgs());
  Command cmd = Press("s");
  ASSERT_EQ(cmd.tasks.size(), 2u);
  // The channel is fetched before the sync's result reaches the model, because the model lets go
  // of it at that point, as the last line checks.
  std::shared_ptr<ProgressChannel> ch = model.syncProgressCh();
  ASSERT_TRUE(ch);

  // The sync runs with nobody reading its progress: it must finish regardless.
  auto sync = std::async(std::launch::async, cmd.tasks[0]);
  ASSERT_EQ(sync.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The result is held back until the progress has been read. Given to the model first, it would
  // end the sync and the steps could not be seen on the row.
  std::optional<Msg> done = sync.get();
  ASSERT_TRUE(done && std::holds_alternative<syncDoneMsg>(*done));

  // The listener drains what was kept: the first eight, then the end.
  int delivered = 0;
  // A listening task returns a single message, or nothing once the channel is closed and empty. To
  // hear more, the model answers each progress message with one new listening task, which this
  // loop runs by hand.
  std::optional<Msg> next = cmd.tasks[1]();
  while (next) {
    const auto& p = std::get<syncProgressMsg>(*next);
    ++delivered;
    EXPECT_EQ(p.step, delivered);
    EXPECT_EQ(p.channel, ch);
    Command again = model.Update(*next);
    ASSERT_EQ(again.tasks.size(), 1u);
    next = again.tasks[0]();
  }
  EXPECT_EQ(delivered, 8);
  EXPECT_EQ(model.rows()[0].SyncStep, 8);
  model.Update(*done);
  EXPECT_EQ(model.rows()[0].SyncSt, SyncStatus::Done);
  EXPECT_FALSE(model.syncProgressCh());
}

// The sync in progress and the queue must follow the organisation and not the row number. Row 0 is
// 46 when it is queued and 45 after the reload, so a remembered index would sync the wrong one.
TEST_F(ModelTest, AReorderingReloadNeverMarksTheWrongOrganisation) {
  Load(threeOrgs());
  Type({"j", "j"});
  Command cmd = Press("s");  // syncs 48, shown third
  Type({"k", "k", "s"});     // queues 46
  EXPECT_EQ(model.rows()[0].SyncQueuePos, 1);
  // The reload brings a new organisation first and drops 46.
  svc.SetOrgs({Org("45", "Aaa Nät"), Org("47", "Beta Fiber", false), Org("48", "Gamma Stadsnät")});
  Type({"r"});
  // A reload resets every row to idle, also 48, whose sync is still under way. Its result finds
  // the row by ID later and sets it to done.
  for (const auto& row : model.rows()) EXPECT_EQ(row.SyncSt, SyncStatus::Idle) << row.BackendID;
  Settle(std::move(cmd));
  // 46 is gone from the list, so its queue entry is never synced. The held sync of 48 runs only
  // when settled, hence after the second "list".
  EXPECT_EQ(svc.Calls(), (std::vector<std::string>{"list", "list", "sync 48"}));
  EXPECT_EQ(model.rows()[2].BackendID, "48");
  EXPECT_EQ(model.rows()[2].SyncSt, SyncStatus::Done);
  EXPECT_EQ(model.rows()[0].SyncSt, SyncStatus::Idle);
  EXPECT_EQ(model.rows()[1].SyncSt, SyncStatus::Idle);
  EXPECT_FALSE(model.syncing());
  EXPECT_TRUE(model.syncQueue().empty());
}

TEST_F(ModelTest, QuitPaths) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // keys before the quit key
    std::vector<std::string> quit;    // the quit keys
    bool want_quit;
    UIState want_state;
  } cases[] = {
      {"q with nothing pending", {}, {"q"}, true, UIState::Browse},
      {"esc with nothing pending", {}, {"esc"}, true, UIState::Browse},
      {"q with a dirty row asks", {" "}, {"q"}, false, UIState::ConfirmQuit},
      {"and y quits", {" "}, {"q", "y"}, true, UIState::Browse},
      {"and n stays", {" "}, {"q", "n"}, false, UIState::Browse},
      {"and esc stays", {" "}, {"esc", "esc"}, false, UIState::Browse},
      {"ctrl+c quits without asking", {" "}, {"ctrl+c"}, true, UIState::Browse},
      {"ctrl+c does nothing while editing", {}, {"5", "ctrl+c"}, false, UIState::EditInterval},
      {"ctrl+c does nothing on the confirmation", {" ", "c"}, {"ctrl+c"}, false, UIState::ConfirmChanges},
      {"ctrl+c does nothing on the quit question", {" ", "q"}, {"ctrl+c"}, false, UIState::ConfirmQuit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own model and its own sync context, so no edit, open question or
    // cancellation carries over to the next.
    Model fresh{svc, ctx, ctx.WithCancel(), FixedNow};
    svc.SetOrgs(threeOrgs());
    for (auto& msg : Run(fresh.Init())) fresh.Update(msg);
    for (const auto& k : c.before) EXPECT_FALSE(fresh.Update(KeyMsg{k}).quit);
    bool quit = false;
    // The key press stands on the left of the "or" so that it is carried out even when an earlier
    // key has already quit.
    for (const auto& k : c.quit) quit = fresh.Update(KeyMsg{k}).quit || quit;
    EXPECT_EQ(quit, c.want_quit);
    EXPECT_EQ(fresh.state(), c.want_state);
  }
}

// A running sync is never abandoned. After "y" the model cancels its context, drops the queue and
// holds the quit back until the sync's result arrives, so the command returned here doesn't quit
// yet.
TEST_F(ModelTest, QuittingWaitsForTheRunningSync) {
  Load(threeOrgs());
  Command sync = Press("S");
  // No row is edited here: the running sync alone is enough for the question.
  EXPECT_TRUE(Press("q").Empty());
  EXPECT_EQ(model.state(), UIState::ConfirmQuit);
  Command quit = Press("y");
  EXPECT_FALSE(quit.quit);
  EXPECT_TRUE(model.quitting());
  EXPECT_TRUE(model.syncQueue().empty());
  EXPECT_TRUE(syncCtx.Done());
  EXPECT_EQ(model.statusMsg().text, "Waiting for sync to finish...");
  // The cancelled sync fails; its row keeps its status and the program ends.
  svc.Fail("sync 46", "context canceled");
  // The quit comes with the answer to the sync's result. 48 was waiting in the queue, and its
  // absence from the calls shows that the queue was emptied.
  EXPECT_TRUE(Settle(std::move(sync)));
  EXPECT_TRUE(svc.LastSyncCancelled());
  EXPECT_EQ(model.rows()[0].SyncSt, SyncStatus::Syncing);
  EXPECT_EQ(svc.Calls(), (std::vector<std::string>{"list", "sync 46"}));
}

// Ctrl+c skips the question but still waits for the sync. This one succeeds in spite of the
// cancellation, so its row becomes done, unlike the failed one in the case above.
TEST_F(ModelTest, CtrlCWhileSyncingWaitsThenQuits) {
  Load(threeOrgs());
  Command sync = Press("s");
  EXPECT_FALSE(Press("ctrl+c").quit);
  EXPECT_TRUE(model.quitting());
  EXPECT_TRUE(syncCtx.Done());
  EXPECT_EQ(model.statusMsg().text, "Waiting for sync to finish...");
  EXPECT_TRUE(Settle(std::move(sync)));
  EXPECT_EQ(model.rows()[0].SyncSt, SyncStatus::Done);
}

TEST_F(ModelTest, WindowSizeIsKept) {
  model.Update(WindowSizeMsg{120, 40});
  EXPECT_EQ(model.width(), 120);
  EXPECT_EQ(model.height(), 40);
}

TEST(ProgressChannelTest, TryPushNeverWaitsAndCloseEndsTheReaders) {
  ProgressChannel ch(2);
  EXPECT_TRUE(ch.TryPush(syncProgressMsg{{}, 1, 7, "a", nullptr}));
  EXPECT_TRUE(ch.TryPush(syncProgressMsg{{}, 2, 7, "b", nullptr}));
  EXPECT_FALSE(ch.TryPush(syncProgressMsg{{}, 3, 7, "c", nullptr}));
  // Whether the reader starts before or after Close makes no difference: the two stored messages
  // are delivered either way, and only then does Receive come back empty and end the loop.
  auto reader = std::async(std::launch::async, [&] {
    int n = 0;
    while (ch.Receive()) ++n;
    return n;
  });
  ch.Close();
  // Closed is checked apart from full: the reader may have made room by now, yet the push must be
  // refused.
  EXPECT_FALSE(ch.TryPush(syncProgressMsg{{}, 4, 7, "d", nullptr}));
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(reader.get(), 2);
}

}  // namespace
}  // namespace korvane::tui::testing
