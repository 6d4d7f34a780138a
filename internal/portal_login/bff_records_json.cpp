// The JSON forms of the portal records. One key list per record (Schema<T>::Visit)
// drives reading, so a key is spelt once.
#include "internal/portal_login/bff_records.hpp"

#include <limits>
#include <stdexcept>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "internal/core/json_compact.hpp"
#include "internal/core/json_writer.hpp"

namespace korvane::telia {
namespace {

using Json = nlohmann::json;

// How a null member reads. The portal's StringOrInt members read null as the text
// "null"; a point id of null reads as no point id.
enum class Null { Zero, NoPointID };

// Left undefined on purpose of overload choice: the record overload of read requires
// sizeof(Schema<T>), so a type without a specialization here drops out and falls to the string,
// integer, boolean, vector or optional overloads instead.
template <typename T>
struct Schema;

// Visit hands the visitor each key with a reference to its field. Keys in the JSON that are not
// listed are ignored, and listed keys that are absent leave their field as it was.
template <>
struct Schema<BFFAddressHit> {
  template <typename V>
  static void Visit(V& v, BFFAddressHit& r) {
    v("streetName", r.StreetName);
    v("streetNumber", r.StreetNumber);
    v("entrance", r.Entrance);
    v("city", r.City);
    v("postNumber", r.PostNumber);
    // The flag turns a null into empty text. Without it the field would read "null", which a
    // caller could take for a real point id.
    v("pointId", r.PointID, Null::NoPointID);
  }
};

template <>
struct Schema<BFFAccessPoint> {
  template <typename V>
  static void Visit(V& v, BFFAccessPoint& r) {
    v("name", r.Name);
    v("class", r.Class);
    v("freeCapacityColorCode", r.FreeCapacityColorCode);
    v("walkway", r.Walkway);
  }
};

template <>
struct Schema<BFFONode> {
  template <typename V>
  static void Visit(V& v, BFFONode& r) {
    v("node", r.Node);
    v("fqn", r.FQN);
    v("siteId", r.SiteID);
    v("distanceToAddress", r.DistanceToAddress);
  }
};

template <>
struct Schema<BFFOffer> {
  template <typename V>
  static void Visit(V& v, BFFOffer& r) {
    v("product", r.Product);
    // Lookup is case-sensitive, so the lower-case p in these two keys must stay although the
    // fields are spelt with a capital.
    v("MRCpriceLevel", r.MRCPriceLevel);
    v("NRCpriceLevel", r.NRCPriceLevel);
  }
};

template <>
struct Schema<BFFWholesaleFiber> {
  template <typename V>
  static void Visit(V& v, BFFWholesaleFiber& r) {
    v("accessPoint", r.AccessPoint);
    v("oNode", r.ONode);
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
  template <typename V>
  static void Visit(V& v, BFFWholesaleCapacity& r) {
    v("responseCode", r.ResponseCode);
    v("maxBandwidth", r.MaxBandwidth);
    v("deliveryTime", r.DeliveryTime);
  }
};

template <>
struct Schema<BFFEthernetFiber> {
  template <typename V>
  static void Visit(V& v, BFFEthernetFiber& r) {
    v("maxBandwidth", r.MaxBandwidth);
    v("maxSla", r.MaxSLA);
    v("deliveryTime", r.DeliveryTime);
  }
};

template <>
struct Schema<BFFEthernetAccess> {
  template <typename V>
  static void Visit(V& v, BFFEthernetAccess& r) {
    v("fiber", r.Fiber);
  }
};

template <>
struct Schema<BFFCopper> {
  template <typename V>
  static void Visit(V& v, BFFCopper& r) {
    v("coverageArea", r.CoverageArea);
    v("lineLength", r.LineLength);
    v("cabinet", r.Cabinet);
    v("copperPeriod", r.CopperPeriod);
  }
};

template <>
struct Schema<BFFIPStreamEnhanced> {
  template <typename V>
  static void Visit(V& v, BFFIPStreamEnhanced& r) {
    v("maxBandwidth", r.MaxBandwidth);
  }
};

template <>
struct Schema<BFFFiberArea> {
  template <typename V>
  static void Visit(V& v, BFFFiberArea& r) {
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
  template <typename V>
  static void Visit(V& v, BFFFiberSingle& r) {
    v("directions", r.Directions);
    v("connectionPoint", r.ConnectionPoint);
    v("deliveryTime", r.DeliveryTime);
  }
};

template <>
struct Schema<BFFFiber2009> {
  template <typename V>
  static void Visit(V& v, BFFFiber2009& r) {
    v("directions", r.Directions);
    v("connectionPoint", r.ConnectionPoint);
    v("nearestAccessNodes", r.NearestAccessNodes);
  }
};

template <>
struct Schema<BFFCapacityBasic> {
  template <typename V>
  static void Visit(V& v, BFFCapacityBasic& r) {
    v("maxSla", r.MaxSLA);
    v("municipality", r.Municipality);
    v("county", r.County);
  }
};

template <>
struct Schema<BFFProductAccesses> {
  template <typename V>
  static void Visit(V& v, BFFProductAccesses& r) {
    // A missing or null key leaves this optional empty, and the portal worker reports the access
    // as present by testing just that.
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

// A decoding failure with the key path where it happened.
struct DecodeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The message names the place and both types, for instance "[0][1].city: expected a string, got
// number". At the root the path is empty and the prefix is dropped.
[[noreturn]] void fail(const std::string& path, std::string_view want, const Json& got) {
  const std::string where = path.empty() ? std::string() : path + ": ";
  throw DecodeError(where + "expected " + std::string(want) + ", got " + std::string(got.type_name()));
}

// A key of the root object stands alone, without a leading dot; deeper keys are joined, so
// "[0][1]" and "city" give "[0][1].city".
std::string member(const std::string& parent, std::string_view key) {
  return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

void read(const Json& j, std::string& out, const std::string& path) {
  if (!j.is_string()) fail(path, "a string", j);
  out = j.get<std::string>();
}

// The parser stores non-negative integers as unsigned, so they are range-checked before the cast:
// 9223372036854775808 is one above the limit and is refused instead of wrapping to a negative
// number. Negative integers skip this branch and are read directly below.
void read(const Json& j, std::int64_t& out, const std::string& path) {
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw DecodeError(path + ": number " + j.dump() + " out of range");
    }
    out = static_cast<std::int64_t>(v);
    return;
  }
  // A fraction or exponent form is not an integer.
  if (!j.is_number_integer()) fail(path, "an integer", j);
  out = j.get<std::int64_t>();
}

void read(const Json& j, bool& out, const std::string& path) {
  if (!j.is_boolean()) fail(path, "a boolean", j);
  out = j.get<bool>();
}

// This overload accepts every kind of value and so needs no path: the string "12" and the number
// 12 both give the text 12. An object or array becomes its JSON text.
void read(const Json& j, StringOrInt& out, const std::string&) {
  out.text = j.is_string() ? j.get<std::string>() : j.dump();
}

// These overloads call each other through Decoder, whose unqualified read call must see them at
// its definition; argument-dependent lookup does not search the unnamed namespace. The constraint
// has to match the later definition exactly, or the two would count as separate overloads.
template <typename T>
void read(const Json& j, T& out, const std::string& path)
  requires requires { sizeof(Schema<T>); };
template <typename T>
void read(const Json& j, std::vector<T>& out, const std::string& path);
template <typename T>
void read(const Json& j, std::optional<T>& out, const std::string& path);

// The visitor given to Schema<T>::Visit. It holds references to the object and its path, so it
// must not outlive the read call that creates it.
class Decoder {
 public:
  Decoder(const Json& object, const std::string& path) : object_(object), path_(path) {}

