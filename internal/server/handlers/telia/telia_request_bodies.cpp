#include "internal/server/handlers/telia/telia_request_bodies.hpp"

#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/core/json_input.hpp"

namespace korvane::handlers {
namespace {

using nlohmann::json;

// The one list of members per body: the reader walks it, so a member is read
// under exactly one key.
template <typename T>
struct Body;

template <>
struct Body<abilityContactBody> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("role", r.Role);
    v("first_name", r.FirstName);
    v("last_name", r.LastName);
    v("phone", r.Phone);
    v("alt_phone", r.AltPhone);
    v("email", r.Email);
    v("is_preferred", r.IsPreferred);
  }
};

template <>
struct Body<abilityAddressBody> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("street", r.Street);
    v("number", r.Number);
    v("entrance", r.Entrance);
    v("city", r.City);
    v("postal_code", r.PostalCode);
    v("point_id", r.PointID);
  }
};

template <>
struct Body<abilityRequestBody> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("address", r.Address);
    v("business_agreement", r.BusinessAgreement);
    v("customer_ref", r.CustomerRef);
    v("product_name", r.ProductName);
    v("selected_offer", r.SelectedOffer);
    v("service_package", r.ServicePackage);
    v("bside_node", r.BSideNode);
    v("contacts", r.Contacts);
    v("tech_investigation_email", r.TechInvestigationEmail);
  }
};

template <>
struct Body<orderRequestBody> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("quote_id", r.QuoteID);
    v("business_agreement", r.BusinessAgreement);
    v("buyer_order_id", r.BuyerOrderID);
    v("requested_delivery_date", r.RequestedDeliveryDate);
    v("a_side_contacts", r.ASideContacts);
    v("a_side_install_notes", r.ASideInstallNotes);
    v("a_side_end_customer", r.ASideEndCustomer);
    v("b_side_trunk_id", r.BSideTrunkID);
    v("b_side_fiber", r.BSideFiber);
    v("b_side_contacts", r.BSideContacts);
    v("b_side_install_notes", r.BSideInstallNotes);
    v("invoice_group", r.InvoiceGroup);
    v("customer_reference", r.CustomerReference);
  }
};

template <>
struct Body<cancelRequestBody> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("buyer_order_id", r.BuyerOrderID);
    v("reason", r.Reason);
  }
};

template <>
struct Body<telia::EnqueueItem> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("street", r.Street);
    v("street_number", r.StreetNumber);
    v("entrance", r.Entrance);
    v("city", r.City);
    v("kommun", r.Kommun);
    v("fastighet_ref", r.FastighetRef);
    v("priority_tier", r.PriorityTier);
  }
};

template <>
struct Body<enqueueRequest> {
  template <typename V, typename R>
  static void Visit(V& v, R& r) {
    v("addresses", r.Addresses);
    v("skip_if_newer_than", r.SkipIfNewerThan);
  }
};

core::Error wrongType(std::string_view path, std::string_view want, const json& got) {
  return core::Error(fmt::format("cannot read {} {} into {}", got.type_name(), path, want));
}

template <typename T>
core::Status readValue(const json& j, const std::string& path, T& out);

// Reads the members of one object; stops at the first failure.
class MemberReader {
 public:
  MemberReader(const json& obj, std::string path) : obj_(obj), path_(std::move(path)) {}

  template <typename T>
  void operator()(std::string_view key, T& out) {
    if (err_) {
      return;
    }
    const auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) {
      return;
    }
    const std::string at = path_.empty() ? std::string(key) : path_ + "." + std::string(key);
    if (auto st = readValue(*it, at, out); !st) {
      err_ = st.error();
    }
  }

  core::Status Done() { return err_ ? core::Fail(*err_) : core::Status{}; }

 private:
  const json& obj_;
  std::string path_;
  std::optional<core::Error> err_;
};

template <typename T>
core::Status readValue(const json& j, const std::string& path, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return core::Fail(wrongType(path, "string", j));
    out = j.get<std::string>();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return core::Fail(wrongType(path, "boolean", j));
    out = j.get<bool>();
    return {};
  } else if constexpr (std::is_same_v<T, int>) {
    // A whole number in int's range; 1.5, 1e3 and 2^31 are refused.
    if (!j.is_number_integer()) return core::Fail(wrongType(path, "integer", j));
    if (j.is_number_unsigned() ? j.get<std::uint64_t>() > static_cast<std::uint64_t>(INT_MAX)
                               : (j.get<std::int64_t>() < INT_MIN || j.get<std::int64_t>() > INT_MAX)) {
      return core::Fail(core::Error(fmt::format("number {} overflows {} (integer)", j.dump(), path)));
    }
    out = static_cast<int>(j.get<std::int64_t>());
    return {};
  } else if constexpr (requires { typename T::value_type; }) {
    if (!j.is_array()) return core::Fail(wrongType(path, "array", j));
    out.clear();
    out.resize(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (j[i].is_null()) continue;
      if (auto st = readValue(j[i], fmt::format("{}[{}]", path, i), out[i]); !st) return st;
    }
    return {};
  } else {
    if (!j.is_object()) return core::Fail(wrongType(path.empty() ? "body" : path, "object", j));
    MemberReader reader(j, path);
    Body<T>::Visit(reader, out);
    return reader.Done();
  }
}

