// The JSON forms of the Telia answers, driven by one key list per record: the
// writer and the reader walk the same list, so a key cannot be written under one
// name and read under another.
#include "internal/backend/telia/response_json.hpp"

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/core/json_input.hpp"

namespace korvane::telia {
namespace {

enum class Rule { Always, OmitEmpty };
constexpr Rule kAlways = Rule::Always;
constexpr Rule kOmit = Rule::OmitEmpty;

template <typename T>
struct Schema;

// Schema<T>::Visit(v, record) calls v(key, member, rule) once per field, in the
// order the keys are written.

template <>
struct Schema<AbilityAddress> {
  static constexpr std::string_view kName = "AbilityAddress";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("Street", r.Street, kAlways);
    v("Number", r.Number, kAlways);
    v("Entrance", r.Entrance, kAlways);
    v("Staircase", r.Staircase, kAlways);
    v("Floor", r.Floor, kAlways);
    v("ApartmentNo", r.ApartmentNo, kAlways);
    v("PostalCode", r.PostalCode, kAlways);
    v("City", r.City, kAlways);
    v("XCoord", r.XCoord, kAlways);
    v("YCoord", r.YCoord, kAlways);
    v("PointID", r.PointID, kAlways);
  }
};

template <>
struct Schema<AbilityContact> {
  static constexpr std::string_view kName = "AbilityContact";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("Role", r.Role, kAlways);
    v("FirstName", r.FirstName, kAlways);
    v("LastName", r.LastName, kAlways);
    v("Phone", r.Phone, kAlways);
    v("AltPhone", r.AltPhone, kAlways);
    v("Email", r.Email, kAlways);
    v("IsPreferred", r.IsPreferred, kAlways);
  }
};

template <>
struct Schema<AbilityPriceOption> {
  static constexpr std::string_view kName = "AbilityPriceOption";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("Years", r.Years, kAlways);
    v("AgreementNumber", r.AgreementNumber, kAlways);
    v("NRC", r.NRC, kAlways);
    v("MRC", r.MRC, kAlways);
  }
};

template <>
struct Schema<TWFAcceptedProduct> {
  static constexpr std::string_view kName = "TWFAcceptedProduct";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("Name", r.Name, kAlways);
    v("DeliveryDays", r.DeliveryDays, kAlways);
    v("RequiresTechInvestigation", r.RequiresTechInvestigation, kAlways);
    v("PriceOptions", r.PriceOptions, kAlways);
  }
};

template <>
struct Schema<AbilityOrderItem> {
  static constexpr std::string_view kName = "AbilityOrderItem";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("Name", r.Name, kAlways);
    v("Action", r.Action, kAlways);
    v("NRC", r.NRC, kAlways);
    v("MRC", r.MRC, kAlways);
    v("Parameters", r.Parameters, kAlways);
  }
};

template <>
struct Schema<AcceptedNTP> {
  static constexpr std::string_view kName = "AcceptedNTP";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("NTPType", r.NTPType, kAlways);
    v("Name", r.Name, kAlways);
    v("FreeSingleFiber", r.FreeSingleFiber, kAlways);
    v("FreePair", r.FreePair, kAlways);
    v("Walkway", r.Walkway, kAlways);
    v("Address", r.Address, kAlways);
    v("PointID", r.PointID, kAlways);
  }
};

template <>
struct Schema<TWFAcceptedNode> {
  static constexpr std::string_view kName = "TWFAcceptedNode";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("Node", r.Node, kAlways);
    v("Suffix", r.Suffix, kAlways);
    v("SiteID", r.SiteID, kAlways);
    v("FQN", r.FQN, kAlways);
    v("Role", r.Role, kAlways);
    v("Belonging", r.Belonging, kAlways);
    v("PointID", r.PointID, kAlways);
    v("Address", r.Address, kAlways);
  }
};

template <>
struct Schema<AbilitySideDetails> {
  static constexpr std::string_view kName = "AbilitySideDetails";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("Side", r.Side, kAlways);
    v("ConnectionType", r.ConnectionType, kAlways);
    v("Address", r.Address, kAlways);
    v("Contacts", r.Contacts, kAlways);
    v("OrderItems", r.OrderItems, kAlways);
    v("Parameters", r.Parameters, kAlways);
    v("Node", r.Node, kAlways);
    v("Suffix", r.Suffix, kAlways);
    v("SiteID", r.SiteID, kAlways);
    v("FQN", r.FQN, kAlways);
    v("NTPType", r.NTPType, kAlways);
    v("NTPName", r.NTPName, kAlways);
    v("AcceptedNTPs", r.AcceptedNTPs, kAlways);
    v("AcceptedNodes", r.AcceptedNodes, kAlways);
  }
};

