#pragma once
// JSON text from outside on its way into a strict parser. nlohmann refuses two
// kinds of odd text that peers and browsers do write: bytes that are not UTF-8,
// and a \u escape of a lone surrogate (JavaScript writes "\ud800" for an emoji cut
// in half). Either would fail a whole answer or request over one character, so
// every reader of outside JSON reads both as U+FFFD instead:
//   - each byte that does not start a valid UTF-8 sequence becomes U+FFFD;
//   - an escape of a high surrogate not directly followed by an escape of a low
//     one, and an escape of a low surrogate on its own, become "\ufffd".
// A surrogate pair written as two escapes stays as it is.
//
// An escape is always six bytes, and so is "\ufffd": mending escapes never moves
// the rest of the text, so a parser's byte offsets still point into the input.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace korvane::core {

// The escape that starts `text` (which starts with a backslash): how many bytes
// it takes, and whether it is a lone surrogate to be read as "\ufffd". A pair of
// surrogate escapes counts as one escape of twelve bytes; a malformed escape takes
// its two bytes and is left for the parser to refuse.
struct JSONEscape {
  std::size_t size = 0;
  bool lone_surrogate = false;
  bool nul = false;  // "\u0000"
};
JSONEscape ReadJSONEscape(std::string_view text);

// Whether MendJSONText would change `text`.
bool NeedsJSONMending(std::string_view text);

// Text ready for a strict JSON parser. Text() is a view of the input itself when
// nothing needed mending (so the input must outlive this value), else of the
// mended copy held here.
class MendedJSON {
 public:
  MendedJSON(std::string_view input, std::string mended, bool changed)
      : mended_(std::move(mended)), view_(changed ? std::string_view(mended_) : input) {}
  MendedJSON(const MendedJSON&) = delete;
  MendedJSON& operator=(const MendedJSON&) = delete;

  std::string_view Text() const { return view_; }

 private:
  std::string mended_;
  std::string_view view_;
};

// `text` with invalid UTF-8 and lone surrogate escapes read as U+FFFD, as above.
// Copies only when something needs mending.
MendedJSON MendJSONText(std::string_view text);

// The same as a string of its own.
std::string MendedJSONCopy(std::string_view text);

// For a supplier's answer, whose texts end up in database columns that cannot
// hold NUL: as MendJSONText, and each escaped NUL ("\u0000") is read as "\ufffd"
// too. `nul_values` is set to the number of strings (values or keys) that held one.
MendedJSON MendSupplierJSONText(std::string_view text, std::size_t& nul_values);

}  // namespace korvane::core
