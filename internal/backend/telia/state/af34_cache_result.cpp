// An AF34 cache row in the shape of an AF34 search result.

#include <string>

#include "internal/backend/telia/af34_parse.hpp"
#include "internal/backend/telia/af34_result.hpp"
#include "internal/backend/telia/state/af34_cache_row.hpp"

namespace korvane::telia {

// Works from the row's fields alone, with no lookup. The request address is filled from the stored
// address, so it shows the table's spelling, not what a caller typed.
TeliaAF34Result AF34CacheRow::ToTeliaAF34Result() const {
  TeliaAF34Result r;
  r.RequestAddress.City = City;
  r.RequestAddress.Street = Street;
  r.RequestAddress.Number = StreetNumber;
  r.RequestAddress.Entrance = Entrance;
  r.Status = "yes";
  r.ErrorCode = "000";
  r.FiberExists = HasTWF();
  r.PointID2 = PointID;
  // A coordinate that was NULL in the table is 0 in the row and comes out as "0", not as empty
  // text.
  r.CoordinateX = std::to_string(CoordX);
  r.CoordinateY = std::to_string(CoordY);

  FiberAddress fiber;
  fiber.City = City;
  fiber.Street = Street;
  fiber.Number = StreetNumber;
  fiber.Entrance = Entrance;
  fiber.PointID = PointID;
  fiber.FiberStatus = HasTWF() ? "1) Aktiv fiber" : "7) Ingen fiber";
  fiber.StatusLevel = HasTWF() ? 1 : 7;
  fiber.HasFiber = HasTWF();
  r.FiberAddresses.push_back(std::move(fiber));

  if (HasTWF()) {
    FMOArea area;
    area.AreaCode = TWFONodeFQN;
    area.AccessPointStation = TWFONode;
    area.AccessPointComment = TWFConnectionPoint;
    // Without a fixed price the phase keeps its default value.
    if (TWFFixedPrice) {
      area.Phase = "Eftermarknadsfas";
    }
    // 0 means no known delivery time, so the period is left unset; 30 gives "30 dagar".
    if (TWFDeliveryNormal > 0) {
      area.NextDeliveryPeriod = std::to_string(TWFDeliveryNormal) + " dagar";
    }
    area.AvailableProducts = parseTWFOffers(TWFOffers);
    r.FMOAreas.push_back(std::move(area));
    r.NetworkPathFP = TWFONodeFQN;
  }

  if (HasCopper()) {
    CopperStation copper;
    copper.Station = CopperCoverageArea;
    copper.KC = CopperCabinet;
    copper.Length = CopperLineLength;
    // Length keeps the text as stored, while the two bounds come from parsing that same text.
    std::tie(copper.LengthMin, copper.LengthMax) = parseLengthRange(CopperLineLength);
    copper.CopperShutdownPeriod = CopperPeriod;
    r.CopperInfo.push_back(std::move(copper));
    // The period is set on the result as well as on the station.
    r.CopperShutdownPeriod = CopperPeriod;
  }
  return r;
}

}  // namespace korvane::telia
