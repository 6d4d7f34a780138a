#pragma once
// A PostgreSQL cluster of a test's own, for tests that stop and start the server
// under the code they test. The shared local cluster serves every other test
// binary at once, so it is never stopped.
//
// The cluster lives in a temporary folder (initdb --no-sync, trust authentication
// for "postgres", TCP on 127.0.0.1 only, about a second to set up) and is removed
// with the object. As root, initdb and the server run as the postgres user.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_database.hpp"

namespace korvane::testsupport {

class PrivatePostgres {
 public:
  // Creates the cluster and starts it. Throws when that fails.
  PrivatePostgres();
  ~PrivatePostgres();
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  // Stop() is a fast shutdown: open sessions are ended, as in a server restart.
  // Both wait until done; Start() keeps the port and the data.
  void Start();
  void Stop();

  // The cluster's "postgres" database.
  DatabaseInfo Info() const;

 private:
  // Runs a PostgreSQL program (as postgres when root) with its output in the log;
  // throws naming `what` when it fails.
  void run(const std::string& what, const std::vector<std::string>& args) const;

  std::filesystem::path dir_;
  int port_ = 0;
  bool running_ = false;
};

}  // namespace korvane::testsupport