template <>
struct Schema<AbilitySupplierContact> {
  static constexpr std::string_view kName = "AbilitySupplierContact";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("Role", r.Role, kAlways);
    v("Name", r.Name, kAlways);
    v("Phone", r.Phone, kAlways);
    v("Email", r.Email, kAlways);
  }
};

template <>
struct Schema<TWFAbilityResponse> {
  static constexpr std::string_view kName = "TWFAbilityResponse";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("Reference", r.Reference, kOmit);
    v("IsPending", r.IsPending, kAlways);
    v("Status", r.Status, kAlways);
    v("IsAvailable", r.IsAvailable, kAlways);
    v("IssuedDate", r.IssuedDate, kAlways);
    v("SupplierQuoteID", r.SupplierQuoteID, kAlways);
    v("BuyerQuoteID", r.BuyerQuoteID, kAlways);
    v("InstanceID", r.InstanceID, kAlways);
    v("BuyerPartyID", r.BuyerPartyID, kAlways);
    v("BuyerPartyName", r.BuyerPartyName, kAlways);
    v("SupplierPartyID", r.SupplierPartyID, kAlways);
    v("SupplierPartyName", r.SupplierPartyName, kAlways);
    v("SupplierContact", r.SupplierContact, kAlways);
    v("BusinessAgreementRef", r.BusinessAgreementRef, kAlways);
    v("DeliveryDays", r.DeliveryDays, kAlways);
    v("Products", r.Products, kAlways);
    v("OrderItems", r.OrderItems, kAlways);
    v("TotalNRC", r.TotalNRC, kAlways);
    v("TotalMRC", r.TotalMRC, kAlways);
    v("ASideDetails", r.ASideDetails, kAlways);
    v("BSideDetails", r.BSideDetails, kAlways);
  }
};

template <>
struct Schema<OrderContact> {
  static constexpr std::string_view kName = "OrderContact";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("role", r.Role, kOmit);
    v("name", r.Name, kOmit);
    v("phone", r.Phone, kOmit);
    v("email", r.Email, kOmit);
  }
};

template <>
struct Schema<OrderFlowStep> {
  static constexpr std::string_view kName = "OrderFlowStep";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("number", r.Number, kOmit);
    v("description", r.Description, kOmit);
    v("status", r.Status, kOmit);
    v("step_bar_text", r.StepBarText, kOmit);
    v("step_circle_text", r.StepCircleText, kOmit);
  }
};

template <>
struct Schema<OrderFlowEvent> {
  static constexpr std::string_view kName = "OrderFlowEvent";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("type", r.Type, kOmit);
    v("subject", r.Subject, kOmit);
    v("event_date", r.EventDate, kOmit);
    v("event_note", r.EventNote, kOmit);
  }
};

template <>
struct Schema<OrderFlow> {
  static constexpr std::string_view kName = "OrderFlow";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("steps", r.Steps, kOmit);
    v("events", r.Events, kOmit);
  }
};

template <>
struct Schema<ProductElement> {
  static constexpr std::string_view kName = "ProductElement";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("name", r.Name, kOmit);
    v("action", r.Action, kOmit);
    v("create_date", r.CreateDate, kOmit);
    v("nrc", r.NRC, kOmit);
    v("mrc", r.MRC, kOmit);
    v("parameters", r.Parameters, kOmit);
  }
};

template <>
struct Schema<OrderNode> {
  static constexpr std::string_view kName = "OrderNode";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("node", r.Node, kOmit);
    v("suffix", r.Suffix, kOmit);
    v("site_id", r.SiteID, kOmit);
    v("fqn", r.FQN, kOmit);
  }
};

template <>
struct Schema<OrderNTP> {
  static constexpr std::string_view kName = "OrderNTP";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("ntp_type", r.NTPType, kOmit);
    v("name", r.Name, kOmit);
    v("walkway", r.Walkway, kOmit);
    v("point_id", r.PointID, kOmit);
    v("fiber_number", r.FiberNumber, kOmit);
  }
};

template <>
struct Schema<OrderSideDetails> {
  static constexpr std::string_view kName = "OrderSideDetails";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("side", r.Side, kOmit);
    v("status", r.Status, kOmit);
    v("address", r.Address, kOmit);
    v("contacts", r.Contacts, kOmit);
    v("node", r.Node, kOmit);
    v("ntp", r.NTP, kOmit);
    v("product_elements", r.ProductElements, kOmit);
    v("parameters", r.Parameters, kOmit);
  }
};

