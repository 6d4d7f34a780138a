// The Telia webhook in the assembled server: stored documents through the whole
// request chain, the route's sender check, the handler and the callbacks into the
// real database.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include <pqxx/pqxx>

#include "internal/backend/telia/webhook/webhook_inspect.hpp"
#include "internal/server/server.hpp"
#include "tests/server/assembled_server.hpp"
#include "tests/server/raw_http.hpp"
#include "tests/support/database_settings.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/local_redis.hpp"
#include "tests/support/poll.hpp"
#include "tests/support/test_database.hpp"

namespace korvane::server {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;
using testing::RawResponse;

constexpr const char* kToken = "forwarder-secret";
// The value carries its own CRLF so that callers can append further header lines to it directly.
// Header text passed to post() must end the same way or be empty.
const std::string kAuth = std::string("X-Webhook-Token: ") + kToken + "\r\n";
constexpr const char* kWebhookPath = "/api/v1/webhooks/telia";

std::string Doc(const std::string& name) { return testsupport::ReadTestData("server/testdata/webhook/" + name); }
std::string PricedAbility() { return testsupport::ReadTestData("telia/testdata/ability_priced.xml"); }

// The document as a new delivery: its MessageId replaced.
std::string WithMessageID(std::string body, const std::string& id) {
  // The search text is 10 characters long, so adding 10 lands on the first character of the id,
  // whatever namespace prefix the tag has. The body must contain a MessageId element: without one,
  // npos plus 10 wraps round to 9 and other text would be replaced.
  const auto open = body.find("MessageId>") + 10;
  const auto close = body.find("</", open);
  return body.replace(open, close - open, id);
}

// The first column of the first row as text; "" for no row or NULL.
std::string Query(const std::string& sql) {
  // Each call opens its own connection, so it sees only what has been committed, and it can run
  // while the test holds a transaction open on another connection.
  pqxx::connection c(testsupport::TestDatabase().ConnectionString());
  pqxx::nontransaction tx(c);
  const auto rows = tx.exec(sql);
  // In SQL, joining text with || to a NULL gives NULL. A check that concatenates several columns
  // therefore reads as "" as soon as one of them is NULL, and its comparison fails.
  if (rows.empty() || rows[0][0].is_null()) {
    return "";
  }
  // The text is copied into the returned string before rows, which owns it, goes out of scope.
  return rows[0][0].c_str();
}

// A pending quote as the Ability request left it.
void PendingQuote(const std::string& reference, const std::string& point_id = "") {
  // The values are pasted into the statement, so they must not contain a single quote. An empty
  // point_id is stored as NULL, and the status is left to the column's default.
  testsupport::ExecSQL(
      "INSERT INTO telia_ability_quotes (reference, street, number, city, point_id, business_agreement, "
      "requested_at, created_at, updated_at) VALUES ('" +
      reference + "', 'Storgatan', '12', 'Stockholm', " + (point_id.empty() ? "NULL" : "'" + point_id + "'") +
      ", 'AGR-TWF-3Y', now(), now(), now())");
}

// Counts the direct entries only, and throws if the directory is missing, so SetUp has to create
// it first.
std::size_t FileCount(const std::string& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

// SetUp prepares the configuration and an empty directory for copies, and leaves the server to
// start(). A test that needs other settings must change config_ before that call. Afterwards it
// talks to the server over a socket and checks the answer, the database rows, the captured log and
// the number of files in dir_.
class WebhookTest : public testing::AssembledServerTest {
 protected:
  void SetUp() override {
    testsupport::TruncateTables(
        {"telia_orders", "telia_order_events", "telia_ability_quotes", "telia_af34_cache", "bff_lookup_queue"});
    AssembledServerTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only; this check stops the rest
    // of the set-up as well.
    ASSERT_FALSE(HasFatalFailure());
    config_.Backends.CESAR2.Enabled = false;
    config_.BackendLogging.Enabled = false;
    config_.Backends.Telia.WebhookToken = kToken;
    // The process id and the test name keep test processes that run at the same time out of each
    // other's directories.
    dir_ = "/tmp/korvane_webhook_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Files left by an earlier run under the same name would spoil the exact counts that the tests
    // expect.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    config_.Server.DebugLogDir = dir_;
  }
  void TearDown() override {
    AssembledServerTest::TearDown();
    std::filesystem::remove_all(dir_);
  }

  // The default limits are far above what a test sends, so a 503 from the rate limit appears only
  // where a test asks for lower ones. The function returns void because ASSERT_GT needs that.
  void start(int rps = 1000, int burst = 1000) {
    server_ = startServer(ServerOptions{.rate_limit_rps = rps, .rate_limit_burst = burst});
    ASSERT_GT(server_->Port(), 0);
  }

  // Opens a new connection for each post and sends the sender's credential unless other headers
  // are given; "" sends none. The result is empty when no answer could be read, so callers assert
  // on it before using it.
  std::optional<RawResponse> post(const std::string& body, const std::string& headers = kAuth) {
    RawConnection c(server_->Port());
    return c.Do("POST", kWebhookPath, headers + "Content-Type: text/xml\r\n", body);
  }

  std::string dir_;
};

// Every kind of document the forwarder posts, each on a fresh database.
TEST_F(WebhookTest, StoredDocumentsThroughTheChain) {
  // Each case pairs a document with its answer and its trace in the database. A document that
  // cannot be parsed is still answered 200 with an acknowledgement; the failure shows only in the
  // log, through the error field.
  struct Case {
    const char* name;
    std::string body;
    bool ack;                // an acknowledgement (else the forwarder's "OK")
    // Empty for the malformed and the non-UTF-8 document: their acknowledgement carries no process
    // id.
    const char* process_id;  // echoed in the acknowledgement
    const char* check_sql;   // what the document left in the database
    const char* want;
    // A null pointer means that the case must not add a processing failure to the log.
    const char* error;  // the start of the logged processing error, if any
  } cases[] = {
      {"ability priced", PricedAbility(), true, "2025-03-07T09:00:00.000Z@korvane.se",
       "SELECT status || '/' || is_available || '/' || total_nrc FROM telia_ability_quotes WHERE reference = "
       "'Q-778899'",
       "complete/true/12500.5", nullptr},
      {"ability pending", Doc("ability_pending.xml"), true, "P-PENDING",
       "SELECT status || '/' || is_available || '/' || (full_response->>'IsPending') FROM telia_ability_quotes "
       "WHERE reference = 'P-PENDING'",
       "complete/false/true", nullptr},
      {"ability not available", Doc("ability_not_available.xml"), true, "P-NO",
       "SELECT status || '/' || is_available || '/' || (SELECT count(*) FROM telia_af34_cache) FROM "
       "telia_ability_quotes WHERE reference = 'Q-NO'",
       "complete/false/0", nullptr},
      {"order status", Doc("order_status.xml"), true, "P-STATUS",
       "SELECT o.status || '/' || o.status_reason || '/' || e.event_type || '/' || e.message_id FROM telia_orders o "
       "JOIN telia_order_events e USING (supplier_order_id) WHERE o.supplier_order_id = 'SO-100'",
       "InProgress/Planned/StatusUpdate/M-STATUS-1", nullptr},
      {"execution status", Doc("execution_status.xml"), true, "P-EXEC",
       "SELECT o.status || '/' || e.event_type FROM telia_orders o JOIN telia_order_events e USING "
       "(supplier_order_id) WHERE o.supplier_order_id = 'SO-101'",
       "Complete/OrderExecuted", nullptr},
      {"cancellation with status", Doc("cancellation_with_status.xml"), true, "P-CANCEL",
       "SELECT o.status || '/' || e.event_type FROM telia_orders o JOIN telia_order_events e USING "
       "(supplier_order_id) WHERE o.supplier_order_id = 'SO-102'",
       "Cancelled/OrderCancellation", nullptr},
      {"cancellation without status", Doc("cancellation_without_status.xml"), true, "P-CANCEL2",
       "SELECT count(*) FROM telia_order_events", "0",
       "failed to parse DialogCancellation: [telia] BACKEND_ERROR: expected OrderStatus but not found"},
      {"forwarder notice", Doc("forwarder_error.xml"), false, "", "SELECT count(*) FROM telia_order_events", "0",
       nullptr},
      {"unknown type", Doc("unknown_type.xml"), true, "P-UNKNOWN", "SELECT count(*) FROM telia_order_events", "0",
       "could not detect Telia message type (expected SOAP XML): transaction=\"BTA:SomethingElse\""},
      {"malformed XML", Doc("malformed.xml"), true, "", "SELECT count(*) FROM telia_order_events", "0",
       "failed to parse StatusUpdate: "},
      {"body not UTF-8", Doc("latin1.xml"), true, "", "SELECT count(*) FROM telia_orders", "0",
       "failed to parse StatusUpdate: "},
  };
  // One server handles all the cases, so its log and its copies add up over the loop while the
  // tables are emptied for each case. The file count at the end is 11 cases plus 4 errors plus 1
  // notice, which makes 16; a new case with an error adds two files and needs the literal 4
  // raised.
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TruncateTables({"telia_orders", "telia_order_events", "telia_ability_quotes", "telia_af34_cache"});
    // All three quotes are seeded for every case, so each ability document finds the one it
    // answers and the order documents simply ignore them.
    PendingQuote("Q-778899", "PID-1");
    // For the pending reply, the quote's reference is the same text as the process id echoed in
    // the acknowledgement.
    PendingQuote("P-PENDING");
    PendingQuote("Q-NO");
    // Earlier cases have already logged failures, so this case is judged by the difference.
    const std::size_t failures_before = logs_.WithMessage("Telia webhook processing failed").size();

    auto res = post(c.body);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    if (c.ack) {
      EXPECT_EQ(res->headers["content-type"], "text/xml; charset=utf-8");
      // The acknowledgement is read with the webhook's own header reader. Of its message id only
      // the ending is checked, since the test has no fixed value for the rest.
      const auto ack = telia::extractMsgHeader(res->body);
      EXPECT_EQ(ack.Transaction, "BTA:AcceptanceAcknowledgement");
      EXPECT_EQ(ack.ProcessID, c.process_id);
      EXPECT_TRUE(ack.MessageID.ends_with("@korvane.se")) << ack.MessageID;
    } else {
      EXPECT_EQ(res->body, "OK");
    }
    EXPECT_EQ(Query(c.check_sql), c.want);

    const auto failures = logs_.WithMessage("Telia webhook processing failed");
    if (c.error == nullptr) {
      EXPECT_EQ(failures.size(), failures_before);
    } else {
      // Exactly one more failure, asserted before back() is used, so that the entry examined below
      // belongs to this case.
      ASSERT_EQ(failures.size(), failures_before + 1);
      // Only the beginning is compared, because for some cases the parser's own wording follows
      // it.
      EXPECT_TRUE(failures.back()["error"].get<std::string>().starts_with(c.error)) << failures.back()["error"];
      EXPECT_EQ(failures.back()["body_len"], c.body.size());
    }
  }
  // The notice is the one case without an acknowledgement, and it is logged under its own message,
  // not as a processing failure.
  EXPECT_EQ(logs_.WithMessage("Received ForwarderError notification from webhook forwarder").size(), 1u);
  // One copy of each post, one of each error, one of the forwarder notice.
  EXPECT_EQ(FileCount(dir_), std::size(cases) + 4 + 1);
}

// Follows an ability reply past the quote into the cache in three stages: a quote with a point id,
// no quote at all, and a cache table that refuses writes. All three are answered 200, so the
// difference has to be read from the log and the tables.
TEST_F(WebhookTest, AbilityReplyWritesBackIntoTheAF34Cache) {
  start();
  // The quote must exist before the post and carry a point id: PID-1 is the key under which the
  // cache row is looked up below.
  PendingQuote("Q-778899", "PID-1");
  auto res = post(PricedAbility());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Seven columns are compared as one string, so a single NULL among them would turn the result
  // into "" and fail the test.
  EXPECT_EQ(Query("SELECT source || '/' || twf_connection_point || '/' || twf_free_single || '/' || twf_free_pair || "
                  "'/' || twf_capacity_color || '/' || twf_walkway || '/' || twf_delivery_normal FROM "
                  "telia_af34_cache WHERE point_id = 'PID-1'"),
            "ability/NTP Storgatan 12/4/2/1/Källare/42");
  const auto applied = logs_.WithMessage("Ability write-back applied to AF34 cache");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0]["reference"], "Q-778899");
  EXPECT_EQ(applied[0]["point_id"], "PID-1");
  EXPECT_EQ(applied[0]["applied"], true);

  // An answer nobody asked for (a new delivery): stored nowhere, warned, acknowledged.
  testsupport::TruncateTables({"telia_ability_quotes", "telia_af34_cache"});
  // With the message id of the first post this delivery could be taken for a repeat and
  // acknowledged unprocessed, and the warning checked below would not appear.
  res = post(WithMessageID(PricedAbility(), "M-UNKNOWN-QUOTE"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(logs_.WithMessage("Ability write-back: quote not found (webhook for unknown reference?)").size(), 1u);
  EXPECT_EQ(Query("SELECT count(*) FROM telia_af34_cache"), "0");

  // A failing cache write is logged; the quote stays stored and the post is acknowledged.
  PendingQuote("Q-778899", "PID-1");
  // The trigger raises for every row written to the cache table, so the callback meets a real
  // database error while other tables still accept writes.
  testsupport::ExecSQL(
      "CREATE FUNCTION webhook_test_refuse() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN RAISE EXCEPTION 'refused by test'; END $$;"
      "CREATE TRIGGER webhook_test_refuse BEFORE INSERT OR UPDATE ON telia_af34_cache "
      "FOR EACH ROW EXECUTE FUNCTION webhook_test_refuse()");
  res = post(WithMessageID(PricedAbility(), "M-CACHE-REFUSED"));
  // Dropped before the first ASSERT, which could leave the test early. A trigger left behind would
  // break later tests, and a leftover function would make the next CREATE FUNCTION of the same
  // name fail.
  testsupport::ExecSQL("DROP TRIGGER webhook_test_refuse ON telia_af34_cache; DROP FUNCTION webhook_test_refuse()");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const auto failed = logs_.WithMessage("Ability write-back: AF34 cache upsert failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["point_id"], "PID-1");
  // The quote is complete although the cache write failed, so the failed write did not undo the
  // stored answer.
  EXPECT_EQ(Query("SELECT status FROM telia_ability_quotes WHERE reference = 'Q-778899'"), "complete");
}

// Covers a repeat after the first delivery is finished and a repeat while the first is still being
// processed.
TEST_F(WebhookTest, DuplicatesOfStoredDocumentsAreAcknowledgedAndNotProcessedAgain) {
  start();
  const std::string doc = Doc("order_status.xml");
  // Both rounds send identical bytes and must get the same kind of answer. That the second was not
  // processed shows only in the single log line and single event below.
  for (int i = 0; i < 2; ++i) {
    auto res = post(doc);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(telia::extractMsgHeader(res->body).ProcessID, "P-STATUS");
  }
  EXPECT_EQ(logs_.WithMessage("Telia webhook received").size(), 1u);
  EXPECT_EQ(Query("SELECT count(*) FROM telia_order_events"), "1");

  // Overlapping: the first delivery waits on a locked table while the second
  // comes. The second is not acknowledged while nothing is stored: it waits for
  // the first and, as that one is still held when its wait ends, is answered 503.
  const std::string exec = Doc("execution_status.xml");
  // The lock lives on a connection of its own and lasts until its transaction ends at
  // lock.commit().
  pqxx::connection locker(testsupport::TestDatabase().ConnectionString());
  pqxx::work lock(locker);
  // ACCESS EXCLUSIVE conflicts with every other table lock, plain reads included, so the first
  // delivery stops at its first statement on telia_orders.
  lock.exec0("LOCK TABLE telia_orders IN ACCESS EXCLUSIVE MODE");
  // Send returns without waiting for an answer, which leaves this thread free to post the second
  // delivery; the answer is read after the lock is released.
  RawConnection first(server_->Port());
  first.Send("POST", kWebhookPath, kAuth, exec);
  // Waits until some session in this database is queued for a lock, the sign that the first
  // delivery is inside its processing. Without this wait the second post might arrive first and
  // the overlap would not be tested.
  ASSERT_TRUE(testsupport::Eventually([] {
    return Query(
               "SELECT count(*) FROM pg_locks l JOIN pg_database d ON d.oid = l.database WHERE NOT l.granted AND "
               "d.datname = current_database()") != "0";
  }));
  auto second = post(exec);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 503);
  EXPECT_EQ(second->body, "");
  // Must come before first.Read(), because the first delivery cannot finish while the table is
  // locked.
  lock.commit();
  auto answer = first.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The forwarder's next delivery finds the document stored.
  auto third = post(exec);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 200);
  EXPECT_EQ(telia::extractMsgHeader(third->body).ProcessID, "P-EXEC");
  EXPECT_EQ(Query("SELECT count(*) FROM telia_order_events WHERE supplier_order_id = 'SO-101'"), "1");
  // One line for the order status and one for the first execution status. Neither the waiting
  // delivery nor the third one added a line.
  EXPECT_EQ(logs_.WithMessage("Telia webhook received").size(), 2u);
}

