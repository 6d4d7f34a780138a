#include "internal/browser/profile_dir.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace korvane::browser {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "korvane-browser-";
// What the browser puts below its temporary folder, as Debian's chromium names it:
// "org.chromium.Chromium.XXXXXX/SingletonSocket".
constexpr std::size_t kSocketTail = std::string_view("/org.chromium.Chromium.XXXXXX/SingletonSocket").size();
// sun_path holds 108 bytes with the terminating NUL.
constexpr std::size_t kMaxSocketPath = 107;
// The folder that stands in for a TMPDIR that is too deep.
constexpr std::string_view kShortBase = "/tmp";

// The owner's process id in a profile folder's name; 0 when the name is not one.
pid_t ownerOf(std::string_view name) {
  if (!name.starts_with(kPrefix)) {
    return 0;
  }
  name.remove_prefix(kPrefix.size());
  const auto dash = name.find('-');
  // mkdtemp's six characters follow the dash.
  if (dash == std::string_view::npos || name.size() - dash - 1 != 6) {
    return 0;
  }
  pid_t pid = 0;
  const auto digits = name.substr(0, dash);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) {
    return 0;
  }
  return pid;
}

bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The profile folder's name pattern for mkdtemp, with this process's id.
std::string nameTemplate() { return std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX"; }

// True when the browser's socket path fits below a profile under `base`.
bool fits(const fs::path& base) {
  const std::size_t temp = (base / nameTemplate() / "tmp").string().size();
  return temp + kSocketTail <= kMaxSocketPath;
}

}  // namespace

void RemoveStaleProfiles(const fs::path& base) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(base, ec)) {
    const std::string name = entry.path().filename().string();
    const pid_t owner = ownerOf(name);
    if (owner == 0 || running(owner)) {
      continue;
    }
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    std::error_code remove_ec;
    fs::remove_all(entry.path(), remove_ec);
  }
}

core::Result<ProfileDir> ProfileDir::Create() {
  std::error_code ec;
  const fs::path tmpdir = fs::temp_directory_path(ec);
  if (ec) {
    return core::Fail(core::Errorf("temporary directory: {}", ec.message()));
  }
  std::vector<fs::path> bases = {tmpdir};
  if (tmpdir != fs::path(kShortBase)) {
    bases.emplace_back(kShortBase);
  }
  for (const auto& base : bases) {
    RemoveStaleProfiles(base);
  }
  for (const auto& base : bases) {
    if (!fits(base)) {
      continue;
    }
    std::string tmpl = (base / nameTemplate()).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      return core::Fail(core::Errorf("create profile folder in {}: {}", base.string(), std::strerror(errno)));
    }
    ProfileDir profile{fs::path(tmpl)};
    fs::create_directory(profile.TempPath(), ec);
    if (ec) {
      return core::Fail(core::Errorf("create {}: {}", profile.TempPath().string(), ec.message()));
    }
    return profile;
  }
  return core::Fail(core::Errorf(
      "no temporary folder is short enough for the browser's socket path (at most {} bytes): not TMPDIR {}, not {}",
      kMaxSocketPath, tmpdir.string(), kShortBase));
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
