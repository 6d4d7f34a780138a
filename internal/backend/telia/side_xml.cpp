// Shared pieces of the Ability and order readers.
#include "internal/backend/telia/side_xml.hpp"

#include "internal/backend/telia/xml_read.hpp"
#include "internal/core/text.hpp"

namespace korvane::telia {

// Turns repeated XML elements into records, visiting the children in turn and reading each field
// from a named child's text. Assignment through operator[] makes the later value win: Speed 10
// followed by Speed 20 leaves 20.
ParameterMap parameterMap(pugi::xml_node parent) {
  ParameterMap out;
  for (const auto param : childrenNamed(parent, "Parameter")) {
    out[childText(param, "Name")] = childText(param, "Value");
  }
  return out;
}

std::vector<AbilityContact> contactListOf(pugi::xml_node contact_list) {
  std::vector<AbilityContact> out;
  for (const auto contact : childrenNamed(contact_list, "Contact")) {
    // The initialisers must keep AbilityContact's declaration order or this will not compile. A
    // Preferred text of "TRUE" counts as preferred, "1" does not.
    out.push_back({
        .Role = childText(contact, "Role"),
        .FirstName = childText(contact, "FirstName"),
        .LastName = childText(contact, "LastName"),
        .Phone = childText(contact, "PhoneNumber"),
        .AltPhone = childText(contact, "AlternativePhoneNumber"),
        .Email = childText(contact, "Email"),
        .IsPreferred = core::ToLowerASCII(childText(contact, "Preferred")) == "true",
    });
  }
  return out;
}

}  // namespace korvane::telia
