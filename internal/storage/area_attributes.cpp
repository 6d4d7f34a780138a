/*
 * Parses provider area ids and derives attributes from area properties. Both connectivity
 * functions feed one shared rule: the first looks its three members up in a decoded object, the
 * second collects their raw texts in a single walk over the JSON. Input that cannot be used gives
 * a default value, not an error.
 */
#include "internal/storage/area_attributes.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

namespace korvane::storage {
namespace {

// One "%d": blanks skipped, optional sign, at least one digit, in range.
std::optional<std::int64_t> scanInt(std::string_view text, std::size_t& pos) {
  // pos belongs to the caller and moves past what was read, so a second call continues where the
  // first stopped.
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\r')) {
    ++pos;
  }
  const std::size_t start = pos;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    ++pos;
  }
  const std::size_t digits = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
    ++pos;
  }
  if (pos == digits) {
    return std::nullopt;
  }
  std::string_view token = text.substr(start, pos - start);
  // std::from_chars accepts a leading minus but not a plus.
  if (token[0] == '+') {
    token.remove_prefix(1);
  }
  std::int64_t value = 0;
  const auto res = std::from_chars(token.data(), token.data() + token.size(), value);
  // Too many digits for 64 bits end here: 9223372036854775808, one above the maximum, gives no
  // value.
  if (res.ec != std::errc() || res.ptr != token.data() + token.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

AreaKey ParseAreaKey(std::string_view provider_area_id) {
  std::size_t pos = 0;
  const auto type = scanInt(provider_area_id, pos);
  // The type is read as 64 bits and checked before the narrowing cast, so 2147483648 is refused
  // instead of wrapping.
  if (!type || *type < std::numeric_limits<std::int32_t>::min() || *type > std::numeric_limits<std::int32_t>::max()) {
    return {};
  }
  // The dash must directly follow the first number: "12-345" gives {12, 345}, "12 -345" gives
  // zeros. A second dash is a sign, so "12--345" gives -345.
  if (pos >= provider_area_id.size() || provider_area_id[pos] != '-') {
    return {};
  }
  ++pos;
  const auto oid = scanInt(provider_area_id, pos);
  if (!oid) {
    return {};
  }
  return {static_cast<std::int32_t>(*type), *oid};
}

namespace {

// The rule itself, over the three members' JSON texts (null when missing).
std::string connectivityStatus(const std::string* engangsniv, const std::string* zone_color,
                               const std::string* connectivity_status) {
  auto plain = [](const std::string* raw) { return raw == nullptr ? std::nullopt : PlainTextOfJSON(*raw); };
  // An unlisted value decides nothing and the next member is tried: engangsniv 4 with zone_color
  // red gives "offnet".
  if (auto v = plain(engangsniv)) {
    if (*v == "1") return "onnet";
    if (*v == "2") return "nearnet";
    if (*v == "3") return "offnet";
  }
  if (auto v = plain(zone_color)) {
    if (*v == "green") return "onnet";
    if (*v == "yellow") return "nearnet";
    if (*v == "red") return "offnet";
  }
  if (auto v = plain(connectivity_status)) {
    if (*v == "onnet" || *v == "nearnet" || *v == "offnet") return *v;
  }
  return "unknown";
}

}  // namespace

std::string determineConnectivityStatus(std::string_view /*source*/, const JSONObject& properties) {
  return connectivityStatus(properties.Find("engangsniv"), properties.Find("zone_color"),
                            properties.Find("connectivity_status"));
}

std::string ConnectivityStatusOfJSON(std::string_view properties_json) {
  std::optional<std::string> engangsniv, zone_color, connectivity_status;
  const bool object = ForEachMember(properties_json, [&](std::string_view key, std::string_view raw) {
    // emplace replaces an earlier value, so the last of duplicate keys counts.
    if (key == "engangsniv") {
      engangsniv.emplace(raw);
    } else if (key == "zone_color") {
      zone_color.emplace(raw);
    } else if (key == "connectivity_status") {
      connectivity_status.emplace(raw);
    }
  });
  // Tested after the walk, so members collected before a failure are dropped too.
  if (!object) {
    return "unknown";
  }
  auto ptr = [](const std::optional<std::string>& v) { return v ? &*v : nullptr; };
  return connectivityStatus(ptr(engangsniv), ptr(zone_color), ptr(connectivity_status));
}

TWFZoneAttributes ReadTWFZoneAttributes(const JSONObject& properties) {
  TWFZoneAttributes out;
  out.Manadsniva = properties.String("manadsniva").value_or("");
  // Manadsniva must already be set for the fallback. A priskategori that is present but empty is
  // kept as it is.
  if (auto category = properties.String("priskategori")) {
    out.PriceCategory = *category;
  } else {
    out.PriceCategory = out.Manadsniva;
  }
  out.Engangsniva = properties.String("engangsniv").value_or("");
  out.AccessPointStation = properties.String("tillhorand").value_or("");
  return out;
}

}  // namespace korvane::storage
