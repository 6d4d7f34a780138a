#include "internal/server/handlers/availability/availability_request.hpp"

#include <exception>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/core/json_compact.hpp"
#include "internal/core/json_input.hpp"

namespace korvane::handlers {
namespace {

using nlohmann::json;

// Reads named members of one JSON object into typed slots; the first failure is
// kept and later reads do nothing.
class Members {
 public:
  Members(const json& obj, std::string path) : obj_(obj), path_(std::move(path)) {}

  void Text(std::string_view key, std::string& out) {
    if (const json* v = find(key); v != nullptr) {
      if (!v->is_string()) return refuse(key, "string", *v);
      out = v->get<std::string>();
    }
  }
  void Bool(std::string_view key, bool& out) {
    if (const json* v = find(key); v != nullptr) {
      if (!v->is_boolean()) return refuse(key, "boolean", *v);
      out = v->get<bool>();
    }
  }
  void Number(std::string_view key, double& out) {
    if (const json* v = find(key); v != nullptr) {
      if (!v->is_number()) return refuse(key, "number", *v);
      out = v->get<double>();
    }
  }
  // A whole number that fits 64 bits; 2.5 or 1e30 are refused, not rounded.
  void Int(std::string_view key, std::optional<std::int64_t>& out) {
    const json* v = find(key);
    if (v == nullptr) return;
    if (v->is_number_unsigned()) {
      const auto u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return refuse(key, "64-bit integer", *v);
      }
      out = static_cast<std::int64_t>(u);
      return;
    }
    if (!v->is_number_integer()) return refuse(key, "integer", *v);
    out = v->get<std::int64_t>();
  }
  // Each element of an array of objects, read by `read_one`.
  template <typename T, typename ReadOne>
  void Objects(std::string_view key, std::vector<T>& out, const ReadOne& read_one) {
    const json* v = find(key);
    if (v == nullptr) return;
    if (!v->is_array()) return refuse(key, "array", *v);
    out.assign(v->size(), T{});
    for (std::size_t i = 0; i < v->size() && !err_; ++i) {
      const json& item = (*v)[i];
      if (item.is_null()) continue;
      const std::string at = fmt::format("{}[{}]", at_(key), i);
      if (!item.is_object()) {
        err_ = core::Error(fmt::format("cannot read {} {} into object", item.type_name(), at));
        return;
      }
      Members sub(item, at);
      read_one(sub, out[i]);
      if (sub.err_) err_ = sub.err_;
    }
  }

  const std::optional<core::Error>& Err() const { return err_; }

 private:
  const json* find(std::string_view key) const {
    if (err_) return nullptr;
    const auto it = obj_.find(key);
    return it == obj_.end() || it->is_null() ? nullptr : &*it;
  }
  std::string at_(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }
  void refuse(std::string_view key, std::string_view want, const json& got) {
    err_ = core::Error(fmt::format("cannot read {} {} into {}", got.type_name(), at_(key), want));
  }

  const json& obj_;
  std::string path_;
  std::optional<core::Error> err_;
};

void readQuery(Members& m, AvailabilityQuery& q) {
  m.Text("type", q.Type);
  m.Text("value", q.Value);
  m.Text("city", q.City);
  m.Text("postal_code", q.PostalCode);
  m.Number("lat", q.Lat);
  m.Number("lon", q.Lon);
  m.Text("ref", q.Ref);
}

void readRequest(Members& m, AvailabilityRequest& r) {
  m.Objects("queries", r.Queries, readQuery);
  m.Bool("refresh", r.Refresh);
  m.Int("max_age_hours", r.MaxAgeHours);
  m.Text("callback_url", r.CallbackURL);
  m.Bool("include_alt_scenario", r.IncludeAltScenario);
}

}  // namespace

core::Result<AvailabilityRequest> DecodeAvailabilityRequest(std::string_view body) {
  json doc;
  try {
    doc = json::parse(core::MendJSONText(body).Text(), [](int depth, json::parse_event_t, json&) {
      if (depth > core::kMaxJSONDepth) {
        throw std::runtime_error("nested too deeply");
      }
      return true;
    });
  } catch (const std::exception& e) {
    return core::Fail(core::Error(e.what()));
  }
  AvailabilityRequest req;
  if (doc.is_null()) {
    return req;
  }
  if (!doc.is_object()) {
    return core::Fail(core::Error(fmt::format("cannot read {} body into object", doc.type_name())));
  }
  Members m(doc, "");
  readRequest(m, req);
  if (m.Err()) {
    return core::Fail(*m.Err());
  }
  return req;
}

std::optional<std::string_view> ValidateAvailabilityRequest(const AvailabilityRequest& req) {
  if (req.Queries.empty()) {
    return kQueriesRequired;
  }
  if (req.Refresh && req.CallbackURL.empty()) {
    return kCallbackRequired;
  }
  return std::nullopt;
}

}  // namespace korvane::handlers
