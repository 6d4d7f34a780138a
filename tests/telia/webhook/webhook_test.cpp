// The inbound webhook handler on its own: message typing, the acknowledgement,
// duplicate claims and their sweep, debug copies and every answer of ServeHTTP,
// with callbacks that record what reached them.
#include "internal/backend/telia/webhook/webhook_handler.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <vector>

#include "internal/backend/telia/client.hpp"
#include "internal/backend/telia/webhook/webhook_ack.hpp"
#include "internal/backend/telia/webhook/webhook_debug_copy.hpp"
#include "internal/backend/telia/webhook/webhook_inspect.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/poll.hpp"

namespace korvane::telia {
namespace {

using namespace std::chrono_literals;

// A NEBI document in its envelope; an empty value leaves its header element out.
std::string Envelope(std::string_view transaction, std::string_view message_id, std::string_view process_id,
                     std::string_view document) {
  std::string hdr;
  auto add = [&](std::string_view name, std::string_view value) {
    if (!value.empty()) {
      // The value goes in unescaped, so a caller that wants special characters must pass them as
      // XML already, as the acknowledgement test does.
      hdr += "<ns0:" + std::string(name) + ">" + std::string(value) + "</ns0:" + std::string(name) + ">";
    }
  };
  add("Transaction", transaction);
  add("ProcessId", process_id);
  // Derived from the process id: "P-1" gives "T-P-1". An empty process id must give an empty
  // value, or the header would hold a lone "T-".
  add("TransactionId", process_id.empty() ? "" : "T-" + std::string(process_id));
  add("MessageId", message_id);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Header><ns0:MsgHdr "
         "xmlns:ns0=\"http://www.nebi.se/schemas/bd/nebienvelope\">" +
         hdr +
         "</ns0:MsgHdr></soap:Header><soap:Body><ns0:Body "
         "xmlns:ns0=\"http://www.nebi.se/schemas/bd/nebienvelope\">" +
         std::string(document) + "</ns0:Body></soap:Body></soap:Envelope>";
}

// The document says Active, which the callback receives as InProgress.
constexpr std::string_view kOrderStatus =
    "<OrderStatus><OrderRef Role=\"supplier\">SO-1</OrderRef><Status>Active</Status></OrderStatus>";

std::string StatusUpdate(std::string_view message_id) {
  return Envelope("BTA:StatusUpdate", message_id, "P-1", kOrderStatus);
}

TEST(DetectMessageTypeTest, ByTransactionThenByDocumentName) {
  // Rows with an empty document can be typed by their transaction alone, the bare documents at the
  // end by element name alone. Both spellings of acknowledgement end in one type. Where
  // OrderStatus and OrderResponse both occur, OrderResponse wins although it comes later in the
  // text.
  struct Case {
    const char* name;
    std::string body;
    const char* want;
  } cases[] = {
      {"ability", Envelope("BTA:Ability", "", "", ""), "Ability"},
      {"ability response", Envelope("BTA:AbilityResponse", "", "", ""), "Ability"},
      {"status update", Envelope("BTA:StatusUpdate", "", "", ""), "StatusUpdate"},
      {"executed", Envelope("BTA:OrderExecuted", "", "", ""), "OrderExecuted"},
      {"executed update", Envelope("BTA:OrderExecutedUpdate", "", "", ""), "OrderExecutedUpdate"},
      {"order cancellation", Envelope("BTA:OrderCancellation", "", "", ""), "OrderCancellation"},
      {"dialog cancellation", Envelope("BTA:DialogCancellation", "", "", ""), "DialogCancellation"},
      {"acknowledgment", Envelope("BTA:OrderAcknowledgment", "", "", ""), "OrderAcknowledgment"},
      {"acknowledgement with e", Envelope("BTA:OrderAcknowledgement", "", "", ""), "OrderAcknowledgment"},
      {"acknowledgement update with e", Envelope("BTA:OrderAcknowledgementUpdate", "", "", ""),
       "OrderAcknowledgmentUpdate"},
      {"transaction matched exactly", Envelope("bta:statusupdate", "", "", kOrderStatus), "StatusUpdate"},
      {"unknown transaction, status document", Envelope("BTA:Other", "", "", kOrderStatus), "StatusUpdate"},
      {"ability request found in the transaction text", Envelope("BTA:AbilityRequest", "", "", "<Foo/>"), "Ability"},
      {"response before status", "<x:OrderStatus/><OrderResponse/>", "OrderAcknowledgment"},
      {"execution status", "<a:ExecutionStatus/>", "OrderExecuted"},
      {"bare cancellation", "<Cancellation/>", "OrderCancellation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto type = DetectMessageType(c.body);
    ASSERT_TRUE(type.has_value()) << type.error().Message();
    EXPECT_EQ(*type, c.want);
  }
}

TEST(DetectMessageTypeTest, UntypedBodiesNameWhatTheyAre) {
  struct Case {
    std::string body;
    // A null want stands for a message that would quote a long envelope prefix; only its
    // transaction and root element part is then checked. The first body is 12 characters long,
    // hence body_len=12, and its quotes come out escaped.
    const char* want;
  } cases[] = {
      {"{\"order\": 1}",
       "could not detect Telia message type (expected SOAP XML): transaction=\"\", root_element=\"\", body_len=12, "
       "body_kind=json, body_prefix=\"{\\\"order\\\": 1}\""},
      {"",
       "could not detect Telia message type (expected SOAP XML): transaction=\"\", root_element=\"\", "
       "body_len=0, body_kind=empty, body_prefix=\"\""},
      {Envelope("BTA:Invoice", "", "", "<Invoice/>"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto type = DetectMessageType(c.body);
    ASSERT_FALSE(type.has_value());
    if (c.want != nullptr) {
      EXPECT_EQ(type.error().Message(), c.want);
    } else {
      EXPECT_TRUE(type.error().Message().find("transaction=\"BTA:Invoice\", root_element=\"\"") != std::string::npos)
          << type.error().Message();
    }
  }
}

TEST(WebhookLogFormsTest, BodyKindPrefixAndSnippet) {
  // Leading white space is skipped before the first character decides, so a body of nothing else
  // counts as empty.
  EXPECT_EQ(guessBodyKind(" \r\n\t"), "empty");
  EXPECT_EQ(guessBodyKind("\n--boundary"), "multipart-or-text");
  EXPECT_EQ(guessBodyKind("  <a/>"), "xml");
  EXPECT_EQ(guessBodyKind("[1]"), "json");
  EXPECT_EQ(guessBodyKind("hello"), "text");
  // These two bytes are not valid UTF-8, which sets binary apart from text.
  EXPECT_EQ(guessBodyKind("\xff\xfe"), "binary");
  // The ends are trimmed and the CR and LF each become a blank, which keeps the log entry on one
  // line. The result has 8 characters, within the limit of 9.
  EXPECT_EQ(bodyPrefixForLog("\t<a>\r\n<b>  ", 9), "<a>  <b>");
  EXPECT_EQ(bodyPrefixForLog("abc", 60), "abc");
  EXPECT_EQ(truncateForLog("abcdef", 6), "abcdef");
  // The limit counts the kept characters and not the dots: 7 characters with limit 6 give 9 in
  // all, while exactly 6 pass unchanged.
  EXPECT_EQ(truncateForLog("abcdefg", 6), "abcdef...");
}

TEST(AcknowledgementTest, EchoesTheReceivedIdsEscaped) {
  // The process id reads P&<1>" once decoded. The transaction id built from it carries the same
  // characters, so both echoes are tested for escaping.
  const std::string body = Envelope("BTA:StatusUpdate", "M-1", "P&amp;&lt;1&gt;\"", kOrderStatus);
  const std::string ack = BuildAcceptanceAcknowledgement(body, "Korvane.se", "GW<2>");
  // Reading the answer with the same header reader proves that the ids survive decoding and
  // encoding again.
  const auto hdr = extractMsgHeader(ack);
  EXPECT_EQ(hdr.ProcessID, "P&<1>\"");
  EXPECT_EQ(hdr.TransactionID, "T-P&<1>\"");
  EXPECT_EQ(hdr.Transaction, "BTA:AcceptanceAcknowledgement");
  // The domain is the actor name in lower case, while the Actor element below keeps "Korvane.se"
  // as configured. Only the end is compared, as the part before it varies.
  EXPECT_TRUE(hdr.MessageID.ends_with("Z@korvane.se")) << hdr.MessageID;
  // The quote arrived as a plain character and leaves as &#34;, so the ids are encoded anew and
  // not copied. Of the timestamp only the UTC offset can be compared, since the time changes with
  // each run.
  for (const char* part : {
           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope",
           "<ns0:From><ns0:Actor>Korvane.se</ns0:Actor><ns0:ReplyGateway>GW&lt;2&gt;</ns0:ReplyGateway></ns0:From>",
           "<ns0:To><ns0:Actor>skanova.se</ns0:Actor><ns0:Gateway>APIX</ns0:Gateway></ns0:To>",
           "<ns0:Service>NeBI</ns0:Service><ns0:Process>www.nebi.se:BC:Order_1.0</ns0:Process>",
           "<ns0:ProcessId>P&amp;&lt;1&gt;&#34;</ns0:ProcessId>",
           "+00:00</ns0:Ts_MsgTransferStart>",
           "<ns0:Body xmlns:ns0=\"http://www.nebi.se/schemas/bd/nebienvelope\"></ns0:Body>",
       }) {
    EXPECT_NE(ack.find(part), std::string::npos) << part << "\n" << ack;
  }
  // Nothing readable to echo: empty ids.
  const auto none = extractMsgHeader(BuildAcceptanceAcknowledgement("{\"json\":true}", "korvane.se", "GW1"));
  EXPECT_EQ(none.ProcessID, "");
  EXPECT_EQ(none.TransactionID, "");
  EXPECT_EQ(none.Transaction, "BTA:AcceptanceAcknowledgement");
}

// A claim that waits for a delivery in flight gets that delivery's outcome.
TEST(ProcessedMessagesTest, AWaitingClaimGetsTheOutcomeOfTheDeliveryInFlight) {
  struct Case {
    const char* name;
    // How the first delivery ends, run while the second claim is already waiting.
    std::function<void(ProcessedMessages&)> end;
    ClaimResult want;
  } cases[] = {
      {"processed", [](ProcessedMessages& m) { m.MarkProcessed("a"); }, ClaimResult::Processed},
      {"failed asking for another delivery", [](ProcessedMessages& m) { m.Release("a", true); }, ClaimResult::Retry},
      {"failed for good", [](ProcessedMessages& m) { m.Release("a", false); }, ClaimResult::Failed},
      {"closed", [](ProcessedMessages& m) { m.Close(); }, ClaimResult::Busy},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessedMessages m;
    // A wait of zero never blocks: the id is free here, so the claim is taken at once.
    ASSERT_EQ(m.Claim("a", 0ns), ClaimResult::Taken);
    // The wait of an hour makes sure that only the row's own ending can wake the claim, not the
    // timeout.
    auto waiter = std::async(std::launch::async, [&] { return m.Claim("a", 1h); });
    // The ending may run only once the claim waits; after an early Release the second claim would
    // find the id free and take it. EXPECT and not ASSERT, because the future from std::async
    // blocks in its destructor: returning here would wait for a claim that nobody ends.
    EXPECT_TRUE(testsupport::Eventually([&] { return m.WaitingForTest() == 1; }));
    c.end(m);
    EXPECT_EQ(waiter.get(), c.want);
  }
  ProcessedMessages m;
  ASSERT_EQ(m.Claim("a", 0ns), ClaimResult::Taken);
  // With no time to wait, an id in flight is answered as Busy straight away.
  EXPECT_EQ(m.Claim("a", 0ns), ClaimResult::Busy);
  m.MarkProcessed("a");
  EXPECT_EQ(m.Claim("a", 1h), ClaimResult::Processed);  // no wait for a processed id
}

TEST(ProcessedMessagesTest, ClaimsReleasesAndTheSweep) {
  core::TimePoint now = core::TimePoint(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1).time_since_epoch());
  // The clock reads the local variable by reference, so the test moves time by changing now.
  ProcessedMessages m(24h, [&] { return now; });
  EXPECT_TRUE(m.TryClaim("a"));
  EXPECT_FALSE(m.TryClaim("a"));  // in flight
  EXPECT_TRUE(m.IsDuplicate("a"));
  m.Release("a");
  EXPECT_FALSE(m.IsDuplicate("a"));
  EXPECT_TRUE(m.TryClaim("a"));
  m.MarkProcessed("a");
  m.Release("a");  // a processed id is not released
  EXPECT_FALSE(m.TryClaim("a"));
  // Messages without an id cannot be told apart, so the empty id can be claimed again and again
  // and is not remembered even when marked processed.
  EXPECT_TRUE(m.TryClaim(""));
  EXPECT_TRUE(m.TryClaim(""));
  m.MarkProcessed("");
  EXPECT_FALSE(m.IsDuplicate(""));

  // Claimed at the same moment as "a" was processed, so at the sweep both have the same age and
  // only their state differs.
  EXPECT_TRUE(m.TryClaim("in-flight"));
  now += 24h;
  EXPECT_EQ(m.Sweep(), 0u);  // exactly the retention old: kept
  now += 1ns;
  // One removed: "a" is now 24h and 1ns old, past the retention. At exactly 24h it was still kept.
  EXPECT_EQ(m.Sweep(), 1u);
  EXPECT_FALSE(m.IsDuplicate("a"));
  EXPECT_TRUE(m.IsDuplicate("in-flight"));  // claims in flight are never swept
}

// The handler with recording callbacks and a debug directory of its own.
class WebhookHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs side by side out of each other's directory, which matters
    // because tests count the files in it.
    dir_ = "/tmp/korvane_telia_webhook_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A crashed earlier run with the same process id may have left files behind.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // An empty configuration will do, as the handler needs the client here only to read Ability
    // answers.
    client_ = NewClient(config::TeliaConfig{});
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The callback holds a pointer to the fixture, so a handler must not outlive it; the tests keep
  // theirs in local variables. Without with_client the handler gets a null client.
  std::unique_ptr<OrderWebhookHandler> handler(WebhookOptions options = {}, bool with_client = true) {
    auto h = std::make_unique<OrderWebhookHandler>(
        with_client ? client_.get() : nullptr,
        [this](const TWFOrderResponse& r, std::string_view type, std::string_view id) -> core::Status {
          // A unique_lock, since the lock has to be dropped while the callback waits at the gate.
          std::unique_lock lock(mu_);
          // Recorded before the gate and before the failure, so seen() also counts deliveries that
          // are held or fail.
          orders_.push_back({r.SupplierOrderID, r.Status, std::string(type), std::string(id)});
          if (gate_.valid()) {
            // A copy of its own lets the test reset gate_ while this delivery still waits on the
            // old one.
            auto gate = gate_;
            // The test takes the same mutex to clear gate_ before it opens the gate; waiting with
            // the lock held would deadlock.
            lock.unlock();
            // A promise can be fulfilled only once, so a second delivery through the same gate
            // would throw here. The tests therefore clear gate_ before they send the next one
            // through.
            entered_.set_value();
            gate.wait();
            lock.lock();
          }
          // Applies to one delivery only, so the redelivery succeeds without the test changing
          // anything.
          if (fail_next_) {
            fail_next_ = false;
            return core::Fail(core::Error("database down"));
          }
          return {};
        },
        dir_, options);
    return h;
  }

  static WebhookRequest Post(std::string body, std::string request_id = "") {
    WebhookRequest r;
    r.method = "POST";
    r.remote_addr = "10.0.0.1:5000";
    r.request_id = std::move(request_id);
    // The reader owns the body and returns a copy, so a request can be read more than once. A body
    // of exactly the limit still passes; one character more gives the error that the handler
    // answers with 413.
    r.read_body = [body = std::move(body)](std::size_t limit) -> core::Result<std::string> {
      if (body.size() > limit) {
        return core::Fail(core::Error(kErrBodyTooLarge));
      }
      return body;
    };
    return r;
  }

  std::size_t Files() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_)) ++n;
    return n;
  }

