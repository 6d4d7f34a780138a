// The JSON forms of the portal records: one key list per record, walked by the
// shared record codec. Portal texts go into cache rows, whose columns cannot hold
// NUL: an escaped NUL reads as U+FFFD, and an answer that held any is reported once.
// Numbers that the portal spells its own way (1e2, 1.50, a point id too long for 64
// bits) are kept as it spelt them.
#include "internal/portal/bff_records.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/core/json_compact.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/core/record_codec.hpp"
#include "internal/core/record_codec_read.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::telia {
namespace {

namespace codec = core::record_codec;

// How a null member reads. The portal's StringOrInt members read null as the text
// "null"; a point id of null reads as no point id.
enum class Null { Zero, NoPointID };

// A list member kept as the compact JSON text of each element, whatever its kind.
struct JSONTexts {};

// Declared but not defined, so a record without its own key list fails to compile instead of being
// read as a record with no keys. A specialization's Visit hands the visitor one key and one member
// per call; as the record type is a template parameter too, the same list accepts a const record
// for writing and a mutable one for reading.
template <typename T>
struct Schema;

// The list used for writing, so its calls carry a write rule instead of a null rule. A query for
// "Storgatan", "5", no entrance and "Umea" becomes an object with the three keys streetName,
// streetNumber and city; an empty city would still be sent, as "".
template <>
struct Schema<BFFAddressQuery> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("streetName", r.StreetName, codec::kAlways);
    v("streetNumber", r.StreetNumber, codec::kAlways);
    v("entrance", r.Entrance, codec::kOmit);
    v("city", r.City, codec::kAlways);
  }
};

template <>
struct Schema<BFFAddressHit> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("streetName", r.StreetName);
    v("streetNumber", r.StreetNumber);
    v("entrance", r.Entrance);
    v("city", r.City);
    v("postNumber", r.PostNumber);
    // Without the marker a null would reach ReadNull's default and become the text "null", which
    // is not empty and so would pass for a point id when the best hit is chosen.
    v("pointId", r.PointID, Null::NoPointID);
  }
};

template <>
struct Schema<BFFAccessPoint> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("name", r.Name);
    v("class", r.Class);
    v("freeCapacityColorCode", r.FreeCapacityColorCode);
    v("walkway", r.Walkway);
  }
};

template <>
struct Schema<BFFONode> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("node", r.Node);
    v("fqn", r.FQN);
    v("siteId", r.SiteID);
    v("distanceToAddress", r.DistanceToAddress);
  }
};

template <>
struct Schema<BFFOffer> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("product", r.Product);
    // No Null marker on the price levels: a null becomes the text "null", while a missing key
    // leaves the text empty, so the two remain distinguishable.
    v("MRCpriceLevel", r.MRCPriceLevel);
    v("NRCpriceLevel", r.NRCPriceLevel);
  }
};

template <>
struct Schema<BFFWholesaleFiber> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("accessPoint", r.AccessPoint);
    v("oNode", r.ONode);
    // Plain integers: a missing delivery time and one sent as 0 both end as 0. The two free-fibre
    // counts below are optional to keep exactly that difference.
    v("deliveryTimeNormal", r.DeliveryTimeNormal);
    v("deliveryTimeFast", r.DeliveryTimeFast);
    v("fixedPriceAddress", r.FixedPriceAddress);
    v("freeSingleFiberAnodeToOnode", r.FreeSingleFiberAnodeToOnode);
    v("freePairAnodeToOnode", r.FreePairAnodeToOnode);
    v("offers", r.Offers);
  }
};

template <>
struct Schema<BFFWholesaleCapacity> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("responseCode", r.ResponseCode);
    v("maxBandwidth", r.MaxBandwidth);
    v("deliveryTime", r.DeliveryTime);
  }
};

template <>
struct Schema<BFFEthernetFiber> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("maxBandwidth", r.MaxBandwidth);
    v("maxSla", r.MaxSLA);
    v("deliveryTime", r.DeliveryTime);
  }
};