template <>
struct Schema<TWFOrderResponse> {
  static constexpr std::string_view kName = "TWFOrderResponse";
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("supplier_order_id", r.SupplierOrderID, kOmit);
    v("buyer_order_id", r.BuyerOrderID, kOmit);
    v("instance_id", r.InstanceID, kOmit);
    v("status", r.Status, kOmit);
    v("status_reason", r.StatusReason, kOmit);
    v("status_change_date", r.StatusChangeDate, kOmit);
    v("buyer_party_id", r.BuyerPartyID, kOmit);
    v("buyer_party_name", r.BuyerPartyName, kOmit);
    v("supplier_party_id", r.SupplierPartyID, kOmit);
    v("supplier_party_name", r.SupplierPartyName, kOmit);
    v("supplier_contacts", r.SupplierContacts, kOmit);
    v("business_agreement_ref", r.BusinessAgreementRef, kOmit);
    v("offer_ref", r.OfferRef, kOmit);
    v("expected_delivery_date", r.ExpectedDeliveryDate, kOmit);
    v("actual_delivery_date", r.ActualDeliveryDate, kOmit);
    v("order_flow", r.OrderFlow, kOmit);
    v("product_elements", r.ProductElements, kOmit);
    v("a_side_details", r.ASideDetails, kOmit);
    v("b_side_details", r.BSideDetails, kOmit);
    v("total_nrc", r.TotalNRC, kOmit);
    v("total_mrc", r.TotalMRC, kOmit);
  }
};

template <typename T>
concept Record = requires { Schema<T>::kName; };

// ---- writing ----

bool isEmpty(const std::string& v) { return v.empty(); }
bool isEmpty(std::int64_t v) { return v == 0; }
bool isEmpty(double v) { return v == 0; }
bool isEmpty(bool v) { return !v; }
bool isEmpty(const ParameterMap& v) { return v.empty(); }
template <typename T>
bool isEmpty(const std::optional<T>& v) {
  return !v.has_value();
}
template <typename T>
bool isEmpty(const std::vector<T>& v) {
  return v.empty();
}

class ResponseEncoder {
 public:
  explicit ResponseEncoder(core::JSONWriter& w) : w_(w) {}

  template <typename T>
  void operator()(std::string_view key, const T& member, Rule rule) {
    if (rule == Rule::OmitEmpty && isEmpty(member)) {
      return;
    }
    w_.Key(key);
    value(member);
  }

  template <Record T>
  void value(const T& record) {
    w_.BeginObject();
    Schema<T>::Visit(*this, record);
    w_.EndObject();
  }
  void value(const std::string& v) { w_.String(v); }
  void value(std::int64_t v) { w_.Int(v); }
  void value(double v) { w_.Double(v); }
  void value(bool v) { w_.Bool(v); }

  // An empty map or list is an absent one: null, never {} or [].
  void value(const ParameterMap& map) {
    if (map.empty()) {
      w_.Null();
      return;
    }
    w_.BeginObject();
    for (const auto& [name, text] : map) {
      w_.Field(name, text);
    }
    w_.EndObject();
  }
  template <typename T>
  void value(const std::vector<T>& list) {
    if (list.empty()) {
      w_.Null();
      return;
    }
    w_.BeginArray();
    for (const auto& item : list) {
      value(item);
    }
    w_.EndArray();
  }
  template <typename T>
  void value(const std::optional<T>& v) {
    if (!v) {
      w_.Null();
      return;
    }
    value(*v);
  }

 private:
  core::JSONWriter& w_;
};

// ---- reading ----

using Json = nlohmann::json;

std::string keyPath(std::string_view parent, std::string_view key) {
  if (parent.empty()) {
    return std::string(key);
  }
  return std::string(parent) + "." + std::string(key);
}

core::Error kindError(std::string_view path, std::string_view want, const Json& got) {
  const std::string where = path.empty() ? std::string() : std::string(path) + ": ";
  if (got.is_number()) {
    return core::Errorf("{}expected {}, got number {}", where, want, got.dump());
  }
  return core::Errorf("{}expected {}, got {}", where, want, got.type_name());
}