  struct Seen {
    std::string order;
    std::string status;
    std::string type;
    std::string id;
  };
  // Returns a copy taken under the lock, so a test can inspect it while deliveries still run on
  // other threads.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return orders_;
  }

  testsupport::LogCapture logs_;
  std::string dir_;
  std::unique_ptr<Client> client_;
  std::mutex mu_;  // guards what the callback records and changes
  std::vector<Seen> orders_;
  bool fail_next_ = false;
  // A default-constructed future is not valid, and in that state the callback does not wait.
  std::shared_future<void> gate_;
  std::promise<void> entered_;
};

TEST_F(WebhookHandlerTest, RefusalsBeforeTheBody) {
  // Far smaller than any of the envelopes, so the limit trips for a normal document.
  auto h = handler(WebhookOptions{.max_body_bytes = 64});
  WebhookRequest get = Post(StatusUpdate("M-1"));
  // The body is over the limit too, so a 405 shows that the method is checked before the body is
  // read.
  get.method = "GET";
  auto a = h->ServeHTTP(get);
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(a.body, "Method not allowed\n");

  a = h->ServeHTTP(Post(StatusUpdate("M-1")));
  EXPECT_EQ(a.status, 413);

  WebhookRequest broken = Post("");
  // An error other than the one for size counts as a failed read and is answered with 400, not
  // 413.
  broken.read_body = [](std::size_t) -> core::Result<std::string> { return core::Fail(core::Error("reset")); };
  a = h->ServeHTTP(broken);
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "Failed to read request body\n");

  // Refused requests leave no trace: no debug copy, no callback and no log entry.
  EXPECT_EQ(Files(), 0u);
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(logs_.Count(), 0u);
}

