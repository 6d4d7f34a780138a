#pragma once
// The base of the handler test suites that read this binary's database: one
// Storage opened for the suite and closed after its last test.

#include <gtest/gtest.h>

#include "internal/storage/storage.hpp"
#include "tests/support/database_settings.hpp"

namespace korvane::handlers::testing {

class StorageSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    storage_ = new storage::Storage(*storage::Storage::New(testsupport::TestDatabaseSettings()));
  }
  static void TearDownTestSuite() {
    (void)storage_->Close();
    delete storage_;
    storage_ = nullptr;
  }

  inline static storage::Storage* storage_ = nullptr;
};

}  // namespace korvane::handlers::testing
