#pragma once
// Row records of the TWF zone and price lookups: the price zone at a point, its
// monthly and one-time prices by contract length, and the fibre flag of an address
// from the AF34 cache. Nothing here is serialised.

#include <cstdint>
#include <map>
#include <string>

#include "internal/storage/json_object.hpp"

namespace korvane::storage {

struct TWFZone {
  std::string ProviderAreaID;
  std::string Name;
  std::string AreaType;
  std::string PriceCategory;       // priskategori, else manadsniva (text values only)
  std::string Engangsniva;         // engangsniv
  std::string Manadsniva;          // manadsniva
  std::string AccessPointStation;  // tillhorand
  JSONObject Properties;

  bool operator==(const TWFZone&) const = default;
};

// Contract length in months -> amount in SEK.
using TWFPriceByMonths = std::map<std::int64_t, double>;

struct TWFOTCFees {
  TWFPriceByMonths Inkoppling;
  TWFPriceByMonths Anslutning;

  bool operator==(const TWFOTCFees&) const = default;
};

struct TWFAvailability {
  bool FiberAvailable = false;  // twf_o_node is not empty
  std::string PointID;
  std::string ONode;
  std::string ONodeFQN;
  bool FixedPrice = false;

  bool operator==(const TWFAvailability&) const = default;
};

}  // namespace korvane::storage