TEST_F(WebhookHandlerTest, ForwarderNotices) {
  auto h = handler();
  WebhookRequest flagged = Post(StatusUpdate("M-1"));
  // A notice is known either by this flag or by the marker in the body. Both requests carry a
  // proper status document, so a missed notice would show up in seen().
  flagged.forwarder_error = "true";
  auto a = h->ServeHTTP(flagged);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "OK");
  // A notice gets a bare OK without a content type, not the SOAP acknowledgement.
  EXPECT_EQ(a.content_type, "");

  a = h->ServeHTTP(Post(StatusUpdate("M-2") + "<!-- urn:korvane:forwarder -->"));
  EXPECT_EQ(a.body, "OK");
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(logs_.With("Received ForwarderError notification from webhook forwarder").size(), 2u);
  // Notices start no sweep and take no message id.
  EXPECT_FALSE(h->processedMessages().IsDuplicate("M-1"));

  // Only the exact value counts: TRUE is a document like any other.
  WebhookRequest upper = Post(StatusUpdate("M-3"));
  upper.forwarder_error = "TRUE";
  a = h->ServeHTTP(upper);
  EXPECT_EQ(a.content_type, "text/xml; charset=utf-8");
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].id, "M-3");
}

TEST_F(WebhookHandlerTest, FailureIs503ThenTheRedeliveryIsProcessedOnce) {
  auto h = handler();
  // Set without the lock, as no other thread is running yet.
  fail_next_ = true;
  auto a = h->ServeHTTP(Post(StatusUpdate("M-1")));
  EXPECT_EQ(a.status, 503);
  EXPECT_EQ(a.body, "");
  const auto failed = logs_.With("Telia webhook processing failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("webhook processing failed transiently; forwarder should retry: database down"),
            std::string::npos);
  EXPECT_NE(failed[0].find("\"remote_ip\":\"10.0.0.1:5000\""), std::string::npos);

  // The failure released M-1, so the first round is processed and the second is a duplicate. Both
  // get the same acknowledgement, but only one reaches the callback.
  for (int i = 0; i < 2; ++i) {
    a = h->ServeHTTP(Post(StatusUpdate("M-1")));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(extractMsgHeader(a.body).ProcessID, "P-1");
  }
  ASSERT_EQ(seen().size(), 2u);  // the failed delivery and its one redelivery
  EXPECT_EQ(seen()[1].type, "StatusUpdate");
  EXPECT_EQ(seen()[1].status, "InProgress");
}

