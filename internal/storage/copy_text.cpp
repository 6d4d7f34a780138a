#include "internal/storage/copy_text.hpp"

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "internal/core/byte_words.hpp"

namespace korvane::storage::detail {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The first tab or backslash at or after `i`, or the end: sixteen bytes at a time
// where SSE2 is there (every x86-64), else eight, since exported rows carry long
// fields (stored JSON documents) without either.
std::size_t plainEnd(std::string_view line, std::size_t i) {
#if defined(__SSE2__)
  const __m128i tab = _mm_set1_epi8('\t');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (i + 16 <= line.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data() + i));
    const unsigned mask =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, backslash))));
    if (mask != 0) {
      return i + static_cast<std::size_t>(std::countr_zero(mask));
    }
    i += 16;
  }
#endif
  while (i + 8 <= line.size()) {
    const std::uint64_t w = core::words::Load(line.data() + i);
    if ((core::words::Holds(w, '\t') | core::words::Holds(w, '\\')) != 0) {
      break;
    }
    i += 8;
  }
  while (i < line.size() && line[i] != '\t' && line[i] != '\\') ++i;
  return i;
}

}  // namespace

bool CopyLine::Parse(std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
  }
  line_ = line;
  buffer_.clear();
  fields_.clear();
  std::size_t i = 0;
  for (;;) {
    Span span{i, 0, false, false};
    const std::size_t plain = plainEnd(line, i);
    if (line.substr(i, 2) == "\\N" && (i + 2 == line.size() || line[i + 2] == '\t')) {
      span.null = true;
      i += 2;
    } else if (plain == line.size() || line[plain] == '\t') {
      // Most fields hold no escape: left where they are, not copied.
      span.size = plain - i;
      i = plain;
    } else {
      span.start = buffer_.size();
      span.decoded = true;
      while (i < line.size() && line[i] != '\t') {
        // Copy the run up to the next escape or tab in one piece.
        const std::size_t run = plainEnd(line, i);
        buffer_.append(line.substr(i, run - i));
        i = run;
        if (i >= line.size() || line[i] == '\t') break;
        if (i + 1 >= line.size()) return false;
        const char e = line[i + 1];
        i += 2;
        switch (e) {
          case 'b': buffer_.push_back('\b'); break;
          case 'f': buffer_.push_back('\f'); break;
          case 'n': buffer_.push_back('\n'); break;
          case 'r': buffer_.push_back('\r'); break;
          case 't': buffer_.push_back('\t'); break;
          case 'v': buffer_.push_back('\v'); break;
          case 'x': {
            int value = 0, digits = 0;
            while (digits < 2 && i < line.size() && hexDigit(line[i]) >= 0) {
              value = value * 16 + hexDigit(line[i++]);
              ++digits;
            }
            if (digits == 0) return false;
            buffer_.push_back(static_cast<char>(value));
            break;
          }
          default:
            if (e >= '0' && e <= '7') {
              int value = e - '0', digits = 1;
              while (digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7') {
                value = value * 8 + (line[i++] - '0');
                ++digits;
              }
              buffer_.push_back(static_cast<char>(value));
            } else {
              buffer_.push_back(e);  // \\ and any other character stand for themselves
            }
        }
      }
      span.size = buffer_.size() - span.start;
    }
    fields_.push_back(span);
    if (i >= line.size()) {
      return true;
    }
    ++i;  // the tab
  }
}

}  // namespace korvane::storage::detail
