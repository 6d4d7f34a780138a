// The JSON forms of the Telia answers: one key list per record, which the shared
// record codec walks both to write and to read, so a key cannot be written under
// one name and read under another.
#include "internal/backend/telia/response_json.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "internal/core/record_codec.hpp"
#include "internal/core/record_codec_read.hpp"

namespace korvane::telia {
namespace {

namespace codec = core::record_codec;
using codec::kAlways;
using codec::kOmit;

// Describes each Telia answer record once, as a Schema specialisation whose Visit hands key, field
// and emptiness mode to a visitor, and lets the shared codec run those lists in both directions.
// Policy connects the lists to the codec and treats parameter maps by hand. WriteJSON and ToJSON
// go through its Writer, FromJSON through its Reader. The order of the calls in a Visit is the
// order of the keys in the output, so moving a line changes the bytes written. This primary
// template has no body, so using a record that lacks a specialisation fails to compile.
template <typename T>
struct Schema;

// Order sides carry this record too, so a renamed key or a changed mode here alters the order form
// as well as the ability form.
template <>
struct Schema<AbilityAddress> {
  static constexpr std::string_view kName = "AbilityAddress";
  // Being a template on R as well as V lets the same body bind to a const record for writing and
  // to a mutable one for reading. The other Visit functions work the same way.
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

// Also shared with order sides. kAlways makes a contact that is not preferred show IsPreferred as
// false even there, where the order form's own false values are left out.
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

// Under kAlways an empty Parameters map still gets its key, with the null that Policy::Write
// emits. ProductElement lists its map with kOmit, so there the key disappears instead.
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
    // The one kOmit in the ability form. Leaving the key out loses nothing, since a missing key
    // reads back as the empty value that caused the omission.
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

// From here on the keys are snake_case strings that do not follow the member names, so renaming a
// member leaves the JSON alone. Renaming a key does not: the reader ignores the old key as unknown
// and leaves the field empty, so a stored order would lose that value without an error.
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

// With kOmit a charge of 0 leaves no "nrc" or "mrc" key and reads back as 0. A consumer of the
// JSON therefore cannot tell a zero charge from one that was never given.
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
    // The mode covers only the "address" key itself. Once the address is written, its own Schema
    // applies, so PascalCase keys such as "Street" appear, empty ones included, inside a
    // snake_case object.
    v("address", r.Address, kOmit);
    v("contacts", r.Contacts, kOmit);
    v("node", r.Node, kOmit);
    v("ntp", r.NTP, kOmit);
    v("product_elements", r.ProductElements, kOmit);
    v("parameters", r.Parameters, kOmit);
  }
};

// Each key here is optional, so a response in which only BuyerOrderID is set becomes an object
// with the single key "buyer_order_id". Consumers must not count on any key being there, "status"
// included.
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

// The compile-time settings that the codec's Writer and Reader take as their template argument.
// Keys tells them where a record's key list is found. A ParameterMap has no fixed keys and so
// cannot have a Schema; the Write, IsEmpty and Read functions below handle it instead.
struct Policy {
  using Json = nlohmann::json;
  template <typename T>
  using Keys = Schema<T>;

  static constexpr bool kKindErrorShowsNumber = true;
  static constexpr codec::Mending kMending = codec::Mending::All;
  static constexpr bool kRefuseNUL = true;
  // The records nest a fixed few levels; deeper input is refused before nlohmann's
  // recursive parser and destructor see it.
  static constexpr int kNestingPrescan = 64;
  static constexpr int kNestingBound = 0;
  static constexpr bool kStripParseErrorTag = false;
  static constexpr bool kKeepNumberTexts = false;
  static constexpr bool kCatchAll = false;

  using Writer = codec::Writer<Policy>;
  using Reader = codec::Reader<Policy>;

  // An empty map is an absent one: null, never {}. Keys go out in byte order.
  static void Write(Writer& w, const ParameterMap& map) {
    // Null reads back as the zero value, an empty map, so the round trip still holds. The early
    // return keeps an object from being written after the null.
    if (map.empty()) {
      w.Out().Null();
      return;
    }
    w.Out().BeginObject();
    // Nothing is sorted here: the byte order of the keys comes from the iteration order of
    // ParameterMap. A map type without that order would make equal records give different bytes.
    for (const auto& [name, text] : map) {
      w.Out().Field(name, text);
    }
    w.Out().EndObject();
  }
  // Lets a map field listed with kOmit be dropped together with its key when it has no entries.
  static bool IsEmpty(const ParameterMap& map) { return map.empty(); }

  // Collects the entries in a local map and moves it to out only when all of them are strings, so
  // a failed read leaves out as it was and a successful one replaces its contents instead of
  // merging. Null is not an object and would be refused here, so it has to be taken as the zero
  // value before this is called.
  static core::Status Read(const Reader& r, const Json& j, ParameterMap& out, std::string_view path) {
    if (!j.is_object()) {
      return core::Fail(r.KindError(path, "an object", j));
    }
    ParameterMap map;
    for (const auto& [name, text] : j.items()) {
      if (!text.is_string()) {
        // The entry's name is joined to the path, so the error points at the offending value and
        // not just at the map that holds it.
        return core::Fail(r.KindError(codec::JoinKey(path, name), "a string", text));
      }
      map[name] = text.get<std::string>();
    }
    out = std::move(map);
    return {};
  }
};

}  // namespace

// Writes into the caller's writer, so an answer can be placed inside a larger document.
void WriteJSON(core::JSONWriter& w, const TWFAbilityResponse& v) { Policy::Writer(w).Value(v); }
void WriteJSON(core::JSONWriter& w, const TWFOrderResponse& v) { Policy::Writer(w).Value(v); }

// Uses a writer of its own, so the string holds this one value as a complete JSON text.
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

// The definition has to stay in this source file because Schema and Policy live in its unnamed
// namespace. kName gives the decoder the record name to use in its errors.
template <typename T>
core::Result<T> FromJSON(std::string_view json) {
  return codec::Decode<T, Policy>(json, Schema<T>::kName);
}
// These two instantiations are what other source files link against. FromJSON for another type
// would compile against the header and then fail to link, until it has a Schema and a line here.
template core::Result<TWFAbilityResponse> FromJSON<TWFAbilityResponse>(std::string_view);
template core::Result<TWFOrderResponse> FromJSON<TWFOrderResponse>(std::string_view);

}  // namespace korvane::telia