// A duplicate that arrives while the first delivery is held in the callback waits
// for it and answers as it does: acknowledged only once the first is stored, 503
// when the first fails after the duplicate arrived (so that the document is
// delivered again and then processed).
TEST_F(WebhookHandlerTest, ADuplicateOfADeliveryInFlightGetsItsAnswer) {
  struct Case {
    const char* name;
    bool first_fails;
    int want_status;
  } cases[] = {
      {"first stored", false, 200},
      {"first fails after the duplicate arrived", true, 503},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = handler();
    std::promise<void> open;
    {
      std::lock_guard lock(mu_);
      orders_.clear();
      fail_next_ = c.first_fails;
      // Gate and promise are replaced for each row, because a promise serves only once. This
      // happens under the mutex, which the callback also takes to read them.
      gate_ = open.get_future().share();
      entered_ = std::promise<void>();
    }
    // Fetched after entered_ was replaced and before the first delivery starts, so it belongs to
    // this row's promise.
    auto entered = entered_.get_future();
    auto first = std::async(std::launch::async, [&] { return h->ServeHTTP(Post(StatusUpdate("M-1"))); });
    // The first delivery is now inside its callback and holds the claim. Without this wait either
    // of the two requests could come first.
    entered.wait();
    auto duplicate = std::async(std::launch::async, [&] { return h->ServeHTTP(Post(StatusUpdate("M-1"))); });
    // Not asserted: the first delivery must be let go whatever happens.
    EXPECT_TRUE(testsupport::Eventually([&] { return h->processedMessages().WaitingForTest() == 1; }));
    {
      std::lock_guard lock(mu_);
      // The later delivery of M-1 must find no gate, or it would fulfil entered_ a second time.
      // The first one keeps waiting on its own copy until open is set.
      gate_ = {};
    }
    open.set_value();
    EXPECT_EQ(first.get().status, c.want_status);
    const WebhookAnswer dup = duplicate.get();
    EXPECT_EQ(dup.status, c.want_status);
    if (c.want_status == 200) {
      EXPECT_EQ(extractMsgHeader(dup.body).ProcessID, "P-1");
    } else {
      EXPECT_EQ(dup.body, "");
    }
    EXPECT_EQ(seen().size(), 1u);  // the duplicate never reached the callback

    // The forwarder's next delivery is processed only when nothing was stored.
    EXPECT_EQ(h->ServeHTTP(Post(StatusUpdate("M-1"))).status, 200);
    // After a failure the id is free again and the document is processed, which makes 2; after a
    // success the acknowledgement comes without the callback and the count stays 1.
    EXPECT_EQ(seen().size(), c.first_fails ? 2u : 1u);
  }
}

