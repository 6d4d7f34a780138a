// The Ability quote store against the real telia_ability_quotes table: pending
// rows, the webhook's completion, the stored answer's exact round trip, and the two
// address lookups with their case rules, filters, orders and limits.

#include "internal/backend/telia/state/ability_quote_store.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/telia/ability_response.hpp"
#include "internal/backend/telia/response_json.hpp"
#include "internal/ent/errors.hpp"
#include "tests/support/test_database.hpp"
#include "tests/telia/db_support.hpp"
#include "tests/telia/state/store_support.hpp"
#include "tests/telia/telia_testdata.hpp"

namespace korvane::telia {
namespace {

using namespace testing;

// Fills the address and the agreement, offer and package that the tests expect back. Point id,
// postal code and B-side node stay empty, so a test that needs them sets them afterwards.
TWFAbilityRequest request(std::string street, std::string number, std::string city) {
  TWFAbilityRequest r;
  r.BusinessAgreementRef = "AGR-TWF-3Y";
  r.SelectedOffer = "Multi User";
  r.ServicePackage = "SERVICEPAKET_2";
  r.ASideAddress.Street = std::move(street);
  r.ASideAddress.Number = std::move(number);
  r.ASideAddress.City = std::move(city);
  return r;
}

// Builds an available answer with ids and delivery days. A one-time charge of 0 makes a quote that
// the priced lookup does not find, however large the monthly charge is.
TWFAbilityResponse priced(double nrc, double mrc) {
  TWFAbilityResponse a;
  a.Status = "YES";
  a.IsAvailable = true;
  a.SupplierQuoteID = "Q-1";
  a.InstanceID = "INST-1";
  a.DeliveryDays = 42;
  a.TotalNRC = nrc;
  a.TotalMRC = mrc;
  return a;
}

// GoogleTest builds a new fixture object for each test, so clock and store start afresh, but the
// table outlives them and has to be emptied in SetUp. The tests read the clock with Peek just
// before a store call to learn the time that call will write.
class AbilityQuoteStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TruncateTables({"telia_ability_quotes"}); }

  // A complete quote for the address, written at the clock's next readings.
  void completeQuote(const std::string& reference, const std::string& street, const std::string& number,
                     const std::string& city, const TWFAbilityResponse& answer) {
    // The update needs the row to exist: for an unknown reference it succeeds without writing, and
    // the quote would be missing with no error here. Creating and answering take separate clock
    // readings, so quotes made one after another differ in request time and in update time.
    ASSERT_TRUE(store_.CreatePendingQuote(ctx_, reference, "", request(street, number, city)).has_value());
    auto st = store_.UpdateFromWebhook(ctx_, reference, answer);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
  }

  // Reduces a lookup result to its references in the order the store gave them, so a comparison
  // checks order as well as content. A failed lookup is reported by the EXPECT and then gives an
  // empty list, because value_or avoids reading a missing value.
  std::vector<std::string> references(const core::Result<std::vector<models::TeliaAbilityQuoteInfo>>& got) {
    EXPECT_TRUE(got.has_value()) << got.error().Message();
    std::vector<std::string> out;
    for (const auto& q : got.value_or(std::vector<models::TeliaAbilityQuoteInfo>{})) {
      out.push_back(q.Reference);
    }
    return out;
  }

  core::Context ctx_ = TestContext();
  // Must stay declared before the store: members are initialised in declaration order, and the
  // store's initialiser uses the clock.
  StepClock clock_;
  AbilityQuoteStore store_{TestEntClient(), clock_};
};

