#pragma once
// A cookie as the browser reports it, reduced to what a later HTTP client needs to
// send it back.

#include <string>

namespace korvane::browser {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;  // as the browser reports it: "portal.example" or ".example"
  std::string path;
  bool secure = false;

  bool operator==(const Cookie&) const = default;
};

}  // namespace korvane::browser
