#pragma once
// HTTP header fields: each name with its values in order. Names keep the spelling
// they were first written with; look-ups ignore letter case, so "authorization"
// finds "Authorization". Iteration is in case-insensitive name order.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::backend {

struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

class Headers {
 public:
  using Map = std::map<std::string, std::vector<std::string>, CaseInsensitiveLess>;

  Headers() = default;
  Headers(std::initializer_list<std::pair<const std::string, std::vector<std::string>>> init) : fields_(init) {}

  // Replaces every value of the name.
  void Set(std::string_view name, std::string value);
  // Appends a value.
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);
  // The first value, empty when absent.
  std::string Get(std::string_view name) const;
  // All values, nullptr when absent.
  const std::vector<std::string>* Values(std::string_view name) const;
  bool Has(std::string_view name) const { return fields_.find(name) != fields_.end(); }

  bool empty() const { return fields_.empty(); }
  std::size_t size() const { return fields_.size(); }
  Map::const_iterator begin() const { return fields_.begin(); }
  Map::const_iterator end() const { return fields_.end(); }

  bool operator==(const Headers&) const = default;

 private:
  Map fields_;
};

}  // namespace korvane::backend
