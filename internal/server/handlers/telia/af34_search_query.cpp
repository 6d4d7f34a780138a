/*
 * Turns request parameters into an AddressQuery; selectAddress picks the source and leaves free
 * text to parseAddressQuery. Neither refuses an incomplete address, so the caller must check for
 * empty fields.
 */
#include "internal/server/handlers/telia/af34_search_query.hpp"

#include "internal/server/handlers/street_address.hpp"

namespace korvane::handlers {

AddressQuery parseAddressQuery(std::string_view text) {
  const auto parts = splitTrimmed(text, ",");
  AddressQuery out;
  StreetNumber sn;
  // "Storgatan 12 B, 16440, Kista" has three parts: the first is split and the last is the city.
  // "Kista," leaves one part, so the city stays empty.
  if (parts.size() < 2) {
    sn = splitStreetNumber(text);
  } else {
    out.city = parts.back();
    sn = splitStreetNumber(parts.front());
  }
  out.street = std::move(sn.street);
  out.number = std::move(sn.number);
  out.entrance = std::move(sn.entrance);
  return out;
}

AddressQuery selectAddress(const Request& r) {
  if (const std::string_view q = r.Query("q"); !q.empty()) {
    AddressQuery out = parseAddressQuery(q);
    if (out.entrance.empty()) {
      out.entrance = std::string(r.Query("entrance"));
    }
    return out;
  }
  return AddressQuery{std::string(r.Query("city")), std::string(r.Query("street")), std::string(r.Query("number")),
                      std::string(r.Query("entrance"))};
}

}  // namespace korvane::handlers
