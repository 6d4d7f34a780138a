/*
 * Gives a parsed AF34 result its JSON form and answers questions about it. The schema templates
 * list each record's keys once, and the codec walks them through AF34Policy, descending into
 * nested records and lists. The query methods work only on the members already filled in and
 * change nothing. ToSearchResult converts the result to the general search model, either as
 * candidate addresses or as areas with products, never both.
 */
#include "internal/backend/telia/af34_result.hpp"

#include <algorithm>
#include <concepts>

#include <fmt/format.h>

#include "internal/core/record_codec.hpp"
#include "internal/models/string_types.hpp"

namespace korvane::telia {
namespace {

// Key lists of the JSON form, one per record, in declaration order. Nothing is
// omitted; the codec writes an empty list as null.
template <typename T>
struct AF34Schema;

template <>
struct AF34Schema<SwedishAddress> {
  // The record type is a parameter so that a const record binds too, as WriteJSON needs. The key
  // strings are the JSON names, so changing one changes the stored form.
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("City", r.City);
    v("PostalCode", r.PostalCode);
    v("Street", r.Street);
    v("Number", r.Number);
    v("Entrance", r.Entrance);
    v("PointID", r.PointID);
  }
};

template <>
struct AF34Schema<PhoneNumber> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("AreaCode", r.AreaCode);
    v("SubscriberNr", r.SubscriberNr);
  }
};

// One constrained specialisation serves both property types, since their members carry the same
// names; a member added to only one of them can't be listed here.
template <typename P>
requires std::same_as<P, PropertyDesignation> || std::same_as<P, PropertyDesignationOutput>
struct AF34Schema<P> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("Kommun", r.Kommun);
    v("Trakt", r.Trakt);
    v("Block", r.Block);
    v("Tecken", r.Tecken);
    v("Enhet", r.Enhet);
  }
};

template <>
struct AF34Schema<FMOArea> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("AreaCode", r.AreaCode);
    v("Phase", r.Phase);
    v("PhaseChangeDate", r.PhaseChangeDate);
    v("NextDeliveryPeriod", r.NextDeliveryPeriod);
    v("AddressType", r.AddressType);
    v("AccessPointStation", r.AccessPointStation);
    v("AccessPointKC", r.AccessPointKC);
    v("AccessPointCabinet", r.AccessPointCabinet);
    v("AccessPointSeqNo", r.AccessPointSeqNo);
    v("AccessPointComment", r.AccessPointComment);
    v("FiberNumber", r.FiberNumber);
    v("AvailableProducts", r.AvailableProducts);
    v("OrderWindowPeriod", r.OrderWindowPeriod);
    v("DeliveryDate", r.DeliveryDate);
    v("PriceCategory", r.PriceCategory);
  }
};

template <>
struct AF34Schema<FiberAddress> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("City", r.City);
    v("Street", r.Street);
    v("Number", r.Number);
    v("Entrance", r.Entrance);
    v("Staircase", r.Staircase);
    v("FloorCount", r.FloorCount);
    v("TVTH", r.TVTH);
    v("ApartmentNo", r.ApartmentNo);
    v("FiberStatus", r.FiberStatus);
    v("FiberNumber", r.FiberNumber);
    v("PointID", r.PointID);
    // This and the next two are derived by the parser but written out as well, beside the raw text
    // they come from.
    v("StatusLevel", r.StatusLevel);
    v("HasFiber", r.HasFiber);
    v("IsVilla", r.IsVilla);
  }
};

template <>
struct AF34Schema<TeliaAddressDetail> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("City", r.City);
    v("PostalCode", r.PostalCode);
    v("Street", r.Street);
    v("Number", r.Number);
    v("Entrance", r.Entrance);
    v("Staircase", r.Staircase);
    v("FloorCount", r.FloorCount);
    v("TVTH", r.TVTH);
    v("ApartmentNo", r.ApartmentNo);
    v("PointID", r.PointID);
    v("TADNetwork", r.TADNetwork);
    v("OutAreaCode", r.OutAreaCode);
    v("OutSubsNr", r.OutSubsNr);
    v("OutFiberNr", r.OutFiberNr);
    v("OutStatus", r.OutStatus);
    v("StatusDate", r.StatusDate);
    v("Association", r.Association);
    v("ExistingFTTC", r.ExistingFTTC);
  }
};

template <>
struct AF34Schema<CopperStation> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("Station", r.Station);
    v("KC", r.KC);
    v("Length", r.Length);
    v("LengthMin", r.LengthMin);
    v("LengthMax", r.LengthMax);
    v("ExistingADSL", r.ExistingADSL);
    v("Truncated", r.Truncated);
    v("Comment", r.Comment);
    v("Association", r.Association);
    v("CopperStatus", r.CopperStatus);
    v("CopperShutdownDate", r.CopperShutdownDate);
    v("CopperShutdownPeriod", r.CopperShutdownPeriod);
  }
};

// Members that are records themselves are written by their own schema, so a new nested type needs
// a specialisation too.
template <>
struct AF34Schema<TeliaAF34Result> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("RequestAddress", r.RequestAddress);
    v("RequestPhone", r.RequestPhone);
    v("RequestFiberNr", r.RequestFiberNr);
    v("RequestProperty", r.RequestProperty);
    v("Status", r.Status);
    v("ErrorCode", r.ErrorCode);
    v("ErrorMessage", r.ErrorMessage);
    v("FiberExists", r.FiberExists);
    v("MatchingAddresses", r.MatchingAddresses);
    v("FMOAreas", r.FMOAreas);
    v("FiberAddresses", r.FiberAddresses);
    v("PropertyDesignations", r.PropertyDesignations);
    v("AddressDetails", r.AddressDetails);
    v("CopperInfo", r.CopperInfo);
    v("CopperStatus", r.CopperStatus);
    v("CopperShutdownDate", r.CopperShutdownDate);
    v("CopperShutdownPeriod", r.CopperShutdownPeriod);
    v("PointID2", r.PointID2);
    v("CoordinateX", r.CoordinateX);
    v("CoordinateY", r.CoordinateY);
    v("FiberStatus2", r.FiberStatus2);
    v("NetworkPathFP", r.NetworkPathFP);
    v("FiberNumberInfra", r.FiberNumberInfra);
  }
};

