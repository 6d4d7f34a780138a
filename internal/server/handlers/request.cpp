#include "internal/server/handlers/request.hpp"

#include <algorithm>

namespace korvane::handlers {

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) {
      return false;
    }
  }
  return true;
}

std::string_view Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualFoldASCII(k, name)) {
      return v;
    }
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualFoldASCII(f.first, name); });
}

namespace {

// An answer passes a dozen fields through the chain: room for them at once rather
// than growing by doubling from one, in a block small enough (up to about 1 KiB)
// for glibc's per-thread cache, which serves it much faster than its bins.
constexpr std::size_t kFirstFields = 12;
static_assert(sizeof(Headers::Field) * kFirstFields <= 1024);

}  // namespace

void Headers::Set(std::string_view name, std::string_view value) {
  Del(name);
  Add(name, value);
}

void Headers::reserveFirst() {
  if (fields_.capacity() == 0) {
    fields_.reserve(kFirstFields);
  }
}

void Headers::Add(std::string_view name, std::string_view value) {
  reserveFirst();
  fields_.emplace_back(HeaderText(name), HeaderText(value));
}

void Headers::SetStatic(std::string_view name, std::string_view value) {
  Del(name);
  AddStatic(name, value);
}

void Headers::AddStatic(std::string_view name, std::string_view value) {
  reserveFirst();
  fields_.emplace_back(HeaderText::Static(name), HeaderText::Static(value));
}

void Headers::Set(const Field& field) {
  Del(field.first);
  Add(field);
}

void Headers::Add(const Field& field) {
  reserveFirst();
  fields_.push_back(field);
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFoldASCII(f.first, name); });
}

std::string_view Request::Query(std::string_view name) const {
  for (const auto& [k, v] : query) {
    if (k == name) {
      return v;
    }
  }
  return {};
}

std::string_view Request::PathValue(std::string_view name) const {
  for (const auto& [k, v] : path_values) {
    if (k == name) {
      return v;
    }
  }
  return {};
}

}  // namespace korvane::handlers