// A database failure on the order tables is answered 503, unlike a parsing failure, which gets
// 200. The test then shows that the failed delivery is not remembered as done.
TEST_F(WebhookTest, CallbackFailureIs503AndTheRedeliveryIsProcessed) {
  start();
  // Refuses each row written to telia_orders, so the document parses correctly and fails only when
  // it is stored.
  testsupport::ExecSQL(
      "CREATE FUNCTION webhook_test_refuse() RETURNS trigger LANGUAGE plpgsql AS "
      "$$ BEGIN RAISE EXCEPTION 'refused by test'; END $$;"
      "CREATE TRIGGER webhook_test_refuse BEFORE INSERT OR UPDATE ON telia_orders "
      "FOR EACH ROW EXECUTE FUNCTION webhook_test_refuse()");
  const std::string doc = Doc("order_status.xml");
  auto failed = post(doc);
  // Removed before any ASSERT can end the test, and before the redelivery, which needs the table
  // to accept rows.
  testsupport::ExecSQL("DROP TRIGGER webhook_test_refuse ON telia_orders; DROP FUNCTION webhook_test_refuse()");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 503);
  EXPECT_EQ(failed->body, "");
  const auto logged = logs_.WithMessage("Telia webhook processing failed");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0]["error"].get<std::string>().starts_with(
      "webhook processing failed transiently; forwarder should retry: "))
      << logged[0]["error"];
  EXPECT_EQ(Query("SELECT count(*) FROM telia_orders"), "0");

  // The same bytes with the same message id. Had the failed attempt been recorded as a duplicate,
  // this post would be acknowledged and the order would stay missing.
  auto redelivered = post(doc);
  ASSERT_TRUE(redelivered);
  EXPECT_EQ(redelivered->status, 200);
  EXPECT_EQ(Query("SELECT status FROM telia_orders WHERE supplier_order_id = 'SO-100'"), "InProgress");
}

