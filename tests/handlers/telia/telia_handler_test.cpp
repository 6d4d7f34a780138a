// The Ability and order endpoints of TeliaHandler over fake seams, and the order
// date checks of the real Telia client against a peer that must hear nothing.
#include "internal/server/handlers/telia/telia_handler.hpp"

#include <functional>

#include <gtest/gtest.h>

#include <fmt/chrono.h>
#include <nlohmann/json.hpp>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/client.hpp"
#include "internal/ent/errors.hpp"
#include "tests/handlers/telia_fakes.hpp"
#include "tests/support/fake_peer.hpp"
#include "tests/support/log_capture.hpp"

namespace korvane::handlers {
namespace {

using nlohmann::json;
using testing::FakeOrderStore;
using testing::FakeQuoteStore;
using testing::FakeTeliaClient;

// Drives TeliaHandler's endpoints directly, without an HTTP server: each test builds a Request,
// calls one handler method and checks the status, the JSON body and what the fakes recorded. The
// fakes stand in for the Telia client and for the quote and order stores, and a test sets their
// result fields before the call to choose success or failure. Stores are optional and are attached
// with a setter after construction, so several tests also cover a handler without one. One test
// binds the real Telia client to a local peer instead, to see its own date rules come back through
// the handler.
const TeliaIdentity kIdentity{"BUYER-1", "Korvane AB", "CONTACT-9"};

// Query parameters are name and value pairs. Leaving them out gives a request with no query at
// all, which is how the tests express an absent refresh.
Request post(std::string body, std::vector<std::pair<std::string, std::string>> query = {}) {
  Request r;
  r.method = "POST";
  r.body = std::move(body);
  r.query = std::move(query);
  return r;
}

// Path values are set by hand because no router runs here. The method is GET, so the cancel tests
// overwrite it with DELETE afterwards.
Request withPath(std::string name, std::string value) {
  Request r;
  r.method = "GET";
  r.path_values = {{std::move(name), std::move(value)}};
  return r;
}

// Works on error answers only: in a success body the member is missing, and converting the
// resulting JSON null to a string throws, which fails the test.
std::string message(const Response& res) { return json::parse(res.body)["error"]["message"]; }

// The shared valid ability request. The "unknown" member must be ignored rather than refused, and
// the contact leaves out several fields so that a test can see them arrive as empty strings.
// Street, number and city are also the key expected in the quote lookup.
const char* kAbilityBody = R"({"address":{"street":"Storgatan","number":"12","city":"Kista","point_id":"P-1"},
  "business_agreement":"AG-3Y","customer_ref":"CUST-7","contacts":[{"role":"Anvisare","first_name":"Eva",
  "email":"eva@example.se","is_preferred":true}],"unknown":{"ignored":[1,2]}})";