// A duplicate does not wait for ever: past the wait, or when the handler closes,
// it is answered 503 and the first delivery goes on undisturbed.
TEST_F(WebhookHandlerTest, ADuplicateGivesUpOnAFirstDeliveryThatDoesNotEnd) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds wait;
    bool close;
  } cases[] = {
      {"wait over", 20ms, false},
      {"handler closed", 1h, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 20ms runs out by itself, while an hour leaves Close() as the only thing that can end the
    // wait.
    auto h = handler(WebhookOptions{.in_flight_wait = c.wait});
    std::promise<void> open;
    {
      std::lock_guard lock(mu_);
      orders_.clear();
      gate_ = open.get_future().share();
      entered_ = std::promise<void>();
    }
    auto entered = entered_.get_future();
    auto first = std::async(std::launch::async, [&] { return h->ServeHTTP(Post(StatusUpdate("M-1"))); });
    entered.wait();
    auto duplicate = std::async(std::launch::async, [&] { return h->ServeHTTP(Post(StatusUpdate("M-1"))); });
    // The waiting claim is checked only in this row; in the other, the 20ms may be over before the
    // poll gets to see it.
    if (c.close) {
      EXPECT_TRUE(testsupport::Eventually([&] { return h->processedMessages().WaitingForTest() == 1; }));
      h->Close();
    }
    // Returns while the first delivery is still held at the gate, so the duplicate's answer cannot
    // depend on how the first one ends.
    const WebhookAnswer dup = duplicate.get();
    EXPECT_EQ(dup.status, 503);
    EXPECT_EQ(dup.body, "");
    {
      std::lock_guard lock(mu_);
      gate_ = {};
    }
    open.set_value();
    // The first delivery completes after Close() as usual and its id is remembered as processed.
    EXPECT_EQ(first.get().status, 200);
    EXPECT_EQ(seen().size(), 1u);
    EXPECT_TRUE(h->processedMessages().IsDuplicate("M-1"));
  }
}