// Sends one document with nine forms of credential. A refusal must leave no file, no row and no
// trace of the post in the log; an accepted post must leave exactly one event.
TEST_F(WebhookTest, SenderCheck) {
  start();
  const std::string doc = Doc("order_status.xml");
  struct Case {
    const char* name;
    std::string headers;
    int want;
  } cases[] = {
      {"none", "", 401},
      {"wrong token header", "X-Webhook-Token: guess\r\n", 401},
      {"wrong bearer", "Authorization: Bearer guess\r\n", 401},
      {"token without bearer", std::string("Authorization: ") + kToken + "\r\n", 401},
      {"basic", std::string("Authorization: Basic ") + kToken + "\r\n", 401},
      {"bearer", std::string("Authorization: Bearer ") + kToken + "\r\n", 200},
      // The scheme name has no case (RFC 7235).
      {"bearer in lower case", std::string("Authorization: bearer ") + kToken + "\r\n", 200},
      {"bearer in capitals, two spaces", std::string("Authorization: BEARER  ") + kToken + "\r\n", 200},
      {"token header", kAuth, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case so that the event count is 0 or 1 by this post alone.
    testsupport::TruncateTables({"telia_orders", "telia_order_events"});
    // A fresh message id each time, so that an accepted post is never a duplicate.
    const std::string body = WithMessageID(doc, std::string("M-") + c.name);
    const std::size_t files_before = FileCount(dir_);
    // Marks where this case's log lines begin, so that the search below does not run over lines
    // from accepted posts.
    const std::size_t lines_before = logs_.Lines().size();
    auto res = post(body, c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.want);
    if (c.want == 401) {
      EXPECT_EQ(res->body, "Unauthorized\n");
      EXPECT_EQ(FileCount(dir_), files_before);
      EXPECT_EQ(Query("SELECT count(*) FROM telia_order_events"), "0");
      // Neither the body nor the presented credential reaches a log line.
      const auto lines = logs_.Lines();
      for (std::size_t i = lines_before; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].find("SO-100"), std::string::npos) << lines[i];
        EXPECT_EQ(lines[i].find("guess"), std::string::npos) << lines[i];
      }
    } else {
      EXPECT_EQ(Query("SELECT count(*) FROM telia_order_events"), "1");
    }
  }
  // One warning for each of the five cases that expect 401.
  EXPECT_EQ(logs_.WithMessage("Telia webhook refused: sender credential missing or wrong").size(), 5u);
}

