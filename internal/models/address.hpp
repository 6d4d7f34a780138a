#pragma once
// A postal address with an optional position, as the domain records carry it.

#include <string>

namespace korvane::models {

struct Address {
  std::string Street;
  std::string Number;
  std::string Entrance;
  std::string PostalCode;
  std::string City;
  std::string County;
  std::string Country;
  // WGS84 degrees; 0 means unknown (no mapping of the system fills them).
  double Latitude = 0;
  double Longitude = 0;

  bool operator==(const Address&) const = default;
};

}  // namespace korvane::models
