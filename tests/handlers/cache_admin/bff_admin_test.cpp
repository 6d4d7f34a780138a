// The lookup queue's admin endpoints against the real queue and AF34 cache: what a
// batch must hold before anything is queued, the skip window read as a duration,
// the counts answered, and the store's failures.
#include "internal/server/handlers/cache_admin/bff_admin.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pqxx/pqxx>

#include "tests/support/test_database.hpp"

namespace korvane::handlers {
namespace {

using nlohmann::json;

// Counts every row whatever its state, over a connection of its own, so the figure does not rest
// on the handler or its pool.
std::int64_t queued() {
  pqxx::connection conn(testsupport::TestDatabase().ConnectionString());
  pqxx::nontransaction q(conn);
  return q.exec1("SELECT count(*) FROM bff_lookup_queue")[0].as<std::int64_t>();
}

struct AdminAnswer {
  int status = 0;
  json body;
};

class BFFAdminTest : public ::testing::Test {
 protected:
  // Both tables are emptied before each test, which lets the tests expect absolute counts. A
  // failed assert here keeps the test body from running without a handler.
  void SetUp() override {
    testsupport::TruncateTables({"bff_lookup_queue", "telia_af34_cache"});
    auto db = pool::Pool::Open({.connection_string = testsupport::TestDatabase().ConnectionString()});
    ASSERT_TRUE(db.has_value());
    db_ = std::move(*db);
    handler_ = NewBFFAdminHandler(*db_);
  }

  // Calls the handler directly, with no server or routing between. The content type is checked on
  // every answer that passes here, refusals and failures included, and a body that is not JSON
  // makes parse throw, which fails the test.
  AdminAnswer enqueue(std::string body) {
    Request r;
    r.method = "POST";
    r.body = std::move(body);
    Response res = handler_->Enqueue(r);
    EXPECT_EQ(res.headers.Get("Content-Type"), "application/json");
    return {res.status, json::parse(res.body)};
  }

  AdminAnswer status() {
    Request r;
    Response res = handler_->QueueStatus(r);
    return {res.status, json::parse(res.body)};
  }

  // Declared before handler_, which works through this pool. Members are destroyed in reverse
  // order, so the handler goes first.
  std::unique_ptr<pool::Pool> db_;
  std::unique_ptr<BFFAdminHandler> handler_;
};

// This is the complete body of a successful answer. Comparing against it also fails on an extra
// member, not just on a wrong count.
json counts(int enqueued, int cached, int dup) {
  return {{"data", {{"enqueued", enqueued}, {"skipped_cached", cached}, {"skipped_dup", dup}}}};
}

// The index in a message counts from 0. In "second has no city" the addresses around the bad one
// are good, yet none of the three may be queued. A body of null is answered like one without
// addresses, and 2147483648 is one more than a 32-bit int holds.
TEST_F(BFFAdminTest, RefusedBatchesQueueNothing) {
  struct Case {
    const char* name;
    const char* body;
    const char* message;  // the whole message, or its start when it ends in ": "
  } cases[] = {
      {"empty body", "", "invalid JSON: "},
      {"not JSON", "street=Storgatan", "invalid JSON: "},
      {"not an object", R"([{"street":"A","city":"B"}])", "invalid JSON: "},
      {"tier as text", R"({"addresses":[{"street":"A","city":"B","priority_tier":"1"}]})", "invalid JSON: "},
      {"tier with a fraction", R"({"addresses":[{"street":"A","city":"B","priority_tier":1.5}]})", "invalid JSON: "},
      {"tier past int", R"({"addresses":[{"street":"A","city":"B","priority_tier":2147483648}]})", "invalid JSON: "},
      {"addresses absent", "{}", "addresses array is required and must not be empty"},
      {"null body", "null", "addresses array is required and must not be empty"},
      {"addresses empty", R"({"addresses":[]})", "addresses array is required and must not be empty"},
      {"second has no city", R"({"addresses":[{"street":"A","city":"B"},{"street":"C"},{"street":"E","city":"F"}]})",
       "addresses[1]: street and city are required"},
      {"first has an empty street", R"({"addresses":[{"street":"","city":"B"}]})",
       "addresses[0]: street and city are required"},
      {"null address", R"({"addresses":[{"street":"A","city":"B"},null]})",
       "addresses[1]: street and city are required"},
      {"days are no unit", R"({"addresses":[{"street":"A","city":"B"}],"skip_if_newer_than":"1d"})",
       "invalid skip_if_newer_than duration: "},
      {"a number without a unit", R"({"addresses":[{"street":"A","city":"B"}],"skip_if_newer_than":"24"})",
       "invalid skip_if_newer_than duration: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AdminAnswer a = enqueue(c.body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["success"], false);
    EXPECT_EQ(a.body["error"]["code"], "API_ERROR");
    const std::string message = a.body["error"]["message"];
    const std::string_view want = c.message;
    // Such a message goes on with a detail whose wording is left open. The size check still
    // demands that some detail follows the prefix.
    if (want.ends_with(": ")) {
      EXPECT_TRUE(message.starts_with(want) && message.size() > want.size()) << message;
    } else {
      EXPECT_EQ(message, want);
    }
  }
  // One count after the loop is enough: nothing empties the queue between cases, so a row queued
  // by any of them would still be here.
  EXPECT_EQ(queued(), 0);
}

// The second address differs from the first only in letter case and is the one duplicate. The
// other three are queued, and the empty skip_if_newer_than is accepted as no window. The cache is
// empty, so nothing is skipped as cached.
TEST_F(BFFAdminTest, QueuesAndCounts) {
  // Spaces only pass the check; the store trims them.
  AdminAnswer a = enqueue(R"({"addresses":[
      {"street":"Storgatan","street_number":"1","city":"Kista","priority_tier":2,"kommun":"Stockholm"},
      {"street":"storgatan","street_number":"1","city":"KISTA"},
      {"street":" ","city":"Lund","unknown":true},
      {"street":"Ågatan","street_number":"3","entrance":"B","city":"Umeå","fastighet_ref":"UMEÅ 1:2"}],
      "skip_if_newer_than":""})");
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.body, counts(3, 0, 1));
  EXPECT_EQ(queued(), 3);