TEST_F(AbilityQuoteStoreTest, PendingQuoteWritesOptionalColumnsOnlyWhenGiven) {
  TWFAbilityRequest full = request("Åvägen", "3", "Umeå");
  full.ASideAddress.PointID = "PID-7";
  full.BSideNode = "UMEA-1";
  full.SelectedOffer = "";  // kept as given, not replaced by the column default
  // Peek shows the next reading without using it up, so this is the time the first create writes.
  const core::TimePoint created = clock_.Peek();
  ASSERT_TRUE(store_.CreatePendingQuote(ctx_, "REF-FULL", "BUYER-1", full).has_value());
  ASSERT_TRUE(store_.CreatePendingQuote(ctx_, "REF-BARE", "", request("Gatan", "", "Ort")).has_value());

  auto got = store_.GetByReference(ctx_, "REF-FULL");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  models::TeliaAbilityQuoteInfo want;
  want.Reference = "REF-FULL";
  want.BuyerReference = "BUYER-1";
  want.Status = "pending";
  want.Street = "Åvägen";
  want.Number = "3";
  want.City = "Umeå";
  want.PointID = "PID-7";
  want.BusinessAgreement = "AGR-TWF-3Y";
  want.SelectedOffer = "";
  want.ServicePackage = "SERVICEPAKET_2";
  want.BSideNode = "UMEA-1";
  // One clock reading serves the three times of a new row. Separate readings would make them
  // differ.
  want.RequestedAt = want.CreatedAt = want.UpdatedAt = created;
  // Comparing whole records also checks the members not set above: charges, ids, delivery days and
  // answer time must still have their defaults in a pending quote.
  EXPECT_EQ(*got, want);

  // Asks the database itself, because a NULL column and an empty text could look alike in the
  // record read back. IS NULL yields true or false and not NULL, so concat_ws skips none of the
  // seven values.
  EXPECT_EQ(QueryValue("SELECT concat_ws(',', buyer_reference IS NULL, number IS NULL, point_id IS NULL, "
                       "bside_node IS NULL, total_nrc IS NULL, full_response IS NULL, responded_at IS NULL) "
                       "FROM telia_ability_quotes WHERE reference = 'REF-BARE'"),
            "t,t,t,t,t,t,t");
}

TEST_F(AbilityQuoteStoreTest, CreateReturnsTheEntityLayersErrors) {
  // This row takes REF-1, which the duplicate case below collides with.
  ASSERT_TRUE(store_.CreatePendingQuote(ctx_, "REF-1", "", request("Gatan", "1", "Ort")).has_value());
  struct Case {
    std::string name;
    std::string reference;
    TWFAbilityRequest req;
    const core::ErrorCode& want;
  };
  TWFAbilityRequest no_agreement = request("Gatan", "1", "Ort");
  no_agreement.BusinessAgreementRef = "";
  // The duplicate case has a different address, so the conflict comes from the reference alone.
  // The other cases each leave one required text empty and use a free reference, so nothing but
  // that gap can refuse them.
  const Case cases[] = {
      {"duplicate reference", "REF-1", request("Annan", "2", "Stad"), ent::kConstraint},
      {"empty reference", "", request("Gatan", "1", "Ort"), ent::kValidation},
      {"empty street", "REF-2", request("", "1", "Ort"), ent::kValidation},
      {"empty city", "REF-3", request("Gatan", "1", ""), ent::kValidation},
      {"empty agreement", "REF-4", no_agreement, ent::kValidation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = store_.CreatePendingQuote(ctx_, c.reference, "", c.req);
    ASSERT_FALSE(st.has_value());
    EXPECT_TRUE(st.error().Is(c.want)) << st.error().Message();
  }
  // The count of one is the row created at the start: no refused request left a row behind.
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_ability_quotes"), "1");
}

TEST_F(AbilityQuoteStoreTest, WebhookCompletesTheQuoteAndZeroesKeepStoredValues) {
  ASSERT_TRUE(store_.CreatePendingQuote(ctx_, "REF-1", "", request("Gatan", "1", "Ort")).has_value());
  // The time the webhook update will write, as answer time and as update time.
  const core::TimePoint answered = clock_.Peek();
  ASSERT_TRUE(store_.UpdateFromWebhook(ctx_, "REF-1", priced(12500.5, 399)).has_value());

  auto got = store_.GetByReference(ctx_, "REF-1");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->Status, "complete");
  EXPECT_TRUE(got->IsAvailable);
  EXPECT_EQ(got->SupplierQuoteID, "Q-1");
  EXPECT_EQ(got->InstanceID, "INST-1");
  EXPECT_EQ(got->TotalNRC, 12500.5);
  EXPECT_EQ(got->TotalMRC, 399.0);
  EXPECT_EQ(got->DeliveryDays, 42);
  EXPECT_EQ(got->RespondedAt, answered);
  EXPECT_EQ(got->UpdatedAt, answered);
  // The creation time is not touched by the update, so it stays before the answer time.
  EXPECT_LT(got->CreatedAt, answered);

  // A later answer without ids, charges or days (and not available) keeps what
  // the first one stored of those, but replaces the answer and the times.
  TWFAbilityResponse bare;
  // A default answer holds zero in each member, the case where an update must tell "not given"
  // from a value.
  const core::TimePoint again = clock_.Peek();
  ASSERT_TRUE(store_.UpdateFromWebhook(ctx_, "REF-1", bare).has_value());
  got = store_.GetByReference(ctx_, "REF-1");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Status, "complete");
  // Availability is not among the kept values: false is written over the stored true, although the
  // charges of the earlier answer remain.
  EXPECT_FALSE(got->IsAvailable);
  EXPECT_EQ(got->SupplierQuoteID, "Q-1");
  EXPECT_EQ(got->TotalNRC, 12500.5);
  EXPECT_EQ(got->TotalMRC, 399.0);
  EXPECT_EQ(got->DeliveryDays, 42);
  EXPECT_EQ(got->RespondedAt, again);
  auto full = store_.GetFullResponseByReference(ctx_, "REF-1");
  ASSERT_TRUE(full.has_value()) << full.error().Message();
  // The left side is an optional compared with a plain record, so an empty optional would fail
  // here too. The stored answer is the empty one, while the columns still carry the earlier
  // charges.
  EXPECT_EQ(*full, bare);
}

