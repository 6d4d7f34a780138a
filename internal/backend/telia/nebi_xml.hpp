#pragma once
// Reading the NEBI business documents Telia sends (Ability and order replies):
// the whole body is checked, parsed with xml_read's options, and its root named;
// elements are then found with xml_read's lookups and attributes here, all by
// local name, so that prefixes and namespaces do not matter.
//
// Only UTF-8 documents are read. A body in UTF-16 or UTF-32 (named in the error),
// whose declaration names another encoding, that is not valid UTF-8, that holds a
// character XML 1.0 forbids (raw or as a character reference), or that is not
// well-formed is refused. pugixml's defaults apply: no DTD, no entities beyond the
// five predefined ones.

#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "internal/core/error.hpp"

namespace korvane::telia {

// Parses `body` into `doc` and checks that its root element is named `root` (any
// prefix). The error text is the reader's alone ("EOF" for an empty body); callers
// put their own prefix in front.
[[nodiscard]] core::Status readNEBIDocument(std::string_view body, std::string_view root, pugi::xml_document& doc);

// The value of the first attribute with this local name, or empty.
std::string attrOf(pugi::xml_node node, std::string_view local);

}  // namespace korvane::telia
