/*
 * Opens the pools behind the database tests and keeps them in function-local statics, created on
 * first use and shared by later callers. A pool that cannot be opened ends the process, since the
 * accessors return plain references and have no way to report an error.
 */
#include "tests/storage/storage_fixture.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "tests/support/test_database.hpp"

namespace korvane::storage::testing {
namespace {

std::unique_ptr<pool::Pool> openPool() {
  auto db = pool::Pool::Open({.connection_string = testsupport::TestDatabase().ConnectionString()});
  if (!db) {
    std::cerr << "open pool: " << db.error().Message() << "\n";
    std::abort();
  }
  return std::move(*db);
}

}  // namespace

pool::Pool& TestPool() {
  static std::unique_ptr<pool::Pool> db = openPool();
  return *db;
}

Storage& TestStorage() {
  // TestPool() finishes building its static first, so the pool is destroyed after this Storage.
  static Storage store = Storage::NewFromDB(TestPool());
  return store;
}

Storage& ClosedStorage() {
  static std::unique_ptr<pool::Pool> db = [] {
    auto p = openPool();
    [[maybe_unused]] auto closed = p->Close();
    return p;
  }();
  static Storage store = Storage::NewFromDB(*db);
  return store;
}

core::Context TestContext() { return core::Context::Background().WithTimeout(std::chrono::seconds(60)); }

}  // namespace korvane::storage::testing
