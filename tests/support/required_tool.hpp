#pragma once
// Tests that need an outside program (tmux): on a developer's machine without it
// they are skipped; under CI (CI=true) they fail, so that a build machine that
// lacks the tool cannot pass tests it never ran.

#include <string>

#include <gtest/gtest.h>

namespace korvane::testsupport {

enum class ToolCheck { Present, Skip, Fail };

// Whether `tool` is an executable file in one of PATH's folders, and if not, what
// a test that needs it must do.
ToolCheck CheckTool(const std::string& tool);

}  // namespace korvane::testsupport

// In a test body or SetUp: returns from it as a skip or a failure when the tool is
// missing.
#define KORVANE_REQUIRE_TOOL(tool)                                                               \
  switch (::korvane::testsupport::CheckTool(tool)) {                                             \
    case ::korvane::testsupport::ToolCheck::Present: break;                                      \
    case ::korvane::testsupport::ToolCheck::Skip: GTEST_SKIP() << (tool) << " is not installed"; \
    case ::korvane::testsupport::ToolCheck::Fail:                                                \
      FAIL() << (tool) << " is not installed, and under CI a missing tool fails the test";       \
  }