// A pending answer replaces no answer and a pending one, never a priced one: the
// priced answer, its charges and its times stay, and the pending one is logged.
TEST_F(AbilityQuoteStoreTest, APendingAnswerNeverReplacesAPricedOne) {
  TWFAbilityResponse pending;
  pending.Reference = "REF-P";
  pending.IsPending = true;
  TWFAbilityResponse later_pending = pending;
  later_pending.Reference = "REF-P2";
  const TWFAbilityResponse priced_answer = priced(12500.5, 399);
  // Each case feeds its answers in order to one fresh quote and names the answer that must be
  // stored at the end, and whether the log must mention the kept one.
  struct Case {
    const char* name;
    std::vector<TWFAbilityResponse> answers;
    TWFAbilityResponse want;
    bool want_logged;
  } cases[] = {
      {"pending after priced", {priced_answer, pending}, priced_answer, true},
      {"two pending after priced", {priced_answer, pending, later_pending}, priced_answer, true},
      {"pending alone", {pending}, pending, false},
      {"pending after pending", {pending, later_pending}, later_pending, false},
      {"priced after pending", {pending, priced_answer}, priced_answer, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share REF-1, so without emptying the table the second case would fail on a
    // duplicate reference.
    testsupport::TruncateTables({"telia_ability_quotes"});
    ASSERT_TRUE(store_.CreatePendingQuote(ctx_, "REF-1", "", request("Gatan", "1", "Ort")).has_value());
    // Created anew for each case, so that a line logged in an earlier case is not counted in this
    // one.
    CapturedLog log;
    core::TimePoint last_written{};
    bool priced_stored = false;
    for (const auto& answer : c.answers) {
      const core::TimePoint at = clock_.Peek();
      auto st = store_.UpdateFromWebhook(ctx_, "REF-1", answer);
      ASSERT_TRUE(st.has_value()) << st.error().Message();
      // Follows the rule under test to find the expected update time. For priced then pending, the
      // first answer sets last_written and priced_stored, and the second is skipped, so the time
      // of the first must remain. For pending then pending nothing priced is stored, and the
      // second time counts.
      if (!answer.IsPending || !priced_stored) {
        last_written = at;
      }
      priced_stored = priced_stored || !answer.IsPending;
    }
    auto full = store_.GetFullResponseByReference(ctx_, "REF-1");
    ASSERT_TRUE(full.has_value()) << full.error().Message();
    // The outer value says that the read worked, the inner one that an answer is stored. The inner
    // one must be present before it is dereferenced twice below.
    ASSERT_TRUE(full->has_value());
    EXPECT_EQ(**full, c.want);
    auto got = store_.GetByReference(ctx_, "REF-1");
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    // A quote answered only with a pending answer is complete too, so this status alone does not
    // tell that a price is there.
    EXPECT_EQ(got->Status, "complete");
    EXPECT_EQ(got->UpdatedAt, last_written);
    if (!c.want.IsPending) {
      EXPECT_EQ(got->TotalNRC, 12500.5);
      EXPECT_TRUE(got->IsAvailable);
    }
    bool logged = false;
    for (const auto& line : log.Lines()) {
      // Both texts must stand in the same log line, so that the message names the quote it is
      // about.
      logged = logged ||
               (line.find("the priced answer is kept") != std::string::npos && line.find("REF-1") != std::string::npos);
    }
    EXPECT_EQ(logged, c.want_logged);
  }
}

TEST_F(AbilityQuoteStoreTest, UnknownReferencesAreNoErrorWhereSpecifiedAndNotFoundForGetByReference) {
  // An answer for an unknown reference succeeds but creates no row, as the count shows.
  EXPECT_TRUE(store_.UpdateFromWebhook(ctx_, "REF-NONE", priced(1, 1)).has_value());
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_ability_quotes"), "0");

  auto got = store_.GetByReference(ctx_, "REF-NONE");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(ent::IsNotFound(got.error())) << got.error().Message();

  // Here the same unknown reference is an empty result, where GetByReference gives a not-found
  // error. Callers have to check the inner optional as well as the result.
  auto full = store_.GetFullResponseByReference(ctx_, "REF-NONE");
  ASSERT_TRUE(full.has_value()) << full.error().Message();
  EXPECT_FALSE(full->has_value());

  // A pending quote has no answer yet.
  ASSERT_TRUE(store_.CreatePendingQuote(ctx_, "REF-PENDING", "", request("Gatan", "1", "Ort")).has_value());
  // A quote that exists without an answer gives the same empty result as one that does not exist.
  full = store_.GetFullResponseByReference(ctx_, "REF-PENDING");
  ASSERT_TRUE(full.has_value()) << full.error().Message();
  EXPECT_FALSE(full->has_value());
}

// The answer kept in the jsonb column comes back equal, and encodes to the same
// bytes, whatever the database did to key order and number spelling.
TEST_F(AbilityQuoteStoreTest, StoredAnswerRoundTripsExactly) {
  auto from_telia = parseAbilityResponse(testdata::Read("ability_priced.xml"));
  ASSERT_TRUE(from_telia.has_value()) << from_telia.error().Message();

  const std::string hostile = "A&B <c> \"d\" 'e' \\ \t\n\x01 å\u2028 😀";
  TWFAbilityResponse edges;
  edges.Reference = "REF-EDGES";
  edges.Status = hostile;
  edges.TotalNRC = 0.1 + 0.2;
  // jsonb keeps numbers as decimals and writes them without an exponent, so 1e21 returns as a 1
  // with 21 zeros and must still decode to the same double.
  edges.TotalMRC = 1e21;
  edges.DeliveryDays = std::numeric_limits<std::int64_t>::min();
  edges.ASideDetails = AbilitySideDetails{};
  edges.ASideDetails->Parameters = {{hostile, hostile}, {"", ""}};
  // The smallest positive double returns from jsonb as a long row of decimal zeros before its
  // digits, which tests the number reader on a long spelling.
  edges.Products = {TWFAcceptedProduct{.PriceOptions = {{.NRC = 5e-324, .MRC = -1.5}}}};
  edges.SupplierContact = AbilitySupplierContact{};

  // One answer parsed from XML, one made of edge values, and one with nothing set, which must
  // still come back as a stored answer and not as none.
  const TWFAbilityResponse answers[] = {*from_telia, edges, TWFAbilityResponse{}};
  int n = 0;
  for (const auto& answer : answers) {
    // The counter gives REF-1 to REF-3, so the rows can stand side by side without emptying the
    // table.
    const std::string reference = "REF-" + std::to_string(++n);
    SCOPED_TRACE(reference);
    ASSERT_TRUE(store_.CreatePendingQuote(ctx_, reference, "", request("Gatan", "1", "Ort")).has_value());
    auto st = store_.UpdateFromWebhook(ctx_, reference, answer);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    auto back = store_.GetFullResponseByReference(ctx_, reference);
    ASSERT_TRUE(back.has_value()) << back.error().Message();
    ASSERT_TRUE(back->has_value());
    EXPECT_EQ(**back, answer);
    // jsonb does not keep the order of keys. Equal texts show that the encoder sets the order
    // itself, whatever order it was read in.
    EXPECT_EQ(ToJSON(**back), ToJSON(answer));
  }
}

TEST_F(AbilityQuoteStoreTest, AStoredAnswerThatNoLongerDecodesIsAnError) {
  ASSERT_TRUE(store_.CreatePendingQuote(ctx_, "REF-1", "", request("Gatan", "1", "Ort")).has_value());
  // Written past the store, which has no call for this. The text is valid JSON, so the column
  // takes it, and the failure comes from decoding, where IsPending must be a boolean. The row
  // still has its pending status, so the read goes by the column and not by the status.
  testsupport::ExecSQL(
      R"(UPDATE telia_ability_quotes SET full_response = '{"IsPending":"yes"}' WHERE reference = 'REF-1')");
  auto back = store_.GetFullResponseByReference(ctx_, "REF-1");
  ASSERT_FALSE(back.has_value());
  // The decoder's message, with the name of the member, must reach the caller.
  EXPECT_NE(back.error().Message().find("IsPending"), std::string::npos) << back.error().Message();
}

TEST_F(AbilityQuoteStoreTest, MonthlyChargeAloneIsNotPriced) {
  // The one-time charge is 0, which the update treats as not given.
  completeQuote("REF-MRC", "Storgatan", "12", "Umeå", priced(0, 250));
  // The one-time charge stays NULL and is not stored as 0, while the monthly 250 is written. The
  // table holds a single row, so the query needs no filter.
  EXPECT_EQ(QueryValue("SELECT concat_ws(',', total_nrc IS NULL, total_mrc) FROM telia_ability_quotes"), "t,250");
  auto found = store_.FindLatestPricedByAddressCI(ctx_, "Storgatan", "12", "Umeå");
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  // The priced lookup needs a stored one-time charge; the monthly one does not make up for it.
  EXPECT_FALSE(found->has_value());
  // It is complete all the same, so the exact lookup lists it.
  EXPECT_EQ(references(store_.FindByAddress(ctx_, "Storgatan", "12", "Umeå")), std::vector<std::string>{"REF-MRC"});
}

TEST_F(AbilityQuoteStoreTest, LookupsIgnoreCaseOrNotAsNamed) {
  completeQuote("REF-1", "Storgatan", "12B", "Umeå", priced(100, 10));
  // A pending quote at the same address. Neither lookup may return it, even where the address
  // matches.
  ASSERT_TRUE(store_.CreatePendingQuote(ctx_, "REF-PENDING", "", request("Storgatan", "12B", "Umeå")).has_value());

  struct Case {
    std::string street, number, city;
    bool ci_finds;
    bool exact_finds;
  };
  // An empty number matches whatever number is stored, but a given one must match whole: "12" does
  // not find "12B". Ignoring case covers letters beyond ASCII, so "UMEÅ" finds "Umeå", yet "Umea"
  // does not, because accents count. A number written into the street is not split off.
  const Case cases[] = {
      {"Storgatan", "12B", "Umeå", true, true},    {"STORGATAN", "12b", "UMEÅ", true, false},
      {"storgatan", "", "umeå", true, false},      {"Storgatan", "", "Umeå", true, true},
      {"Storgatan", "12", "Umeå", false, false},   {"Storgatan", "12B", "Umea", false, false},
      {"Storgatan 12B", "", "Umeå", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.street + "|" + c.number + "|" + c.city);
    auto ci = store_.FindLatestPricedByAddressCI(ctx_, c.street, c.number, c.city);
    ASSERT_TRUE(ci.has_value()) << ci.error().Message();
    EXPECT_EQ(ci->has_value(), c.ci_finds);
    if (ci->has_value()) {
      EXPECT_EQ((*ci)->Reference, "REF-1");
    }
    // The exact lookup gives a list, so no match is an empty list and not an error.
    const std::vector<std::string> want =
        c.exact_finds ? std::vector<std::string>{"REF-1"} : std::vector<std::string>{};
    EXPECT_EQ(references(store_.FindByAddress(ctx_, c.street, c.number, c.city)), want);
  }
}

TEST_F(AbilityQuoteStoreTest, LatestPricedIsTheLastUpdated) {
  // Created before REF-NEW but answered after it, so request order and update order are opposite,
  // and a lookup that sorts by the wrong time returns the wrong quote.
  ASSERT_TRUE(store_.CreatePendingQuote(ctx_, "REF-OLD", "", request("Gatan", "1", "Ort")).has_value());
  completeQuote("REF-NEW", "Gatan", "1", "Ort", priced(200, 20));
  // The quote requested first is answered last: it is the latest.
  ASSERT_TRUE(store_.UpdateFromWebhook(ctx_, "REF-OLD", priced(100, 10)).has_value());
  auto found = store_.FindLatestPricedByAddressCI(ctx_, "gatan", "1", "ort");
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->Reference, "REF-OLD");
  EXPECT_EQ((*found)->TotalNRC, 100.0);

  // The exact lookup orders by request time instead.
  EXPECT_EQ(references(store_.FindByAddress(ctx_, "Gatan", "1", "Ort")),
            (std::vector<std::string>{"REF-NEW", "REF-OLD"}));
}