// The sender is checked on the header: a post without the credential is refused
// before its body is sent or read, and one that waits for "100 Continue" gets the
// refusal instead.
TEST_F(WebhookTest, CredentialCheckedBeforeTheBody) {
  // A long read timeout makes sure that an answer before the body comes from the credential check
  // and not from the server giving up on a body that never arrives.
  config_.Server.ReadTimeout = std::chrono::seconds(120);
  start();
  // 9000000 bytes is below the limit of 10485760, so the announced length cannot itself cause a
  // 413. The body is never sent.
  const std::string announce = "Content-Type: text/xml\r\nContent-Length: 9000000\r\n";
  {
    RawConnection c(server_->Port());
    c.Send("POST", kWebhookPath, announce);
    auto res = c.Read(60000);
    ASSERT_TRUE(res) << "no answer before the body";
    EXPECT_EQ(res->status, 401);
  }
  {
    RawConnection c(server_->Port());
    c.Send("POST", kWebhookPath, announce + "Expect: 100-continue\r\n");
    auto res = c.Read(60000);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
  }
  // With the credential, the body is asked for and then read.
  const std::string doc = Doc("order_status.xml");
  RawConnection c(server_->Port());
  c.Send("POST", kWebhookPath,
         kAuth + "Expect: 100-continue\r\nContent-Length: " + std::to_string(doc.size()) + "\r\n");
  // An interim 100 response has no body, so the reader is told not to expect one.
  auto cont = c.Read(60000, /*no_body=*/true);
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->status, 100);
  // Sent only after the 100 has been read; the final answer then arrives on the same connection.
  c.SendRaw(doc);
  auto res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(Query("SELECT count(*) FROM telia_order_events"), "1");
}