TEST_F(WebhookHandlerTest, MessageIdFallsBackToTheRequestId) {
  auto h = handler();
  const std::string doc = Envelope("BTA:StatusUpdate", "", "P-1", kOrderStatus);
  (void)h->ServeHTTP(Post(doc));
  (void)h->ServeHTTP(Post(doc));
  (void)h->ServeHTTP(Post(doc, "req-1"));
  (void)h->ServeHTTP(Post(doc, "req-1"));
  const auto s = seen();
  // Four posts, three deliveries: the two without any id both go through, and of the two sharing
  // req-1 the second is a duplicate.
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].id, "");
  EXPECT_EQ(s[2].id, "req-1");
}

TEST_F(WebhookHandlerTest, CancellationsAndAbilityAnswers) {
  auto h = handler();
  std::vector<std::pair<std::string, std::string>> answers;
  // The answers are read right after ServeHTTP returns and without a lock, which relies on the
  // callback running within that call.
  h->SetAbilityCallback([&](const TWFAbilityResponse& r, std::string_view reference) -> core::Status {
    answers.emplace_back(std::string(reference), r.SupplierQuoteID);
    return {};
  });
  // With an embedded status: passed on as Cancelled.
  (void)h->ServeHTTP(
      Post(Envelope("BTA:OrderCancellation", "M-1", "P-1", "<Cancellation/>" + std::string(kOrderStatus))));
  // Without one: acknowledged, logged, not passed on, not remembered.
  const std::string bare = Envelope("BTA:DialogCancellation", "M-2", "P-2", "<Cancellation/>");
  auto a = h->ServeHTTP(Post(bare));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(extractMsgHeader(a.body).ProcessID, "P-2");
  // Since the id is not kept, the same cancellation delivered again would be handled anew and not
  // treated as a duplicate.
  EXPECT_FALSE(h->processedMessages().IsDuplicate("M-2"));
  ASSERT_EQ(seen().size(), 1u);
  // The embedded document says Active; the message type overrides it.
  EXPECT_EQ(seen()[0].status, "Cancelled");
  EXPECT_EQ(seen()[0].type, "OrderCancellation");

  // A pending Ability answer has no quote id: the ProcessId is its reference.
  const std::string pending = Envelope("BTA:AbilityResponse", "M-3", "P-3",
                                       "<Response><AcceptanceAcknowledgment><Reference>R-3</Reference>"
                                       "</AcceptanceAcknowledgment></Response>");
  a = h->ServeHTTP(Post(pending));
  EXPECT_EQ(a.status, 200);
  ASSERT_EQ(answers.size(), 1u);
  // P-3 is the ProcessId, neither the R-3 inside the document nor the derived transaction id
  // T-P-3.
  EXPECT_EQ(answers[0].first, "P-3");
  EXPECT_EQ(logs_.With("Telia Ability webhook received").size(), 1u);

  // Without a client an Ability answer cannot be read: acknowledged, logged.
  auto bare_handler = handler({}, /*with_client=*/false);
  a = bare_handler->ServeHTTP(Post(Envelope("BTA:AbilityResponse", "M-4", "P-4", "")));
  // Answered with 200 although it failed, unlike the callback error, whose 503 asks for another
  // delivery.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(extractMsgHeader(a.body).ProcessID, "P-4");
  const auto failed = logs_.With("Telia webhook processing failed");
  ASSERT_FALSE(failed.empty());
  // The last entry is taken, as the log capture is shared by the handlers of this test.
  EXPECT_NE(failed.back().find("no client configured for Ability parsing"), std::string::npos);

  // Without an Ability callback the answer is still marked processed.
  auto no_callback = handler();
  (void)no_callback->ServeHTTP(Post(pending));
  EXPECT_TRUE(no_callback->processedMessages().IsDuplicate("M-3"));
}

