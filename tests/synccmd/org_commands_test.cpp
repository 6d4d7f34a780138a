// The organisation commands of korvane-sync, each as an operator runs it: the
// log line and exit status of success and failure, the -org checks, and what
// the row in tracked_organizations holds afterwards.

#include <gtest/gtest.h>

#include "tests/synccmd/command_fixture.hpp"

namespace korvane::synccmd::testing {
namespace {

using sync::testing::OrgsBody;

using OrgCommandTest = CommandTest;

std::string RowOf(const Rows& rows) {
  std::string out;
  for (const auto& cell : rows.at(0)) out += (cell ? *cell : "NULL") + "|";
  return out;
}

// enabled|interval|active of organisation 46.
std::string State() {
  return RowOf(testsupport::QueryRows(
      "SELECT sync_enabled::text, sync_interval_hours::text, is_active::text FROM tracked_organizations"
      " WHERE backend = 'cesar2' AND backend_id = '46'"));
}

TEST_F(OrgCommandTest, OrganizationOperationsLogTheirOutcomeAndChangeTheRow) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string sync_interval;  // empty: no such field
    std::string state;          // enabled|interval|active afterwards
  };
  const Case cases[] = {
      {{"enable", "-org", "46"}, "Sync enabled", "", "true|720|false|"},
      {{"disable", "-org", "46"}, "Sync disabled", "", "false|720|false|"},
      {{"activate", "-org", "46"}, "Organization activated - will sync daily", "24h (daily)", "true|24|true|"},
      {{"deactivate", "-org", "46"},
       "Organization deactivated - will sync monthly",
       "720h (monthly)",
       "false|720|false|"},
      {{"interval", "-org", "46", "-interval", "168"}, "Sync interval updated", "168h", "false|168|false|"},
      // Any non-zero value is stored as given.
      {{"interval", "-org", "46", "-interval", "-5"}, "Sync interval updated", "-5h", "false|-5|false|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    testsupport::TruncateTables({"tracked_organizations"});
    Track(46, "Malmö Stadsnät", /*enabled=*/c.args.front() == "disable", 720);
    const Outcome r = Run(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto line = FindLog(r.out, c.message);
    ASSERT_FALSE(line.is_null()) << r.out;
    EXPECT_EQ(line.value("level", ""), "info");
    EXPECT_EQ(line.value("org_id", ""), "46");
    EXPECT_EQ(line.value("name", ""), "Malmö Stadsnät");
    EXPECT_EQ(line.value("sync_interval", ""), c.sync_interval);
    EXPECT_EQ(State(), c.state);
  }
}

TEST_F(OrgCommandTest, AnUntrackedOrganizationIsAnErrorAndChangesNothing) {
  Track(46, "Alfa Nät", false, 720);
  for (const auto& args : std::vector<std::vector<std::string>>{{"enable", "-org", "47"},
                                                                {"disable", "-org", "47"},
                                                                {"activate", "-org", "47"},
                                                                {"deactivate", "-org", "47"},
                                                                {"interval", "-org", "47", "-interval", "12"}}) {
    SCOPED_TRACE(args.front());
    const Outcome r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: no tracked organization with ID 47\n");
    EXPECT_TRUE(LogLines(r.out).empty()) << r.out;
  }
  EXPECT_EQ(State(), "false|720|false|");
}

TEST_F(OrgCommandTest, MissingOrgFlagPrintsTheLineAndTheUsage) {
  for (const std::string command :
       {"sync-one", "register", "unregister", "enable", "disable", "activate", "deactivate"}) {
    SCOPED_TRACE(command);
    const Outcome r = Run({command});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Error: -org flag required for " + command + " command\nUsage: ")) << r.err;
    EXPECT_NE(r.err.find("\nFlags:\n"), std::string::npos);
  }
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"interval", "-org", "46"}, {"interval", "-interval", "12"}}) {
    const Outcome r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.err.starts_with("Error: -org and -interval flags required for interval command\n"
                          "Example: korvane-sync interval -org 46 -interval 168\nUsage: "))
        << r.err;
  }
}

