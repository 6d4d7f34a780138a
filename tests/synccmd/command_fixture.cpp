#include "tests/synccmd/command_fixture.hpp"

#include <fmt/format.h>

namespace korvane::synccmd::testing {

void CommandTest::SetUp() {
  testsupport::TruncateTables({"tracked_organizations", "cached_nodes", "cached_products", "cached_area_node_links",
                               "cached_node_nearest_links", "cached_areas", "fiber_areas", "network_edges",
                               "network_nodes", "postnummer_kommun"});
  env_ = BaseEnv(fake_.Settings().BaseURL);
}

Outcome CommandTest::Run(std::vector<std::string> args) {
  // Behind a leading command word, where flags are still read.
  const auto at = !args.empty() && !args.front().starts_with("-") ? args.begin() + 1 : args.begin();
  args.insert(at, {"-env", "/dev/null"});
  return RunSync(args, env_);
}

void CommandTest::Track(std::int64_t org, const std::string& name, bool enabled, std::int64_t interval_hours,
                        bool active) {
  testsupport::ExecSQL(fmt::format(
      "INSERT INTO tracked_organizations (backend, backend_id, name, sync_enabled, sync_interval_hours, is_active,"
      " is_supplier, is_customer, is_national_operator, report_dio, setting_out, is_active_market,"
      " hub_node_overrides, created_at, updated_at)"
      " VALUES ('cesar2', '{}', '{}', {}, {}, {}, true, false, false, false, false, false, '[]', now(), now())",
      org, name, enabled, interval_hours, active));
}

void CommandTest::ServeEmpty(std::int64_t org) {
  for (const char* kind : {"dark-fiber", "sales", "ethernet", "active-wdm"}) {
    fake_.Serve(sync::testing::AreasPath(kind, org), sync::testing::AreasBody(kind, org, {}));
  }
  for (const char* kind : {"area", "connection", "asset", "meetme"}) {
    fake_.Serve(sync::testing::NodesPath(kind, org), sync::testing::NodesBody(kind, org, {}));
  }
}

}  // namespace korvane::synccmd::testing
