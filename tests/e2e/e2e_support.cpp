/*
 * Builds the environment of a middleware process, starts it, and supplies the seed rows, header
 * line and text helpers that requests to it need. Start() hands out a Running only after the
 * process has logged its start and answered a probe; the Running then owns the process, and Stop()
 * ends it and checks its exit code.
 */
#include "tests/e2e/e2e_support.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::e2e {

std::string TWFSeed() {
  return "INSERT INTO network_nodes (station_id, has_presence, node_type, lat, lon) VALUES ('POP', true, 'O', 55.71, "
         "13.2);" +
         testsupport::ReadTestData("server/testdata/sql/twf_lund.sql");
}

void ClearTables() {
  testsupport::TruncateTables({"network_nodes", "network_edges", "fiber_areas", "price_list_items",
                               "price_list_sections", "telia_af34_cache", "telia_orders", "telia_order_events",
                               "telia_ability_quotes", "bff_lookup_queue", "backend_api_logs"});
}

std::map<std::string, std::string> Environment(int port, const FakeSuppliers& suppliers,
                                               const std::map<std::string, std::string>& extra) {
  auto env = server::testing::BaseEnvironment(port);
  for (const auto& [k, v] : suppliers.Environment()) env[k] = v;
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

RawConnection Running::Connect(int client) const { return RawConnection(port, "127.0.0." + std::to_string(client)); }

bool Running::Stop() {
  process->Signal(SIGTERM);
  return process->Wait() == 0;
}

std::optional<Running> Start(std::map<std::string, std::string> env) {
  Running r;
  // The port is read before `env` is moved into the process; at() throws when PORT is missing.
  r.port = std::stoi(env.at("PORT"));
  r.process = std::make_unique<MiddlewareProcess>(std::move(env));
  if (!r.process->WaitForLog("Starting server")) {
    ADD_FAILURE() << "middleware did not start:\n" << r.process->Output();
    return std::nullopt;
  }
  // The listener is open shortly after the log line; one address for the probes.
  const bool serving = testsupport::Eventually([&] {
    try {
      // Connecting can throw while the port is not open yet; the catch below turns that into "not
      // serving yet" instead of ending the test.
      RawConnection c(r.port, "127.0.0.250");
      auto res = c.Do("GET", "/version");
      return res && res->status == 200;
    } catch (...) {
      return false;
    }
  });
  if (!serving) {
    ADD_FAILURE() << "middleware does not answer:\n" << r.process->Output();
    return std::nullopt;
  }
  return r;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
  // again: "a" to "aa" turns "ba" into "baa" and ends. `from` must not be empty, since an empty
  // text is found at every position.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string KeyHeader() { return std::string("X-API-Key: ") + kAPIKey + "\r\n"; }

nlohmann::json JSONBody(const RawResponse& res) { return nlohmann::json::parse(res.body, nullptr, false); }

}  // namespace korvane::e2e
