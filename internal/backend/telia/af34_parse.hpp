#pragma once
// Reading Telia's answer to an AF34 search into a TeliaAF34Result.
//
// Element names are matched without regard to namespace along Envelope / Body /
// Response / Ability / ProductLine / ProductUseCaseDetails / PucNFOutput. Error
// codes "000" (or none) are success; "052" (address unknown), "200" and "201" are
// soft errors that still give a result carrying the code; any other code is an
// error. List entries without their identifying values are dropped. The body is
// read with the checks of every NEBI reply (nebi_xml.hpp): only UTF-8 is read.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "internal/backend/parse_result.hpp"
#include "internal/backend/telia/af34_result.hpp"
#include "internal/core/error.hpp"

namespace korvane::telia {

// The full report: warnings for an empty answer and soft errors, errors for an
// unreadable answer and hard error codes (the data is then empty).
backend::ParseResult<TeliaAF34Result> parseAF34ResponseWithResult(std::string_view body);

// The data of the report, or its first error as BACKEND_ERROR; warnings dropped.
[[nodiscard]] core::Result<TeliaAF34Result> parseAF34Response(std::string_view body);

// "Fas 2) Byggfas" gives "Byggfas": what follows the first ") ", or the text
// unchanged when it has none.
std::string parsePhase(std::string_view text);

struct FiberStatusLevel {
  std::int64_t level = 0;
  bool has_fiber = false;
};
// A leading digit is the level; levels 1 to 3 have fibre. Anything else: (0, false).
FiberStatusLevel parseFiberStatus(std::string_view text);

// "1200-1500 m" gives (1200, 1500), "800 m" gives (800, 800); a trailing " m" is
// dropped, parts are split at "-" and trimmed, and a part that is not an integer
// counts 0. Empty gives (0, 0).
std::pair<std::int64_t, std::int64_t> parseLengthRange(std::string_view text);

}  // namespace korvane::telia
