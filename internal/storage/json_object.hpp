#pragma once
// JSON read from the database: jsonb properties and GeoJSON texts.
//
// The queries hand properties and geometries on without interpreting most of them,
// so a decoded object keeps each member as its compact JSON text: a caller that
// needs a member decodes just that one, and writing the members back in name order
// gives equivalent JSON. The compact form is also HTML-safe (<, >, & and
// U+2028/U+2029 escaped, invalid UTF-8 replaced by U+FFFD), so it can be embedded in
// any JSON document as it is.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::storage {

class JSONObject {
 public:
  // Member name -> the member's value as compact JSON text.
  using Members = std::map<std::string, std::string, std::less<>>;

  JSONObject() = default;
  explicit JSONObject(Members members) : members_(std::move(members)) {}

  const Members& members() const { return members_; }
  bool empty() const { return members_.empty(); }

  // The compact JSON text of a member, or nullptr when there is no such member.
  const std::string* Find(std::string_view key) const;
  // The member's text when its value is a JSON string; nullopt for a missing member
  // or any other kind of value.
  std::optional<std::string> String(std::string_view key) const;
  // The member in its plain text form: a string's text, or a number the way a Go %v
  // prints it (1 for 1.0, 2.5, 1e+06); nullopt for a missing member or any other kind.
  std::optional<std::string> PlainText(std::string_view key) const;

  // The whole object as compact JSON, members in name order.
  std::string ToJSON() const;

  bool operator==(const JSONObject&) const = default;

 private:
  Members members_;
};

// `text` decoded as one JSON object; nullopt when it is not valid JSON or not an
// object. A repeated member name keeps its last value.
std::optional<JSONObject> ParseJSONObject(std::string_view text);

// A single JSON value (a member's text) in its plain text form, as PlainText reads
// it; nullopt for anything but a string or a number.
std::optional<std::string> PlainTextOfJSON(std::string_view raw);

// Calls `fn` for each member of the JSON object in `text`, in text order, with the
// decoded name and the value's JSON text as written (not compacted), without
// building the object; returns false, possibly after some calls, when `text` is not
// one valid JSON object.
bool ForEachMember(std::string_view text,
                   const std::function<void(std::string_view key, std::string_view raw_value)>& fn);

}  // namespace korvane::storage