TEST_F(OrgCommandTest, RegisterUnregisterAndEnableAll) {
  Outcome r = Run({"register", "-org", "46"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto line = FindLog(r.out, "Organization registered successfully");
  EXPECT_EQ(line.value("org_id", ""), "46");
  EXPECT_EQ(line.value("name", ""), "46");

  r = Run({"register", "-org", "47", "-name", "Åre Fiber"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FindLog(r.out, "Organization registered successfully").value("name", ""), "Åre Fiber");

  // The same organisation again fails on the unique key.
  r = Run({"register", "-org", "47"});
  EXPECT_EQ(r.status, 1);
  line = FindLog(r.out, "Registration failed");
  EXPECT_EQ(line.value("org_id", ""), "47");
  EXPECT_FALSE(line.value("error", "").empty());

  r = Run({"enable-all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FindLog(r.out, "All organizations enabled for sync").value("enabled", -1), 2);

  r = Run({"unregister", "-org", "46"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FindLog(r.out, "Organization unregistered successfully").value("org_id", ""), "46");
  // Unregistering stays idempotent: an organisation that is gone is no error.
  r = Run({"unregister", "-org", "46"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Query("SELECT backend_id FROM tracked_organizations").size(), 1u);
}

TEST_F(OrgCommandTest, DiscoverRegistersSuppliersOrLogsTheFailure) {
  fake_.Serve("/dpwholesale/org", OrgsBody({{.org_unit_id = 1, .name = "Leverantör Ett", .supplier = true},
                                            {.org_unit_id = 2, .name = "Bara kund", .supplier = false},
                                            {.org_unit_id = 3, .name = "Leverantör Tre", .supplier = true}}));
  Outcome r = Run({"discover"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FindLog(r.out, "Discovery completed").value("new_organizations", -1), 2);

  fake_.Fail("/dpwholesale/org", 500);
  r = Run({"discover"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(FindLog(r.out, "Discovery failed").value("level", ""), "error");
}

TEST_F(OrgCommandTest, SyncOneAndSyncAll) {
  Track(46, "Malmö Stadsnät", true);
  Track(47, "Energi Norr", true);
  Track(48, "Energi Syd", false);
  ServeEmpty(46);
  ServeEmpty(47);

  // An id is synced as written, without a lookup.
  Outcome r = Run({"sync-one", "-org", "46"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(FindLog(r.out, "Sync completed successfully").value("org_id", ""), "46");

  // A name fragment that matches one organisation, in any case.
  r = Run({"sync-one", "-org", "MALMÖ"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Matched: Malmö Stadsnät (ID: 46)\n\n"), std::string::npos) << r.out;
  EXPECT_EQ(FindLog(r.out, "Sync completed successfully").value("org_id", ""), "46");

  // Two matches: the list and the hint, and nothing synced.
  r = Run({"sync-one", "-org", "energi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Multiple organizations match 'energi':\n\nID        Name"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("47        Energi Norr"), std::string::npos);
  EXPECT_NE(r.out.find("48        Energi Syd"), std::string::npos);
  EXPECT_EQ(r.err, "Please specify a unique name or use the ID directly\n");

  r = Run({"sync-one", "-org", "nowhere"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: No organizations found matching 'nowhere'\n"
            "Use 'make sync-list' to see all tracked organizations\n");

  // An id that is not tracked fails in the sync itself.
  r = Run({"sync-one", "-org", "99"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(FindLog(r.out, "Sync failed").value("org_id", ""), "99");

  // sync-all syncs the enabled ones (46 and 47).
  r = Run({"sync-all"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(FindLog(r.out, "Sync all completed successfully").is_null());

  fake_.Fail(sync::testing::AreasPath("dark-fiber", 47), 500);
  r = Run({"sync-all"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(FindLog(r.out, "Sync all failed").is_null()) << r.out;
}

TEST_F(OrgCommandTest, ListAlignsSwedishNamesAndCutsLongOnesByCharacters) {
  Track(46, "Malmö Stadsnät", true, 24, true);
  Track(47, "Lund", false, 36);
  // 30 characters, 35 bytes: cut after 25 characters, never inside "ö".
  Track(48, "Östra Göinge Kommunala Nät ÅÄÖ", true, 170);
  Track(49, "Evil\x1b[2J Nät", false, 12);
  testsupport::ExecSQL(
      "UPDATE tracked_organizations SET last_synced_at = '2025-03-01 14:05:09+00' WHERE backend_id = '46'");

  const Outcome r = Run({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string rule;
  for (int i = 0; i < 88; ++i) rule += "\u2500";
  const std::string header =
      "Backend    ID       Name                           Active   Enabled  Interval   Last Synced         \n";
  ASSERT_TRUE(r.out.starts_with("\nTracked Organizations (4 total, 1 active):\n" + rule + "\n" + header + rule + "\n"))
      << r.out;
  // Rows in list order (backend, then name); every column lines up by characters.
  EXPECT_NE(r.out.find("\ncesar2     49       Evil\uFFFD[2J Nät                   "
                       "         No       12h        Never               \n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\ncesar2     47       Lund                                    No       daily      Never"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\ncesar2     46       Malmö Stadsnät                 \u2605        Yes      daily      "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\ncesar2     48       Östra Göinge Kommunala Nä...   "
                       "         Yes      7d         Never"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_TRUE(r.out.ends_with("\n\n"));
}

// A right-to-left override or isolate in a name would reorder the rest of the line
// on the screen: it is replaced like the other control characters.
TEST_F(OrgCommandTest, ListReplacesBidirectionalControls) {
  Track(46, "Nät \u202Etxet\u202C \u2067x\u2069", true, 24);
  const Outcome r = Run({"list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Nät \uFFFDtxet\uFFFD \uFFFDx\uFFFD"), std::string::npos) << r.out;
  for (const char* control : {"\u202E", "\u202C", "\u2067", "\u2069"}) {
    EXPECT_EQ(r.out.find(control), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace korvane::synccmd::testing
