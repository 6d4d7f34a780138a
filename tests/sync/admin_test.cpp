// Administration of tracked_organizations through the Service, and the
// discovery of CESAR2 suppliers against the fake CESAR2.
#include <gtest/gtest.h>

#include "internal/ent/errors.hpp"
#include "tests/sync/sync_fixture.hpp"

namespace korvane::sync::testing {
namespace {

using AdminTest = SyncTest;

// Registers the same backend and id twice under different names. The second call must fail with a
// constraint error and leave the first name in place, so registering is neither an update nor a
// silent success.
TEST_F(AdminTest, RegisterCreatesADisabledRowWithADailyIntervalAndRefusesASecond) {
  auto created = service_->RegisterOrganization(ctx_, "cesar2", "57", "Stadsnät Norr");
  // ASSERT stops the test here on failure, since the next lines dereference the result.
  ASSERT_TRUE(created) << created.error().Message();
  EXPECT_FALSE(created->SyncEnabled);
  EXPECT_EQ(created->SyncIntervalHours, 24);
  EXPECT_EQ(created->Name, "Stadsnät Norr");
  EXPECT_FALSE(created->IsActive);

  auto again = service_->RegisterOrganization(ctx_, "cesar2", "57", "Another name");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ent::kConstraint)) << again.error().Message();
  EXPECT_EQ(Row(57).Name, "Stadsnät Norr");

  // Not enabled, so never due for the daemon.
  EXPECT_EQ(Count("SELECT count(*) FROM tracked_organizations WHERE sync_enabled"), 0);
}

// Walks one row through the operations in turn and reads it back from the database after the
// changes, so each step starts from the state the previous one left.
TEST_F(AdminTest, EachOperationSetsItsColumns) {
  Track(57, "Norr", /*enabled=*/true, /*interval_hours=*/24);
  ASSERT_TRUE(service_->DisableOrganization(ctx_, "cesar2", "57"));
  EXPECT_FALSE(Row(57).SyncEnabled);
  ASSERT_TRUE(service_->EnableOrganization(ctx_, "cesar2", "57"));
  EXPECT_TRUE(Row(57).SyncEnabled);
  ASSERT_TRUE(service_->SetSyncInterval(ctx_, "cesar2", "57", 6));
  EXPECT_EQ(Row(57).SyncIntervalHours, 6);
  // Written unchecked.
  ASSERT_TRUE(service_->SetSyncInterval(ctx_, "cesar2", "57", -3));
  EXPECT_EQ(Row(57).SyncIntervalHours, -3);

  // Deactivating leaves the switch on, sets 30 days and clears is_active;
  // activating sets it all back.
  ASSERT_TRUE(service_->ActivateOrganization(ctx_, "cesar2", "57"));
  ASSERT_TRUE(service_->DeactivateOrganization(ctx_, "cesar2", "57"));
  auto row = Row(57);
  EXPECT_TRUE(row.SyncEnabled);
  // 30 days of 24 hours make 720.
  EXPECT_EQ(row.SyncIntervalHours, 720);
  EXPECT_FALSE(row.IsActive);
  // Switched off beforehand, because deactivation left the switch on and the check after
  // activation would otherwise prove nothing about it.
  ASSERT_TRUE(service_->DisableOrganization(ctx_, "cesar2", "57"));
  ASSERT_TRUE(service_->ActivateOrganization(ctx_, "cesar2", "57"));
  row = Row(57);
  EXPECT_TRUE(row.SyncEnabled);
  EXPECT_EQ(row.SyncIntervalHours, 24);
  EXPECT_TRUE(row.IsActive);

  ASSERT_TRUE(service_->UnregisterOrganization(ctx_, "cesar2", "57"));
  EXPECT_EQ(Count("SELECT count(*) FROM tracked_organizations"), 0);
}

// An operation that matches no row reports success, so callers cannot tell from the result whether
// the organization was tracked.
TEST_F(AdminTest, OperationsOnAnUntrackedOrganizationSucceedAndChangeNothing) {
  Track(57, "Norr", /*enabled=*/false, /*interval_hours=*/48);
  // The whole row is compared as JSON text, so a change to any column shows, not just to the ones
  // the operations are meant to set. The starting values, off and 48 hours, differ from what
  // enabling, activating or deactivating would write.
  const std::string before = Scalar("SELECT row_to_json(t)::text FROM tracked_organizations t").value();
  EXPECT_TRUE(service_->EnableOrganization(ctx_, "cesar2", "99"));
  EXPECT_TRUE(service_->DisableOrganization(ctx_, "cesar2", "99"));
  EXPECT_TRUE(service_->SetSyncInterval(ctx_, "cesar2", "99", 1));
  EXPECT_TRUE(service_->ActivateOrganization(ctx_, "cesar2", "99"));
  EXPECT_TRUE(service_->DeactivateOrganization(ctx_, "cesar2", "99"));
  EXPECT_TRUE(service_->UnregisterOrganization(ctx_, "cesar2", "99"));
  // The same backend id under another backend is another organisation.
  EXPECT_TRUE(service_->EnableOrganization(ctx_, "telia", "57"));
  EXPECT_EQ(Scalar("SELECT row_to_json(t)::text FROM tracked_organizations t").value(), before);
}