  a = status();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body["data"]["pending"], 3);
  EXPECT_EQ(a.body["data"]["in_progress"], 0);
  // The first address keeps its tier 2 although its duplicate named none. The Lund and Umeå rows
  // came without a tier and are counted under 5.
  EXPECT_EQ(a.body["data"]["by_tier"]["2"]["pending"], 1);
  EXPECT_EQ(a.body["data"]["by_tier"]["5"]["pending"], 2);
}

TEST_F(BFFAdminTest, SkipWindowReadAsADuration) {
  // One row is 2 hours old and the other 72. An address is skipped when its row is younger than
  // the window: 90m skips neither, 24h only Fresh, 100h both. The row ages while the test runs,
  // and the 2h5m case leaves it five minutes.
  testsupport::ExecSQL(
      "INSERT INTO telia_af34_cache (street, street_number, entrance, city, point_id, source, updated_at) VALUES"
      " ('Fresh', '1', '', 'Kista', 'P1', 'csv', now() - interval '2 hours'),"
      " ('Old', '1', '', 'Kista', 'P2', 'csv', now() - interval '3 days')");
  struct Case {
    const char* window;  // nullptr: the member is left out
    json want;
  } cases[] = {
      {nullptr, counts(2, 0, 0)}, {"0", counts(2, 0, 0)},    {"90m", counts(2, 0, 0)},  {"24h", counts(1, 1, 0)},
      {"1h30m", counts(2, 0, 0)}, {"2h5m", counts(1, 1, 0)}, {"100h", counts(0, 2, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window == nullptr ? "absent" : c.window);
    // Without this the addresses queued by the case before would count as duplicates. The cache
    // rows stay, as every case needs them.
    testsupport::TruncateTables({"bff_lookup_queue"});
    json body = {{"addresses",
                  {{{"street", "Fresh"}, {"street_number", "1"}, {"city", "Kista"}},
                   {{"street", "Old"}, {"street_number", "1"}, {"city", "Kista"}}}}};
    if (c.window != nullptr) {
      body["skip_if_newer_than"] = c.window;
    }
    const AdminAnswer a = enqueue(body.dump());
    EXPECT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body, c.want);
  }
}

// The answers on the wire: the data alone in its envelope, with a line feed.
TEST_F(BFFAdminTest, AnswerBytes) {
  // The raw body is compared because parsing would hide the order of the members and the closing
  // line feed.
  Request post;
  post.method = "POST";
  post.body = R"({"addresses":[{"street":"Storgatan","street_number":"1","city":"Kista","priority_tier":2}]})";
  Response enqueued = handler_->Enqueue(post);
  EXPECT_EQ(enqueued.status, 200);
  EXPECT_EQ(enqueued.body, R"({"data":{"enqueued":1,"skipped_cached":0,"skipped_dup":0}})"
                           "\n");

  Request get;
  // Counts the row queued just above, so the order of the two calls matters. Only tiers that hold
  // rows are listed, and a tier has no in_progress figure.
  Response counted = handler_->QueueStatus(get);
  EXPECT_EQ(counted.status, 200);
  EXPECT_EQ(counted.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(counted.body, R"({"data":{"pending":1,"in_progress":0,"completed":0,"failed":0,)"
                          R"("by_tier":{"2":{"pending":1,"completed":0,"failed":0}}}})"
                          "\n");
}

TEST_F(BFFAdminTest, StoreFailures) {
  // Closing the pool under the handler makes the store fail. The batch itself is valid, so it
  // passes the checks and the answer is a 500, not a 400.
  ASSERT_TRUE(db_->Close().has_value());
  AdminAnswer a = enqueue(R"({"addresses":[{"street":"A","city":"B"}]})");
  EXPECT_EQ(a.status, 500);
  EXPECT_TRUE(a.body["error"]["message"].get<std::string>().starts_with("enqueue failed: ")) << a.body;
  a = status();
  EXPECT_EQ(a.status, 500);
  EXPECT_TRUE(a.body["error"]["message"].get<std::string>().starts_with("status query failed: ")) << a.body;
}

}  // namespace
}  // namespace korvane::handlers
