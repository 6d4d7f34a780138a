// Reading PostgreSQL's text form of double precision: digits, exponent forms,
// "Infinity", "-Infinity" and "NaN".

#include "internal/storage/scan.hpp"

#include <charconv>
#include <string>

#include <pqxx/except>

namespace korvane::storage {

double Float(const pqxx::field& field) {
  if (field.is_null()) {
    throw pqxx::conversion_error("column \"" + std::string(field.name()) + "\" is NULL");
  }
  const char* begin = field.c_str();
  const char* end = begin + field.size();
  double value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || stop != end) {
    throw pqxx::conversion_error("column \"" + std::string(field.name()) + "\" is not a number: " +
                                 std::string(begin, end));
  }
  return value;
}

std::optional<double> OptionalFloat(const pqxx::field& field) {
  if (field.is_null()) {
    return std::nullopt;
  }
  return Float(field);
}

}  // namespace korvane::storage