// Three rows start off and two start on. The first call must report 3, not 5, and the second 0,
// because rows that are already enabled do not count as changed.
TEST_F(AdminTest, EnableAllCountsTheRowsItChanged) {
  Track(1, "A", false);
  Track(2, "B", false);
  Track(3, "C", false);
  Track(4, "D", true);
  Track(5, "E", true);
  auto changed = service_->EnableAllOrganizations(ctx_);
  ASSERT_TRUE(changed) << changed.error().Message();
  EXPECT_EQ(*changed, 3);
  EXPECT_EQ(Count("SELECT count(*) FROM tracked_organizations WHERE sync_enabled"), 5);
  changed = service_->EnableAllOrganizations(ctx_);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 0);
}

// Rows go in out of order, and the backend that sorts first goes in last. Zeta leads the list
// although Alfa comes before it by name, which shows that the backend is compared first.
TEST_F(AdminTest, ListIsOrderedByBackendThenName) {
  Track(3, "Cirkel");
  Track(1, "Öst");
  Track(2, "Alfa");
  ASSERT_TRUE(service_->RegisterOrganization(ctx_, "acme", "9", "Zeta"));
  auto list = service_->ListTrackedOrganizations(ctx_);
  ASSERT_TRUE(list) << list.error().Message();
  std::vector<std::string> names;
  for (const auto& o : *list) names.push_back(o.Backend + "/" + o.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"acme/Zeta", "cesar2/Alfa", "cesar2/Cirkel", "cesar2/Öst"}));
}

// Of five units, 1, 3 and 5 are suppliers and 3 is already tracked, so two rows are added. Units 2
// and 4 are not suppliers and must not appear.
TEST_F(AdminTest, DiscoveryRegistersNewSuppliersOnly) {
  // Enabled with 6 hours, unlike the off and 24 of a newly registered row, so overwriting this one
  // would show in the checks below.
  Track(3, "Already tracked", true, 6);
  fake_.Serve("/dpwholesale/org", OrgsBody({
                                      {.org_unit_id = 1, .name = "Leverantör Ett", .supplier = true},
                                      {.org_unit_id = 2, .name = "Bara kund", .supplier = false},
                                      {.org_unit_id = 3, .name = "Already tracked, renamed", .supplier = true},
                                      {.org_unit_id = 4, .name = "Också kund", .supplier = false},
                                      {.org_unit_id = 5, .name = "Leverantör Fem", .supplier = true},
                                  }));
  auto registered = service_->DiscoverAndRegisterOrganizations(ctx_);
  ASSERT_TRUE(registered) << registered.error().Message();
  EXPECT_EQ(*registered, 2);

  // The flags and intervals are cast to text so that a whole row can be compared with a list of
  // strings.
  auto rows = Query(
      "SELECT backend_id, name, sync_enabled::text, sync_interval_hours::text FROM tracked_organizations "
      "ORDER BY backend_id");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<Cell>{"1", "Leverantör Ett", "false", "24"}));
  // Discovery leaves a tracked row alone: the supplier's new name is not taken over, and the
  // switch and interval stay.
  EXPECT_EQ(rows[1], (std::vector<Cell>{"3", "Already tracked", "true", "6"}));
  EXPECT_EQ(rows[2], (std::vector<Cell>{"5", "Leverantör Fem", "false", "24"}));

  // Run again: nothing new.
  registered = service_->DiscoverAndRegisterOrganizations(ctx_);
  ASSERT_TRUE(registered);
  EXPECT_EQ(*registered, 0);
}

TEST_F(AdminTest, DiscoveryFailsWhenTheOrganizationsCannotBeRead) {
  fake_.Fail("/dpwholesale/org", 500);
  auto registered = service_->DiscoverAndRegisterOrganizations(ctx_);
  ASSERT_FALSE(registered);
  // Only the start of the message is fixed: the failed step, then the backend and its error code.
  // The rest may vary.
  EXPECT_TRUE(registered.error().Message().starts_with("failed to fetch organizations: [cesar2] BACKEND_ERROR"))
      << registered.error().Message();
  // A failed fetch must leave the table empty, with no partial registration.
  EXPECT_EQ(Count("SELECT count(*) FROM tracked_organizations"), 0);
}

}  // namespace
}  // namespace korvane::sync::testing