template <>
struct Schema<BFFEthernetAccess> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("fiber", r.Fiber);
  }
};

template <>
struct Schema<BFFCopper> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("coverageArea", r.CoverageArea);
    v("lineLength", r.LineLength);
    v("cabinet", r.Cabinet);
    v("copperPeriod", r.CopperPeriod);
  }
};

template <>
struct Schema<BFFIPStreamEnhanced> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("maxBandwidth", r.MaxBandwidth);
  }
};

template <>
struct Schema<BFFFiberArea> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("area", r.Area);
    v("areaPhase", r.AreaPhase);
    v("phaseChangeDate", r.PhaseChangeDate);
    v("nextDeliveryPeriod", r.NextDeliveryPeriod);
    v("fiberProducts", r.FiberProducts);
    v("accessPoint", r.AccessPoint);
    v("orderable", r.Orderable);
    v("fiberStatus", r.FiberStatus);
  }
};

template <>
struct Schema<BFFFiberSingle> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("directions", r.Directions);
    v("connectionPoint", r.ConnectionPoint);
    v("deliveryTime", r.DeliveryTime);
  }
};

template <>
struct Schema<BFFFiber2009> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("directions", r.Directions);
    v("connectionPoint", r.ConnectionPoint);
    // A plain list, so a missing key and [] both end as an empty list, unlike fiberProducts of the
    // fibre area.
    v("nearestAccessNodes", r.NearestAccessNodes);
  }
};

template <>
struct Schema<BFFCapacityBasic> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("maxSla", r.MaxSLA);
    v("municipality", r.Municipality);
    v("county", r.County);
  }
};

// RawJSON has no entry here, so decoding leaves it empty; whoever needs the body must store it
// after decodeProductAccesses returns.
template <>
struct Schema<BFFProductAccesses> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("wholesaleFiberAccess", r.WholesaleFiberAccess);
    v("wholesaleCapacityAccess", r.WholesaleCapacityAccess);
    v("ethernetSwedenAccess", r.EthernetSwedenAccess);
    v("ethernetNordicAccess", r.EthernetNordicAccess);
    v("copperAccess", r.CopperAccess);
    v("ipStreamEnhancedAccess", r.IPStreamEnhancedAccess);
    v("fiberArea", r.FiberArea);
    v("fiberSingleAccess", r.FiberSingleAccess);
    v("fiber2009Access", r.Fiber2009Access);
    v("capacityBasicAccess", r.CapacityBasicAccess);
    v("xcoord", r.XCoord);
    v("ycoord", r.YCoord);
  }
};

template <>
struct Schema<BFFPropertyResult> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    // The tag selects Policy's ReadMember for this list. Without it the elements would be read as
    // plain strings, and an estate block sent as an object would fail the whole reply.
    v("matchingEstateBlocks", r.MatchingEstateBlocks, JSONTexts{});
    v("matchingAccesses", r.MatchingAccesses);
  }
};

template <>
struct Schema<BFFErrorBody> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("message", r.Message);
    v("errors", r.Errors);
  }
};

// The settings and hooks that fit the shared codec to the portal. Keys leads it to the lists
// above; ReadNull, Read and ReadMember take over the members whose reading differs from the plain
// rule: texts that may be numbers, and lists kept as JSON text.
struct Policy {
  using Json = nlohmann::json;
  template <typename T>
  using Keys = Schema<T>;

  static constexpr bool kKindErrorShowsNumber = false;
  static constexpr codec::Mending kMending = codec::Mending::Supplier;
  // A NUL does not fail the answer: it is replaced, and ReportNULValues logs that it happened.
  static constexpr bool kRefuseNUL = false;
  static constexpr int kNestingPrescan = 0;
  // Outside JSON is parsed with its nesting bounded, so that no reader or writer of
  // the value recurses deeper than the project allows.
  static constexpr int kNestingBound = core::kMaxJSONDepth;
  static constexpr bool kStripParseErrorTag = false;
  // Read for StringOrInt depends on this. From the parsed value alone, 1e2 would come out as 100.0
  // and 1.50 as 1.5, and an integer beyond 64 bits would be held as a double and lose digits.
  static constexpr bool kKeepNumberTexts = true;
  static constexpr bool kCatchAll = true;

