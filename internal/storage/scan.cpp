// Reading PostgreSQL's text forms straight from the result: text in place, whole
// numbers, booleans, double precision (digits, exponent forms, "Infinity",
// "-Infinity" and "NaN") and a timestamp's epoch.

#include "internal/storage/scan.hpp"

#include <charconv>
#include <string>

#include <pqxx/except>

#include "internal/core/stored_time.hpp"

namespace korvane::storage {

namespace {

[[noreturn]] void throwNull(const pqxx::field& field) {
  throw pqxx::conversion_error("column \"" + std::string(field.name()) + "\" is NULL");
}

[[noreturn]] void throwNotA(const pqxx::field& field, std::string_view what, std::string_view text) {
  throw pqxx::conversion_error("column \"" + std::string(field.name()) + "\" is not " + std::string(what) + ": " +
                               std::string(text));
}

// The field's whole text as a T, or the refusal naming `what` it should have been.
template <typename T>
T wholeText(const pqxx::field& field, std::string_view what) {
  const std::string_view text = Text(field);
  T value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || stop != text.data() + text.size()) {
    throwNotA(field, what, text);
  }
  return value;
}

}  // namespace

std::string_view Text(const pqxx::field& field) {
  const char* begin = field.c_str();
  // libpq gives NULL as an empty text: only then is the flag worth a call.
  if (begin[0] == '\0' && field.is_null()) {
    throwNull(field);
  }
  return {begin, field.size()};
}

template <typename T>
T Integer(const pqxx::field& field) {
  return wholeText<T>(field, "a whole number in range");
}

template std::int32_t Integer<std::int32_t>(const pqxx::field& field);
template std::int64_t Integer<std::int64_t>(const pqxx::field& field);

bool Boolean(const pqxx::field& field) {
  const std::string_view text = Text(field);
  if (text == "t" || text == "true" || text == "1") {
    return true;
  }
  if (text == "f" || text == "false" || text == "0") {
    return false;
  }
  throwNotA(field, "a boolean", text);
}

double Float(const pqxx::field& field) { return wholeText<double>(field, "a number"); }

std::optional<double> OptionalFloat(const pqxx::field& field) {
  if (field.is_null()) {
    return std::nullopt;
  }
  return Float(field);
}

core::TimePoint Time(const pqxx::field& field) {
  auto t = core::ParseStoredEpoch(Text(field));
  if (!t) {
    throw pqxx::conversion_error("column \"" + std::string(field.name()) + "\": " + t.error().Message());
  }
  return *t;
}

}  // namespace korvane::storage