// Over its rate the forwarder gets 503, after which it delivers again; a 429 would
// lose the document.
TEST_F(WebhookTest, OverRatePostsAre503AndRedelivered) {
  // The burst as in the program, and a refill slow enough that a loaded machine
  // cannot spread the posts over enough time to earn the tokens back.
  start(1, 20);
  const std::string doc = Doc("order_status.xml");
  // Thirty posts against a burst of 20 leave ten too many. At one token a second, all of them
  // could pass only if the posts were spread over about ten seconds.
  constexpr int kPosts = 30;
  // Sized in advance so that each thread writes only its own elements and no lock is needed; they
  // are read after the join.
  std::vector<int> status(kPosts, 0);
  std::vector<std::string> body(kPosts);
  {
    // Every sender first creates its connection and then waits here, so the posts go out together
    // and not at the pace of thread creation.
    std::latch go(kPosts);
    std::vector<std::thread> senders;
    for (int i = 0; i < kPosts; ++i) {
      // The index is copied because the loop changes it. The rest is taken by reference, which
      // holds because the threads are joined before those objects go out of scope.
      senders.emplace_back([&, i] {
        RawConnection c(server_->Port());
        go.arrive_and_wait();
        auto res = c.Do("POST", kWebhookPath, kAuth + "Content-Type: text/xml\r\n",
                        WithMessageID(doc, "RL-" + std::to_string(i)));
        // A missing answer leaves the status at 0, which the check after the join reports as a
        // failure.
        if (res) {
          status[i] = res->status;
          body[i] = res->body;
        }
      });
    }
    for (auto& t : senders) t.join();
  }
  int unavailable = 0;
  for (int i = 0; i < kPosts; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(status[i] == 200 || status[i] == 503) << status[i];
    if (status[i] == 503) {
      ++unavailable;
      EXPECT_EQ(body[i], "");
    }
  }
  // At least one and not exactly ten, since some tokens may be earned back while the posts run.
  EXPECT_GE(unavailable, 1);
  // As the forwarder does: each 503 delivered again until it is taken.
  for (int i = 0; i < kPosts; ++i) {
    if (status[i] == 200) continue;
    // Tokens return at about one a second, so a repeat may be refused several times before it is
    // taken. It keeps its message id, as a real redelivery would.
    EXPECT_TRUE(testsupport::Eventually([&] {
      auto res = post(WithMessageID(doc, "RL-" + std::to_string(i)));
      return res && res->status == 200;
    }));
  }
  // One event for each message id: none was lost to a 503 and none was stored twice.
  EXPECT_EQ(Query("SELECT count(*) FROM telia_order_events"), std::to_string(kPosts));
}

