/*
 * Reads the body of an AF34 reply into a TeliaAF34Result, wrapped in a report of warnings and
 * errors. parseAF34ResponseWithResult goes in fixed steps: check the document, look for a SOAP
 * fault, judge the error code, and only then fill the data, so a report that returns early on an
 * error carries untouched data. The read helpers each map one XML element to one record, and the
 * list helpers decide which of those records are kept. parseAF34Response runs the same steps and
 * reduces the report to either the data or its first error.
 */
#include "internal/backend/telia/af34_parse.hpp"

#include <fmt/format.h>

#include "internal/backend/backend_error.hpp"
#include "internal/backend/telia/nebi_names.hpp"
#include "internal/backend/telia/nebi_xml.hpp"
#include "internal/backend/telia/xml_read.hpp"
#include "internal/core/text.hpp"

namespace korvane::telia {
namespace {

// Exact one-letter match: an empty text or "Yes" counts as no.
bool isYes(std::string_view text) { return text == "Y" || text == "y"; }

// Walks down one name per level and returns the last node reached. There is no early exit, so
// childNamed is also handed the outcome of a step that found nothing; callers test the final node
// to learn whether the path exists.
pugi::xml_node path(pugi::xml_node node, std::initializer_list<std::string_view> names) {
  for (auto name : names) {
    node = childNamed(node, name);
  }
  return node;
}

// Filled by position, so the order here must follow the member order of SwedishAddress. All six
// values are text, and a swapped pair would still compile.
SwedishAddress readAddress(const pugi::xml_node& n) {
  return {childText(n, "postort"), childText(n, "postnr"), childText(n, "gatunamn"),
          childText(n, "gatnr"),   childText(n, "ingang"), childText(n, "punktid")};
}

// One reader for two record types with the same five members: PropertyDesignation for the echoed
// request and PropertyDesignationOutput for the reply's list. It also fills by position.
template <typename P>
P readProperty(const pugi::xml_node& n) {
  return {childText(n, "kommun"), childText(n, "trakt"), childText(n, "block"), childText(n, "tecken"),
          childText(n, "enhet")};
}

FMOArea readFMOArea(const pugi::xml_node& n) {
  FMOArea a;
  a.AreaCode = childText(n, "villafiberomr");
  // Only the phase name is kept, because deliveryDays later compares it as a whole: the prefixed
  // text would match none of its cases.
  a.Phase = parsePhase(childText(n, "fas"));
  a.PhaseChangeDate = childText(n, "fasskifte");
  a.NextDeliveryPeriod = childText(n, "nextlevp");
  a.AddressType = childText(n, "adresstyp");
  const auto ap = childNamed(n, "tilltradespunkt");
  a.AccessPointStation = childText(ap, "stnsign");
  a.AccessPointKC = childText(ap, "kc");
  a.AccessPointCabinet = childText(ap, "skap");
  a.AccessPointSeqNo = childText(ap, "lopnr");
  a.AccessPointComment = childText(ap, "kommentar");
  a.FiberNumber = childText(n, "fbnr");
  for (const auto& p : childrenNamed(childNamed(n, "skanovaprodukter"), "skanovaprodukt")) {
    // A blank product is skipped because a stored name counts later: one entry makes
    // HasFiberAvailable true, and each becomes a product in ToSearchResult.
    if (auto name = ownText(p); !name.empty()) {
      a.AvailableProducts.push_back(std::move(name));
    }
  }
  a.OrderWindowPeriod = childText(n, "nextlevpsaljp");
  a.DeliveryDate = childText(n, "datum");
  a.PriceCategory = childText(n, "kategori");
  return a;
}

FiberAddress readFiberAddress(const pugi::xml_node& n) {
  FiberAddress f;
  f.City = childText(n, "postort");
  f.Street = childText(n, "gatunamn");
  f.Number = childText(n, "gatnr");
  f.Entrance = childText(n, "ingang");
  f.Staircase = childText(n, "uppgang");
  f.FloorCount = childText(n, "trappantal");
  f.TVTH = childText(n, "tvth");
  f.ApartmentNo = childText(n, "lghnr");
  f.FiberStatus = childText(n, "fiberstatus");
  f.FiberNumber = childText(n, "fbnr");
  f.PointID = childText(n, "punktid");
  // The raw status text stays in FiberStatus while level and fibre flag are derived from it. A
  // text starting with "2" gives level 2 and HasFiber true; one starting with "5" gives level 5
  // and HasFiber false.
  const auto status = parseFiberStatus(f.FiberStatus);
  f.StatusLevel = status.level;
  f.HasFiber = status.has_fiber;
  // The apartment number doubles as the villa marker. Case is ignored but the whole text must
  // match, so "Villa" sets the flag and "Villa 2" does not.
  f.IsVilla = core::ToUpperASCII(f.ApartmentNo) == "VILLA";
  return f;
}

TeliaAddressDetail readAddressDetail(const pugi::xml_node& n) {
  TeliaAddressDetail d;
  d.City = childText(n, "postort");
  d.PostalCode = childText(n, "postnr");
  d.Street = childText(n, "gatunamn");
  d.Number = childText(n, "gatnr");
  d.Entrance = childText(n, "ingang");
  d.Staircase = childText(n, "uppgang");
  d.FloorCount = childText(n, "trappantal");
  d.TVTH = childText(n, "tvth");
  d.ApartmentNo = childText(n, "lghnr");
  d.PointID = childText(n, "punktid");
  d.TADNetwork = isYes(childText(n, "tadnatflagga"));
  d.OutAreaCode = childText(n, "utfriktnr");
  d.OutSubsNr = childText(n, "utfabnr");
  d.OutFiberNr = childText(n, "utffbnr");
  d.OutStatus = childText(n, "utfstatus");
  d.StatusDate = childText(n, "statusdatum");
  d.Association = childText(n, "forening");
  // Kept as the text sent, unlike tadnatflagga above, which is reduced to a bool.
  d.ExistingFTTC = childText(n, "befintligfttc");
  return d;
}

CopperStation readCopperStation(const pugi::xml_node& n) {
  CopperStation c;
  c.Station = childText(n, "stnsign");
  c.KC = childText(n, "kc");
  c.Length = childText(n, "laengd");
  // The original text stays in Length beside the two numbers: "350-700 m" gives LengthMin 350 and
  // LengthMax 700.
  std::tie(c.LengthMin, c.LengthMax) = parseLengthRange(c.Length);
  c.ExistingADSL = isYes(childText(n, "befintligadsl"));
  c.Truncated = isYes(childText(n, "trunc"));
  c.Comment = childText(n, "kommentar");
  c.Association = childText(n, "forening");
  c.CopperStatus = childText(n, "kopparstatus");
  c.CopperShutdownDate = childText(n, "kopparstopdatum");
  c.CopperShutdownPeriod = childText(n, "kopparstopperiod");
  return c;
}

// The reason of a SOAP fault: SOAP 1.2's Reason text, else SOAP 1.1's faultstring.
std::string faultReason(const pugi::xml_node& fault) {
  std::string reason = childText(childNamed(fault, "Reason"), "Text");
  if (reason.empty()) {
    reason = childText(fault, "faultstring");
  }
  // Still empty when neither form holds text; the fault is reported all the same, with nothing
  // after the colon.
  return reason;
}

// The reply's error code: none or "000" is success; "052", "200" and "201" are
// soft errors, reported as warnings; any other is an error, and false.
bool reportErrorCode(backend::ParseResult<TeliaAF34Result>& report, const std::string& felkod,
                     const std::string& felmeddelande) {
  // Codes are compared as text, not as numbers, so "0" is not success and "52" is not soft: both
  // end in the error branch.
  if (felkod.empty() || felkod == "000") {
    // success
  } else if (felkod == "052" || felkod == "200" || felkod == "201") {
    report.AddWarningTyped("PucNFOutput.felkod", fmt::format("AF34 soft error {}: {}", felkod, felmeddelande), felkod,
                           "soft_error");
  } else {
    report.AddErrorTyped("PucNFOutput.felkod", fmt::format("AF34 error {}: {}", felkod, felmeddelande), felkod,
                         "invalid_value");
    // Tells the caller to return before it fills in the data.
    return false;
  }
  return true;
}

// The point, its coordinates and the fibre path the reply ends with.
void readPoint(TeliaAF34Result& r, const pugi::xml_node& out) {
  r.PointID2 = childText(out, "punktid2");
  const pugi::xml_node coords = childNamed(out, "koord");
  r.CoordinateX = childText(coords, "xkoord");
  r.CoordinateY = childText(coords, "ykoord");
  // Stored as sent; only the status of a single fibre address goes through parseFiberStatus.
  r.FiberStatus2 = childText(out, "fiberstatus2");
  r.NetworkPathFP = childText(childNamed(out, "natvag"), "fp");
  r.FiberNumberInfra = childText(out, "fbnrinfra");
}

// The request as the reply echoes it (PucNFInput).
void readRequestEcho(TeliaAF34Result& r, const pugi::xml_node& input) {
  // Only these four parts of the echoed address are read, so PostalCode and PointID of
  // RequestAddress keep their defaults.
  const pugi::xml_node echoed = childNamed(input, "adress");
  r.RequestAddress.City = childText(echoed, "postort");
  r.RequestAddress.Street = childText(echoed, "gatunamn");
  r.RequestAddress.Number = childText(echoed, "gatnr");
  r.RequestAddress.Entrance = childText(echoed, "ingang");
  const pugi::xml_node phone = childNamed(input, "tfnnr");
  r.RequestPhone = {childText(phone, "riktnr"), childText(phone, "abnr")};
  r.RequestFiberNr = childText(input, "fbnr");
  r.RequestProperty = readProperty<PropertyDesignation>(childNamed(input, "fastighetsbeteckning"));
}

// The copper stations that name a station; the first one with a copper status
// gives the result's copper status, shutdown date and period.
void readCopperStations(TeliaAF34Result& r, const std::vector<pugi::xml_node>& stations) {
  for (const auto& n : stations) {
    auto c = readCopperStation(n);
    // A station without a name is skipped before its copper status is looked at, so it can't
    // supply the result's status either.
    if (c.Station.empty()) {
      continue;
    }
    // The three values are taken together from one station, so a date is never paired with another
    // station's status. With statuses "", "S1" and "S2" the second station supplies them, even if
    // its date is empty.
    if (r.CopperStatus.empty() && !c.CopperStatus.empty()) {
      r.CopperStatus = c.CopperStatus;
      r.CopperShutdownDate = c.CopperShutdownDate;
      r.CopperShutdownPeriod = c.CopperShutdownPeriod;
    }
    // Comes last because the move gives up the strings of c that the copy above reads.
    r.CopperInfo.push_back(std::move(c));
  }
}

// The lists of the reply's output, each as its entries.
struct OutputLists {
  std::vector<pugi::xml_node> addresses;
  std::vector<pugi::xml_node> fmo;
  std::vector<pugi::xml_node> stations;
  std::vector<pugi::xml_node> fiber_addresses;
  std::vector<pugi::xml_node> details;

