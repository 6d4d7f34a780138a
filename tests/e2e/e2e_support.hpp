#pragma once
// A `middleware` process on this binary's database, in development mode, pointed at
// fake suppliers on loopback, with API keys on; and the requests a test makes to it.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/peers.hpp"
#include "tests/server/middleware_process.hpp"
#include "tests/server/raw_http.hpp"

namespace korvane::e2e {

using server::testing::InOrder;
using server::testing::MiddlewareProcess;
using server::testing::RawConnection;
using server::testing::RawResponse;

// A TWF zone around Lund with its station POP (which has presence), priced for
// Multi User at 36 months, and the AF34 row of Storgatan 12, Lund, with POP as its
// O-node.
std::string TWFSeed();

// Empties every table the end-to-end tests write or seed.
void ClearTables();

// The environment of a middleware on `port` with the suppliers' settings; `extra`
// wins over both.
std::map<std::string, std::string> Environment(int port, const FakeSuppliers& suppliers,
                                               const std::map<std::string, std::string>& extra = {});

// A started middleware: the process, listening on its port.
struct Running {
  int port = 0;
  std::unique_ptr<MiddlewareProcess> process;

  // A connection from 127.0.0.<client>: each client address has its own rate-limit
  // bucket (10 a second, 20 at once), so a test spreads its requests over several.
  RawConnection Connect(int client) const;
  // Stops the process with SIGTERM; true when it exited 0.
  bool Stop();
};

// Starts the process and waits until it serves /health. Fails the test (and returns
// nullopt) when it does not.
std::optional<Running> Start(std::map<std::string, std::string> env);

// `text` with every `from` replaced by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to);

// The header line of the API key.
std::string KeyHeader();

// The body of a JSON answer, or a discarded value.
nlohmann::json JSONBody(const RawResponse& res);

}  // namespace korvane::e2e