TEST_F(AbilityQuoteStoreTest, FindByAddressGivesTenNewestRequestsOfAnyNumber) {
  std::vector<std::string> want;
  for (int i = 1; i <= 12; ++i) {
    // The loop variable serves as reference, street number and charge. Requests follow one another
    // on the clock, so REF-12 is the newest of the twelve.
    completeQuote("REF-" + std::to_string(i), "Gatan", std::to_string(i), "Ort", priced(i, 1));
  }
  // Counting from 12 down to 3 gives ten references, newest first. REF-1 and REF-2 fall outside
  // the limit.
  for (int i = 12; i >= 3; --i) {
    want.push_back("REF-" + std::to_string(i));
  }
  // This quote and the pending one after it are requested last. If the city or the status were not
  // filtered before the limit is applied, they would take places from the ten.
  completeQuote("REF-ELSEWHERE", "Gatan", "1", "Annanstad", priced(1, 1));
  ASSERT_TRUE(store_.CreatePendingQuote(ctx_, "REF-PENDING", "", request("Gatan", "1", "Ort")).has_value());

  EXPECT_EQ(references(store_.FindByAddress(ctx_, "Gatan", "", "Ort")), want);
  // REF-1 is not among the ten newest on the street but is found by its number, so the number is
  // filtered before the limit cuts the list.
  EXPECT_EQ(references(store_.FindByAddress(ctx_, "Gatan", "1", "Ort")), std::vector<std::string>{"REF-1"});
  EXPECT_EQ(references(store_.FindByAddress(ctx_, "Gatan", "99", "Ort")), std::vector<std::string>{});
}

