#pragma once
// Module-internal: embedding raw JSON text into an encoded document. The text is
// checked against the JSON grammar and copied without insignificant white space,
// with <, >, & and U+2028/U+2029 escaped as the writer escapes them in strings, so
// an embedded value reads like the rest of the document and can never break it.

#include <string>
#include <string_view>

namespace korvane::models::detail {

// Appends the compact form of the single JSON value in `raw` to `out` and returns
// true; returns false and leaves `out` as it was when `raw` is not one valid JSON
// value (surrounding white space allowed) or nests deeper than 512 levels.
bool AppendCompactJSON(std::string& out, std::string_view raw);

}  // namespace korvane::models::detail
