// The manager over the real sync Service: the test database behind it and a fake
// CESAR2 peer, the model driven by keys without a terminal. What the operator
// applies reaches tracked_organizations, and a sync started from the manager runs
// the real pipeline and shows its outcome.
#include <gtest/gtest.h>

#include "internal/tui/model.hpp"
#include "internal/tui/service_adapter.hpp"
#include "tests/sync/sync_fixture.hpp"
#include "tests/tui/model_harness.hpp"

namespace korvane::tui::testing {
namespace {

class ManageServiceTest : public sync::testing::SyncTest {
 protected:
  bool Type(Model& model, std::initializer_list<std::string> keys) {
    bool quit = false;
    for (const auto& k : keys) quit = Settle(model, model.Update(KeyMsg{k})) || quit;
    return quit;
  }
};

TEST_F(ManageServiceTest, AppliedEditsAndSyncsReachTheDatabase) {
  Track(47, "Beta Fiber", false, 720);
  Track(46, "Alfa Nät", true, 24);
  ServeEmpty(46);
  core::Context sync_ctx = ctx_.WithCancel();
  auto svc = NewServiceAdapter(*service_);
  Model model(*svc, ctx_, sync_ctx);
  ASSERT_FALSE(Settle(model, model.Init()));
  ASSERT_EQ(model.rows().size(), 2u);
  EXPECT_EQ(model.rows()[0].Name, "Alfa Nät");  // by name
  EXPECT_EQ(model.rows()[1].Interval, 720);

  // Alfa: off and weekly; Beta: on.
  Type(model, {" ", "7", "d", "enter", "j", " ", "c"});
  ASSERT_EQ(model.changes().size(), 3u);
  Type(model, {"y"});
  EXPECT_EQ(model.statusMsg().text, "Changes applied successfully");
  EXPECT_FALSE(Row(46).SyncEnabled);
  EXPECT_EQ(Row(46).SyncIntervalHours, 168);
  EXPECT_TRUE(Row(47).SyncEnabled);
  EXPECT_EQ(Row(47).SyncIntervalHours, 720);

  // A sync from the manager, although the organisation is now disabled.
  EXPECT_FALSE(Row(46).LastSyncedAt.has_value());
  Type(model, {"k", "s"});
  EXPECT_EQ(model.rows()[0].SyncSt, SyncStatus::Done);
  EXPECT_NE(model.rows()[0].LastSynced, "Never");
  EXPECT_TRUE(Row(46).LastSyncedAt.has_value());

  // A reload shows what the database holds.
  Type(model, {"r"});
  EXPECT_EQ(model.rows()[0].LastSynced, formatLastSynced(*Row(46).LastSyncedAt));
  EXPECT_FALSE(model.rows()[0].dirty());
}

}  // namespace
}  // namespace korvane::tui::testing
