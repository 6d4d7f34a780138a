#pragma once
// Who the middleware's requests to Telia are sent as. The Telia endpoints and the
// availability handler's Ability requests both send as it.

#include <string>

namespace korvane::handlers {

// Who the requests are sent as: buyer party, buyer name and contact.
struct TeliaIdentity {
  std::string BuyerPartyID;
  std::string BuyerName;
  std::string ContactID;
};

}  // namespace korvane::handlers