TEST(AbilityCheckTest, RefusedBodies) {
  struct Case {
    const char* body;
    std::string want;
  };
  // Covers three stages: text that is not JSON, a member of the wrong type, and missing required
  // members. A missing street and a missing city share one message that names both.
  const std::vector<Case> cases = {
      {"{", "invalid JSON body: "},
      {R"({"business_agreement":7})", "invalid JSON body: cannot read number business_agreement into string"},
      {R"({"address":{"street":"S","city":"C"}})", "business_agreement is required"},
      {R"({"business_agreement":"A","address":{"street":"S"}})", "address.street and address.city are required"},
      {R"({"business_agreement":"A","address":{"city":"C"}})", "address.street and address.city are required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakeTeliaClient client;
    TeliaHandler h(client, kIdentity);
    Request r = post(c.body);
    const Response res = h.AbilityCheck(r);
    EXPECT_EQ(res.status, 400);
    // Compares only as many characters as the expected text has, because the first case pins just
    // the handler's prefix and leaves the parser's own wording open.
    EXPECT_EQ(message(res).substr(0, c.want.size()), c.want);
    // A refused body must be stopped before the supplier is asked.
    EXPECT_TRUE(client.abilities.empty());
  }
}

TEST(AbilityCheckTest, StoredQuoteAnswersUnlessRefreshIsExactlyTrue) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> query;
    bool calls_telia;
  };
  // Only the exact lower-case "true" bypasses the stored quote. "TRUE" and "1" count as no
  // refresh, so a client sending them still gets the stored answer.
  const std::vector<Case> cases = {
      {{}, false}, {{{"refresh", "TRUE"}}, false}, {{{"refresh", "1"}}, false}, {{{"refresh", "true"}}, true}};
  for (const auto& c : cases) {
    // The empty check comes first because the case without a query has no element 0 to read.
    SCOPED_TRACE(c.query.empty() ? "no refresh" : c.query[0].second);
    FakeTeliaClient client;
    FakeQuoteStore quotes;
    models::TeliaAbilityQuoteInfo newest;
    newest.Reference = "REF-NEW";
    models::TeliaAbilityQuoteInfo older;
    older.Reference = "REF-OLD";
    // The two quotes differ only in their reference and position, so REF-NEW in the answer means
    // that the first entry of the store's list was used.
    quotes.find_result = std::vector{newest, older};
    TeliaHandler h(client, kIdentity);
    h.SetAbilityQuoteStore(&quotes);
    Request r = post(kAbilityBody, c.query);
    const Response res = h.AbilityCheck(r);
    EXPECT_EQ(res.status, 200);
    // The number of recorded Telia calls tells the two paths apart, since both answer 200.
    EXPECT_EQ(client.abilities.size(), c.calls_telia ? 1u : 0u);
    if (!c.calls_telia) {
      ASSERT_EQ(quotes.finds.size(), 1u);
      // The lookup goes by street, number and city as the body gives them. The point_id in the
      // same address is not part of the recorded key.
      EXPECT_EQ(quotes.finds[0], (FakeQuoteStore::Find{"Storgatan", "12", "Kista"}));
      EXPECT_EQ(json::parse(res.body)["data"]["reference"], "REF-NEW");
    }
  }
}

TEST(AbilityCheckTest, NoStoredQuoteOrAFailedLookupAsksTelia) {
  // The first round leaves the fake store's default result, the second makes the lookup fail. A
  // broken quote store must cost the caller only the shortcut, not the answer.
  for (bool lookup_fails : {false, true}) {
    SCOPED_TRACE(lookup_fails);
    FakeTeliaClient client;
    FakeQuoteStore quotes;
    if (lookup_fails) quotes.find_result = core::Fail(core::Error("database down"));
    TeliaHandler h(client, kIdentity);
    h.SetAbilityQuoteStore(&quotes);
    Request r = post(kAbilityBody);
    EXPECT_EQ(h.AbilityCheck(r).status, 200);
    EXPECT_EQ(client.abilities.size(), 1u);
  }
}