core::Status read(const Json& j, std::string& out, std::string_view path) {
  if (!j.is_string()) {
    return core::Fail(kindError(path, "a string", j));
  }
  out = j.get<std::string>();
  return {};
}
core::Status read(const Json& j, std::int64_t& out, std::string_view path) {
  if (j.is_number_unsigned()) {
    const auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return core::Fail(core::Errorf("{}: number {} out of range", path, v));
    }
    out = static_cast<std::int64_t>(v);
    return {};
  }
  if (j.is_number_integer()) {
    out = j.get<std::int64_t>();
    return {};
  }
  return core::Fail(kindError(path, "an integer", j));
}
core::Status read(const Json& j, double& out, std::string_view path) {
  if (!j.is_number()) {
    return core::Fail(kindError(path, "a number", j));
  }
  out = j.get<double>();
  return {};
}
core::Status read(const Json& j, bool& out, std::string_view path) {
  if (!j.is_boolean()) {
    return core::Fail(kindError(path, "a boolean", j));
  }
  out = j.get<bool>();
  return {};
}
core::Status read(const Json& j, ParameterMap& out, std::string_view path) {
  if (!j.is_object()) {
    return core::Fail(kindError(path, "an object", j));
  }
  ParameterMap map;
  for (const auto& [name, text] : j.items()) {
    if (!text.is_string()) {
      return core::Fail(kindError(keyPath(path, name), "a string", text));
    }
    map[name] = text.get<std::string>();
  }
  out = std::move(map);
  return {};
}
template <typename T>
core::Status read(const Json& j, std::optional<T>& out, std::string_view path);
template <typename T>
core::Status read(const Json& j, std::vector<T>& out, std::string_view path);
template <Record T>
core::Status read(const Json& j, T& out, std::string_view path);

// Reads each member that is present and not null; the first failure sticks.
class Decoder {
 public:
  Decoder(const Json& object, std::string_view path) : object_(object), path_(path) {}

  template <typename T>
  void operator()(std::string_view key, T& member, Rule) {
    if (!status_) {
      return;
    }
    const auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) {
      return;
    }
    status_ = read(*it, member, keyPath(path_, key));
  }

  core::Status Result() && { return std::move(status_); }

 private:
  const Json& object_;
  std::string_view path_;
  core::Status status_;
};

template <typename T>
core::Status read(const Json& j, std::optional<T>& out, std::string_view path) {
  T value{};
  if (auto st = read(j, value, path); !st) {
    return st;
  }
  out = std::move(value);
  return {};
}

template <typename T>
core::Status read(const Json& j, std::vector<T>& out, std::string_view path) {
  if (!j.is_array()) {
    return core::Fail(kindError(path, "an array", j));
  }
  std::vector<T> items;
  items.reserve(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    T item{};
    if (!j[i].is_null()) {
      if (auto st = read(j[i], item, std::string(path) + "[" + std::to_string(i) + "]"); !st) {
        return st;
      }
    }
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <Record T>
core::Status read(const Json& j, T& out, std::string_view path) {
  if (!j.is_object()) {
    return core::Fail(kindError(path, "an object", j));
  }
  T value{};
  Decoder d(j, path);
  Schema<T>::Visit(d, value);
  if (auto st = std::move(d).Result(); !st) {
    return st;
  }
  out = std::move(value);
  return {};
}

// The records nest a fixed few levels; deeper input is refused before nlohmann's
// recursive parser and destructor see it.
constexpr int kMaxDepth = 64;

bool nestsTooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) {
        return true;
      }
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

template <typename T>
core::Result<T> decode(std::string_view text) {
  const std::string_view name = Schema<T>::kName;
  // nlohmann's parser takes a NUL byte for the end of the input.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    return core::Fail(core::Errorf("parse {}: invalid JSON: NUL byte at offset {}", name, nul));
  }
  if (nestsTooDeep(text)) {
    return core::Fail(core::Errorf("parse {}: nested deeper than {} levels", name, kMaxDepth));
  }
  try {
    const auto mended = core::MendJSONText(text);
    const Json j = Json::parse(mended.Text().begin(), mended.Text().end());
    T value{};
    if (!j.is_null()) {
      if (auto st = read(j, value, ""); !st) {
        return core::Fail(core::Wrapf(st.error(), "parse {}", name));
      }
    }
    return value;
  } catch (const nlohmann::json::exception& e) {
    return core::Fail(core::Errorf("parse {}: invalid JSON: {}", name, e.what()));
  }
}

}  // namespace

void WriteJSON(core::JSONWriter& w, const TWFAbilityResponse& v) { ResponseEncoder(w).value(v); }
void WriteJSON(core::JSONWriter& w, const TWFOrderResponse& v) { ResponseEncoder(w).value(v); }

std::string ToJSON(const TWFAbilityResponse& v) {
  core::JSONWriter w;
  WriteJSON(w, v);
  return w.Take();
}
std::string ToJSON(const TWFOrderResponse& v) {
  core::JSONWriter w;
  WriteJSON(w, v);
  return w.Take();
}

template <typename T>
core::Result<T> FromJSON(std::string_view json) {
  return decode<T>(json);
}
template core::Result<TWFAbilityResponse> FromJSON<TWFAbilityResponse>(std::string_view);
template core::Result<TWFOrderResponse> FromJSON<TWFOrderResponse>(std::string_view);

}  // namespace korvane::telia
