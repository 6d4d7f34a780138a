#pragma once
// A libpqxx result row as the AF34 cache column reader sees it.

#include <cstddef>
#include <string_view>

#include <pqxx/result>

#include "internal/backend/telia/state/af34_cache_scan.hpp"

namespace korvane::telia {

// Borrows the row, which must outlive it.
class ResultRow final : public rowScanner {
 public:
  explicit ResultRow(const pqxx::row& row) : row_(row) {}
  std::size_t Size() const override { return row_.size(); }
  bool IsNull(std::size_t i) const override { return row_[static_cast<pqxx::row::size_type>(i)].is_null(); }
  std::string_view Text(std::size_t i) const override {
    const pqxx::field f = row_[static_cast<pqxx::row::size_type>(i)];
    return {f.c_str(), f.size()};
  }

 private:
  const pqxx::row& row_;
};

}  // namespace korvane::telia
