#pragma once
// Writing the business documents of Ability requests and orders as text: small
// appenders that escape every value and attribute they are given (fixed texts come
// out unchanged), and the pieces both document families share: the contact and
// the side install info.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "internal/backend/telia/ability_records.hpp"

namespace korvane::telia {

// The client's buyer identity: what a document carries when the caller leaves
// the buyer party empty.
struct BuyerDefaults {
  std::string AccountID;
  std::string BuyerName;
  std::string ContactID;
};

struct XMLAttr {
  std::string_view name;
  std::string_view value;  // escaped on writing
};

// <name a="v" ...>
void appendOpen(std::string& out, std::string_view name, std::initializer_list<XMLAttr> attrs = {});
// </name>
void appendClose(std::string& out, std::string_view name);
// <name a="v" ...>escaped value</name>; an empty value gives an empty element.
void appendElement(std::string& out, std::string_view name, std::string_view value,
                   std::initializer_list<XMLAttr> attrs = {});
// appendElement only when `value` is non-empty.
void appendElementIfSet(std::string& out, std::string_view name, std::string_view value);

// <Parameter><Name>name</Name><Value>value</Value></Parameter>
void appendParameter(std::string& out, std::string_view name, std::string_view value);

// <Contact>: Role, Preferred ("true"/"false"), FirstName and LastName always;
// PhoneNumber, AlternativePhoneNumber and Email only when non-empty.
void appendContact(std::string& out, const AbilityContact& contact);

// <SideInstallInfo>: InstallationDescription and EndCustomer when non-empty, then
// a ContactList when there are contacts.
void appendSideInstallInfo(std::string& out, std::string_view notes, std::string_view end_customer,
                           const std::vector<AbilityContact>& contacts);

// `value`, or `fallback` when `value` is empty.
std::string_view orDefault(std::string_view value, std::string_view fallback);

}  // namespace korvane::telia
