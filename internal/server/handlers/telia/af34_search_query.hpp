#pragma once
// The address of the two Telia lookup endpoints, given either as one free-text
// query `q` ("Storgatan 12 B, Kista") or as the separate query parameters city,
// street, number and entrance.

#include <string>
#include <string_view>

#include "internal/server/handlers/request.hpp"

namespace korvane::handlers {

struct AddressQuery {
  std::string city;
  std::string street;
  std::string number;
  std::string entrance;

  bool operator==(const AddressQuery&) const = default;
};

// Splits at commas: the last part is the city and the first is street, number and
// entrance (splitStreetNumber); parts in between (a postal code) are ignored.
// Without a comma the city is empty and the whole text is the street part.
AddressQuery parseAddressQuery(std::string_view text);

// A non-empty `q` gives city, street and number alone (the separate parameters are
// then ignored) and the entrance unless it gives none, when the `entrance`
// parameter is taken; otherwise all four come from the separate parameters.
AddressQuery selectAddress(const Request& r);

// The refusal when the selected city or street is empty.
inline constexpr std::string_view kAddressRequired =
    "city and street are required (use ?q=address or ?city=X&street=Y)";

}  // namespace korvane::handlers
