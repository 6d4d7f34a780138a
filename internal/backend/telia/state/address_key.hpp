#pragma once
// The key under which a caller waits for the AF34 cache row of an address, and the
// Unicode upper-casing it needs: the database upper-cases street and city in the
// notification it sends ("Åvägen" arrives as "ÅVÄGEN"), so the key must fold the
// Swedish letters the same way, not only ASCII.

#include <string>
#include <string_view>

namespace korvane::telia {

// Every letter replaced by its simple Unicode upper case ("umeå" gives "UMEÅ"; "ß"
// has none and stays). Invalid UTF-8 bytes become U+FFFD.
std::string UpperText(std::string_view text);

// Upper-cased street, "|", number, "|", entrance, "|", upper-cased city. Nothing is
// trimmed; number and entrance keep their case.
std::string normalizeAddressKey(std::string_view street, std::string_view number, std::string_view entrance,
                                std::string_view city);

}  // namespace korvane::telia