// No quote store is attached here, so both requests reach the client without a refresh parameter,
// and their order gives the indexes 0 and 1 in client.abilities.
TEST(AbilityCheckTest, RequestCarriesTheBodyTheIdentityAndTheDefaults) {
  FakeTeliaClient client;
  TeliaHandler h(client, kIdentity);
  Request r = post(kAbilityBody);
  ASSERT_EQ(h.AbilityCheck(r).status, 200);
  ASSERT_EQ(client.abilities.size(), 1u);
  const telia::TWFAbilityRequest& sent = client.abilities[0];
  // The buyer's id, name and contact come from the identity given to the handler's constructor.
  // The request body has no members for them.
  EXPECT_EQ(sent.BuyerPartyID, "BUYER-1");
  EXPECT_EQ(sent.BuyerPartyName, "Korvane AB");
  EXPECT_EQ(sent.ContactID, "CONTACT-9");
  EXPECT_EQ(sent.BusinessAgreementRef, "AG-3Y");
  EXPECT_EQ(sent.CustomerRef, "CUST-7");
  // These three values are defaults: kAbilityBody names no product, offer or service package.
  EXPECT_EQ(sent.ProductName, "Telia Wholesale Fiber");
  EXPECT_EQ(sent.SelectedOffer, "Multi User");
  EXPECT_EQ(sent.ServicePackage, "SERVICEPAKET_2");
  EXPECT_EQ(sent.ASideAddress.Street, "Storgatan");
  EXPECT_EQ(sent.ASideAddress.PointID, "P-1");
  ASSERT_EQ(sent.ASideContacts.size(), 1u);
  // Contact fields absent from the body become empty strings, while is_preferred is carried
  // through as true. Comparing the whole struct also catches a value placed in the wrong field.
  EXPECT_EQ(sent.ASideContacts[0], (telia::AbilityContact{"Anvisare", "Eva", "", "", "", "eva@example.se", true}));

  // The same handler is used again with every default overridden, which shows that the body wins
  // over the defaults and that nothing is kept from the first request.
  Request named = post(R"({"address":{"street":"S","city":"C"},"business_agreement":"A",
    "product_name":"P","selected_offer":"O","service_package":"SP","bside_node":"N-1"})");
  ASSERT_EQ(h.AbilityCheck(named).status, 200);
  EXPECT_EQ(client.abilities[1].ProductName, "P");
  EXPECT_EQ(client.abilities[1].SelectedOffer, "O");
  EXPECT_EQ(client.abilities[1].ServicePackage, "SP");
  EXPECT_EQ(client.abilities[1].BSideNode, "N-1");
}

TEST(AbilityCheckTest, PendingAnswerIsStoredAndAnswered) {
  // Declared outside the loop so that it collects the log lines of both rounds for the single
  // count at the end.
  testsupport::LogCapture logs;
  for (bool store_fails : {false, true}) {
    SCOPED_TRACE(store_fails);
    FakeTeliaClient client;
    FakeQuoteStore quotes;
    // Storing the pending quote is best effort: when it fails, the caller still gets 200 with the
    // reference.
    if (store_fails) quotes.pending_result = core::Fail(core::Error("database down"));
    telia::TWFAbilityResponse pending;
    pending.Reference = "REF-9";
    pending.IsPending = true;
    client.ability_result = pending;
    TeliaHandler h(client, kIdentity);
    h.SetAbilityQuoteStore(&quotes);
    Request r = post(kAbilityBody, {{"refresh", "true"}});
    const Response res = h.AbilityCheck(r);
    EXPECT_EQ(res.status, 200);
    const json data = json::parse(res.body)["data"];
    // A live Telia answer is serialised with the names Reference and IsPending, whereas a stored
    // quote is answered under "reference". Clients see both forms from the same endpoint, so
    // renaming either changes the interface.
    EXPECT_EQ(data["Reference"], "REF-9");
    EXPECT_EQ(data["IsPending"], true);
    ASSERT_EQ(quotes.pending.size(), 1u);
    EXPECT_EQ(quotes.pending[0].reference, "REF-9");
    // The buyer reference stored with the pending quote is the customer_ref of the body.
    EXPECT_EQ(quotes.pending[0].buyer_reference, "CUST-7");
    // The stored request must equal the one sent, with defaults and identity already filled in,
    // not the raw body.
    EXPECT_EQ(quotes.pending[0].request, client.abilities[0]);
  }
  // One line over two rounds: the failed store logs once and the successful one logs nothing.
  EXPECT_EQ(logs.With("Failed to persist pending ability quote").size(), 1u);
}

