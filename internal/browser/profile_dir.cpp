#include "internal/browser/profile_dir.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace korvane::browser {

core::Result<ProfileDir> ProfileDir::Create() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) {
    return core::Fail(core::Errorf("temporary directory: {}", ec.message()));
  }
  std::string tmpl = (base / "korvane-browser-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    return core::Fail(core::Errorf("create profile folder in {}: {}", base.string(), std::strerror(errno)));
  }
  return ProfileDir(std::filesystem::path(buf.data()));
}

ProfileDir::ProfileDir(ProfileDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ProfileDir& ProfileDir::operator=(ProfileDir&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void ProfileDir::Remove() {
  if (path_.empty()) {
    return;
  }
  // The browser is gone by now, but a helper that was still flushing a file may have
  // created one while the first pass ran: a second pass catches it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    if (!ec && !std::filesystem::exists(path_, ec)) {
      break;
    }
  }
  path_.clear();
}

}  // namespace korvane::browser