  // Looks at the raw entries, before readLists and readCopperStations drop those without
  // identifying values, so a list holding one blank entry is not empty here.
  bool Empty() const {
    return addresses.empty() && fmo.empty() && stations.empty() && fiber_addresses.empty() && details.empty();
  }
};

// Each list is a container element with repeated entries inside. The nodes are handles into the
// parsed document, not copies, so the result is usable only while that document lives.
OutputLists outputLists(const pugi::xml_node& out) {
  return {
      .addresses = childrenNamed(childNamed(out, "adresslista"), "adress"),
      .fmo = childrenNamed(childNamed(out, "fmolistafiber"), "fmofiber"),
      .stations = childrenNamed(childNamed(out, "stnlaengdlista"), "stnlaengd"),
      .fiber_addresses = childrenNamed(childNamed(out, "adressdetaljlistafiber"), "adressdetaljfiber"),
      .details = childrenNamed(childNamed(out, "adressutflista"), "adressutf"),
  };
}

// The entries of the lists (and of the property list) that name something.
void readLists(TeliaAF34Result& r, const pugi::xml_node& out, const OutputLists& lists) {
  for (const auto& n : lists.addresses) {
    auto a = readAddress(n);
    // Any one of the three is enough here, whereas the fibre addresses and details below need a
    // city or a street; an entry with only a number is kept in this list and dropped in those.
    if (!a.City.empty() || !a.Street.empty() || !a.Number.empty()) {
      r.MatchingAddresses.push_back(std::move(a));
    }
  }
  for (const auto& n : lists.fmo) {
    // The area code is checked before the full read because ToSearchResult uses it as the area's
    // id and as part of each product id.
    if (!childText(n, "villafiberomr").empty()) {
      r.FMOAreas.push_back(readFMOArea(n));
    }
  }
  for (const auto& n : childrenNamed(childNamed(out, "fastighetsbetecklista"), "fastighetsbeteckning")) {
    auto p = readProperty<PropertyDesignationOutput>(n);
    // Kommun or Trakt must be present; an entry with only a block and a unit is dropped.
    if (!p.Kommun.empty() || !p.Trakt.empty()) {
      r.PropertyDesignations.push_back(std::move(p));
    }
  }
  for (const auto& n : lists.fiber_addresses) {
    auto f = readFiberAddress(n);
    if (!f.City.empty() || !f.Street.empty()) {
      r.FiberAddresses.push_back(std::move(f));
    }
  }
  for (const auto& n : lists.details) {
    auto d = readAddressDetail(n);
    if (!d.City.empty() || !d.Street.empty()) {
      r.AddressDetails.push_back(std::move(d));
    }
  }
}

}  // namespace

backend::ParseResult<TeliaAF34Result> parseAF34ResponseWithResult(std::string_view body) {
  auto report = backend::NewParseResult<TeliaAF34Result>();
  // Owns the tree behind every node used below, so it must stay alive until the last value has
  // been read.
  pugi::xml_document doc;
  // The same checks as every NEBI reply: text in another encoding must never
  // reach a result, whose values go on into the cache.
  if (auto parsed = readNEBIDocument(body, "Envelope", doc); !parsed) {
    report.AddErrorTyped("AF34Envelope", "failed to parse AF34 response: " + parsed.error().Message(), body,
                         "parse_failed");
    return report;
  }
  const pugi::xml_node root = rootElement(doc);
  // A SOAP 1.1 fault in a successful status is mapped before the body gets here;
  // a SOAP 1.2 one is not, and an empty result would report a refusal as success.
  if (const pugi::xml_node fault = path(root, {"Body", "Fault"})) {
    report.AddErrorTyped("Fault", "AF34 SOAP fault: " + faultReason(fault), body, "soap_fault");
    return report;
  }
  // Kept as a node of its own because its Status attribute is read further down, besides being the
  // start of the path to the output.
  const pugi::xml_node ability = path(root, {"Body", "Response", "Ability"});
  const pugi::xml_node out = path(ability, {"ProductLine", "ProductUseCaseDetails", "PucNFOutput"});

  const std::string felkod = childText(out, "felkod");
  const std::string felmeddelande = childText(out, "felmeddelande");
  const OutputLists lists = outputLists(out);
  const std::string fiberfinns = childText(out, "fiberfinns");

  // Only a warning: an empty code passes the check below as success, so the caller still gets a
  // result, with empty values. Any code at all, even "000", prevents the warning.
  if (felkod.empty() && fiberfinns.empty() && lists.Empty()) {
    report.AddWarningTyped("PucNFOutput", "AF34 response parsed but appears completely empty", body, "unexpected_nil");
  }

  // Must come before the filling below, so that a hard error leaves the data at its defaults. Soft
  // errors go on and keep their code in ErrorCode.
  if (!reportErrorCode(report, felkod, felmeddelande)) {
    return report;
  }

  TeliaAF34Result& r = report.Data;
  readRequestEcho(r, childNamed(out, "PucNFInput"));
  // pugixml gives an empty string for a missing attribute, so no check is needed.
  r.Status = ability.attribute("Status").value();
  r.ErrorCode = felkod;
  r.ErrorMessage = felmeddelande;
  r.FiberExists = isYes(fiberfinns);
  readLists(r, out, lists);
  readCopperStations(r, lists.stations);
  readPoint(r, out);
  return report;
}

core::Result<TeliaAF34Result> parseAF34Response(std::string_view body) {
  auto report = parseAF34ResponseWithResult(body);
  // Guards the front() below, which is undefined on an empty list. Warnings don't count here, so a
  // soft error such as "200" still returns data, and callers must look at ErrorCode to notice it.
  if (report.HasErrors()) {
    return core::Fail(
        backend::NewBackendError(std::string(kBackendName), backend::kCodeBackendError, report.Errors.front().Message));
  }
  return std::move(report.Data);
}

std::string parsePhase(std::string_view text) {
  const auto at = text.find(") ");
  // The 2 skips the bracket and the space: in "Fas 2) Byggfas" the match is at 5, so the text from
  // 7 on is returned.
  return std::string(at == std::string_view::npos ? text : text.substr(at + 2));
}

// Only the first character is examined, so the level lies between 0 and 9 and whatever follows the
// digit has no influence.
FiberStatusLevel parseFiberStatus(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '9') {
    return {};
  }
  const std::int64_t level = text.front() - '0';
  return {level, level >= 1 && level <= 3};
}

std::pair<std::int64_t, std::int64_t> parseLengthRange(std::string_view text) {
  if (text.empty()) {
    return {0, 0};
  }
  // The unit goes first, because otherwise the last part would be "1500 m", which is not an
  // integer and would count as 0.
  if (text.size() > 1 && text.ends_with(" m")) {
    text.remove_suffix(2);
  }
  text = core::TrimSpace(text);
  auto number = [](std::string_view part) -> std::int64_t {
    auto n = core::ParseInt64(core::TrimSpace(part));
    return n ? *n : 0;
  };
  const auto dash = text.find('-');
  // A single length is both ends of its range.
  if (dash == std::string_view::npos) {
    const auto v = number(text);
    return {v, v};
  }
  std::string_view rest = text.substr(dash + 1);
  // Anything from a second dash on is ignored: "100-200-300" gives (100, 200). Without one, find
  // returns npos and substr takes the whole rest. A leading dash leaves the first part empty, so
  // "-500" gives (0, 500).
  return {number(text.substr(0, dash)), number(rest.substr(0, rest.find('-')))};
}

}  // namespace korvane::telia