TEST_F(AbilityQuoteStoreTest, ARefreshQuoteWithoutStreetOrCityIsKeptButBelongsToNoAddress) {
  struct Case {
    std::string name;
    std::string reference;
    TWFAbilityRequest req;
  };
  // Identified by its point id alone, with street, number and city empty.
  TWFAbilityRequest point = request("", "", "");
  point.BSideNode = "HOME";
  point.ASideAddress.PointID = "PID-9";
  TWFAbilityRequest postal_code_only = request("Gatan", "1", "");
  postal_code_only.ASideAddress.PostalCode = "90325";
  const Case cases[] = {
      {"point", "REF-POINT", point},
      {"address with only a postal code", "REF-POSTAL", postal_code_only},
      {"empty address value", "REF-EMPTY", request("", "", "Ort")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The direct quote route still refuses such a request.
    auto direct = store_.CreatePendingQuote(ctx_, c.reference, "", c.req);
    // The refused create must leave the reference unused, since the refresh call below inserts the
    // same one.
    ASSERT_FALSE(direct.has_value());
    EXPECT_TRUE(direct.error().Is(ent::kValidation)) << direct.error().Message();

    // Accepts the request that the direct route has just refused. The three rows share "q-1", so
    // that value need not be unique.
    auto st = store_.CreateRefreshQuote(ctx_, c.reference, "q-1", c.req);
    ASSERT_TRUE(st.has_value()) << st.error().Message();
    ASSERT_TRUE(store_.UpdateFromWebhook(ctx_, c.reference, priced(900, 90)).has_value());
    auto got = store_.GetByReference(ctx_, c.reference);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->Status, "complete");
    // The address is compared with the request, so an empty street or city must come back empty
    // and not be filled in.
    EXPECT_EQ(got->Street, c.req.ASideAddress.Street);
    EXPECT_EQ(got->City, c.req.ASideAddress.City);
    EXPECT_EQ(got->PointID, c.req.ASideAddress.PointID);
    EXPECT_EQ(got->BSideNode, c.req.BSideNode);
    EXPECT_EQ(got->TotalNRC, 900.0);
  }
  // Three refresh quotes and nothing from the three refused direct calls.
  EXPECT_EQ(QueryValue("SELECT count(*) FROM telia_ability_quotes"), "3");

  // An empty city or street never matches the quotes recorded without one.
  completeQuote("REF-OTHER-CITY", "Gatan", "1", "Annanstad", priced(1, 1));
  // Plain equality would return REF-POSTAL, which is stored with this street and number and an
  // empty city. Treating the empty city as open, as an empty number is, would return
  // REF-OTHER-CITY. The empty list excludes both.
  EXPECT_EQ(references(store_.FindByAddress(ctx_, "Gatan", "1", "")), std::vector<std::string>{});
  // REF-EMPTY has just these values, and REF-POINT has the three empty texts of the next call, so
  // both would match if empty texts were compared.
  EXPECT_EQ(references(store_.FindByAddress(ctx_, "", "", "Ort")), std::vector<std::string>{});
  EXPECT_EQ(references(store_.FindByAddress(ctx_, "", "", "")), std::vector<std::string>{});
  // The three quotes are priced, so the missing street or city is what keeps them out of this
  // lookup.
  for (const auto& [street, city] : {std::pair{"Gatan", ""}, std::pair{"", "Ort"}, std::pair{"", ""}}) {
    auto latest = store_.FindLatestPricedByAddressCI(ctx_, street, "", city);
    ASSERT_TRUE(latest.has_value()) << latest.error().Message();
    EXPECT_FALSE(latest->has_value()) << street << "/" << city;
  }
}

}  // namespace
}  // namespace korvane::telia
