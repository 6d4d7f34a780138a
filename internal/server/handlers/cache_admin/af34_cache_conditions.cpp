/*
 * Turns a request's query filters into SQL conditions with their parameters and joins them into a
 * WHERE clause. Building stops early at a text filter that cannot be sent, so a caller must look
 * at invalid before it uses the conditions.
 */
#include "internal/server/handlers/cache_admin/af34_cache_conditions.hpp"

#include "internal/core/text.hpp"
#include "internal/core/utf8.hpp"

namespace korvane::handlers {

std::string AF34Conditions::Where() const {
  if (conditions.empty()) {
    return "";
  }
  std::string out = "WHERE ";
  for (std::size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0) {
      out += " AND ";
    }
    out += conditions[i];
  }
  return out;
}

namespace {

bool carriable(std::string_view value) {
  return value.find('\0') == std::string_view::npos && core::IsValidUTF8(value);
}

}  // namespace

AF34Conditions buildAF34Conditions(const Request& r) {
  AF34Conditions c;
  // Checked before the first condition is added, so a refused request carries no conditions and no
  // parameters.
  for (const char* name : {"o_node", "source", "city"}) {
    if (!carriable(r.Query(name))) {
      c.invalid = name;
      return c;
    }
  }
  if (const auto o_node = r.Query("o_node"); !o_node.empty()) {
    c.conditions.push_back("twf_o_node = " + c.params.Add(std::string(o_node)));
  }
  // NULL and the empty string both mean no connection point, so the two forms are exact opposites
  // and a row matches one of them.
  if (const auto has_ntp = r.Query("has_ntp"); has_ntp == "true") {
    c.conditions.emplace_back("twf_connection_point IS NOT NULL AND twf_connection_point != ''");
  } else if (has_ntp == "false") {
    c.conditions.emplace_back("(twf_connection_point IS NULL OR twf_connection_point = '')");
  }
  if (auto color = core::ParseInt64(r.Query("capacity_color"))) {
    c.conditions.push_back("twf_capacity_color = " + c.params.Add(*color));
  }
  if (const auto source = r.Query("source"); !source.empty()) {
    c.conditions.push_back("source = " + c.params.Add(std::string(source)));
  }
  if (const auto city = r.Query("city"); !city.empty()) {
    // With o_node=A and city=B the clause is "WHERE twf_o_node = $1 AND upper(city) = upper($2)".
    c.conditions.push_back("upper(city) = upper(" + c.params.Add(std::string(city)) + ")");
  }
  return c;
}

}  // namespace korvane::handlers
