// The JSON forms of the portal records. One key list per record (Schema<T>::Visit)
// drives reading, so a key is spelt once.
#include "internal/portal/bff_records.hpp"

#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/core/json_compact.hpp"
#include "internal/core/json_input.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/logging/logging.hpp"

namespace korvane::telia {
namespace {

using Json = nlohmann::json;

// The texts of numbers as the body wrote them, by the path the readers name them
// with; only those that the parsed value would write differently.
using NumberTexts = std::unordered_map<std::string, std::string>;

// How a null member reads. The portal's StringOrInt members read null as the text
// "null"; a point id of null reads as no point id.
enum class Null { Zero, NoPointID };

template <typename T>
struct Schema;

template <>
struct Schema<BFFAddressHit> {
  template <typename V>
  static void Visit(V& v, BFFAddressHit& r) {
    v("streetName", r.StreetName);
    v("streetNumber", r.StreetNumber);
    v("entrance", r.Entrance);
    v("city", r.City);
    v("postNumber", r.PostNumber);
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

[[noreturn]] void fail(const std::string& path, std::string_view want, const Json& got) {
  const std::string where = path.empty() ? std::string() : path + ": ";
  throw DecodeError(where + "expected " + std::string(want) + ", got " + std::string(got.type_name()));
}

std::string member(const std::string& parent, std::string_view key) {
  return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

std::string element(const std::string& parent, std::size_t index) {
  return parent + "[" + std::to_string(index) + "]";
}

void read(const Json& j, std::string& out, const std::string& path, const NumberTexts&) {
  if (!j.is_string()) fail(path, "a string", j);
  out = j.get<std::string>();
}

void read(const Json& j, std::int64_t& out, const std::string& path, const NumberTexts&) {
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

void read(const Json& j, bool& out, const std::string& path, const NumberTexts&) {
  if (!j.is_boolean()) fail(path, "a boolean", j);
  out = j.get<bool>();
}

void read(const Json& j, StringOrInt& out, const std::string& path, const NumberTexts& numbers) {
  if (j.is_string()) {
    out.text = j.get<std::string>();
    return;
  }
  if (j.is_number()) {
    if (const auto it = numbers.find(path); it != numbers.end()) {
      out.text = it->second;
      return;
    }
  }
  out.text = j.dump();
}

template <typename T>
void read(const Json& j, T& out, const std::string& path, const NumberTexts& numbers)
  requires requires { sizeof(Schema<T>); };
template <typename T>
void read(const Json& j, std::vector<T>& out, const std::string& path, const NumberTexts& numbers);
template <typename T>
void read(const Json& j, std::optional<T>& out, const std::string& path, const NumberTexts& numbers);

class Decoder {
 public:
  Decoder(const Json& object, const std::string& path, const NumberTexts& numbers)
      : object_(object), path_(path), numbers_(numbers) {}

  template <typename T>
  void operator()(std::string_view key, T& out, Null null = Null::Zero) {
    const auto it = object_.find(key);
    if (it == object_.end()) return;
    if (it->is_null()) {
      if constexpr (std::is_same_v<T, StringOrInt>) {
        out.text = null == Null::NoPointID ? "" : "null";
      } else {
        out = T{};
      }
      return;
    }
    read(*it, out, member(path_, key), numbers_);
  }

 private:
  const Json& object_;
  const std::string& path_;
  const NumberTexts& numbers_;
};

template <typename T>
void read(const Json& j, T& out, const std::string& path, const NumberTexts& numbers)
  requires requires { sizeof(Schema<T>); }
{
  if (!j.is_object()) fail(path, "an object", j);
  Decoder d(j, path, numbers);
  Schema<T>::Visit(d, out);
}

template <typename T>
void read(const Json& j, std::vector<T>& out, const std::string& path, const NumberTexts& numbers) {
  if (!j.is_array()) fail(path, "an array", j);
  out.clear();
  out.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    T item{};
    // A null element is the zero value, as a null member is.
    if (!j[i].is_null()) read(j[i], item, element(path, i), numbers);
    out.push_back(std::move(item));
  }
}

template <typename T>
void read(const Json& j, std::optional<T>& out, const std::string& path, const NumberTexts& numbers) {
  if (j.is_null()) {
    out.reset();
    return;
  }
  T value{};
  read(j, value, path, numbers);
  out = std::move(value);
}

// The number texts of a body one after the other, as written. The body has been
// parsed whole, so outside strings a token that starts with '-' or a digit is a
// number.
class NumberTokens {
 public:
  explicit NumberTokens(std::string_view text) : text_(text) {}

  std::string_view Next() {
    while (at_ < text_.size()) {
      const char ch = text_[at_];
      if (ch == '"') {
        skipString();
      } else if (ch == '-' || (ch >= '0' && ch <= '9')) {
        const std::size_t start = at_;
        while (at_ < text_.size() && isNumberChar(text_[at_])) ++at_;
        return text_.substr(start, at_ - start);
      } else {
        ++at_;
      }
    }
    return {};
  }

 private:
  static bool isNumberChar(char ch) {
    return (ch >= '0' && ch <= '9') || ch == '-' || ch == '+' || ch == '.' || ch == 'e' || ch == 'E';
  }
  void skipString() {
    for (++at_; at_ < text_.size(); ++at_) {
      if (text_[at_] == '\\') {
        ++at_;
      } else if (text_[at_] == '"') {
        ++at_;
        return;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Follows the parser's events to name each value by the path the readers use,
// and keeps the text of every number whose value would not give it back: the
// parser keeps only the value, and 1e2, 1.50 or a point id too long for 64 bits
// would come out rewritten.
class NumberTextRecorder {
 public:
  NumberTextRecorder(std::string_view body, NumberTexts& out) : tokens_(body), out_(out) {}

  void On(Json::parse_event_t event, const Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        frames_.push_back({event == Json::parse_event_t::array_start, nextPath(), 0, {}});
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!frames_.empty() && parsed.is_string()) frames_.back().key = parsed.get<std::string>();
        break;
      case Json::parse_event_t::value: {
        std::string path = nextPath();
        if (parsed.is_number()) {
          const std::string_view text = tokens_.Next();
          if (text != parsed.dump()) out_.insert_or_assign(std::move(path), std::string(text));
        }
        break;
      }
    }
  }

 private:
  struct Frame {
    bool array = false;
    std::string path;
    std::size_t next = 0;  // the next element's index
    std::string key;       // the member whose value comes next
  };
  std::string nextPath() {
    if (frames_.empty()) return {};
    Frame& top = frames_.back();
    return top.array ? element(top.path, top.next++) : member(top.path, top.key);
  }

  NumberTokens tokens_;
  NumberTexts& out_;
  std::vector<Frame> frames_;
};

// Parses outside JSON with its nesting bounded, so that no reader or writer of the
// value recurses deeper than the project allows; `numbers` (may be null) receives
// the texts of the numbers that their values would not give back. Portal texts go
// into cache rows, whose columns cannot hold NUL: an escaped NUL is read as U+FFFD,
// and an answer that held any is reported once.
Json parseBounded(const std::string& body, NumberTexts* numbers = nullptr) {
  std::size_t nul_values = 0;
  const core::MendedJSON mended = core::MendSupplierJSONText(body, nul_values);
  if (nul_values > 0) {
    logging::WithField("values", nul_values).Warn("Portal answer held NUL characters, read as U+FFFD");
  }
  std::optional<NumberTextRecorder> recorder;
  if (numbers != nullptr) recorder.emplace(mended.Text(), *numbers);
  return Json::parse(mended.Text(), [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth > core::kMaxJSONDepth) throw DecodeError("nested too deeply");
    if (recorder) recorder->On(event, parsed);
    return true;
  });
}

template <typename T>
core::Result<T> decode(const std::string& body) {
  try {
    NumberTexts numbers;
    const Json j = parseBounded(body, &numbers);
    T out{};
    if (!j.is_null()) read(j, out, "", numbers);
    return out;
  } catch (const std::exception& e) {
    return core::Fail(core::Error(e.what()));
  }
}

}  // namespace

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

core::Result<std::vector<std::vector<BFFAddressHit>>> decodeAddressHits(const std::string& body) {
  return decode<std::vector<std::vector<BFFAddressHit>>>(body);
}

core::Result<BFFProductAccesses> decodeProductAccesses(const std::string& body) {
  return decode<BFFProductAccesses>(body);
}

core::Result<BFFPropertyResult> decodePropertyResult(const std::string& body) {
  try {
    NumberTexts numbers;
    const Json j = parseBounded(body, &numbers);
    BFFPropertyResult out;
    if (j.is_null()) return out;
    if (!j.is_object()) fail("", "an object", j);
    if (const auto it = j.find("matchingEstateBlocks"); it != j.end() && !it->is_null()) {
      if (!it->is_array()) fail("matchingEstateBlocks", "an array", *it);
      for (const auto& block : *it) out.MatchingEstateBlocks.push_back(block.dump());
    }
    if (const auto it = j.find("matchingAccesses"); it != j.end() && !it->is_null()) {
      read(*it, out.MatchingAccesses, "matchingAccesses", numbers);
    }
    return out;
  } catch (const std::exception& e) {
    return core::Fail(core::Error(e.what()));
  }
}

std::optional<BFFErrorBody> decodeErrorBody(const std::string& body) {
  try {
    const Json j = parseBounded(body);
    if (!j.is_object()) return std::nullopt;
    BFFErrorBody out;
    const NumberTexts none;
    if (const auto it = j.find("message"); it != j.end() && !it->is_null()) read(*it, out.Message, "message", none);
    if (const auto it = j.find("errors"); it != j.end() && !it->is_null()) read(*it, out.Errors, "errors", none);
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace korvane::telia