template <typename T>
core::Result<T> decodeBody(std::string_view body) {
  json doc;
  try {
    doc = json::parse(core::MendJSONText(body).Text());
  } catch (const json::exception& e) {
    return core::Fail(core::Error(e.what()));
  }
  T out;
  if (doc.is_null()) {
    return out;
  }
  if (auto st = readValue(doc, "", out); !st) {
    return core::Fail(st.error());
  }
  return out;
}

std::vector<telia::AbilityContact> toContacts(const std::vector<abilityContactBody>& in) {
  std::vector<telia::AbilityContact> out;
  out.reserve(in.size());
  for (const auto& c : in) {
    out.push_back({c.Role, c.FirstName, c.LastName, c.Phone, c.AltPhone, c.Email, c.IsPreferred});
  }
  return out;
}

std::string orDefault(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

bool allDigitsAt(std::string_view s, std::size_t from, std::size_t n) {
  for (std::size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

int number(std::string_view s, std::size_t from, std::size_t n) {
  int v = 0;
  for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

}  // namespace

core::Result<abilityRequestBody> DecodeAbilityRequestBody(std::string_view body) {
  return decodeBody<abilityRequestBody>(body);
}
core::Result<orderRequestBody> DecodeOrderRequestBody(std::string_view body) {
  return decodeBody<orderRequestBody>(body);
}
core::Result<cancelRequestBody> DecodeCancelRequestBody(std::string_view body) {
  return decodeBody<cancelRequestBody>(body);
}
core::Result<enqueueRequest> DecodeEnqueueRequest(std::string_view body) {
  return decodeBody<enqueueRequest>(body);
}

telia::TWFAbilityRequest ToAbilityRequest(const abilityRequestBody& body, const TeliaIdentity& id) {
  telia::TWFAbilityRequest req;
  req.BuyerPartyID = id.BuyerPartyID;
  req.BuyerPartyName = id.BuyerName;
  req.ContactID = id.ContactID;
  req.BusinessAgreementRef = body.BusinessAgreement;
  req.CustomerRef = body.CustomerRef;
  req.ProductName = orDefault(body.ProductName, kDefaultProductName);
  req.SelectedOffer = orDefault(body.SelectedOffer, kDefaultSelectedOffer);
  req.ServicePackage = orDefault(body.ServicePackage, kDefaultServicePackage);
  req.TechInvestigationEmail = body.TechInvestigationEmail;
  req.ASideAddress.Street = body.Address.Street;
  req.ASideAddress.Number = body.Address.Number;
  req.ASideAddress.Entrance = body.Address.Entrance;
  req.ASideAddress.City = body.Address.City;
  req.ASideAddress.PostalCode = body.Address.PostalCode;
  req.ASideAddress.PointID = body.Address.PointID;
  req.BSideNode = body.BSideNode;
  req.ASideContacts = toContacts(body.Contacts);
  return req;
}

core::Result<telia::ZonedInstant> ParseDeliveryDate(std::string_view text) {
  const auto refuse = [&text] { return core::Fail(core::Error(fmt::format("not a YYYY-MM-DD date: {}", text))); };
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !allDigitsAt(text, 0, 4) || !allDigitsAt(text, 5, 2) ||
      !allDigitsAt(text, 8, 2)) {
    return refuse();
  }
  const std::chrono::year_month_day ymd{std::chrono::year(number(text, 0, 4)),
                                        std::chrono::month(static_cast<unsigned>(number(text, 5, 2))),
                                        std::chrono::day(static_cast<unsigned>(number(text, 8, 2)))};
  if (!ymd.ok()) {
    return refuse();
  }
  // Nanosecond time points reach only from 1678 to 2262.
  if (ymd.year() < std::chrono::year(1678) || ymd.year() > std::chrono::year(2261)) {
    return refuse();
  }
  return telia::ZonedInstant{std::chrono::sys_days(ymd), nullptr};
}

telia::TWFOrderRequest ToOrderRequest(const orderRequestBody& body, const TeliaIdentity& id,
                                      telia::ZonedInstant delivery) {
  telia::TWFOrderRequest req;
  req.QuoteID = body.QuoteID;
  req.BuyerPartyID = id.BuyerPartyID;
  req.BuyerPartyName = id.BuyerName;
  req.ContactID = id.ContactID;
  req.BusinessAgreementRef = body.BusinessAgreement;
  req.BuyerOrderID = body.BuyerOrderID;
  req.RequestedDeliveryDate = delivery;
  req.ASideInstallNotes = body.ASideInstallNotes;
  req.ASideEndCustomer = body.ASideEndCustomer;
  req.ASideContacts = toContacts(body.ASideContacts);
  req.BSideTrunkID = body.BSideTrunkID;
  req.BSideFiber = body.BSideFiber;
  req.BSideContacts = toContacts(body.BSideContacts);
  req.BSideInstallNotes = body.BSideInstallNotes;
  req.InvoiceGroup = body.InvoiceGroup;
  req.CustomerReference = body.CustomerReference;
  return req;
}

}  // namespace korvane::handlers
