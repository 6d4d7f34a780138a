// Reading the array output of PostgreSQL for the fibre-area product list.
#include "internal/backend/telia/state/fiber_area_products.hpp"

#include <cstddef>

namespace korvane::telia {
namespace {

// Walks one array's text. PostgreSQL writes elements unquoted unless they are
// empty, hold a delimiter, brace, quote, backslash or blank, or spell NULL: an
// unquoted NULL is therefore always the NULL element.
class ArrayText {
 public:
  ArrayText(std::string_view text, std::vector<std::string>& out) : s_(text), out_(out) {}

  bool Read() {
    if (!array(0)) {
      return false;
    }
    return at_ == s_.size();
  }

 private:
  // Deeper nesting than any array PostgreSQL stores (at most 6 dimensions).
  static constexpr int kMaxDepth = 6;

  bool array(int depth) {
    if (depth >= kMaxDepth || at_ >= s_.size() || s_[at_] != '{') {
      return false;
    }
    ++at_;
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      if (at_ < s_.size() && s_[at_] == '{') {
        if (!array(depth + 1)) {
          return false;
        }
      } else if (!element()) {
        return false;
      }
      if (at_ >= s_.size()) {
        return false;
      }
      const char c = s_[at_++];
      if (c == '}') {
        return true;
      }
      if (c != ',') {
        return false;
      }
    }
  }

  bool element() {
    std::string& item = out_.emplace_back();
    if (at_ < s_.size() && s_[at_] == '"') {
      ++at_;
      for (;;) {
        if (at_ >= s_.size()) {
          return false;
        }
        char c = s_[at_++];
        if (c == '"') {
          return true;
        }
        if (c == '\\') {
          if (at_ >= s_.size()) {
            return false;
          }
          c = s_[at_++];
        }
        item.push_back(c);
      }
    }
    const std::size_t start = at_;
    while (at_ < s_.size() && s_[at_] != ',' && s_[at_] != '}') {
      if (s_[at_] == '{' || s_[at_] == '"' || s_[at_] == '\\') {
        return false;
      }
      ++at_;
    }
    const std::string_view word = s_.substr(start, at_ - start);
    if (word.empty()) {
      return false;
    }
    if (word != "NULL") {
      item.assign(word);
    }
    return true;
  }

  std::string_view s_;
  std::vector<std::string>& out_;
  std::size_t at_ = 0;
};

}  // namespace

core::Status ReadFiberAreaProducts(std::string_view text, std::vector<std::string>& out) {
  out.clear();
  if (!ArrayText(text, out).Read()) {
    out.clear();
    return core::Fail(core::Errorf("not a text array: {}", text));
  }
  return {};
}

}  // namespace korvane::telia
