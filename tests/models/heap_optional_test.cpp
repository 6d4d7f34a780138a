// An organisation's addresses sit on the heap; the record must still behave as a
// value: copies own their addresses, and equality looks at the addresses' contents.
#include "internal/models/heap_optional.hpp"

#include <gtest/gtest.h>

#include "internal/models/organization.hpp"

namespace korvane::models {
namespace {

// Checks that HeapOptional<Address> gives value semantics, first through the addresses of an
// Organization and then on its own. The first test copies, assigns and moves one record, then
// changes one side and looks at the other, so storage shared between records would show. The
// second runs a table of pairs through operator==, where presence counts as well as contents.
TEST(HeapOptionalTest, OrganizationCopiesOwnTheirAddresses) {
  Organization org;
  org.VisitingAddress = Address{.Street = "Storgatan 1", .City = "Sundsvall"};

  Organization copy = org;
  ASSERT_TRUE(copy.VisitingAddress);
  copy.VisitingAddress->City = "Umeå";
  EXPECT_EQ(org.VisitingAddress->City, "Sundsvall") << "a copy shares its address with the original";

  // The two records start with different addresses set, so the assignment has to fill
  // VisitingAddress and also clear PostalAddress.
  Organization assigned;
  assigned.PostalAddress = Address{.Street = "Box 1"};
  assigned = org;
  EXPECT_EQ(assigned, org);
  EXPECT_FALSE(assigned.PostalAddress) << "assignment keeps an address the source does not have";
  assigned.VisitingAddress->Street = "Kyrkgatan 2";
  EXPECT_EQ(org.VisitingAddress->Street, "Storgatan 1");

  Organization moved = std::move(assigned);
  EXPECT_EQ(moved.VisitingAddress->Street, "Kyrkgatan 2");
}

TEST(HeapOptionalTest, EqualityComparesContents) {
  struct Case {
    const char* name;
    HeapOptional<Address> a;
    HeapOptional<Address> b;
    bool equal;
  };
  const Case cases[] = {
      {"both absent", {}, {}, true},
      {"one absent", Address{}, {}, false},
      {"same contents, two objects", Address{.City = "Malmö"}, Address{.City = "Malmö"}, true},
      {"different contents", Address{.City = "Malmö"}, Address{.City = "Lund"}, false},
      {"from an empty std::optional", std::optional<Address>(), {}, true},
      {"from a set std::optional", std::optional<Address>(Address{.City = "Lund"}), Address{.City = "Lund"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Both operand orders are checked, since an absent side may stand left or right.
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

}  // namespace
}  // namespace korvane::models
