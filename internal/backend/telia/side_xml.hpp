#pragma once
// Pieces that the Ability and the order documents write alike: parameter lists and
// the contact list of a side's install info.

#include <vector>

#include <pugixml.hpp>

#include "internal/backend/telia/ability_records.hpp"

namespace korvane::telia {

// Name to value of the `Parameter` children; a later equal name wins.
ParameterMap parameterMap(pugi::xml_node parent);

// One AbilityContact per `Contact` of a `ContactList`; preferred exactly when
// `Preferred` is "true" in any letter case.
std::vector<AbilityContact> contactListOf(pugi::xml_node contact_list);

}  // namespace korvane::telia
