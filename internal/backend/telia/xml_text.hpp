#pragma once
// Caller text on its way into an outgoing NEBI document: the five-character escape
// every inserted value gets, and the check that refuses text no XML 1.0 document
// can carry (invalid UTF-8, and any character outside XML's Char rule: C0 controls
// other than tab, CR and LF, U+FFFE and U+FFFF) before anything is sent, since
// Telia could only answer such a document with a fault. The inbound reader holds
// documents to the same rule.

#include <string>
#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::telia {

// "&", "'", "<", ">" and '"' become "&amp;", "&#39;", "&lt;", "&gt;" and "&#34;";
// every other byte stays as it is.
std::string xmlEscape(std::string_view text);

// XML 1.0's Char rule: tab, LF, CR, U+0020-U+D7FF, U+E000-U+FFFD and
// U+10000-U+10FFFF.
bool isXMLChar(char32_t c);

// Nothing when `value` is valid UTF-8 whose every character is an XML Char;
// otherwise a BackendError {"telia", "VALIDATION_ERROR"} naming `field`.
[[nodiscard]] core::Status checkXMLText(std::string_view field, std::string_view value);

}  // namespace korvane::telia
