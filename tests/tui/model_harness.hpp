#pragma once
// A model under test without a terminal: commands run one task after another on
// the test's thread, and their messages are fed back first in, first out.

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/tui/model.hpp"
#include "tests/tui/fake_sync_service.hpp"

namespace korvane::tui::testing {

// 2025-03-01 13:05:00 UTC.
inline core::TimePoint FixedNow() {
  using namespace std::chrono;
  return core::TimePoint(sys_days(year{2025} / 3 / 1).time_since_epoch() + hours(13) + minutes(5));
}

// Runs the tasks of `cmd` in order; their messages.
inline std::vector<Msg> RunTasks(Command cmd) {
  std::vector<Msg> out;
  for (auto& task : cmd.tasks) {
    if (auto msg = task()) out.push_back(std::move(*msg));
  }
  return out;
}

// Runs `cmd` and every command its messages lead to. True when the model asked to
// quit on the way.
inline bool Settle(Model& model, Command cmd) {
  bool quit = cmd.quit;
  std::deque<Msg> pending;
  for (auto& msg : RunTasks(std::move(cmd))) pending.push_back(std::move(msg));
  while (!pending.empty()) {
    Msg msg = std::move(pending.front());
    pending.pop_front();
    Command next = model.Update(msg);
    quit = quit || next.quit;
    for (auto& m : RunTasks(std::move(next))) pending.push_back(std::move(m));
  }
  return quit;
}

class ModelHarness : public ::testing::Test {
 protected:
  static std::vector<Msg> Run(Command cmd) { return RunTasks(std::move(cmd)); }
  bool Settle(Command cmd) { return testing::Settle(model, std::move(cmd)); }

  void Load(std::vector<ent::TrackedOrganization> orgs) {
    svc.SetOrgs(std::move(orgs));
    ASSERT_FALSE(Settle(model.Init()));
  }

  Command Press(const std::string& key) { return model.Update(KeyMsg{key}); }

  // Presses each key and settles what it starts. True when one of them quit.
  bool Type(std::initializer_list<std::string> keys) {
    bool quit = false;
    for (const auto& k : keys) quit = Settle(Press(k)) || quit;
    return quit;
  }

  std::vector<OrgRow> Rows() const { return model.rows(); }

  FakeSyncService svc;
  core::Context ctx = core::Context::Background();
  core::Context syncCtx = ctx.WithCancel();
  Model model{svc, ctx, syncCtx, FixedNow};
};

}  // namespace korvane::tui::testing
