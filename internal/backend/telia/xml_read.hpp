#pragma once
// Reading NEBI replies with pugixml: element names are matched by their local part,
// whatever namespace prefix they carry, and text is the element's own character
// data (text and CDATA directly inside it, nested elements skipped).
//
// parseXML uses pugixml's default options: a DOCTYPE is skipped, never read, and
// only the five predefined entities and character references are expanded, so a
// reply cannot pull in outside content or grow by entity expansion.

#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "internal/core/error.hpp"

namespace korvane::telia {

// The part of an element name after its prefix: "Envelope" of "SOAP-ENV:Envelope".
std::string_view localName(const pugi::xml_node& node);
// The namespace URI the element's prefix (or the default namespace) is bound to
// in scope; empty when unbound.
std::string namespaceOf(const pugi::xml_node& node);
// The first child element with this local name; an empty node when none.
pugi::xml_node childNamed(const pugi::xml_node& node, std::string_view local);
// Every child element with this local name, in document order.
std::vector<pugi::xml_node> childrenNamed(const pugi::xml_node& node, std::string_view local);
// The element's own character data; empty for an empty node.
std::string ownText(const pugi::xml_node& node);
// ownText of the first child with this local name.
std::string childText(const pugi::xml_node& node, std::string_view local);

// Parses `body` into `doc`; the error carries pugixml's description and offset.
[[nodiscard]] core::Status parseXML(pugi::xml_document& doc, std::string_view body);
// The document's root element; an empty node when there is none.
pugi::xml_node rootElement(const pugi::xml_document& doc);

}  // namespace korvane::telia
