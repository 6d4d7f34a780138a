/*
 * Flattens a nested product-access answer into one cache row. The address, point id and source
 * come from the arguments, and the rest from whichever access groups the answer holds. Each group
 * is tested on its own, so a missing one leaves its columns at the row's defaults without
 * affecting the others. Some figures go through bffParseInt, while other values are assigned as
 * they stand.
 */
#include "internal/portal/bff_cache_row.hpp"

#include <fmt/format.h>

#include "internal/core/text.hpp"
#include "internal/portal/bff_numbers.hpp"

namespace korvane::telia {
namespace {

// The wholesale capacity figures count only with this response code.
constexpr std::string_view kCapacityOK = "000";

// The access point and the O-node are independent: either may be missing while the delivery, price
// and free-fibre columns are still filled.
void fillFiber(AF34CacheRow& row, const BFFWholesaleFiber& wf) {
  if (wf.AccessPoint) {
    row.TWFConnectionPoint = wf.AccessPoint->Name;
    row.TWFClass = wf.AccessPoint->Class;
    row.TWFCapacityColor = wf.AccessPoint->FreeCapacityColorCode;
    row.TWFWalkway = wf.AccessPoint->Walkway;
  }
  if (wf.ONode) {
    row.TWFONode = wf.ONode->Node;
    row.TWFONodeFQN = wf.ONode->FQN;
    row.TWFONodeSiteID = wf.ONode->SiteID;
    row.TWFDistance = wf.ONode->DistanceToAddress;
  }
  row.TWFDeliveryNormal = wf.DeliveryTimeNormal;
  row.TWFDeliveryFast = wf.DeliveryTimeFast;
  row.TWFFixedPrice = wf.FixedPriceAddress;
  row.TWFFreeSingle = wf.FreeSingleFiberAnodeToOnode;
  row.TWFFreePair = wf.FreePairAnodeToOnode;
  // Joins the offers into one text column, keeping their order and the price levels as text:
  // products A and B with levels 1, 2 and 3, 4 give "A MRC=1 NRC=2; B MRC=3 NRC=4". No offers give
  // empty text.
  std::string offers;
  for (const auto& o : wf.Offers) {
    if (!offers.empty()) offers += "; ";
    offers += fmt::format("{} MRC={} NRC={}", o.Product, o.MRCPriceLevel.text, o.NRCPriceLevel.text);
  }
  row.TWFOffers = std::move(offers);
}

}  // namespace

AF34CacheRow ToAF34CacheRow(const BFFProductAccesses* accs, std::string_view source, std::string_view street,
                            std::string_view street_number, std::string_view entrance, std::string_view city,
                            std::string_view postal_code, std::string_view point_id) {
  AF34CacheRow row;
  row.Street = std::string(street);
  row.StreetNumber = std::string(street_number);
  row.Entrance = std::string(entrance);
  row.City = std::string(city);
  row.PostalCode = std::string(postal_code);
  row.PointID = std::string(point_id);
  row.Source = std::string(source);
  // With no answer the row still records which address was asked about and from which source.
  if (accs == nullptr) return row;

  // Keeps the answer as received, including capacity figures that the response-code test below
  // leaves out of the columns.
  row.RawResponse = accs->RawJSON;
  row.CoordX = bffParseInt(accs->XCoord);
  row.CoordY = bffParseInt(accs->YCoord);
  if (accs->WholesaleFiberAccess) fillFiber(row, *accs->WholesaleFiberAccess);
  // Presence is tested before the code is read. Under any other code both columns keep their
  // defaults, even if the group carries figures.
  if (const auto& wc = accs->WholesaleCapacityAccess; wc && wc->ResponseCode == kCapacityOK) {
    row.TWCMaxBandwidth = bffParseInt(wc->MaxBandwidth);
    row.TWCDeliveryTime = bffParseInt(wc->DeliveryTime);
  }
  // Both the group and its fibre part must be present. The SLA text is trimmed here, unlike the
  // basic capacity SLA further down.
  if (const auto& es = accs->EthernetSwedenAccess; es && es->Fiber) {
    row.EthSEMaxBandwidth = bffParseInt(es->Fiber->MaxBandwidth);
    row.EthSEMaxSLA = std::string(core::TrimSpace(es->Fiber->MaxSLA));
    row.EthSEDeliveryTime = bffParseInt(es->Fiber->DeliveryTime);
  }
  // Has its own columns, so an address can carry Swedish and Nordic figures side by side.
  if (const auto& en = accs->EthernetNordicAccess; en && en->Fiber) {
    row.EthNordicMaxBandwidth = bffParseInt(en->Fiber->MaxBandwidth);
    row.EthNordicMaxSLA = std::string(core::TrimSpace(en->Fiber->MaxSLA));
    row.EthNordicDeliveryTime = bffParseInt(en->Fiber->DeliveryTime);
  }
  // Copper values are assigned without parsing, line length included.
  if (const auto& cu = accs->CopperAccess) {
    row.CopperCoverageArea = cu->CoverageArea;
    row.CopperLineLength = cu->LineLength;
    row.CopperCabinet = cu->Cabinet;
    row.CopperPeriod = cu->CopperPeriod;
  }
  if (const auto& ip = accs->IPStreamEnhancedAccess) row.IPSEMaxBandwidth = bffParseInt(ip->MaxBandwidth);
  if (const auto& fa = accs->FiberArea) {
    row.FiberArea = fa->Area;
    row.FiberAreaPhase = fa->AreaPhase;
    row.FiberAreaProducts = fa->FiberProducts;
    row.FiberAreaOrderable = fa->Orderable;
  }
  if (const auto& cb = accs->CapacityBasicAccess) {
    row.CapBasicMaxSLA = cb->MaxSLA;
    row.CapBasicMunicipality = cb->Municipality;
    row.CapBasicCounty = cb->County;
  }
  return row;
}

}  // namespace korvane::telia
