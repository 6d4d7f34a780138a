/*
 * Parses a body into a pugixml tree and reads values out of it by walking direct children and
 * comparing local names. Lookups return an empty node on a miss and accept one as input, so calls
 * can be chained and checked once at the end. Nodes point into the document, which must outlive
 * them.
 */
#include "internal/backend/telia/xml_read.hpp"

#include <fmt/format.h>

namespace korvane::telia {

std::string_view localName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string namespaceOf(const pugi::xml_node& node) {
  const std::string_view name = node.name();
  const auto colon = name.find(':');
  // "S:Body" looks for the attribute "xmlns:S", while an unprefixed "Body" looks for "xmlns".
  const std::string attr =
      colon == std::string_view::npos ? std::string("xmlns") : "xmlns:" + std::string(name.substr(0, colon));
  // Walks from the element outwards, so the nearest declaration wins. One with an empty value also
  // ends the walk, which is how xmlns="" cancels an outer default namespace.
  for (pugi::xml_node n = node; n && n.type() == pugi::node_element; n = n.parent()) {
    if (auto a = n.attribute(attr.c_str())) {
      return a.value();
    }
  }
  return {};
}

pugi::xml_node childNamed(const pugi::xml_node& node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c) == local) {
      return c;
    }
  }
  return {};
}

std::vector<pugi::xml_node> childrenNamed(const pugi::xml_node& node, std::string_view local) {
  std::vector<pugi::xml_node> out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && localName(c) == local) {
      out.push_back(c);
    }
  }
  return out;
}

// The pieces are joined in document order with nothing between them: "12", a nested element and
// then CDATA "3" give "123". Blanks are kept.
std::string ownText(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      out += c.value();
    }
  }
  return out;
}

std::string childText(const pugi::xml_node& node, std::string_view local) { return ownText(childNamed(node, local)); }

core::Status parseXML(pugi::xml_document& doc, std::string_view body) {
  // parse_ws_pcdata keeps text that is only blanks, which is a value like any other.
  const auto result =
      doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!result) {
    return core::Fail(core::Errorf("XML syntax error at offset {}: {}", result.offset, result.description()));
  }
  if (!rootElement(doc)) {
    return core::Fail(core::Error("XML document has no root element"));
  }
  return {};
}

// Skips top-level nodes that are not elements, such as a declaration or comment.
pugi::xml_node rootElement(const pugi::xml_document& doc) {
  for (pugi::xml_node c = doc.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) {
      return c;
    }
  }
  return {};
}

}  // namespace korvane::telia
