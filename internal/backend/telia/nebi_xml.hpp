#pragma once
// Reading NEBI documents that Telia sends: the whole body is checked and parsed
// once, and elements and attributes are then found by local name, so that
// prefixes and namespaces do not matter.
//
// Only UTF-8 documents are read. A body that is not valid UTF-8, that holds a
// character XML 1.0 forbids (raw or as a character reference), whose declaration
// names another encoding, or that is not well-formed is refused. pugixml's
// defaults apply: no DTD, no entities beyond the five predefined ones.

#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "internal/core/error.hpp"

namespace korvane::telia {

// Parses `body` into `doc` and checks that its root element is named `root` (any
// prefix). The error text is the reader's alone ("EOF" for an empty body); callers
// put their own prefix in front.
[[nodiscard]] core::Status readNEBIDocument(std::string_view body, std::string_view root, pugi::xml_document& doc);

// The first child element with this local name, or an empty node.
pugi::xml_node childNamed(pugi::xml_node parent, std::string_view local);
// Every child element with this local name, in document order.
std::vector<pugi::xml_node> childrenNamed(pugi::xml_node parent, std::string_view local);
// The element's own character data (text and CDATA directly inside it, not that of
// nested elements); empty for an empty node.
std::string textOf(pugi::xml_node node);
// The text of the first child element with this local name.
std::string childText(pugi::xml_node parent, std::string_view local);
// The value of the first attribute with this local name, or empty.
std::string attrOf(pugi::xml_node node, std::string_view local);

}  // namespace korvane::telia