TEST_F(WebhookHandlerTest, DebugCopiesNeverOverwrite) {
  // The same name three times: the first is used as it is, later ones get a counter before the
  // extension, .1 and then .2.
  const std::string first = writeDebugFile(dir_, "telia_webhook_20260101-120000-request.xml", "one");
  const std::string second = writeDebugFile(dir_, "telia_webhook_20260101-120000-request.xml", "two");
  const std::string third = writeDebugFile(dir_, "telia_webhook_20260101-120000-request.xml", "three");
  EXPECT_EQ(first, dir_ + "/telia_webhook_20260101-120000-request.xml");
  EXPECT_EQ(second, dir_ + "/telia_webhook_20260101-120000-request.1.xml");
  EXPECT_EQ(third, dir_ + "/telia_webhook_20260101-120000-request.2.xml");
  std::ifstream in(first);
  std::stringstream text;
  text << in.rdbuf();
  // The later writes left the content of the first file alone.
  EXPECT_EQ(text.str(), "one");
  // An empty directory name turns the copies off, and the empty result says that nothing was
  // written.
  EXPECT_EQ(writeDebugFile("", "x.xml", "y"), "");

  // A missing directory: one warning per copy, the answer unchanged.
  auto h = std::make_unique<OrderWebhookHandler>(client_.get(), nullptr, dir_ + "/missing");
  // The body has no message type, so the handler tries two copies, one of the request and one of
  // the error, and both fail on the missing directory.
  auto a = h->ServeHTTP(Post("{}"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(logs_.With("Failed to write webhook debug file").size(), 2u);  // the request and the error

  // Posts within one second keep every copy.
  auto counted = handler();
  for (int i = 0; i < 3; ++i) {
    (void)counted->ServeHTTP(Post(StatusUpdate("M-copy-" + std::to_string(i))));
  }
  // Three files from the direct writes at the top and one for each of the three posts. The handler
  // with the missing directory added none.
  EXPECT_EQ(Files(), 3u + 3u);
}

TEST_F(WebhookHandlerTest, SweepTicksUntilClosed) {
  // With a retention of zero a processed id is due at the next tick, so the poll below sees the
  // table empty after a few milliseconds.
  auto h = handler(WebhookOptions{.sweep_interval = 5ms, .retention = 0ns});
  (void)h->ServeHTTP(Post(StatusUpdate("M-1")));
  EXPECT_TRUE(testsupport::Eventually([&] { return h->processedMessages().Size() == 0; }));
  h->Close();
  // A second Close() must do no harm.
  h->Close();
  // After Close no sweep runs: an id stays.
  (void)h->ServeHTTP(Post(StatusUpdate("M-2")));
  // The id would already be past its retention of zero, so a sweep still running could remove it.
  EXPECT_TRUE(h->processedMessages().IsDuplicate("M-2"));
}

}  // namespace
}  // namespace korvane::telia