TEST(AbilityCheckTest, SupplierErrorsAreMapped) {
  struct Case {
    std::string_view code;
    int status;
    std::string public_code;
  };
  // Each row is a backend error code, the HTTP status it maps to and the code shown to the caller.
  // An unauthorized supplier call, for example, becomes 401 with AUTHENTICATION_REQUIRED.
  for (const Case& c : {Case{backend::kCodeValidationError, 400, "VALIDATION_ERROR"},
                        Case{backend::kCodeUnauthorized, 401, "AUTHENTICATION_REQUIRED"},
                        Case{backend::kCodeBackendError, 502, "BACKEND_ERROR"}}) {
    SCOPED_TRACE(c.public_code);
    FakeTeliaClient client;
    client.ability_result = core::Fail(backend::NewBackendError("telia", c.code, "refused"));
    TeliaHandler h(client, kIdentity);
    Request r = post(kAbilityBody);
    const Response res = h.AbilityCheck(r);
    EXPECT_EQ(res.status, c.status);
    // Compares the whole document, so an extra or missing member fails too. The supplier's text
    // "refused" passes through unchanged, and "backend" names its source.
    EXPECT_EQ(
        json::parse(res.body),
        json({{"success", false}, {"error", {{"code", c.public_code}, {"message", "refused"}, {"backend", "telia"}}}}));
  }
}

TEST(GetAbilityQuoteTest, Answers) {
  FakeTeliaClient client;
  {
    // Without a store the endpoint answers 503 even though the reference is valid. The block ends
    // this handler before the cases build their own.
    TeliaHandler h(client, kIdentity);
    Request r = withPath("reference", "REF-1");
    const Response res = h.GetAbilityQuote(r);
    EXPECT_EQ(res.status, 503);
    EXPECT_EQ(message(res), "ability quote persistence not configured");
  }
  struct Case {
    const char* name;
    std::string reference;
    core::Result<models::TeliaAbilityQuoteInfo> stored;
    int status;
    std::string message;
  };
  models::TeliaAbilityQuoteInfo quote;
  quote.Reference = "REF-1";
  // The "empty reference" case gives the store a usable quote, so its 400 can come only from the
  // check on the path value. Of the two store failures, only the one carrying ent::kNotFound
  // becomes 404. A plain error becomes 500 with its text appended.
  const std::vector<Case> cases = {
      {"found", "REF-1", quote, 200, ""},
      {"empty reference", "", quote, 400, "reference is required"},
      {"not found", "REF-X", core::Fail(core::Error(ent::kNotFound, "ent: telia_ability_quote not found")), 404,
       "quote not found: REF-X"},
      {"store fails", "REF-1", core::Fail(core::Error("query quote: connection refused")), 500,
       "failed to get quote: query quote: connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeQuoteStore quotes;
    quotes.get_result = c.stored;
    TeliaHandler h(client, kIdentity);
    h.SetAbilityQuoteStore(&quotes);
    Request r = withPath("reference", c.reference);
    const Response res = h.GetAbilityQuote(r);
    EXPECT_EQ(res.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(json::parse(res.body)["data"]["reference"], "REF-1");
    } else {
      EXPECT_EQ(message(res), c.message);
    }
  }
}

// Rounds the current time down to a UTC day before adding, so dateIn(1) is tomorrow in UTC
// whatever the hour. Tests that need a date close to today use this, since a fixed one would go
// stale.
std::string dateIn(int days) {
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) + std::chrono::days(days);
  return fmt::format("{:%Y-%m-%d}", std::chrono::sys_days(day));
}

// The date is pasted into the JSON unescaped, so it must not contain quotes or backslashes. The
// raw string is closed and reopened around it.
std::string orderBody(const std::string& date) {
  return R"({"quote_id":"Q-1","business_agreement":"AG-3Y","buyer_order_id":"B-1","requested_delivery_date":")" + date +
         R"(","a_side_contacts":[{"role":"Kontakt","phone":"070"}],"invoice_group":"IG"})";
}

