#pragma once
// korvane-sync run as a process against this binary's test database and a fake
// CESAR2, with the tables the commands write emptied before each test.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_database.hpp"
#include "tests/sync/fake_cesar2.hpp"
#include "tests/synccmd/sync_process.hpp"

namespace korvane::synccmd::testing {

using Cell = std::optional<std::string>;
using Rows = std::vector<std::vector<Cell>>;

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // The program with `args` and an empty environment file (no warning about the
  // default one), in this test's environment.
  Outcome Run(std::vector<std::string> args);
  // A CESAR2 organisation in tracked_organizations.
  void Track(std::int64_t org, const std::string& name, bool enabled = false, std::int64_t interval_hours = 24,
             bool active = false);
  // Every fetch of `org` answered with an empty list.
  void ServeEmpty(std::int64_t org);
  Rows Query(const std::string& sql) { return testsupport::QueryRows(sql); }

  sync::testing::FakeCESAR2 fake_;
  Env env_;
};

}  // namespace korvane::synccmd::testing