  template <typename T>
  void operator()(std::string_view key, T& out, Null null = Null::Zero) {
    const auto it = object_.find(key);
    // Absent and null differ: an absent key keeps the field's current value, while a null
    // overwrites it.
    if (it == object_.end()) return;
    if (it->is_null()) {
      // The null argument matters only for StringOrInt fields; fields of other types take their
      // value-initialized state, which is empty for an optional or a vector.
      if constexpr (std::is_same_v<T, StringOrInt>) {
        out.text = null == Null::NoPointID ? "" : "null";
      } else {
        out = T{};
      }
      return;
    }
    read(*it, out, member(path_, key));
  }

 private:
  const Json& object_;
  const std::string& path_;
};

// Fills one record by letting its Schema drive a Decoder. Nested records come back here through
// Decoder with a longer path, which is how an error deep in the document gets its full location.
template <typename T>
void read(const Json& j, T& out, const std::string& path)
  requires requires { sizeof(Schema<T>); }
{
  if (!j.is_object()) fail(path, "an object", j);
  Decoder d(j, path);
  Schema<T>::Visit(d, out);
}

// Replaces the previous content. Null elements are kept as entries, so the result has the same
// length and positions as the JSON array.
template <typename T>
void read(const Json& j, std::vector<T>& out, const std::string& path) {
  if (!j.is_array()) fail(path, "an array", j);
  out.clear();
  out.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    T item{};
    // A null element is the zero value, as a null member is.
    if (!j[i].is_null()) read(j[i], item, path + "[" + std::to_string(i) + "]");
    out.push_back(std::move(item));
  }
}

template <typename T>
void read(const Json& j, std::optional<T>& out, const std::string& path) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  // Decoded into a local first, so a failure thrown by the inner read leaves the earlier value of
  // out untouched.
  T value{};
  read(j, value, path);
  out = std::move(value);
}

// Parses outside JSON with its nesting bounded, so that no reader or writer of the
// value recurses deeper than the project allows.
Json parseBounded(const std::string& body) {
  // The callback runs during parsing, so throwing from it stops the parse before a deeper value is
  // built. Returning true keeps every value. Malformed or empty text also throws, and the callers
  // catch both kinds.
  return Json::parse(body, [](int depth, Json::parse_event_t, Json&) {
    if (depth > core::kMaxJSONDepth) throw DecodeError("nested too deeply");
    return true;
  });
}

// Turns exceptions from parsing and reading into an error result, so one bad field fails the whole
// body and no partial value escapes. A body of null is accepted and gives a value-initialized T.
template <typename T>
core::Result<T> decode(const std::string& body) {
  try {
    const Json j = parseBounded(body);
    T out{};
    if (!j.is_null()) read(j, out, "");
    return out;
  } catch (const std::exception& e) {
    return core::Fail(core::Error(e.what()));
  }
}

}  // namespace

// Writes its keys by hand, apart from the Schema lists. The entrance key is left out when empty,
// while the other three are written even when they are empty.
std::string encodeAddressQueries(const std::vector<BFFAddressQuery>& queries) {
  core::JSONWriter w;
  w.BeginArray();
  for (const auto& q : queries) {
    w.BeginObject().Field("streetName", q.StreetName).Field("streetNumber", q.StreetNumber);
    if (!q.Entrance.empty()) w.Field("entrance", q.Entrance);
    w.Field("city", q.City).EndObject();
  }
  w.EndArray();
  return w.Take();
}

// The outer and inner lists are kept as received; a bad city in the third hit of the first list is
// reported at [0][2].city.
core::Result<std::vector<std::vector<BFFAddressHit>>> decodeAddressHits(const std::string& body) {
  return decode<std::vector<std::vector<BFFAddressHit>>>(body);
}

core::Result<BFFProductAccesses> decodeProductAccesses(const std::string& body) {
  return decode<BFFProductAccesses>(body);
}

// Read by hand because the estate blocks are kept as JSON text and not decoded into records.
// Either list may be missing or null and then stays empty.
core::Result<BFFPropertyResult> decodePropertyResult(const std::string& body) {
  try {
    const Json j = parseBounded(body);
    BFFPropertyResult out;
    if (j.is_null()) return out;
    if (!j.is_object()) fail("", "an object", j);
    if (const auto it = j.find("matchingEstateBlocks"); it != j.end() && !it->is_null()) {
      if (!it->is_array()) fail("matchingEstateBlocks", "an array", *it);
      // Blocks of any kind are accepted. The text is re-serialized compactly with object keys
      // sorted, so it need not match the received bytes.
      for (const auto& block : *it) out.MatchingEstateBlocks.push_back(block.dump());
    }
    if (const auto it = j.find("matchingAccesses"); it != j.end() && !it->is_null()) {
      read(*it, out.MatchingAccesses, "matchingAccesses");
    }
    return out;
  } catch (const std::exception& e) {
    return core::Fail(core::Error(e.what()));
  }
}

// Returns nullopt for text that is not JSON, for a root that is not an object, and for a message
// or errors member of the wrong type. An object with neither member still gives a body, left at
// its defaults.
std::optional<BFFErrorBody> decodeErrorBody(const std::string& body) {
  try {
    const Json j = parseBounded(body);
    if (!j.is_object()) return std::nullopt;
    BFFErrorBody out;
    if (const auto it = j.find("message"); it != j.end() && !it->is_null()) read(*it, out.Message, "message");
    if (const auto it = j.find("errors"); it != j.end() && !it->is_null()) read(*it, out.Errors, "errors");
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace korvane::telia
