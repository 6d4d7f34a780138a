#pragma once
// Splitting a street address written as one text ("Storgatan 12 B") into street,
// house number and entrance: the one way the handlers take such a text apart; and
// the Unicode-aware comparison of street names (Swedish letters, é and any other
// letter or space count as what Unicode says they are).

#include <string>
#include <string_view>
#include <vector>

namespace korvane::handlers {

struct StreetNumber {
  std::string street;
  std::string number;
  std::string entrance;

  bool operator==(const StreetNumber&) const = default;
};

// Splits at every occurrence of `separator`, trims spaces and tabs (only those) from
// both ends of each piece, and drops the pieces left empty.
std::vector<std::string> splitTrimmed(std::string_view text, std::string_view separator);

// The number is the last token after the first whose first byte is an ASCII digit
// (letters after the digits stay in it); the street is the tokens before it, the
// entrance the tokens after it, each joined by one space. Without such a token the
// street is the whole input exactly as given (untrimmed) and the rest is empty.
StreetNumber splitStreetNumber(std::string_view text);

// True when the text holds at least one Unicode letter (general category L).
// Invalid UTF-8 bytes count as U+FFFD, which is no letter.
bool hasAlpha(std::string_view text);

// The text with every Unicode white-space character removed (inside it too) and
// each remaining character lower-cased by its simple case mapping ("Östra Ågatan"
// gives "östraågatan"). Invalid UTF-8 bytes become U+FFFD.
std::string normStreet(std::string_view text);

}  // namespace korvane::handlers
