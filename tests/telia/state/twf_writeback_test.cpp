// The Ability write-back into the AF34 cache against the real table: by point id,
// by a unique address, refused for an ambiguous one, inserted under a new point
// id, and the clean-up of negative rows.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/backend/telia/state/af34_cache_store.hpp"
#include "internal/backend/telia/state/ntp_status.hpp"
#include "internal/backend/telia/state/twf_writeback.hpp"
#include "tests/support/test_database.hpp"
#include "tests/telia/db_support.hpp"

namespace korvane::telia {
namespace {

using namespace testing;

const core::TimePoint kWhen = core::TimePoint(std::chrono::seconds(1'750'000'000));

// Every row as "point_id:source:connection point:single:pair:colour:delivery:walkway", by point id.
std::string table() {
  return QueryValue(
      "SELECT string_agg(concat_ws(':', point_id, source, coalesce(twf_connection_point, 'NULL'), "
      "coalesce(twf_free_single::text, 'NULL'), coalesce(twf_free_pair::text, 'NULL'), "
      "coalesce(twf_capacity_color::text, 'NULL'), coalesce(twf_delivery_normal::text, 'NULL'), "
      "coalesce(twf_walkway, 'NULL')), ' ' ORDER BY point_id) FROM telia_af34_cache");
}

void seed(const std::string& values) {
  testsupport::ExecSQL(
      "INSERT INTO telia_af34_cache (point_id, street, street_number, entrance, city, source, "
      "twf_connection_point, twf_delivery_normal, twf_walkway) VALUES " +
      values);
}

TWFWriteback writeback(std::string point_id, std::string street = "Storgatan", std::string number = "12",
                       std::string city = "Umeå") {
  TWFWriteback wb;
  wb.PointID = std::move(point_id);
  wb.Street = std::move(street);
  wb.Number = std::move(number);
  wb.City = std::move(city);
  wb.ConnectionPoint = "NTP 2";
  wb.Walkway = "W9";
  wb.FreeSingle = 3;
  wb.FreePair = 1;
  wb.CapacityColor = 1;
  wb.DeliveryDays = 15;
  wb.When = kWhen;
  return wb;
}

models::TeliaAbilityQuoteInfo quote(std::string point_id, std::string street, std::string city) {
  models::TeliaAbilityQuoteInfo q;
  q.PointID = std::move(point_id);
  q.Street = std::move(street);
  q.Number = "12";
  q.City = std::move(city);
  return q;
}

AcceptedNTP ntp(std::string name, std::int64_t single, std::int64_t pair) {
  AcceptedNTP n;
  n.Name = std::move(name);
  n.FreeSingleFiber = single;
  n.FreePair = pair;
  n.Walkway = "walk " + n.Name;
  return n;
}

// A priced, available answer whose A side accepts the given NTPs.
TWFAbilityResponse pricedNTPs(std::vector<AcceptedNTP> ntps) {
  TWFAbilityResponse a;
  a.Reference = "REF";
  a.IsAvailable = true;
  a.DeliveryDays = 30;
  a.TotalMRC = 450;
  a.ASideDetails = AbilitySideDetails{};
  a.ASideDetails->AcceptedNTPs = std::move(ntps);
  return a;
}

TEST(BuildTWFWritebackTest, Gates) {
  const auto q = quote("P1", "Storgatan", "Umeå");
  const auto ok = pricedNTPs({ntp("N1", 1, 0)});
  struct Case {
    const char* name;
    const models::TeliaAbilityQuoteInfo* quote;
    TWFAbilityResponse answer;
    bool built;
  } cases[] = {
      {"priced", &q, ok, true},
      {"no quote", nullptr, ok, false},
      {"pending", &q,
       [&] {
         auto a = ok;
         a.IsPending = true;
         return a;
       }(),
       false},
      {"unavailable", &q,
       [&] {
         auto a = ok;
         a.IsAvailable = false;
         return a;
       }(),
       false},
      {"no A side", &q,
       [&] {
         auto a = ok;
         a.ASideDetails.reset();
         return a;
       }(),
       false},
      {"no accepted NTP", &q, pricedNTPs({}), false},
      {"both totals 0, no price option", &q,
       [&] {
         auto a = ok;
         a.TotalMRC = 0;
         return a;
       }(),
       false},
      {"totals 0 but a product with a price option", &q,
       [&] {
         auto a = ok;
         a.TotalMRC = 0;
         a.Products = {TWFAcceptedProduct{"Multi User", 30, false, {AbilityPriceOption{3, "A1", 0, 0}}}};
         return a;
       }(),
       true},
      {"only the one-time total", &q,
       [&] {
         auto a = ok;
         a.TotalMRC = 0;
         a.TotalNRC = 9000;
         return a;
       }(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BuildTWFWriteback(c.quote, &c.answer, kWhen).has_value(), c.built);
  }
  EXPECT_FALSE(BuildTWFWriteback(&q, nullptr, kWhen).has_value());
  const auto no_city = quote("", "Storgatan", "");
  EXPECT_FALSE(BuildTWFWriteback(&no_city, &ok, kWhen).has_value());
  const auto address_only = quote("", "Storgatan", "Umeå");
  EXPECT_TRUE(BuildTWFWriteback(&address_only, &ok, kWhen).has_value());
}

TEST(BuildTWFWritebackTest, ChoosesTheNTPAndColour) {
  const auto q = quote("P1", "Storgatan", "Umeå");
  struct Case {
    const char* name;
    std::vector<AcceptedNTP> ntps;
    const char* chosen;
    std::int64_t colour;
  } cases[] = {
      {"tie keeps the first", {ntp("A", 2, 0), ntp("B", 1, 1)}, "A", 1},
      {"more free fibres wins", {ntp("A", 2, 0), ntp("B", 1, 1), ntp("C", 3, 0)}, "C", 1},
      {"none free", {ntp("A", 0, 0), ntp("B", 0, 0)}, "A", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = pricedNTPs(c.ntps);
    const auto wb = BuildTWFWriteback(&q, &answer, kWhen);
    ASSERT_TRUE(wb.has_value());
    EXPECT_EQ(wb->ConnectionPoint, c.chosen);
    EXPECT_EQ(wb->Walkway, std::string("walk ") + c.chosen);
    EXPECT_EQ(wb->CapacityColor, c.colour);
    EXPECT_EQ(wb->PointID, "P1");
    EXPECT_EQ(wb->Street, "Storgatan");
    EXPECT_EQ(wb->Number, "12");
    EXPECT_EQ(wb->City, "Umeå");
    EXPECT_EQ(wb->DeliveryDays, 30);
    EXPECT_EQ(wb->When, kWhen);
  }
}

class TWFWritebackTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TruncateTables({"telia_af34_cache"}); }
  AF34CacheStore store_ = NewAF34CacheStore(TestPool());
};

TEST_F(TWFWritebackTest, Cases) {
  struct Case {
    const char* name;
    std::string rows;  // VALUES of seed(), empty for none
    TWFWriteback wb;
    bool applied;
    std::string want;  // table() afterwards
  } cases[] = {
      {"by point id",
       "('P1', 'STORGATAN', '12', '', 'UMEÅ', 'bff', 'OLD', 20, 'W1'), "
       "('P2', 'STORGATAN', '12', 'B', 'UMEÅ', 'bff', 'OLD', 20, 'W1')",
       writeback("P1"), true, "P1:ability:NTP 2:3:1:1:15:W9 P2:bff:OLD:NULL:NULL:NULL:20:W1"},
      {"delivery 0 and empty walkway keep, empty connection point overwrites",
       "('P1', 'STORGATAN', '12', '', 'UMEÅ', 'bff', 'OLD', 20, 'W1')",
       [] {
         auto wb = writeback("P1");
         wb.DeliveryDays = 0;
         wb.Walkway = "";
         wb.ConnectionPoint = "";
         wb.FreeSingle = wb.FreePair = 0;
         wb.CapacityColor = 2;
         return wb;
       }(),
       true, "P1:ability::0:0:2:20:W1"},
      {"no point id, one row of the address (a negative one)",
       "('NF-STORGATAN-12--UMEÅ', 'STORGATAN', '12', '', 'UMEÅ', 'af34-not-found', NULL, NULL, NULL)",
       writeback("", "storgatan", "12", "umeå"), true, "NF-STORGATAN-12--UMEÅ:ability:NTP 2:3:1:1:15:W9"},
      {"no point id, two entrances: nothing",
       "('P1', 'STORGATAN', '12', 'A', 'UMEÅ', 'bff', NULL, NULL, NULL), "
       "('P2', 'STORGATAN', '12', 'B', 'UMEÅ', 'bff', NULL, NULL, NULL)",
       writeback(""), false, "P1:bff:NULL:NULL:NULL:NULL:NULL:NULL P2:bff:NULL:NULL:NULL:NULL:NULL:NULL"},
      {"unknown point id, unique address: the address row",
       "('P1', 'STORGATAN', '12', 'A', 'UMEÅ', 'csv', NULL, NULL, NULL)", writeback("P9"), true,
       "P1:ability:NTP 2:3:1:1:15:W9"},
      {"unknown point id, ambiguous address: a new row",
       "('P1', 'STORGATAN', '12', 'A', 'UMEÅ', 'bff', NULL, NULL, NULL), "
       "('P2', 'STORGATAN', '12', 'B', 'UMEÅ', 'bff', NULL, NULL, NULL)",
       writeback("P9"), true,
       "P1:bff:NULL:NULL:NULL:NULL:NULL:NULL P2:bff:NULL:NULL:NULL:NULL:NULL:NULL P9:ability:NTP 2:3:1:1:15:W9"},
      {"new row without delivery days or walkway stores NULL", "",
       [] {
         auto wb = writeback("P9", "", "", "");
         wb.DeliveryDays = 0;
         wb.Walkway = "";
         return wb;
       }(),
       true, "P9:ability:NTP 2:3:1:1:NULL:NULL"},
      {"nothing to go by", "", writeback("", "", "12", "Umeå"), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TruncateTables({"telia_af34_cache"});
    if (!c.rows.empty()) {
      seed(c.rows);
    }
    auto got = store_.UpsertTWFFromAbility(TestContext(), c.wb);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.applied);
    EXPECT_EQ(table(), c.want);
  }
}

TEST_F(TWFWritebackTest, TimesAndRowsAsWritten) {
  seed("('P1', 'STORGATAN', '12', '', 'UMEÅ', 'bff', NULL, NULL, NULL)");
  auto wb = writeback("P1");
  wb.FreeSingle = wb.FreePair = 0;
  wb.CapacityColor = 2;
  ASSERT_TRUE(store_.UpsertTWFFromAbility(TestContext(), wb).has_value());
  EXPECT_EQ(QueryValue("SELECT extract(epoch from twf_refreshed_at)::bigint || '/' || "
                       "extract(epoch from updated_at)::bigint FROM telia_af34_cache"),
            "1750000000/1750000000");
  auto row = store_.LookupByPointID(TestContext(), "P1");
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ(NTPStatusFromCacheRow(**row).Status, "exhausted");
}

TEST_F(TWFWritebackTest, AppliedWriteBackRemovesNegativeRowsWithoutEntrance) {
  seed(
      "('P1', 'STORGATAN', '12', 'A', 'UMEÅ', 'bff', NULL, NULL, NULL), "
      "('NF-1', 'Storgatan', '12', '', 'Umeå', 'af34-not-found', NULL, NULL, NULL), "
      "('NF-2', 'STORGATAN', '12', '', 'UMEÅ', 'bff-not-found', NULL, NULL, NULL), "
      "('NF-3', 'STORGATAN', '12', 'A', 'UMEÅ', 'bff-not-found', NULL, NULL, NULL), "
      "('NF-4', 'STORGATAN', '14', '', 'UMEÅ', 'bff-not-found', NULL, NULL, NULL)");
  auto got = store_.UpsertTWFFromAbility(TestContext(), writeback("P1"));
  ASSERT_TRUE(got.has_value() && *got);
  EXPECT_EQ(QueryValue("SELECT string_agg(point_id, ',' ORDER BY point_id) FROM telia_af34_cache"), "NF-3,NF-4,P1");
}

}  // namespace
}  // namespace korvane::telia
