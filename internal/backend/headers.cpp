/*
 * Keeps header fields in a map ordered by names folded to lower case, so the comparator alone
 * makes look-ups, insertions and removals ignore case.
 */
#include "internal/backend/headers.hpp"

#include <algorithm>

namespace korvane::backend {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

void Headers::Set(std::string_view name, std::string value) {
  auto it = fields_.find(name);
  if (it == fields_.end()) {
    fields_.emplace(std::string(name), std::vector<std::string>{std::move(value)});
    return;
  }
  // The key stays as first written: setting "etag" after "ETag" replaces the values and keeps the
  // spelling "ETag".
  it->second.assign(1, std::move(value));
}

void Headers::Add(std::string_view name, std::string value) {
  auto it = fields_.find(name);
  if (it == fields_.end()) {
    fields_.emplace(std::string(name), std::vector<std::string>{std::move(value)});
    return;
  }
  it->second.push_back(std::move(value));
}

void Headers::Del(std::string_view name) {
  auto it = fields_.find(name);
  if (it != fields_.end()) {
    fields_.erase(it);
  }
}

std::string Headers::Get(std::string_view name) const {
  auto it = fields_.find(name);
  // A field from the initializer list may hold no values, and front() on an empty vector is
  // undefined.
  if (it == fields_.end() || it->second.empty()) {
    return {};
  }
  return it->second.front();
}

const std::vector<std::string>* Headers::Values(std::string_view name) const {
  auto it = fields_.find(name);
  // The pointer leads into the map: Del of the name leaves it dangling, while Set and Add change
  // the vector it shows.
  return it == fields_.end() ? nullptr : &it->second;
}

}  // namespace korvane::backend
