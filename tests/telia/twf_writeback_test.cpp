// The Ability write-back into the AF34 cache against the real table: by point id,
// by a unique address, refused for an ambiguous one, inserted under a new point
// id, and the clean-up of negative rows.

#include <string>

#include <gtest/gtest.h>

#include "internal/backend/telia/af34_cache_store.hpp"
#include "internal/backend/telia/ntp_status.hpp"
#include "internal/backend/telia/twf_writeback.hpp"
#include "tests/support/test_database.hpp"
#include "tests/telia/db_support.hpp"

namespace korvane::telia {
namespace {

using namespace testing;

// Whole seconds, so the epoch values read back from the table can be compared as plain integers.
const core::TimePoint kWhen = core::TimePoint(std::chrono::seconds(1'750'000'000));

// Every row as "point_id:source:connection point:single:pair:colour:delivery:walkway", by point id.
std::string table() {
  // concat_ws drops NULL arguments, which would shift the later fields, so each nullable column is
  // spelled out as 'NULL'. An empty string stays visible as an empty field:
  // "P1:ability::0:0:2:20:W1" has an empty connection point. An empty table is expected to read as
  // "".
  return QueryValue(
      "SELECT string_agg(concat_ws(':', point_id, source, coalesce(twf_connection_point, 'NULL'), "
      "coalesce(twf_free_single::text, 'NULL'), coalesce(twf_free_pair::text, 'NULL'), "
      "coalesce(twf_capacity_color::text, 'NULL'), coalesce(twf_delivery_normal::text, 'NULL'), "
      "coalesce(twf_walkway, 'NULL')), ' ' ORDER BY point_id) FROM telia_af34_cache");
}

// The text goes into the statement as it is and must hold one or more tuples in this column order.
// The free counts and the colour are not listed, so rows the write-back leaves alone show NULL
// there.
void seed(const std::string& values) {
  testsupport::ExecSQL(
      "INSERT INTO telia_af34_cache (point_id, street, street_number, entrance, city, source, "
      "twf_connection_point, twf_delivery_normal, twf_walkway) VALUES " +
      values);
}

// The defaults write "NTP 2:3:1:1:15:W9" as the tail of a row. Street and city are in mixed case
// while most seeds are in capitals, so a match by address has to ignore case, including that of
// the Swedish letters.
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

class TWFWritebackTest : public ::testing::Test {
 protected:
  // The table is real and shared by the tests, so each one starts by emptying it. Two of them
  // running at once on one database would disturb each other.
  void SetUp() override { testsupport::TruncateTables({"telia_af34_cache"}); }
  AF34CacheStore store_ = NewAF34CacheStore(TestPool());
};

TEST_F(TWFWritebackTest, Cases) {
  struct Case {
    const char* name;
    std::string rows;  // VALUES of seed(), empty for none
    TWFWriteback wb;
    // False means that no row was chosen and nothing written. It is a normal result, not an error.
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
         // Zero and empty mean different things by field: delivery days 0 and an empty walkway
         // keep the stored 20 and W1, whereas free counts of 0 and an empty connection point are
         // written as given.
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
       writeback(""), false,
       "P1:bff:NULL:NULL:NULL:NULL:NULL:NULL P2:bff:NULL:NULL:NULL:NULL:NULL:NULL"},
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
         // With no address at all the point id alone is enough for an insert. There is no older
         // value to keep here, so the missing delivery days and walkway become NULL.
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
    // SetUp runs once for the whole test, so each row of cases has to clear the table again.
    testsupport::TruncateTables({"telia_af34_cache"});
    // VALUES without a tuple is not valid SQL, so rows that start from an empty table skip the
    // insert.
    if (!c.rows.empty()) {
      seed(c.rows);
    }
    auto got = store_.UpsertTWFFromAbility(TestContext(), c.wb);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.applied);
    // Checked for refused write-backs as well, which shows that the ambiguous rows stayed
    // untouched.
    EXPECT_EQ(table(), c.want);
  }
}

TEST_F(TWFWritebackTest, TimesAndRowsAsWritten) {
  seed("('P1', 'STORGATAN', '12', '', 'UMEÅ', 'bff', NULL, NULL, NULL)");
  auto wb = writeback("P1");
  // No free fibres and colour 2 are the values that the status check at the end expects to read as
  // "exhausted".
  wb.FreeSingle = wb.FreePair = 0;
  wb.CapacityColor = 2;
  ASSERT_TRUE(store_.UpsertTWFFromAbility(TestContext(), wb).has_value());
  // Both times must be the write-back's own When and not the database clock. The query has no
  // WHERE and relies on the single seeded row.
  EXPECT_EQ(QueryValue("SELECT extract(epoch from twf_refreshed_at)::bigint || '/' || "
                       "extract(epoch from updated_at)::bigint FROM telia_af34_cache"),
            "1750000000/1750000000");
  auto row = store_.LookupByPointID(TestContext(), "P1");
  // Two layers: the outer value says the query worked, the inner one that a row was found. Both
  // must hold before the double dereference.
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ(NTPStatusFromCacheRow(**row).Status, "exhausted");
}

TEST_F(TWFWritebackTest, AppliedWriteBackRemovesNegativeRowsWithoutEntrance) {
  // NF-1 and NF-2 have the written address and no entrance, so they go, whatever the case of their
  // letters and whichever of the two negative sources they carry. NF-3 stays because it names an
  // entrance, NF-4 because its number is 14.
  seed("('P1', 'STORGATAN', '12', 'A', 'UMEÅ', 'bff', NULL, NULL, NULL), "
       "('NF-1', 'Storgatan', '12', '', 'Umeå', 'af34-not-found', NULL, NULL, NULL), "
       "('NF-2', 'STORGATAN', '12', '', 'UMEÅ', 'bff-not-found', NULL, NULL, NULL), "
       "('NF-3', 'STORGATAN', '12', 'A', 'UMEÅ', 'bff-not-found', NULL, NULL, NULL), "
       "('NF-4', 'STORGATAN', '14', '', 'UMEÅ', 'bff-not-found', NULL, NULL, NULL)");
  auto got = store_.UpsertTWFFromAbility(TestContext(), writeback("P1"));
  // The clean-up is expected of an applied write-back, so the returned flag is checked along with
  // the absence of an error.
  ASSERT_TRUE(got.has_value() && *got);
  EXPECT_EQ(QueryValue("SELECT string_agg(point_id, ',' ORDER BY point_id) FROM telia_af34_cache"), "NF-3,NF-4,P1");
}

}  // namespace
}  // namespace korvane::telia