// Tells the codec where to find the keys of a record type. The general AF34Schema is declared
// without a body, so a record lacking a specialisation fails at compile time instead of being
// written without keys.
struct AF34Policy {
  template <typename T>
  using Keys = AF34Schema<T>;
};

// Expects the phase name without its prefix, as parsePhase leaves it, and compares exactly: "Fas
// 2) Byggfas" arrives as "Byggfas" and gives 55. An empty or unknown phase gives 30.
int deliveryDays(std::string_view phase) {
  if (phase == "Byggfas") return 55;
  if (phase == "Eftermarknadsfas") return 10;
  return 30;
}

}  // namespace

// One kept candidate address is enough, and ToSearchResult then leaves out areas and products.
bool TeliaAF34Result::IsType2Response() const { return !MatchingAddresses.empty(); }

// Any of three signs suffices: the reply's own flag, an area with at least one product, or an
// address whose status means fibre. An area without products doesn't count.
bool TeliaAF34Result::HasFiberAvailable() const {
  if (FiberExists) {
    return true;
  }
  const bool area_product =
      std::any_of(FMOAreas.begin(), FMOAreas.end(), [](const FMOArea& a) { return !a.AvailableProducts.empty(); });
  return area_product ||
         std::any_of(FiberAddresses.begin(), FiberAddresses.end(), [](const FiberAddress& f) { return f.HasFiber; });
}

std::string TeliaAF34Result::GetBestFiberStatus() const {
  const FiberAddress* best = nullptr;
  for (const auto& f : FiberAddresses) {
    // The lowest level from 1 to 98 wins, and the strict comparison keeps the first of equals:
    // levels 0, 4, 2, 2 select the third address. Level 0 is excluded because it is also what a
    // status without a leading digit gets.
    if (f.StatusLevel >= 1 && f.StatusLevel <= 98 && (best == nullptr || f.StatusLevel < best->StatusLevel)) {
      best = &f;
    }
  }
  // The raw status text is returned, not the level; empty means that no address had a usable
  // level.
  return best == nullptr ? std::string() : best->FiberStatus;
}

std::vector<std::string> TeliaAF34Result::GetAvailableProducts() const {
  std::vector<std::string> out;
  for (const auto& area : FMOAreas) {
    for (const auto& product : area.AvailableProducts) {
      // Keeps the order of first appearance, which a set would lose: areas offering A, B and B, C
      // give A, B, C.
      if (std::find(out.begin(), out.end(), product) == out.end()) {
        out.push_back(product);
      }
    }
  }
  return out;
}

models::SearchResult TeliaAF34Result::ToSearchResult() const {
  models::SearchResult out;
  out.Backend = "telia";
  if (IsType2Response()) {
    for (const auto& a : MatchingAddresses) {
      out.MatchingAddresses.push_back({a.City, a.Street, a.Number, a.Entrance});
    }
    // Returns early, so areas and fibre flags in the same reply are not reported alongside the
    // candidates.
    return out;
  }
  for (const auto& area : FMOAreas) {
    models::Area a;
    // The area code is the only identifier the reply gives, so it fills id, backend id and name
    // alike.
    a.ID = area.AreaCode;
    a.BackendID = area.AreaCode;
    a.Name = area.AreaCode;
    a.Backend = "telia";
    a.Type = std::string(models::kAreaTypeFMO);
    out.Areas.push_back(std::move(a));
    for (const auto& name : area.AvailableProducts) {
      models::Product p;
      // The area code keeps ids apart when two areas offer the same product. Such products are
      // listed once per area here, unlike in GetAvailableProducts.
      p.ID = fmt::format("telia-{}-{}", area.AreaCode, name);
      p.Backend = "telia";
      p.BackendID = name;
      p.Name = name;
      p.Type = std::string(models::kProductTypeTeliaWholesale);
      p.Available = true;
      // Depends on the area's phase, so the same product can have different delivery times in two
      // areas.
      p.DeliveryDays = deliveryDays(area.Phase);
      out.Products.push_back(std::move(p));
    }
  }
  const bool any_fiber =
      std::any_of(FiberAddresses.begin(), FiberAddresses.end(), [](const FiberAddress& f) { return f.HasFiber; });
  // Stricter than HasFiberAvailable: the reply's flag and an address with fibre are both required,
  // and a single area, even one without products, rules this product out.
  if (FMOAreas.empty() && FiberExists && any_fiber) {
    models::Product p;
    p.ID = "telia-fiber-active";
    p.Backend = "telia";
    p.BackendID = "fiber-active";
    p.Name = "Telia Fiber (Active)";
    p.Type = std::string(models::kProductTypeTeliaWholesale);
    p.Available = true;
    p.DeliveryDays = 0;
    out.Products.push_back(std::move(p));
  }
  return out;
}

// Writes into the caller's writer, so the result can be one part of a larger document; ToJSON
// below uses a writer of its own for a standalone text.
void WriteJSON(core::JSONWriter& w, const TeliaAF34Result& result) {
  core::record_codec::Writer<AF34Policy>(w).Value(result);
}

std::string ToJSON(const TeliaAF34Result& result) {
  core::JSONWriter w;
  WriteJSON(w, result);
  return w.Take();
}

}  // namespace korvane::telia
