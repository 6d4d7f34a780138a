// Helpers of the quote and order store tests.

#include "tests/telia/state/store_support.hpp"

#include "internal/ent/pool_client.hpp"
#include "tests/telia/db_support.hpp"

namespace korvane::telia::testing {

const ent::Client& TestEntClient() {
  static const ent::Client client = ent::NewClient(TestPool());
  return client;
}

}  // namespace korvane::telia::testing