TEST(PlaceOrderTest, DeliveryDateMustBeStrictlyYearMonthDay) {
  struct Case {
    std::string date;
    bool accepted;
  };
  // The refused dates cover an impossible month or day, another order, a missing leading zero, a
  // trailing time and a leading space. The year 9999 is refused with the same message although it
  // is well formed. 2032-02-29 is accepted because 2032 is a leap year, while 2025-02-30 does not
  // exist.
  const std::vector<Case> cases = {
      {"2025-13-01", false},
      {"01/02/2025", false},
      {"2025-02-30", false},
      {"2025-1-01", false},
      {"2025-01-01T00:00:00Z", false},
      {" 2025-01-01", false},
      {"9999-01-01", false},
      {"2031-02-28", true},
      {"2032-02-29", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    FakeTeliaClient client;
    TeliaHandler h(client, kIdentity);
    Request r = post(orderBody(c.date));
    const Response res = h.PlaceOrder(r);
    if (!c.accepted) {
      EXPECT_EQ(res.status, 400);
      EXPECT_EQ(message(res), "requested_delivery_date must be YYYY-MM-DD");
      EXPECT_TRUE(client.orders.empty());
      continue;
    }
    EXPECT_EQ(res.status, 201);
    ASSERT_EQ(client.orders.size(), 1u);
    // Flooring to seconds keeps fmt from printing fractional digits for %S. The accepted date must
    // arrive as midnight, so 2031-02-28 becomes "2031-02-28 00:00:00".
    EXPECT_EQ(fmt::format("{:%Y-%m-%d %H:%M:%S}",
                          std::chrono::floor<std::chrono::seconds>(client.orders[0].RequestedDeliveryDate.Instant)),
              c.date + " 00:00:00");
  }
}

TEST(PlaceOrderTest, RequestCarriesTheBodyAndTheOrderIsStored) {
  testsupport::LogCapture logs;
  for (bool store_fails : {false, true}) {
    SCOPED_TRACE(store_fails);
    FakeTeliaClient client;
    telia::TWFOrderResponse placed;
    placed.SupplierOrderID = "SO-1";
    placed.Status = "Acknowledged";
    client.order_result = placed;
    FakeOrderStore orders;
    // By the time the store is asked, the order already exists at Telia. A failed insert therefore
    // still answers 201 with the supplier's order id and is only logged, as an error status could
    // lead the caller to order again.
    if (store_fails) orders.create_result = core::Fail(core::Error("database down"));
    TeliaHandler h(client, kIdentity);
    h.SetOrderStore(&orders);
    Request r = post(R"({"quote_id":"Q-1","business_agreement":"AG-3Y","b_side_trunk_id":"T-1"})");
    const Response res = h.PlaceOrder(r);
    EXPECT_EQ(res.status, 201);
    EXPECT_EQ(json::parse(res.body)["data"]["supplier_order_id"], "SO-1");
    ASSERT_EQ(client.orders.size(), 1u);
    const telia::TWFOrderRequest& sent = client.orders[0];
    EXPECT_EQ(sent.QuoteID, "Q-1");
    EXPECT_EQ(sent.BusinessAgreementRef, "AG-3Y");
    EXPECT_EQ(sent.BuyerPartyID, "BUYER-1");
    EXPECT_EQ(sent.BuyerPartyName, "Korvane AB");
    EXPECT_EQ(sent.ContactID, "CONTACT-9");
    EXPECT_EQ(sent.BSideTrunkID, "T-1");
    // The body has no requested_delivery_date: leaving it out is allowed and reaches the client as
    // the zero date, not as a parse error.
    EXPECT_TRUE(sent.RequestedDeliveryDate.IsZero());
    ASSERT_EQ(orders.created.size(), 1u);
    // The stored row joins the id Telia returned, SO-1, with the quote id from the request, Q-1.
    EXPECT_EQ(orders.created[0], (FakeOrderStore::Created{"SO-1", "Q-1", ""}));
  }
  // Counts over both rounds, so the successful insert must not log this line.
  EXPECT_EQ(logs.With("Failed to persist order").size(), 1u);
}

TEST(PlaceOrderTest, RequiredMembers) {
  FakeTeliaClient client;
  TeliaHandler h(client, kIdentity);
  // The last body is valid JSON but an array. It is refused as a whole, before the required
  // members are looked at.
  for (const auto& [body, want] : std::vector<std::pair<std::string, std::string>>{
           {R"({"business_agreement":"A"})", "quote_id is required"},
           {R"({"quote_id":"Q"})", "business_agreement is required"},
           {R"([1])", "invalid JSON body: cannot read array body into object"}}) {
    SCOPED_TRACE(body);
    Request r = post(body);
    const Response res = h.PlaceOrder(r);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(message(res), want);
  }
  // The client is shared by all three bodies, so this one check covers them together.
  EXPECT_TRUE(client.orders.empty());
}

// The lead time is the Telia client's rule: its refusal comes back as the
// supplier's validation error, and nothing reaches Telia.
TEST(PlaceOrderTest, LeadTimeRefusalOfTheRealClient) {
  // Both the API and the token address point at this peer, so even a token request sent before the
  // date check would show up in its list.
  testsupport::FakePeer peer;
  config::TeliaConfig settings;
  settings.BaseURL = peer.BaseURL();
  settings.TokenURL = peer.BaseURL() + "/token";
  settings.ClientID = "id";
  settings.ClientSecret = "secret";
  // The bound client is made from *real, so real is declared first and is destroyed after both the
  // client and the handler.
  auto real = telia::NewClient(settings);
  auto client = BindTeliaClient(*real);
  TeliaHandler h(*client, kIdentity);
  struct Case {
    std::string date;
    std::string message_start;
  };
  // The first date lies in the past. The second is one day ahead, less than the minimum of 5, and
  // is computed at run time so that it stays in the future but too near.
  for (const Case& c : {Case{"2020-01-02", "delivery date 2020-01-02 is in the past"},
                        Case{dateIn(1), "delivery date " + dateIn(1) + " is before minimum lead time of 5"}}) {
    SCOPED_TRACE(c.date);
    Request r = post(orderBody(c.date));
    const Response res = h.PlaceOrder(r);
    EXPECT_EQ(res.status, 400);
    const json body = json::parse(res.body);
    EXPECT_EQ(body["error"]["code"], "VALIDATION_ERROR");
    EXPECT_EQ(body["error"]["backend"], "telia");
    // Only the start is compared, which leaves the rest of the client's sentence free to change.
    EXPECT_EQ(body["error"]["message"].get<std::string>().substr(0, c.message_start.size()), c.message_start);
  }
  EXPECT_TRUE(peer.Requests().empty());
}

TEST(OrderStatusTest, AsksTeliaAndMapsItsErrors) {
  FakeTeliaClient client;
  telia::TWFOrderResponse status;
  status.SupplierOrderID = "SO-1";
  status.Status = "InProgress";
  client.status_result = status;
  TeliaHandler h(client, kIdentity);
  Request r = withPath("id", "SO-1");
  Response res = h.GetOrderStatus(r);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(json::parse(res.body)["data"]["status"], "InProgress");
  EXPECT_EQ(client.status_ids, std::vector<std::string>{"SO-1"});

  // The same request is sent again with the fake now failing, so the change from 200 to 404 comes
  // from the supplier's error code alone.
  client.status_result = core::Fail(backend::NewBackendError("telia", backend::kCodeNotFound, "no such order"));
  res = h.GetOrderStatus(r);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(json::parse(res.body)["error"]["code"], "NOT_FOUND");

  // The fake still holds the not-found failure, so 400 instead of 404 shows that the id is checked
  // before Telia's answer counts.
  Request empty = withPath("id", "");
  res = h.GetOrderStatus(empty);
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(message(res), "order id is required");
}

TEST(CancelOrderTest, BodyIsOptional) {
  struct Case {
    std::string body;
    FakeTeliaClient::CancelCall want;
  };
  // An empty body, text that is not JSON and a reason of the wrong type all cancel the order with
  // empty details. Unlike the other endpoints that read a body, this one does not answer 400 for a
  // bad one.
  const std::vector<Case> cases = {
      {"", {"SO-1", "", ""}},
      {"not json", {"SO-1", "", ""}},
      {R"({"reason":7})", {"SO-1", "", ""}},
      {R"({"buyer_order_id":"B-1","reason":"moved"})", {"SO-1", "B-1", "moved"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    FakeTeliaClient client;
    TeliaHandler h(client, kIdentity);
    Request r = withPath("id", "SO-1");
    r.method = "DELETE";
    r.body = c.body;
    const Response res = h.CancelOrder(r);
    EXPECT_EQ(res.status, 200);
    // Pins the exact bytes, member order and final newline included. The newline is a separate
    // literal because a raw string would hold a backslash and an n.
    EXPECT_EQ(res.body, R"({"success":true,"data":{"status":"cancelled","supplier_order_id":"SO-1"},"errors":null})"
                        "\n");
    ASSERT_EQ(client.cancels.size(), 1u);
    EXPECT_EQ(client.cancels[0], c.want);
  }
  // Leniency ends at the body: when Telia itself refuses, the caller gets 502 and not a success.
  FakeTeliaClient refusing;
  refusing.cancel_result = core::Fail(backend::NewBackendError("telia", backend::kCodeBackendError, "HTTP 500"));
  TeliaHandler h(refusing, kIdentity);
  Request r = withPath("id", "SO-1");
  EXPECT_EQ(h.CancelOrder(r).status, 502);
}

TEST(ListOrdersTest, LimitFrom1To200ElseFifty) {
  struct Case {
    // A null pointer leaves the parameter out of the query, while "" sends it with an empty value.
    // Both must give the default.
    const char* limit;  // nullptr: absent
    std::int64_t want;
  };
  // Values out of range fall back to 50 and are not clamped: 201 gives 50, not 200. Text, negative
  // numbers and fractions do the same, while the bounds 1 and 200 are kept.
  for (const Case& c : {Case{nullptr, 50}, Case{"", 50}, Case{"0", 50}, Case{"201", 50}, Case{"abc", 50},
                        Case{"-5", 50}, Case{"1.5", 50}, Case{"1", 1}, Case{"200", 200}, Case{"75", 75}}) {
    SCOPED_TRACE(c.limit ? c.limit : "absent");
    FakeTeliaClient client;
    FakeOrderStore orders;
    TeliaHandler h(client, kIdentity);
    h.SetOrderStore(&orders);
    Request r;
    if (c.limit) r.query = {{"limit", c.limit}};
    const Response res = h.ListOrders(r);
    EXPECT_EQ(res.status, 200);
    // The recorded limit is what the store was asked for, and the one-element list also shows that
    // it was asked once.
    EXPECT_EQ(orders.limits, std::vector<std::int64_t>{c.want});
  }
}

TEST(ListOrdersTest, EmptyListsAreArraysAndFailuresAreNamed) {
  FakeTeliaClient client;
  TeliaHandler h(client, kIdentity);
  Request list;
  Request events = withPath("id", "SO-1");
  // No store is attached yet, so both endpoints must refuse here. The same handler gets its store
  // further down, and the two requests are reused throughout.
  EXPECT_EQ(message(h.ListOrders(list)), "order persistence not configured");
  EXPECT_EQ(h.GetOrderEvents(events).status, 503);

  FakeOrderStore orders;
  h.SetOrderStore(&orders);
  Response res = h.ListOrders(list);
  // Compared as text so that an empty list has to be written as [] and not as null, which a client
  // iterating over the data would trip on.
  EXPECT_EQ(res.body, "{\"success\":true,\"data\":[],\"errors\":null}\n");
  res = h.GetOrderEvents(events);
  EXPECT_EQ(res.body, "{\"success\":true,\"data\":[],\"errors\":null}\n");
  EXPECT_EQ(orders.event_ids, std::vector<std::string>{"SO-1"});

  models::TeliaOrderEvent event;
  event.SupplierOrderID = "SO-1";
  event.EventType = "OrderStatus";
  orders.events_result = std::vector{event};
  res = h.GetOrderEvents(events);
  EXPECT_EQ(json::parse(res.body)["data"].size(), 1u);

  // Both results fail with the same text, so the differing prefixes show which endpoint produced
  // each message.
  orders.list_result = core::Fail(core::Error("connection refused"));
  orders.events_result = core::Fail(core::Error("connection refused"));
  res = h.ListOrders(list);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(message(res), "failed to list orders: connection refused");
  res = h.GetOrderEvents(events);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(message(res), "failed to get events: connection refused");
  // The store is still set to fail, so this message shows that the empty id is refused before the
  // store's result is used.
  Request no_id = withPath("id", "");
  EXPECT_EQ(message(h.GetOrderEvents(no_id)), "order id is required");
}

// Telia may take as long as the server's write deadline (30 s by default, carried
// by the request's context): every Telia call of these endpoints ends at least 5 s
// before it, so that its 502 or 504 is still delivered.
TEST(TeliaCallBudgetTest, EveryCallEndsBeforeTheWriteDeadline) {
  using namespace std::chrono_literals;
  // The call is a function taking the handler, which lets one loop drive endpoints with different
  // methods and requests.
  struct Case {
    const char* name;
    std::function<Response(TeliaHandler&, Request&)> call;
    Request request;
  };
  Request af34;
  af34.method = "GET";
  af34.query = {{"q", "Storgatan 12, Kista"}};
  Request cancel = withPath("id", "SO-1");
  cancel.method = "DELETE";
  // One row for each handler method here that calls Telia. A new endpoint that does so needs a
  // row, or its time limit goes unchecked. The ability row asks for a refresh so that it goes to
  // Telia and not to a stored quote.
  const std::vector<Case> cases = {
      {"af34", [](TeliaHandler& h, Request& r) { return h.AF34Search(r); }, af34},
      {"ability", [](TeliaHandler& h, Request& r) { return h.AbilityCheck(r); },
       post(kAbilityBody, {{"refresh", "true"}})},
      {"place order", [](TeliaHandler& h, Request& r) { return h.PlaceOrder(r); },
       post(R"({"quote_id":"Q-1","business_agreement":"AG-3Y","b_side_trunk_id":"T-1"})")},
      {"order status", [](TeliaHandler& h, Request& r) { return h.GetOrderStatus(r); }, withPath("id", "SO-1")},
      {"cancel order", [](TeliaHandler& h, Request& r) { return h.CancelOrder(r); }, cancel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTeliaClient client;
    TeliaHandler h(client, kIdentity);
    // Copied because the cases are const, while the handler takes a request it may change and the
    // context is set below.
    Request r = c.request;
    const auto deadline = core::Context::Clock::now() + 30s;
    // Stands in for the server's write deadline, which the handler learns only through the
    // request's context.
    r.ctx = core::Context::Until(deadline);
    const Response res = c.call(h, r);
    EXPECT_LT(res.status, 300) << res.body;
    ASSERT_EQ(client.deadlines.size(), 1u);
    // A call without a deadline would record an empty optional. Stopping here keeps the next lines
    // from reading it.
    ASSERT_TRUE(client.deadlines[0].has_value());
    // The deadline passed to Telia must lie from 5 to just under 6 seconds before the request's
    // own. With 30 s to go, that is after 24 s and no later than 25 s. The lower bound catches a
    // budget that gives Telia less time than it could have.
    EXPECT_LE(*client.deadlines[0], deadline - 5s);
    EXPECT_GT(*client.deadlines[0], deadline - 6s);
  }
}

}  // namespace
}  // namespace korvane::handlers
