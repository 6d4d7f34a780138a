// Address keys and the two payload forms: which notification wakes which key.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal/backend/telia/state/address_key.hpp"
#include "internal/backend/telia/state/payloads.hpp"

namespace korvane::telia {
namespace {

TEST(AddressKeyTest, UpperCasesStreetAndCityOnly) {
  struct Case {
    const char* street;
    const char* number;
    const char* entrance;
    const char* city;
    const char* want;
  } cases[] = {
      {"åvägen", "3", "", "umeå", "ÅVÄGEN|3||UMEÅ"},
      {"Östra Ågatan", "12", "a", "Uppsala", "ÖSTRA ÅGATAN|12|a|UPPSALA"},
      {"storgatan", "1b", "B", "älvsbyn", "STORGATAN|1b|B|ÄLVSBYN"},
      // Nothing is trimmed.
      {" storgatan ", " 1", "", "lund ", " STORGATAN | 1||LUND "},
      // ß has no simple upper case; é and ü have.
      {"straße", "1", "", "göteborg", "STRAßE|1||GÖTEBORG"},
      {"rue de l'église", "2", "", "münchen", "RUE DE L'ÉGLISE|2||MÜNCHEN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(normalizeAddressKey(c.street, c.number, c.entrance, c.city), c.want);
  }
}

TEST(AddressKeyTest, InvalidUTF8BecomesReplacementCharacter) {
  EXPECT_EQ(UpperText("a\xff"
                      "b"),
            "A\xEF\xBF\xBD"
            "B");
}

TEST(PayloadTest, AF34CachePayloads) {
  struct Case {
    const char* payload;
    std::optional<KeyedValue> want;
  } cases[] = {
      {"P1|ÅVÄGEN|3||UMEÅ", KeyedValue{"ÅVÄGEN|3||UMEÅ", "P1"}},
      // An empty point id is still delivered.
      {"|ÅVÄGEN|3||UMEÅ", KeyedValue{"ÅVÄGEN|3||UMEÅ", ""}},
      // Six parts: the last two make one key part, matching no address key.
      {"P1|ÅVÄGEN|3||UMEÅ|X", KeyedValue{"ÅVÄGEN|3||UMEÅ|X", "P1"}},
      // Exactly as received: no case change, no trimming.
      {"P1|åvägen|3|a| Umeå", KeyedValue{"åvägen|3|a| Umeå", "P1"}},
      {"P1|ÅVÄGEN|3|", std::nullopt},
      {"P1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto got = parseAF34CachePayload(c.payload);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->key, c.want->key);
      EXPECT_EQ(got->value, c.want->value);
    }
  }
}

TEST(PayloadTest, AbilityQuotePayloads) {
  struct Case {
    const char* payload;
    std::optional<KeyedValue> want;
  } cases[] = {
      {"REF-1|completed", KeyedValue{"REF-1", "completed"}},
      // The value is everything after the first bar.
      {"REF-1|a|b", KeyedValue{"REF-1", "a|b"}},
      {"REF-1|", KeyedValue{"REF-1", ""}},
      {"REF-1", std::nullopt},
      {"|completed", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    const auto got = parseAbilityQuotePayload(c.payload);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->key, c.want->key);
      EXPECT_EQ(got->value, c.want->value);
    }
  }
}

}  // namespace
}  // namespace korvane::telia
