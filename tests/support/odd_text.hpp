#pragma once
// The odd text that arrives from outside, in one table that every JSON reader and
// the outgoing XML text check run through, so that they all hold to the same rules:
//   - a \u escape of a lone surrogate reads as U+FFFD in every JSON reader;
//   - an escaped NUL reads as U+FFFD in a supplier's answer (and stays a NUL
//     elsewhere, to be refused where it would be stored);
//   - invalid UTF-8 reads as U+FFFD;
//   - text bound for an outgoing XML document must be XML 1.0 Chars: U+FFFE and
//     U+FFFF, NUL and other C0 controls are refused.

#include <string>
#include <vector>

namespace korvane::testsupport {

struct OddText {
  std::string name;
  // The content of a JSON string, as a peer writes it (escapes included).
  std::string json;
  // What a JSON reader makes of it.
  std::string read;
  // What a reader of a supplier's answer makes of it.
  std::string supplier;
  // Whether `read` may go into an outgoing XML document.
  bool xml_ok;
};

inline const std::vector<OddText>& OddTexts() {
  static const std::vector<OddText> table = {
      {"lone high surrogate", "Bad\\ud800Name", "Bad\uFFFDName", "Bad\uFFFDName", true},
      {"lone low surrogate", "\\udc00", "\uFFFD", "\uFFFD", true},
      {"high surrogate at the end", "Cut\\uD83D", "Cut\uFFFD", "Cut\uFFFD", true},
      {"surrogate pair", "\\ud83d\\ude00 ok", "\U0001F600 ok", "\U0001F600 ok", true},
      {"escaped NUL", "a\\u0000b", std::string("a\0b", 3), "a\uFFFDb", false},
      {"invalid UTF-8", "G\xC3 \xFF", "G\uFFFD \uFFFD", "G\uFFFD \uFFFD", true},
      {"U+FFFE", "Stor\xEF\xBF\xBEgatan", "Stor\xEF\xBF\xBEgatan", "Stor\xEF\xBF\xBEgatan", false},
      {"U+FFFF escaped", "x\\uffff", "x\xEF\xBF\xBF", "x\xEF\xBF\xBF", false},
      {"C0 control", "a\\u0001b",
       "a\x01"
       "b",
       "a\x01"
       "b",
       false},
      {"plain text", "Umeå", "Umeå", "Umeå", true},
  };
  return table;
}

}  // namespace korvane::testsupport
