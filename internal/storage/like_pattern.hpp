#pragma once
// Caller text inside LIKE and ILIKE patterns.
//
// Address lookups match a city or a street prefix with LIKE/ILIKE so that case is
// ignored, but the text comes from API clients: left as it is, "%" or "_" in it would
// act as wildcards and "Storg%" would match every street that starts with "Storg".
// Every statement that takes such text writes ESCAPE '\' after the pattern and passes
// the text through EscapeLikePattern first, so the text matches only itself.

#include <string>
#include <string_view>

namespace korvane::storage {

// The escape character named in every ESCAPE clause of this module.
inline constexpr char kLikeEscape = '\\';

// `text` with '%', '_' and the escape character each preceded by the escape
// character, so that as a LIKE pattern it matches exactly `text`.
std::string EscapeLikePattern(std::string_view text);

}  // namespace korvane::storage