  using Reader = codec::Reader<Policy>;

  static void ReportNULValues(std::size_t values) {
    // Only the count goes to the log, not the portal's texts.
    logging::WithField("values", values).Warn("Portal answer held NUL characters, read as U+FFFD");
  }

  static void ReadNull(StringOrInt& out, Null null = Null::Zero) { out.text = null == Null::NoPointID ? "" : "null"; }

  // Accepts every kind of value and so returns no error. Strings are taken first because dump
  // would put quotes round them and escape their content.
  static core::Status Read(const Reader& r, const Json& j, StringOrInt& out, std::string_view path) {
    if (j.is_string()) {
      out.text = j.get<std::string>();
      return {};
    }
    if (j.is_number()) {
      // The number's own spelling is looked up by its path in the document, so the path passed in
      // must be that of this very value. When no spelling was kept, the number falls through to
      // dump.
      if (const std::string* text = r.NumberText(path); text != nullptr) {
        out.text = *text;
        return {};
      }
    }
    // Reached by booleans, arrays, objects and numbers without a kept spelling: true gives "true",
    // and {"a": 1} gives {"a":1} without the space.
    out.text = j.dump();
    return {};
  }

  // Elements are kept as JSON, not as content: from [{"id": 7}, "A"] come the texts {"id":7} and
  // "A", the second still in its quotes. A reader of MatchingEstateBlocks has to parse each text
  // again.
  static core::Status ReadMember(const Reader& r, const Json& j, std::vector<std::string>& out, std::string_view path,
                                 JSONTexts) {
    // A lone object or string is not taken as a list of one; it fails, and the error names the
    // path.
    if (!j.is_array()) {
      return core::Fail(r.KindError(path, "an array", j));
    }
    for (const auto& element : j) {
      out.push_back(element.dump());
    }
    return {};
  }
};

}  // namespace

// The brackets are written here and each query by its key list, so an empty vector gives []. The
// order of the queries is kept.
std::string encodeAddressQueries(const std::vector<BFFAddressQuery>& queries) {
  core::JSONWriter w;
  codec::Writer<Policy> writer(w);
  w.BeginArray();
  for (const auto& q : queries) {
    writer.Value(q);
  }
  w.EndArray();
  return w.Take();
}

// The target type demands an array of arrays: for one query with two hits the body is
// [[{...},{...}]], giving an outer list of one and an inner list of two. A flat array of hits
// fails.
core::Result<std::vector<std::vector<BFFAddressHit>>> decodeAddressHits(const std::string& body) {
  return codec::Decode<std::vector<std::vector<BFFAddressHit>>, Policy>(body, "");
}

core::Result<BFFProductAccesses> decodeProductAccesses(const std::string& body) {
  return codec::Decode<BFFProductAccesses, Policy>(body, "");
}

core::Result<BFFPropertyResult> decodePropertyResult(const std::string& body) {
  return codec::Decode<BFFPropertyResult, Policy>(body, "");
}

// Parses and reads in two steps instead of calling Decode, because here a failure is an answer and
// not an error: an HTML page fails to parse, and {"errors": "x"} has the wrong kind, so both give
// nullopt. An object with neither key still counts as an error body, with both members empty.
std::optional<BFFErrorBody> decodeErrorBody(const std::string& body) {
  const auto j = codec::Parse<Policy>(body, "");
  // Checked before the read, so that a bare null, which elsewhere stands for a zero value, is not
  // taken for an error body.
  if (!j || !j->is_object()) return std::nullopt;
  BFFErrorBody out;
  if (!Policy::Reader().Read(*j, out, "")) return std::nullopt;
  return out;
}

}  // namespace korvane::telia
