#pragma once
// Caller text on its way into an outgoing NEBI document: the five-character escape
// every inserted value gets, and the check that refuses text no XML 1.0 document
// can carry (invalid UTF-8, C0 controls other than tab, CR and LF) before anything
// is sent, since Telia could only answer such a document with a fault.

#include <string>
#include <string_view>

#include "internal/core/error.hpp"

namespace korvane::telia {

// "&", "'", "<", ">" and '"' become "&amp;", "&#39;", "&lt;", "&gt;" and "&#34;";
// every other byte stays as it is.
std::string xmlEscape(std::string_view text);

// Nothing when `value` is valid UTF-8 without forbidden control characters;
// otherwise a BackendError {"telia", "VALIDATION_ERROR"} naming `field`.
[[nodiscard]] core::Status checkXMLText(std::string_view field, std::string_view value);

}  // namespace korvane::telia
