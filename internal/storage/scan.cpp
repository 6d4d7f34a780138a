// Reading PostgreSQL's text form of double precision (digits, exponent forms,
// "Infinity", "-Infinity" and "NaN") and of a timestamp's epoch.

#include "internal/storage/scan.hpp"

#include <charconv>
#include <string>

#include <pqxx/except>

#include "internal/core/stored_time.hpp"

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

core::TimePoint Time(const pqxx::field& field) {
  if (field.is_null()) {
    throw pqxx::conversion_error("column \"" + std::string(field.name()) + "\" is NULL");
  }
  auto t = core::ParseStoredEpoch({field.c_str(), field.size()});
  if (!t) {
    throw pqxx::conversion_error("column \"" + std::string(field.name()) + "\": " + t.error().Message());
  }
  return *t;
}

}  // namespace korvane::storage