TEST_F(WebhookTest, BodyOverTheCapIs413WithoutACopy) {
  start();
  RawConnection c(server_->Port());
  // One byte over 10 MiB, announced in the header only. The refusal must come from the length,
  // since no body follows, and the valid credential rules out a 401.
  c.Send("POST", kWebhookPath, kAuth + "Content-Length: " + std::to_string(10 * 1024 * 1024 + 1) + "\r\n");
  auto res = c.Read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
  EXPECT_EQ(FileCount(dir_), 0u);
}

// Runs with no webhook token and with the API-key check switched on, so a post with neither must
// still be accepted. A second server is then built with the Telia client disabled, to show that
// the route is absent.
TEST_F(WebhookTest, MountedOnlyWithTheTeliaClientAndForEveryMethod) {
  config_.Backends.Telia.WebhookToken.clear();
  // The webhook is outside the API-key check.
  config_.APIAuth.Enabled = true;
  config_.APIAuth.Keys = {{"api-key", "client"}};
  start();
  EXPECT_TRUE(server_->HasTeliaWebhook());
  EXPECT_EQ(logs_.WithMessage("Telia webhook accepts posts from any sender (TELIA_WEBHOOK_TOKEN not set)").size(), 1u);
  EXPECT_EQ(logs_.WithMessage("Telia webhook endpoint registered at /api/v1/webhooks/telia").size(), 1u);
  RawConnection c(server_->Port());
  // A GET reaches the route and gets its 405, leaving no copy behind.
  auto get = c.Do("GET", kWebhookPath);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->body, "Method not allowed\n");
  EXPECT_EQ(FileCount(dir_), 0u);
  // Carries neither a sender token nor an API key.
  auto ok = c.Do("POST", kWebhookPath, "", Doc("order_status.xml"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);

  config_.Backends.Telia.Enabled = false;
  config_.Backends.CESAR2.Enabled = true;
  // This server is built from the changed configuration on the same storage and cache; the one
  // from start() keeps its route.
  auto off = Server::New(config_, *storage_, *cache_, ServerOptions{.port = 0});
  EXPECT_FALSE(off->HasTeliaWebhook());
}

}  // namespace
}  // namespace korvane::server
