// Text appenders for the outgoing business documents.
#include "internal/backend/telia/document_text.hpp"

#include "internal/backend/telia/xml_text.hpp"

namespace korvane::telia {

// Only attribute values pass through xmlEscape; the element name and attribute names are written
// raw, so they must already be valid XML names. Text is added to the end of `out`, and the caller
// owes a matching appendClose.
void appendOpen(std::string& out, std::string_view name, std::initializer_list<XMLAttr> attrs) {
  out += '<';
  out += name;
  for (const auto& attr : attrs) {
    out += ' ';
    out += attr.name;
    out += "=\"";
    out += xmlEscape(attr.value);
    out += '"';
  }
  out += '>';
}

void appendClose(std::string& out, std::string_view name) {
  out += "</";
  out += name;
  out += '>';
}

void appendElement(std::string& out, std::string_view name, std::string_view value,
                   std::initializer_list<XMLAttr> attrs) {
  appendOpen(out, name, attrs);
  out += xmlEscape(value);
  appendClose(out, name);
}

// An empty value leaves no trace of the element, where appendElement would write an empty pair of
// tags.
void appendElementIfSet(std::string& out, std::string_view name, std::string_view value) {
  if (!value.empty()) {
    appendElement(out, name, value);
  }
}

void appendParameter(std::string& out, std::string_view name, std::string_view value) {
  appendOpen(out, "Parameter");
  appendElement(out, "Name", name);
  appendElement(out, "Value", value);
  appendClose(out, "Parameter");
}

void appendContact(std::string& out, const AbilityContact& contact) {
  appendOpen(out, "Contact");
  appendElement(out, "Role", contact.Role);
  appendElement(out, "Preferred", contact.IsPreferred ? "true" : "false");
  appendElement(out, "FirstName", contact.FirstName);
  appendElement(out, "LastName", contact.LastName);
  appendElementIfSet(out, "PhoneNumber", contact.Phone);
  appendElementIfSet(out, "AlternativePhoneNumber", contact.AltPhone);
  appendElementIfSet(out, "Email", contact.Email);
  appendClose(out, "Contact");
}

// The outer element is written even when there is nothing to put in it: empty notes, customer and
// contacts give "<SideInstallInfo></SideInstallInfo>". The ContactList wrapper, by contrast, is
// left out when there are no contacts.
void appendSideInstallInfo(std::string& out, std::string_view notes, std::string_view end_customer,
                           const std::vector<AbilityContact>& contacts) {
  appendOpen(out, "SideInstallInfo");
  appendElementIfSet(out, "InstallationDescription", notes);
  appendElementIfSet(out, "EndCustomer", end_customer);
  if (!contacts.empty()) {
    appendOpen(out, "ContactList");
    for (const auto& contact : contacts) {
      appendContact(out, contact);
    }
    appendClose(out, "ContactList");
  }
  appendClose(out, "SideInstallInfo");
}

// The result is a view of one of the two arguments, not a copy, so the chosen text must outlive
// every use of it. Passing a temporary string is fine only within the same full expression.
std::string_view orDefault(std::string_view value, std::string_view fallback) {
  return value.empty() ? fallback : value;
}

}  // namespace korvane::telia
