/*
 * Keeps the portal's cookies in a JSON file and gives them back while they are fresh. Saving
 * stamps them with the current time and writes the encoded text; loading decodes the text, checks
 * its age and only then builds browser cookies. Loading can end in three ways: an error when the
 * file cannot be read or parsed, no value when there is no text or the session is too old, or the
 * cookies.
 */
#include "internal/portal/bff_session_file.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "internal/core/json_input.hpp"
#include "internal/core/json_writer.hpp"
#include "internal/portal/secret_file.hpp"

namespace korvane::telia {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::system_clock;

constexpr auto kSessionValidity = std::chrono::hours(1);

// The keys must match those in decodeSession. A missing key is passed over there without an error,
// so a name changed on one side only would load cookies with that part unset.
std::string encodeSession(const bffSessionFile& f) {
  core::JSONWriter w;
  w.BeginObject().Key("cookies").BeginArray();
  for (const auto& c : f.Cookies) {
    w.BeginObject()
        .Field("name", c.Name)
        .Field("value", c.Value)
        .Field("domain", c.Domain)
        .Field("path", c.Path)
        .Field("secure", c.Secure)
        .EndObject();
  }
  w.EndArray().Field("saved_at", static_cast<long long>(f.SavedAt)).EndObject();
  return w.Take();
}

// Reads a member when it is present and not null; a value of another kind fails.
template <typename T>
void readMember(const Json& object, const char* key, T& out) {
  const auto it = object.find(key);
  // The member keeps the value it had before the call.
  if (it == object.end() || it->is_null()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) throw std::invalid_argument(std::string(key) + ": expected a string");
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) throw std::invalid_argument(std::string(key) + ": expected a boolean");
  } else {
    // Without this check get would cut 1.5 down to 1. A whole number written as 1e3 is parsed as
    // floating point and fails too.
    if (!it->is_number_integer()) throw std::invalid_argument(std::string(key) + ": expected an integer");
    // The parser holds non-negative integers as unsigned, so 9223372036854775808 parses, but would
    // turn negative in the signed conversion below.
    if (it->is_number_unsigned() && it->template get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      throw std::invalid_argument(std::string(key) + ": number out of range");
    }
  }
  out = it->template get<T>();
}

core::Result<bffSessionFile> decodeSession(const std::string& text) {
  // The parser and readMember both report by throwing; the catch below makes an error result of
  // either, so a broken file does not throw into LoadBFFSession.
  try {
    const Json j = Json::parse(core::MendJSONText(text).Text());
    bffSessionFile f;
    // A file holding just null counts as a record with nothing set, not as a broken one.
    if (j.is_null()) return f;
    if (!j.is_object()) return core::Fail(core::Error("expected an object"));
    readMember(j, "saved_at", f.SavedAt);
    if (const auto it = j.find("cookies"); it != j.end() && !it->is_null()) {
      if (!it->is_array()) return core::Fail(core::Error("cookies: expected an array"));
      for (const auto& c : *it) {
        if (!c.is_object()) return core::Fail(core::Error("cookies: expected objects"));
        bffCookieEntry e;
        readMember(c, "name", e.Name);
        readMember(c, "value", e.Value);
        readMember(c, "domain", e.Domain);
        readMember(c, "path", e.Path);
        readMember(c, "secure", e.Secure);
        f.Cookies.push_back(std::move(e));
      }
    }
    return f;
  } catch (const std::exception& e) {
    return core::Fail(core::Error(e.what()));
  }
}

// At most an hour old, to the nanosecond; a time in the future counts as valid.
// Far-off values are decided in whole seconds, before they could overflow.
bool sessionValid(std::int64_t saved_at, Clock::time_point now) {
  const std::int64_t now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::int64_t validity_s = std::chrono::duration_cast<std::chrono::seconds>(kSessionValidity).count();
  if (saved_at >= now_s) return true;
  // With now at 10000 s and a validity of 3600 s, a save at 6398 is refused here. One at 6400 goes
  // on to the exact comparison, which accepts it at 10000.0 s and refuses it at 10000.5 s. Without
  // this line a saved_at far in the past could overflow when converted to the clock's finer unit.
  if (saved_at < now_s - validity_s - 1) return false;
  return now - Clock::time_point(std::chrono::seconds(saved_at)) <= kSessionValidity;
}

}  // namespace

core::Status SaveBFFSession(const std::string& path, const std::vector<browser::Cookie>& cookies) {
  bffSessionFile f;
  // The fraction of a second is dropped, so a session counts as up to a second older than it is,
  // never younger.
  f.SavedAt = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  f.Cookies.reserve(cookies.size());
  for (const auto& c : cookies) f.Cookies.push_back({c.name, c.value, c.domain, c.path, c.secure});
  return writeSecretFile(path, encodeSession(f));
}

core::Result<std::optional<std::vector<browser::Cookie>>> LoadBFFSession(const std::string& path) {
  using Out = std::optional<std::vector<browser::Cookie>>;
  auto text = readTrustedFile(path);
  if (!text) return core::Fail(core::Wrap(text.error(), "read session"));
  if (!*text) return Out();
  auto f = decodeSession(**text);
  if (!f) return core::Fail(core::Wrap(f.error(), "parse session"));
  // The old file stays where it is; the empty value makes GetOrLoginBFFWith log in and save a new
  // session.
  if (!sessionValid(f->SavedAt, Clock::now())) return Out();
  std::vector<browser::Cookie> cookies;
  cookies.reserve(f->Cookies.size());
  for (auto& e : f->Cookies) {
    // The texts are moved out of the decoded record, which is not used again.
    cookies.push_back({std::move(e.Name), std::move(e.Value), std::move(e.Domain), std::move(e.Path), e.Secure});
  }
  return Out(std::move(cookies));
}

}  // namespace korvane::telia
