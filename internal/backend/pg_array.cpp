/*
 * Builds a PostgreSQL array literal one element at a time: separate puts a comma before all but
 * the first element, the Add methods append the text, and Take closes the brace and hands the
 * literal over.
 */
#include "internal/backend/pg_array.hpp"

#include <charconv>
#include <cmath>

namespace korvane::backend::detail {

void ArrayLiteral::separate() {
  if (count_++ > 0) {
    text_.push_back(',');
  }
}

void ArrayLiteral::AddNull() {
  separate();
  text_ += "NULL";
}

void ArrayLiteral::AddText(std::string_view text) {
  separate();
  text_.push_back('"');
  for (char c : text) {
    // Quotes and backslashes would otherwise end or alter the quoted element; quoting also keeps
    // the text NULL distinct from a null.
    if (c == '"' || c == '\\') {
      text_.push_back('\\');
    }
    text_.push_back(c);
  }
  text_.push_back('"');
}

void ArrayLiteral::AddTextOrNull(std::string_view text) {
  if (text.empty()) {
    AddNull();
  } else {
    AddText(text);
  }
}

void ArrayLiteral::AddInt(std::int64_t value) {
  separate();
  // The longest value, the int64 minimum, needs 20 characters, so the conversion always fits.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  text_.append(buf, res.ptr);
}

void ArrayLiteral::AddFloat(double value) {
  separate();
  if (std::isnan(value)) {
    text_ += "NaN";
    return;
  }
  if (std::isinf(value)) {
    text_ += value > 0 ? "Infinity" : "-Infinity";
    return;
  }
  // The shortest form that float8 reads back as the same double.
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  text_.append(buf, res.ptr);
}

void ArrayLiteral::AddBool(bool value) {
  separate();
  text_.push_back(value ? 't' : 'f');
}

std::string ArrayLiteral::Take() {
  text_.push_back('}');
  std::string out = std::move(text_);
  // A moved-from string has unspecified content, so the opening brace is set afresh for the next
  // array.
  text_ = "{";
  count_ = 0;
  return out;
}

}  // namespace korvane::backend::detail
