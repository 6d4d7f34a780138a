// Reading NEBI documents: the character checks pugixml does not make, then the
// parse, then lookups by local name.
#include "internal/backend/telia/nebi_xml.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "internal/backend/telia/xml_read.hpp"
#include "internal/backend/telia/xml_text.hpp"
#include "internal/core/text.hpp"
#include "internal/core/utf8.hpp"

namespace korvane::telia {
namespace {

std::string_view localPart(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The encoding named by the XML declaration, empty when there is none. The
// declaration, when there is one, opens the document.
std::string declaredEncoding(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) {
    body.remove_prefix(3);
  }
  if (!body.starts_with("<?xml")) {
    return {};
  }
  const auto end = body.find("?>");
  const std::string_view decl = body.substr(0, end);
  const auto key = decl.find("encoding");
  if (key == std::string_view::npos) {
    return {};
  }
  auto rest = core::TrimSpace(decl.substr(key + 8));
  if (rest.empty() || rest.front() != '=') {
    return {};
  }
  rest = core::TrimSpace(rest.substr(1));
  if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) {
    return {};
  }
  const char quote = rest.front();
  rest.remove_prefix(1);
  return std::string(rest.substr(0, rest.find(quote)));
}

// The code point a character reference "&#...;" at `pos` names, or nullopt when
// there is none at `pos` (pugixml then reports or keeps the text as it is).
std::optional<std::uint32_t> charRef(std::string_view body, std::size_t pos) {
  if (body.substr(pos, 2) != "&#") {
    return std::nullopt;
  }
  std::size_t i = pos + 2;
  const bool hex = i < body.size() && body[i] == 'x';
  if (hex) {
    ++i;
  }
  std::uint32_t value = 0;
  std::size_t digits = 0;
  for (; i < body.size() && body[i] != ';'; ++i, ++digits) {
    const char c = body[i];
    int d = -1;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    }
    if (d < 0) {
      return std::nullopt;
    }
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    if (value > 0x10FFFF) {
      value = 0x110000;  // out of range whatever follows
    }
  }
  if (digits == 0 || i >= body.size()) {
    return std::nullopt;
  }
  return value;
}

// The wide encoding a body's first bytes show (the byte patterns XML's own
// encoding detection goes by), or empty. A UTF-16 or UTF-32 document is full of NUL
// bytes and would otherwise be refused for its first one.
std::string_view wideEncoding(std::string_view body) {
  const auto starts = [&](std::string_view bytes) { return body.starts_with(bytes); };
  using namespace std::string_view_literals;
  if (starts("\x00\x00\xFE\xFF"sv) || starts("\x00\x00\x00<"sv)) {
    return "UTF-32BE";
  }
  if (starts("\xFF\xFE\x00\x00"sv) || starts("<\x00\x00\x00"sv)) {
    return "UTF-32LE";
  }
  if (starts("\xFE\xFF"sv) || starts("\x00<"sv)) {
    return "UTF-16BE";
  }
  if (starts("\xFF\xFE"sv) || starts("<\x00"sv)) {
    return "UTF-16LE";
  }
  return {};
}

// Every character of the body, and every character a reference names, must be one
// XML 1.0 allows. pugixml checks neither, and would cut a value at a NUL.
core::Status checkCharacters(std::string_view body) {
  std::size_t pos = 0;
  while (pos < body.size()) {
    const auto rune = core::DecodeRune(body.substr(pos));
    if (!rune.valid) {
      return core::Fail(core::Errorf("invalid UTF-8 at offset {}; only UTF-8 is read", pos));
    }
    if (!isXMLChar(rune.rune)) {
      return core::Fail(
          core::Errorf("illegal character code U+{:04X} at offset {}", static_cast<std::uint32_t>(rune.rune), pos));
    }
    if (rune.rune == '&') {
      if (const auto ref = charRef(body, pos); ref && !isXMLChar(*ref)) {
        return core::Fail(core::Errorf("illegal character code U+{:04X} at offset {}", *ref, pos));
      }
    }
    pos += rune.size;
  }
  return {};
}

}  // namespace

core::Status readNEBIDocument(std::string_view body, std::string_view root, pugi::xml_document& doc) {
  if (core::TrimSpace(body).empty()) {
    return core::Fail(core::Error("EOF"));
  }
  // The encoding is named before any byte is judged: a document in another
  // encoding is refused for what it is, not for its first byte that UTF-8 lacks.
  if (const std::string_view wide = wideEncoding(body); !wide.empty()) {
    return core::Fail(core::Errorf("encoding {} found; only UTF-8 is read", core::Quote(wide)));
  }
  if (const std::string encoding = declaredEncoding(body);
      !encoding.empty() && core::ToLowerASCII(encoding) != "utf-8") {
    return core::Fail(core::Errorf("encoding {} declared; only UTF-8 is read", core::Quote(encoding)));
  }
  if (auto st = checkCharacters(body); !st) {
    return st;
  }
  if (auto st = parseXML(doc, body); !st) {
    return st;
  }
  const std::string_view name = localName(rootElement(doc));
  if (name != root) {
    return core::Fail(core::Errorf("expected element type <{}> but have <{}>", root, name));
  }
  return {};
}

std::string attrOf(pugi::xml_node node, std::string_view local) {
  for (const auto attr : node.attributes()) {
    const std::string_view name = attr.name();
    // Namespace declarations are not attributes of the document's data.
    if (name == "xmlns" || name.starts_with("xmlns:")) {
      continue;
    }
    if (localPart(name) == local) {
      return attr.value();
    }
  }
  return {};
}

}  // namespace korvane::telia
